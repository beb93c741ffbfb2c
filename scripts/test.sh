#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then ASan + UBSan; then
# the tests of the fetching and loading threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

export NO_AT_BRIDGE=1 SDL_AUDIODRIVER=dummy
# The build folders share unchanged objects through ccache (when installed).
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/ubsan.supp"

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
  cmake --build "$dir"
  scripts/with-display.sh ctest --test-dir "$dir" --output-on-failure --timeout 900
}

echo "== normal build =="
run_suite build-test
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
# Without precompiled headers: every file must include what it uses.
run_suite build-asan -DSONVYR_SANITIZE=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
echo "== ThreadSanitizer build: fetching and loading threads =="
scripts/tsan.sh
