#!/usr/bin/env bash
# The checks that keep the sources as the developers' guide wants them; the
# test command (scripts/test.sh) runs this first, and any finding fails it:
#
#   1. clang-format: every .cpp and .h of the project is formatted with the
#      repository's .clang-format (to apply it to a file:
#      clang-format -i <file>);
#   2. qmllint: every QML and JavaScript file of the window and the QML tests
#      parses;
#   3. clang-tidy with the checks of .clang-tidy on every source of the asan
#      build: the product (app, diagnostics, models, modem, user, iec104 with
#      cs104, tools), the tests and the benchmarks. The fuzz targets are not
#      in that build (they need clang); the compiler warnings of the fuzz
#      build (-Werror) cover them.
#
#   scripts/lint.sh [format|qml|tidy]...      (default: all three)
#
# clang-tidy reads the compile database of the asan build ($BUILD_DIR,
# default build-asan, the preset "asan"): the script configures it and runs
# moc, so that the generated sources exist, without compiling anything.
# LINT_JOBS (default: the number of cores) sets clang-tidy's parallelism;
# all the sources go to one clang-tidy run, so that the cores stay busy to
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

STEPS=("$@")
[ ${#STEPS[@]} -gt 0 ] || STEPS=(format qml tidy)
BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${LINT_JOBS:-$(nproc)}
# The folders whose sources and headers clang-tidy checks.
TIDY_DIRS="app|diagnostics|models|modem|user|iec104|tools|tests|bench"

status=0
step_format() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  if clang-format --dry-run --Werror "${files[@]}"; then
    echo "clang-format: ${#files[@]} files formatted"
  else
    echo "clang-format: the files above are not formatted with .clang-format"
    status=1
  fi
}

step_qml() {
  local files bad=0
  mapfile -t files < <(git ls-files '*.qml' '*.js')
  for f in "${files[@]}"; do
    if ! /usr/lib/qt5/bin/qmllint "$f"; then
      echo "qmllint: $f"
      bad=1
    fi
  done
  if [ $bad = 0 ]; then echo "qmllint: ${#files[@]} files clean"; else status=1; fi
}

step_tidy() {
  export CCACHE_BASEDIR="$ROOT"
  export CCACHE_NOHASHDIR=true
  cmake --preset asan -B "$BUILD_DIR" >/dev/null
  # moc's output, which the sources include; nothing is compiled.
  local autogen
  mapfile -t autogen < <(ninja -C "$BUILD_DIR" -t targets all | sed -n 's#^\([A-Za-z0-9_.+-]*_autogen\): phony$#\1#p' | sort -u)
  cmake --build "$BUILD_DIR" --target "${autogen[@]}" >/dev/null
  local root_re start=$SECONDS
  root_re=$(printf '%s' "$ROOT" | sed 's/[].[^$*+?(){}|\\]/\\&/g')
  # Compiler warnings are the builds' business (-Werror there); here they
  # stay warnings, so that only the checks of .clang-tidy decide.
  local log="$BUILD_DIR/clang-tidy.log"
  if run-clang-tidy -quiet -j "$JOBS" -p "$BUILD_DIR" -extra-arg=-Wno-error \
       -header-filter="^$root_re/($TIDY_DIRS)/" "^$root_re/($TIDY_DIRS)/.*\.cpp\$" >"$log" 2>&1; then
    echo "clang-tidy: clean ($((SECONDS - start)) s)"
  else
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E -A3 '(warning|error):' | head -400
    echo "clang-tidy: findings above, the whole output in $log ($((SECONDS - start)) s)"
    status=1
  fi
}

for s in "${STEPS[@]}"; do
  case "$s" in
    format) step_format ;;
    qml) step_qml ;;
    tidy) step_tidy ;;
    *) echo "usage: scripts/lint.sh [format|qml|tidy]..." >&2; exit 2 ;;
  esac
done
exit $status
