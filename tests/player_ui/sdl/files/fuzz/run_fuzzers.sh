#!/usr/bin/env bash
# run_fuzzers.sh [seconds] [work dir]: builds the libFuzzer harnesses of the
# settings and layout readers with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for the given time (default
# 30 s), starting from the corpus beside this script. New inputs go to the
# work dir, never into the repository. Exits non-zero when a harness finds a
# crash or a broken round trip (the input is left in the work dir).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../../.." && pwd)
seconds=${1:-30}
work=${2:-$root/build/fuzz-settings-layout}

cxx=""
for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14 clang++; do
  if command -v "$c" >/dev/null; then cxx=$c; break; fi
done
[ -n "$cxx" ] || { echo "fuzz: needs clang with libFuzzer (Debian: clang libclang-rt-14-dev)" >&2; exit 1; }

# libstdc++ 12 offers std::expected only when __cpp_concepts says 202002;
# clang 16 implements what it needs but still reports 201907.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
       -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$root")
sources=(player_ui/sdl/text/language.cpp player_ui/sdl/files/text_file.cpp player_ui/sdl/files/settings_file.cpp
         player_ui/sdl/files/layout_file.cpp core/api/file_replacement.cpp core/api/kept_copy.cpp
         core/api/temporary_files.cpp core/api/file_descriptors.cpp core/api/file_reading.cpp)
mkdir -p "$work"
pids=()
for name in settings layout; do
  "$cxx" "${flags[@]}" "$here/${name}_fuzzer.cpp" "${sources[@]/#/$root/}" -o "$work/${name}_fuzzer" & pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

for name in settings layout; do
  mkdir -p "$work/corpus-$name"
  echo "== fuzzing the $name reader for ${seconds} s"
  (cd "$work" && "./${name}_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
     -rss_limit_mb=2048 -dict="$here/$name.dict" -print_final_stats=1 \
     "$work/corpus-$name" "$here/corpus/$name")
done
