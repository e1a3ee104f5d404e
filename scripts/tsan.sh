#!/usr/bin/env bash
# Builds the threaded suites with ThreadSanitizer (Debian's clang; the preset
# "tsan") into build-tsan/ and runs them; any race report (or lock-order
# inversion) fails the run. Logs go to build-tsan/tsan-logs/<test>.log, and a
# count of reports per suite and the most frequent report locations are
# printed. Part of the test command (scripts/test.sh; TSAN=0 skips it there).
#
#   scripts/tsan.sh [TEST...]
#
# Debian's Qt 5 is not built with ThreadSanitizer, so the synchronisation
# inside Qt (QMutex, queued signals and posted events, QThread::wait,
# QSemaphore, QWaitCondition, the thread pool) would be invisible to it. Every
# test program of this build links diagnostics/tsan/qtsynctsan.cpp, which
# models the project's calls into these for the sanitizer; tests/tsan.supp
# leaves alone what Qt's libraries do inside, each entry with its reason.
#
# The suites: the ones whose code runs in more than one thread of the
# project's own. The shared worker loop and worker flags (tst_workerloop,
# tst_workercontrol); the epoll dispatcher woken from other threads
# (tst_epolldispatcher); the debug trace and event log written from many
# threads (tst_debuglog, tst_eventlog); the modem
# side: listener, connection threads, identification thread and the whole
# link (tst_tcpserver, tst_socketthread, tst_identificationmodem,
# tst_modemlink); the user side: WebSocket server thread and protocol thread
# (tst_webserver, tst_identificationuser); the IEC 104 layer's server thread
# with producers in other threads, and the per-object server with its polling
# (tst_cs104, tst_iec104server), over TLS too (tst_iec104tls). The window, the models and MainCode's
# suites are left out: they run in the GUI thread (MainCode's background
# tasks aside) and would more than double the build.
set -uo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
TSAN_DIR=${TSAN_DIR:-build-tsan}
if [ $# -gt 0 ]; then
  TESTS=("$@")
else
  TESTS=(tst_workerloop tst_epolldispatcher tst_workercontrol tst_eventlog tst_debuglog tst_socketthread tst_tcpserver tst_identificationmodem
         tst_modemlink tst_webserver tst_identificationuser tst_cs104 tst_iec104server tst_iec104tls)
fi
cmake --preset tsan -B "$TSAN_DIR" >/dev/null || exit 1
if [ "$TSAN_DIR" = build-tsan ]; then build=(--preset tsan); else build=("$TSAN_DIR"); fi
cmake --build "${build[@]}" -j "$(nproc)" --target "${TESTS[@]}" || exit 1

export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
logs="$TSAN_DIR/tsan-logs"
mkdir -p "$logs"
rm -f "$logs"/*.log
status=0
run_suite() { # test, log
  local exe
  exe=$(find "$TSAN_DIR/tests" -type f -name "$1" -perm -u+x | head -1)
  timeout 900 "$exe" >"$2" 2>&1
}
for t in "${TESTS[@]}"; do
  run_suite "$t" "$logs/$t.log"
  rc=$?
  reports=$(grep -c 'WARNING: ThreadSanitizer' "$logs/$t.log")
  if [ "$reports" = 0 ] && [ "$rc" != 0 ]; then
    # No race, but a test failed: under the sanitizer's slowdown on a loaded
    # machine a test with a short deadline can miss it. Once more; a second
    # failure counts.
    mv "$logs/$t.log" "$logs/$t.first.log"
    echo "$t: exit $rc without a report ($(grep -c '^FAIL!' "$logs/$t.first.log") failed), once more"
    run_suite "$t" "$logs/$t.log"
    rc=$?
    reports=$(grep -c 'WARNING: ThreadSanitizer' "$logs/$t.log")
  fi
  totals=$(grep -E '^Totals' "$logs/$t.log" | tail -1)
  echo "$t: $reports report(s), exit $rc; $totals"
  if [ "$reports" != 0 ] || [ "$rc" != 0 ]; then status=1; fi
done
echo "most frequent report locations:"
cat "$logs"/*.log | grep '^SUMMARY: ThreadSanitizer' | sed 's/(BuildId[^)]*)//' | sort | uniq -c | sort -rn | head -15
echo "ThreadSanitizer step: $SECONDS s"
exit $status
