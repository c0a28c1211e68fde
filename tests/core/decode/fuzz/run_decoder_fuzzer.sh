#!/usr/bin/env bash
# run_decoder_fuzzer.sh [seconds] [work dir]: builds the decoders (WAV, FLAC,
# Ogg Vorbis, MP3 readers and the resampling decoder) with libFuzzer (clang
# 16 or later, with AddressSanitizer and UndefinedBehaviorSanitizer) and
# fuzzes open + read + seek + read for each format in turn, the given time
# (default 40 s) shared between the four. The seed corpus is made here with
# Debian's sox, flac, oggenc and lame; new inputs go to the work dir, never
# into the repository. Exits non-zero when the fuzzer finds a crash.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
seconds=${1:-40}
work=${2:-$root/build/fuzz-decoder}

cxx=""
for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  if command -v "$c" >/dev/null; then
    major=$("$c" -dumpversion | cut -d. -f1)
    if [ "$major" -ge 16 ]; then cxx=$c; break; fi
  fi
done
[ -n "$cxx" ] || { echo "fuzz: needs clang 16 or later (Debian: clang-16 libclang-rt-16-dev)" >&2; exit 1; }
cc=${cxx/clang++/clang}
prefix=$("$root/scripts/setup-deps.sh" | tail -n 1)

mkdir -p "$work/obj"
work=$(cd "$work" && pwd)
# libstdc++ 12 offers std::expected only when __cpp_concepts says 202002;
# clang 16 implements what it needs but still reports 201907.
common=(-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -I"$root" -isystem "$prefix/usr/include" $(pkg-config --cflags flac vorbisfile soxr))
cxxflags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined "${common[@]}")
pids=()
for s in core/decode/file_decoder.cpp core/decode/miniaudio_reader.cpp core/decode/flac_reader.cpp \
         core/decode/vorbis_reader.cpp core/decode/mpeg_frame_header.cpp tests/core/decode/fuzz/decoder_fuzzer.cpp; do
  "$cxx" "${cxxflags[@]}" -c "$root/$s" -o "$work/obj/$(basename "$s").o" & pids+=($!)
done
# -fwrapv as in the product build (core/audio_io/CMakeLists.txt).
"$cc" -std=c11 -fwrapv "${common[@]}" -c "$root/core/audio_io/miniaudio_impl.c" -o "$work/obj/miniaudio_impl.o" & pids+=($!)
for p in "${pids[@]}"; do wait "$p"; done
"$cxx" -fsanitize=fuzzer,address,undefined "$work"/obj/*.o -o "$work/decoder_fuzzer" \
  $(pkg-config --libs flac vorbisfile soxr) -lpthread -ldl -lm

# An MS-ADPCM WAV of 4 mono blocks, each starting at the largest step size
# and holding only the nibble -8, which triples the step each sample until
# the decoder's step arithmetic leaves 32 bits.
growing_step_adpcm() {
  local block="\x00\xff\x7f\x00\x00\x00\x00" i
  for ((i = 0; i < 249; ++i)); do block+="\x88"; done
  printf 'RIFF\x52\x04\x00\x00WAVEfmt \x32\x00\x00\x00'
  printf '\x02\x00\x01\x00\x44\xac\x00\x00\x33\x58\x00\x00\x00\x01\x04\x00\x20\x00\xf4\x01\x07\x00'
  printf '\x00\x01\x00\x00\x00\x02\x00\xff\x00\x00\x00\x00\xc0\x00\x40\x00'
  printf '\xf0\x00\x00\x00\xcc\x01\x30\xff\x88\x01\x18\xff'
  printf 'fact\x04\x00\x00\x00\xd0\x07\x00\x00data\x00\x04\x00\x00'
  for ((i = 0; i < 4; ++i)); do printf "$block"; done
}

# Seeds: a few short files per format, in the shapes the readers meet.
seeds=$work/seeds
if [ ! -f "$seeds/wav/adpcm-step.wav" ]; then
  rm -rf "$seeds" && mkdir -p "$seeds"/{wav,flac,ogg,mp3}
  sox -n -r 44100 -c 2 -b 16 "$seeds/wav/stereo44.wav" synth 0.05 pinknoise vol 0.3
  sox -n -r 48000 -c 1 -e floating-point -b 32 "$seeds/wav/float48.wav" synth 0.05 sine 1000
  sox -n -r 22050 -c 6 -b 24 "$seeds/wav/six22.wav" synth 0.03 pinknoise 2>/dev/null
  sox -n -r 44100 -c 2 -b 16 "$seeds/wav/stereo44.aiff" synth 0.03 sine 440
  sox "$seeds/wav/stereo44.wav" -e ms-adpcm "$seeds/wav/adpcm44.wav"
  growing_step_adpcm >"$seeds/wav/adpcm-step.wav"
  flac -s --force -o "$seeds/flac/stereo44.flac" "$seeds/wav/stereo44.wav"
  flac -s --force --blocksize=256 -o "$seeds/flac/six22.flac" "$seeds/wav/six22.wav" 2>/dev/null
  oggenc -Q -q 0 -o "$seeds/ogg/stereo44.ogg" "$seeds/wav/stereo44.wav"
  sox -n -r 22050 -c 1 -b 16 "$seeds/mono22.wav" synth 0.1 sine 300
  oggenc -Q -q 0 -o "$seeds/ogg/mono22.ogg" "$seeds/mono22.wav"
  lame --silent -b 32 "$seeds/wav/stereo44.wav" "$seeds/mp3/stereo44.mp3"
  lame --silent -t -V 9 "$seeds/mono22.wav" "$seeds/mp3/mono22.mp3"
  rm -f "$seeds/mono22.wav"
fi

each=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
cd "$work"
for format in wav flac ogg mp3; do
  mkdir -p "$work/corpus-$format"
  echo "== fuzzing the $format decoder for ${each} s"
  if ! VEK_FUZZ_EXTENSION=$format ./decoder_fuzzer -max_total_time="$each" -timeout=20 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 "$work/corpus-$format" "$seeds/$format" >"$work/$format.log" 2>&1; then
    tail -n 80 "$work/$format.log"
    echo "fuzz: the $format decoder failed (log and crashing input in $work)" >&2
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/$format.log" || true
done
