#!/usr/bin/env bash
# Builds the libFuzzer targets (Debian's clang, AddressSanitizer and
# UndefinedBehaviorSanitizer; the preset "fuzz") into build-fuzz/ and runs
# each for SECONDS (default 30) over its seed corpus fuzz/corpus/<target>,
# plus the regression inputs in fuzz/regressions/<target>. A crash, a property
# failure, a leak or a timeout fails the run; the input is left in
# build-fuzz/findings/<target>.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# FUZZ_RUNS=N runs N executions per target instead of a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-30}
shift || true

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
cmake --preset fuzz -B "$BUILD_DIR" >/dev/null
if [ "$BUILD_DIR" = build-fuzz ]; then build=(--preset fuzz); else build=("$BUILD_DIR"); fi
cmake --build "${build[@]}" -j "$(nproc)"
# Absolute paths: a target may change its working directory (the
# configuration files live below it).
BUILD_DIR=$(realpath "$BUILD_DIR")
SRC_DIR=$PWD

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for src in fuzz/fuzz_*.cpp; do TARGETS+=("$(basename "$src" .cpp)"); done
fi

export QT_QPA_PLATFORM=offscreen
# The fast unwinder for allocation stacks: the project's code keeps frame
# pointers; Debian's Qt has none, so a stack ends at the first Qt frame, and a
# suppression can only name what lies above it.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
# The targets that play a peer over a real connection wait for the server
# with ceilings of their own (30 s) and abort with a message when one passes;
# libFuzzer's timeout is above them. None does now: fuzz_cs104_link,
# fuzz_modem_link and fuzz_user_link drive their links in process, their
# timers fired by the input, and never wait.
PEERS=""
export LSAN_OPTIONS="suppressions=$SRC_DIR/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${TARGETS[@]}"; do
  timeout=10
  [[ "$PEERS" == *" $t "* ]] && timeout=60
  work="$BUILD_DIR/corpus/$t"       # grows during the run; the seeds stay as they are
  findings="$BUILD_DIR/findings/$t"
  mkdir -p "$work" "$findings"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds+=("$SRC_DIR/fuzz/corpus/$t")
  # Every kept finding must pass first, on its own.
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    if ! "$BUILD_DIR/fuzz/$t" "$SRC_DIR/fuzz/regressions/$t"/* >"$findings/regressions.log" 2>&1; then
      echo "FAIL $t: a regression input fails again (see $findings/regressions.log)"
      status=1
      continue
    fi
  fi
  if [ -n "${FUZZ_RUNS:-}" ]; then limit=(-runs="$FUZZ_RUNS"); else limit=(-max_total_time="$SECONDS_PER_TARGET"); fi
  log="$findings/fuzz.log"
  if "$BUILD_DIR/fuzz/$t" "${limit[@]}" -timeout="$timeout" -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$work" "${seeds[@]}" >"$log" 2>&1; then
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov=$(grep -E '#[0-9]+.*(DONE|INITED)' "$log" | tail -1 | grep -Eo 'cov: [0-9]+ ft: [0-9]+' || true)
    echo "ok   $t: ${execs:-?} executions, ${cov:-no coverage figure}"
  else
    echo "FAIL $t: see $log"
    tail -40 "$log"
    status=1
  fi
done
exit $status
