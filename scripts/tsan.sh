#!/usr/bin/env bash
# Builds the threaded suites with ThreadSanitizer (Debian's clang) into
# build-tsan/ and runs them; any race report fails the run. Logs go to
# build-tsan/tsan-logs/<test>.log, and a count of reports per suite and the
# most frequent report locations are printed.
#
#   scripts/tsan.sh [TEST...]
#
# Not yet part of scripts/test.sh: Debian's Qt 5 is not built with
# ThreadSanitizer, so the synchronisation inside Qt (a contended QMutex waits
# on a futex in libQt5Core, queued signals and QThread::wait pass through
# Qt's own locks) is invisible to it, and most reports are of that kind. The
# project's lock helpers annotate their locks (diagnostics/tsanannotations.h);
# reports left after that are to be triaged into product races (fixed) and
# Qt internals (tests/tsan.supp, each with its reason).
set -uo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
TSAN_DIR=${TSAN_DIR:-build-tsan}
if [ $# -gt 0 ]; then
  TESTS=("$@")
else
  TESTS=(tst_workerloop tst_eventlog tst_debuglog tst_socketthread tst_tcpserver tst_identificationmodem
         tst_modemlink tst_webserver tst_identificationuser tst_cs104 tst_iec104server)
fi
cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRUMO_TSAN=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null || exit 1
cmake --build "$TSAN_DIR" -j "$(nproc)" --target "${TESTS[@]}" || exit 1

export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
logs="$TSAN_DIR/tsan-logs"
mkdir -p "$logs"
status=0
for t in "${TESTS[@]}"; do
  exe=$(find "$TSAN_DIR/tests" -type f -name "$t" -perm -u+x | head -1)
  timeout 900 "$exe" >"$logs/$t.log" 2>&1
  rc=$?
  reports=$(grep -c 'WARNING: ThreadSanitizer' "$logs/$t.log")
  totals=$(grep -E '^Totals' "$logs/$t.log" | tail -1)
  echo "$t: $reports report(s), exit $rc; $totals"
  if [ "$reports" != 0 ] || [ "$rc" != 0 ]; then status=1; fi
done
echo "most frequent report locations:"
cat "$logs"/*.log | grep '^SUMMARY: ThreadSanitizer' | sed 's/(BuildId[^)]*)//' | sort | uniq -c | sort -rn | head -15
exit $status
