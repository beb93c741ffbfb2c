#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (build-tsan) and runs those of the
# threads that fetch, load and play: the GUI-free transfer, page fetch, load queue,
# search run, sound engine and session tests (a keeping one too), the catalogue
# service's tests (its workers, connections and song store, in the test
# process and in the service processes it starts) and the program's start of
# its bundled service, then the loader panel, search page and soak tests on
# a (virtual) display, where the queue's and the search's news cross to the
# GUI thread. Any report of the sanitizer fails the run;
# tests/tsan.supp silences system libraries only (tests/service/tsan.supp is
# the service's own list, empty so far).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${SONVYR_TSAN_BUILD_DIR:-build-tsan}   # another folder, e.g. to time a clean run

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSONVYR_TSAN=ON >/dev/null
cmake --build "$build" --target unit_tests gui_tests service_tests desktop_tests

export NO_AT_BRIDGE=1 GTK_A11Y=none SDL_AUDIODRIVER=dummy
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1"

echo "-- GUI-free: transfers broken off from other threads, the load queue, the search run, the sound engine's threads"
"$build/tests/unit/unit_tests" --gtest_filter='TransferStress*:TestHttpServer*:HttpSession*:PageFetcher*:LoadQueue*:LoadRetry*:SearchRun*:SongBytes*:FileBytes*:SoundEngine*:PlayWhileLoading*:PlayerOnEngine*:Session*:KeptSession*:LibraryThread*'

echo "-- the catalogue service, and the program's start of it"
# The service processes' reports go to files: their standard error is often a log.
reports="$(cd "$build" && pwd)/service-tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
service_tsan="suppressions=$root/tests/service/tsan.supp:halt_on_error=0:exitcode=66:log_path=$reports/report"
TSAN_OPTIONS="$service_tsan" "$build/tests/service/service_tests"
TSAN_OPTIONS="$service_tsan" "$build/tests/desktop/desktop_tests" --gtest_filter='BundledService*'
if compgen -G "$reports/report.*" >/dev/null; then
  cat "$reports"/report.*
  exit 66
fi

echo "-- on windows: loader panels, search page, soak"
cd "$build/tests/gui"
"$root/scripts/with-display.sh" ./gui_tests --gtest_filter='LoaderPanel*:SearchPanel*:Soak*'
