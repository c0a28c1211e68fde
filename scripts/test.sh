#!/usr/bin/env bash
# Installs what is missing, then builds and tests vek in stages, each building
# only what it runs:
#   run build  the Release build of the program that ./scripts/run.sh makes
#   normal     every test (and the benchmarks, compiled) in that same build
#   address    every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   thread     the concurrency tests under ThreadSanitizer
#   fuzz       the file readers' fuzzers, in two lanes side by side
# and ends with one line per stage and its wall time. Stops at the first
# stage that fails. The tests' hang guards stretch for sanitizer builds by
# themselves; VEK_TEST_TIME_SCALE=<factor> stretches them further on a slow
# machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

summary=()
current=""
started=0
begin() {
  current=$1
  started=$SECONDS
  echo "== $current"
}
finish() {
  local took=$((SECONDS - started))
  summary+=("$(printf '%-10s passed  %3d min %02d s' "$current" $((took / 60)) $((took % 60)))")
  current=""
}
report() {
  local status=$?
  if [ -n "$current" ]; then
    local took=$((SECONDS - started))
    summary+=("$(printf '%-10s FAILED  %3d min %02d s' "$current" $((took / 60)) $((took % 60)))")
  fi
  echo "== stages (wall time)"
  printf '%s\n' "${summary[@]}"
  printf 'total             %3d min %02d s\n' $((SECONDS / 60)) $((SECONDS % 60))
  exit $status
}
trap report EXIT

release=(-DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=ON -DVEK_BUILD_BENCH=ON)
# Line tables are enough for the sanitizers' reports to name file and line,
# and compile and link markedly faster than full debug information.
sanitized=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
  -DVEK_BUILD_BENCH=OFF)

begin "run build"
"$root/scripts/build.sh" "$root/build/release" "${release[@]}" -- vek
finish

begin normal
"$root/scripts/build.sh" "$root/build/release" "${release[@]}"
ctest --test-dir "$root/build/release" --output-on-failure -j"$jobs"
finish

begin address
"$root/scripts/build.sh" "$root/build/asan" "${sanitized[@]}" -DVEK_SANITIZE=address
ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs"
finish

begin thread
"$root/scripts/build.sh" "$root/build/tsan" "${sanitized[@]}" -DVEK_SANITIZE=thread -DVEK_ONLY_CONCURRENCY_TESTS=ON
ctest --test-dir "$root/build/tsan" --output-on-failure -j"$jobs" -L concurrency
finish

begin fuzz
# Each fuzzer runs one process for a set time, so two lanes side by side keep
# two cores busy; their output follows in order once both have ended.
fuzz_logs="$root/build/fuzz-logs"
mkdir -p "$fuzz_logs"
(
  "$root/tests/player_ui/sdl/files/fuzz/run_fuzzers.sh" 30 "$root/build/fuzz-settings-layout"
) >"$fuzz_logs/files.log" 2>&1 &
files_lane=$!
(
  "$root/tests/core/control/fuzz/run_mapping_reader_fuzzer.sh" 30 "$root/build/fuzz-mapping" &&
    "$root/tests/core/decode/fuzz/run_decoder_fuzzer.sh" 40 "$root/build/fuzz-decoder"
) >"$fuzz_logs/readers.log" 2>&1 &
readers_lane=$!
fuzz_failed=0
wait "$files_lane" || fuzz_failed=1
wait "$readers_lane" || fuzz_failed=1
cat "$fuzz_logs/files.log" "$fuzz_logs/readers.log"
[ "$fuzz_failed" -eq 0 ]
finish

echo "== all tests passed"
