#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded
# time (FUZZ_SECONDS, 60 by default); FUZZ_TARGETS picks some of them (names
# as in tests/fuzz/CMakeLists.txt, all by default). Fails on any crash, sanitizer report or
# timeout (an input that takes more than 10 s). New inputs go to
# build-fuzz/corpus and failing ones to build-fuzz/crashes, never into the
# repository: copy a crash into tests/fuzz/corpus/<target>/ once it is fixed,
# so that `make test` replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONVYR_FUZZ=ON -DSONVYR_SANITIZE=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
targets=${FUZZ_TARGETS:-$(sed -n 's/^set(SONVYR_\(SERVICE_\)\?FUZZ_TARGETS \(.*\))$/\2/p' tests/fuzz/CMakeLists.txt)}
cmake --build build-fuzz --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

export SDL_AUDIODRIVER=dummy
# An allocation too large to be had returns null, as it does outside the
# sanitizer: the sound decoders ask for absurd sizes on bad headers and cope
# with the refusal. Leaks are still reported.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for t in $targets; do
  work=build-fuzz/corpus/$t
  mkdir -p "$work" build-fuzz/crashes
  echo "== fuzz_$t for ${seconds}s =="
  units_before=$(find "$work" -type f | wc -l)
  if ! build-fuzz/tests/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/$t- "$work" "tests/fuzz/corpus/$t" \
      2>build-fuzz/fuzz_$t.log; then
    failed+=("$t")
    grep -E -A30 'ERROR|runtime error|check failed|timeout' build-fuzz/fuzz_$t.log | head -60 >&2 || true
  fi
  grep -E '^stat::number_of_executed_units|^Done' build-fuzz/fuzz_$t.log || true
  echo "new corpus units: $(( $(find "$work" -type f | wc -l) - units_before ))"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing FAILED for: ${failed[*]} (inputs in build-fuzz/crashes, logs in build-fuzz/fuzz_*.log)" >&2
  exit 1
fi
echo "fuzzing done: no crash"
