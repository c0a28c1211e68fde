#!/usr/bin/env bash
# run_mapping_reader_fuzzer.sh [seconds] [work dir]: builds the mapping reader
# with libFuzzer (clang 16 or later, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes it for the given time (default 60 s),
# starting from the corpus beside this script. New inputs go to the work dir,
# never into the repository. Exits non-zero when the fuzzer finds a crash.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
seconds=${1:-60}
work=${2:-$root/build/fuzz}

cxx=""
for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  if command -v "$c" >/dev/null; then
    major=$("$c" -dumpversion | cut -d. -f1)
    if [ "$major" -ge 16 ]; then cxx=$c; break; fi
  fi
done
[ -n "$cxx" ] || { echo "fuzz: needs clang 16 or later (Debian: clang-16 libclang-rt-16-dev)" >&2; exit 1; }

mkdir -p "$work/obj" "$work/corpus"
# libstdc++ 12 offers std::expected only when __cpp_concepts says 202002;
# clang 16 implements what it needs but still reports 201907.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
       -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
sources=("$root/core/control/mapping.cpp" "$root/core/control/mapping_folders.cpp" "$root/core/api/file_reading.cpp"
         "$here/mapping_reader_fuzzer.cpp")
pids=()
for s in "${sources[@]}"; do
  "$cxx" "${flags[@]}" -c "$s" -o "$work/obj/$(basename "$s").o" & pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
"$cxx" "${flags[@]}" "$work"/obj/*.o -o "$work/mapping_reader_fuzzer"

cd "$work"
./mapping_reader_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 "$work/corpus" "$here/corpus"
