// Speed of the track analysis (tempo and overview), decoding included, in
// multiples of real time on one core, per file format; beside it the
// decoding alone and the analysis of audio already in memory, to show where
// the time goes.
//
// The fixture is one minute of kicks at 128 BPM over pink noise and two
// tones, made on first use as WAV and encoded with flac, oggenc and lame.
#include <benchmark/benchmark.h>


#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "core/decode/decoder.h"
#include "core/library/track_analysis.h"
#include "tests/core/library/analysis_test_audio.h"

namespace {

namespace library = vek::core::library;
namespace test = vek::test;

// The program's tempo tracker; without it the bench ends on the exception.
const library::TempoTracker& tracker() { return *library::TempoTracker::get().value(); }

constexpr double kSeconds = 60.0;

test::TempFolder& folder() {
  static test::TempFolder f;
  return f;
}

const std::vector<float>& music() {
  static const std::vector<float> samples = [] {
    std::vector<float> s = test::clickTrack(128.0, kSeconds);
    const std::vector<float> noise = test::noiseSamples(s.size() / 2, 2, 7, 0.08F);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double t = static_cast<double>(i / 2) / test::kClickRate;
      s[i] += noise[i] + static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                            0.05 * std::sin(2 * std::numbers::pi * 331.0 * t));
    }
    return s;
  }();
  return samples;
}

std::filesystem::path fixture(test::ClickFormat format) {
  const auto file = folder() / (std::string("music.") + test::formatName(format));
  if (!std::filesystem::exists(file)) {
    auto made = test::writeAudio(folder().path(), "music", music(), format);
    if (!made) std::fprintf(stderr, "%s\n", made.error().c_str());
  }
  return file;
}

void setRate(benchmark::State& state) {
  // Audio seconds per second of (CPU) time: the multiple of real time.
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AnalyzeTrack(benchmark::State& state) {
  const auto file = fixture(static_cast<test::ClickFormat>(state.range(0)));
  state.SetLabel(test::formatName(static_cast<test::ClickFormat>(state.range(0))));
  for (auto _ : state) {
    auto result = library::analyzeTrack(file, nullptr, tracker());
    if (!result || !result->bpm) {
      state.SkipWithError(result ? "no tempo found" : result.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result->loudness.data());
  }
  setRate(state);
}

void BM_DecodeOnly(benchmark::State& state) {
  const auto file = fixture(static_cast<test::ClickFormat>(state.range(0)));
  state.SetLabel(test::formatName(static_cast<test::ClickFormat>(state.range(0))));
  std::vector<float> buffer(8192);
  for (auto _ : state) {
    auto decoder = vek::core::decode::openDecoder(file, library::kAnalysisRate);
    if (!decoder) {
      state.SkipWithError(decoder.error().c_str());
      break;
    }
    while (true) {
      auto read = (*decoder)->read(buffer.data(), buffer.size());
      if (!read || *read == 0) break;
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  setRate(state);
}

// The onset function and the tempo estimate of audio already in memory.
void BM_OnsetAndTempoOnly(benchmark::State& state) {
  const std::vector<float>& samples = music();
  for (auto _ : state) {
    auto envelope = library::makeOnsetEnvelope(tracker());
    if (!envelope) {
      state.SkipWithError(envelope.error().c_str());
      return;
    }
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
      library::addOnsetSample(**envelope, (static_cast<double>(samples[i]) + samples[i + 1]) * 0.5);
    }
    benchmark::DoNotOptimize(library::estimateBpm(**envelope, tracker()));
  }
  setRate(state);
}

#define FORMATS                                                                       \
  Arg(static_cast<int>(test::ClickFormat::wav))->Arg(static_cast<int>(test::ClickFormat::flac)) \
      ->Arg(static_cast<int>(test::ClickFormat::ogg))                                 \
      ->Arg(static_cast<int>(test::ClickFormat::mp3))

BENCHMARK(BM_AnalyzeTrack)->FORMATS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnly)->FORMATS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnsetAndTempoOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
