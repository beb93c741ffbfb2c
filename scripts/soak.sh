#!/usr/bin/env bash
# The long soak: the program against a catalogue that misbehaves at random,
# SONVYR_SOAK_LOADS loads (200 by default) in the AddressSanitizer build
# (build-asan), which also checks that nothing leaks. SONVYR_SOAK_SEED picks
# another draw of faults. Then a session that keeps its library killed at
# SONVYR_CRASH_KILLS random moments (200 by default), its library checked
# after each.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSONVYR_SANITIZE=ON >/dev/null
cmake --build build-asan --target gui_tests unit_tests

export NO_AT_BRIDGE=1 GTK_A11Y=none SDL_AUDIODRIVER=dummy
export SONVYR_SOAK_LOADS=${SONVYR_SOAK_LOADS:-200}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp"
SONVYR_CRASH_KILLS=${SONVYR_CRASH_KILLS:-200} build-asan/tests/unit/unit_tests --gtest_filter='LibraryCrash*'
cd build-asan/tests/gui
"$root/scripts/with-display.sh" ./gui_tests --gtest_filter='Soak.*'
