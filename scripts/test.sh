#!/usr/bin/env bash
# Installs what is missing, builds vek and runs the whole test suite three
# times: a normal build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, and the concurrency tests under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== normal build"
"$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build/test" --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DVEK_SANITIZE=address -DVEK_BUILD_BENCH=OFF
ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs"

echo "== ThreadSanitizer (concurrency tests)"
"$root/scripts/build.sh" "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DVEK_SANITIZE=thread -DVEK_BUILD_BENCH=OFF -DVEK_ONLY_CONCURRENCY_TESTS=ON
ctest --test-dir "$root/build/tsan" --output-on-failure -j"$jobs" -L concurrency

echo "== fuzzing the settings, layout and mapping readers"
"$root/tests/player_ui/sdl/fuzz/run_fuzzers.sh" 30 "$root/build/fuzz-settings-layout"
"$root/tests/core/control/fuzz/run_mapping_reader_fuzzer.sh" 30 "$root/build/fuzz-mapping"
"$root/tests/core/decode/fuzz/run_decoder_fuzzer.sh" 40 "$root/build/fuzz-decoder"

echo "== all tests passed"
