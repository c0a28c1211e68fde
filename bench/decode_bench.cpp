// Decoding costs: throughput per format (as multiples of real time), the
// preparation a load does before it returns (open, length, first chunk held
// in memory), and seek latency in a 60-minute streamed MP3.
//
// Fixtures are made on first use with sox, flac, oggenc and lame in a
// temporary folder (the 60-minute MP3 is 60 copies of a one-minute stream).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/decode/decoder.h"
#include "core/decode/memory_track.h"
#include "core/decode/streaming_source.h"
#include "tests/support/audio_fixtures.h"

namespace {

using vek::core::decode::MemoryTrack;
using vek::core::decode::openDecoder;
using vek::core::decode::StreamingSource;
namespace test = vek::test;

constexpr std::uint32_t kRate = 48'000;

test::TempFolder& folder() {
  static test::TempFolder f;
  return f;
}

// name: "<seconds>s.<ext>" or "<seconds>s48.<ext>"; made once.
std::filesystem::path fixture(int seconds, const std::string& ext, std::uint32_t rate = 44'100) {
  const std::string base = std::to_string(seconds) + "s" + (rate == 44'100 ? "" : std::to_string(rate / 1000));
  const auto wav = folder() / (base + ".wav");
  const auto file = folder() / (base + "." + ext);
  if (!std::filesystem::exists(wav)) {
    auto made = test::runCommand("sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + test::quoted(wav) +
                                 " synth " + std::to_string(seconds) + " pinknoise vol 0.3");
    if (!made) std::fprintf(stderr, "%s\n", made.error().c_str());
  }
  if (!std::filesystem::exists(file)) {
    std::expected<void, std::string> made;
    if (ext == "flac") made = test::encodeFlac(wav, file);
    if (ext == "ogg") made = test::encodeOgg(wav, file);
    if (ext == "mp3") made = test::encodeMp3(wav, file);
    if (!made) std::fprintf(stderr, "%s\n", made.error().c_str());
  }
  return file;
}

std::filesystem::path hourLongMp3() {
  const auto hour = folder() / "hour.mp3";
  if (!std::filesystem::exists(hour)) {
    const auto wav = fixture(60, "wav");
    const auto minute = folder() / "minute-untagged.mp3";
    (void)test::encodeMp3(wav, minute, "-t");
    std::ifstream in(minute, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(hour, std::ios::binary);
    for (int i = 0; i < 60; ++i) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return hour;
}

// Whole-file decoding to 48 kHz stereo; "realtime" is seconds of audio per
// second of decoding.
void decodeThroughput(benchmark::State& state, const std::string& ext, std::uint32_t fileRate) {
  const auto file = ext == "wav" ? fixture(60, "wav", fileRate) : fixture(60, ext, fileRate);
  std::vector<float> block(2 * 4'096);
  double seconds = 0.0;
  for (auto _ : state) {
    auto decoder = openDecoder(file, kRate);
    if (!decoder) {
      state.SkipWithError(decoder.error().c_str());
      return;
    }
    std::uint64_t frames = 0;
    while (true) {
      auto got = (*decoder)->read(block.data(), block.size());
      if (!got || *got == 0) break;
      frames += *got;
    }
    seconds += static_cast<double>(frames) / kRate;
  }
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(decodeThroughput, wav_48k, std::string("wav"), 48'000U)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeThroughput, wav_44k, std::string("wav"), 44'100U)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeThroughput, flac_44k, std::string("flac"), 44'100U)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeThroughput, ogg_44k, std::string("ogg"), 44'100U)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeThroughput, mp3_44k, std::string("mp3"), 44'100U)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeThroughput, mp3_48k, std::string("mp3"), 48'000U)->Unit(benchmark::kMillisecond);

// What a load of a 10-minute track costs before it returns: open the file,
// learn its length, allocate the zero-filled samples (the caller's part) and
// decode chunk 0. With withAllocation false the allocation is not timed. The
// loader thread's later work and the track's destruction are never timed.
void prepareTenMinuteTrack(benchmark::State& state, const std::string& ext, bool withAllocation) {
  const auto file = fixture(600, ext);
  for (auto _ : state) {
    auto decoder = openDecoder(file, kRate);
    if (!decoder) {
      state.SkipWithError(decoder.error().c_str());
      return;
    }
    const std::uint64_t total = (*decoder)->totalFrames();
    if (!withAllocation) state.PauseTiming();
    vek::core::decode::SampleBuffer samples(2 * total);
    if (!withAllocation) state.ResumeTiming();
    auto track = std::make_unique<MemoryTrack>(std::move(*decoder), MemoryTrack::Layout{total, MemoryTrack::kChunkFrames, kRate},
                                               std::move(samples));
    benchmark::DoNotOptimize(track.get());
    state.PauseTiming();
    track->stopLoading();
    track.reset();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(prepareTenMinuteTrack, wav, std::string("wav"), true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(prepareTenMinuteTrack, mp3, std::string("mp3"), true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(prepareTenMinuteTrack, wav_without_allocation, std::string("wav"), false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(prepareTenMinuteTrack, flac_without_allocation, std::string("flac"), false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(prepareTenMinuteTrack, ogg_without_allocation, std::string("ogg"), false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(prepareTenMinuteTrack, mp3_without_allocation, std::string("mp3"), false)->Unit(benchmark::kMillisecond)->Iterations(5);

void openHourLongMp3(benchmark::State& state) {
  const auto file = hourLongMp3();
  for (auto _ : state) {
    auto decoder = openDecoder(file, kRate);
    if (!decoder) {
      state.SkipWithError(decoder.error().c_str());
      return;
    }
    benchmark::DoNotOptimize((*decoder)->totalFrames());
  }
}
BENCHMARK(openHourLongMp3)->Unit(benchmark::kMillisecond);

// Decoder::seek alone to random places in the hour, then the first block.
void seekHourLongMp3Decoder(benchmark::State& state) {
  auto decoder = openDecoder(hourLongMp3(), kRate);
  if (!decoder) {
    state.SkipWithError(decoder.error().c_str());
    return;
  }
  const std::uint64_t total = (*decoder)->totalFrames();
  std::mt19937_64 random(11);
  std::vector<float> block(2 * 4'096);
  for (auto _ : state) {
    const std::uint64_t target = random() % (total - 10 * kRate);
    if (!(*decoder)->seek(target)) state.SkipWithError("seek failed");
    benchmark::DoNotOptimize((*decoder)->read(block.data(), block.size()));
  }
}
BENCHMARK(seekHourLongMp3Decoder)->Unit(benchmark::kMillisecond);

// A streamed hour-long MP3: from AudioSource::seek to the first frames
// delivered by read (the fill thread carries the seek out).
void seekHourLongMp3Stream(benchmark::State& state) {
  auto decoder = openDecoder(hourLongMp3(), kRate);
  if (!decoder) {
    state.SkipWithError(decoder.error().c_str());
    return;
  }
  const std::uint64_t total = (*decoder)->totalFrames();
  StreamingSource source(std::move(*decoder), kRate);
  std::mt19937_64 random(5);
  std::vector<float> block(2 * 512);
  for (auto _ : state) {
    source.seek(random() % (total - 10 * kRate));
    while (source.read(block.data(), block.size()) == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}
BENCHMARK(seekHourLongMp3Stream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
