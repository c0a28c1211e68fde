// Key-lock stretchers side by side: the SoundTouch stretcher (kind 0) and the
// phase vocoder (kind 1), both built through the stretcher factory.
//
// First a report (printed before the benchmarks run):
//   - pitch error of 440 Hz and 3 kHz tones at tempo 0.8, 1.25, 0.5 and 2;
//   - level ripple of a steady 1 kHz tone, RMS per 20 ms (20 whole periods);
//   - a click train (single-sample clicks every 400 ms in silence): the width
//     holding 90 % of each click's energy, the energy more than 1 ms before
//     its peak (pre-echo), doubled and missing clicks, timing offset;
//   - the reported position against what is heard: a click train read in
//     16-frame calls, the position each click is heard at (the position
//     before the call plus the frames into it times the tempo) minus the
//     click's own frame, at tempo 0.92, 1 and 1.08 (goal: a few frames);
//   - whether mono input stays mono;
//   - CPU per stereo stream at tempo 1.08 as a fraction of real time (thread
//     CPU time over 60 s of output);
//   - single process calls for 128- and 256-frame requests, the call right
//     after a reset (seek) and all others (median, 99.9th percentile, worst),
//     against the device periods of 2.67 ms and 5.33 ms.
// Then Google Benchmark timings of single process calls (counter
// "cpu_per_audio_second": CPU time per second of audio produced).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/engine/stretch/time_stretcher.h"

namespace {

using vek::core::engine::AudioSource;
using vek::core::engine::makeTimeStretcher;
using vek::core::engine::StretcherKind;
using vek::core::engine::TimeStretcher;

constexpr std::uint32_t kRate = 48'000;
constexpr double kPi = std::numbers::pi;
const char* const kNames[2] = {"soundtouch", "vocoder"};
const StretcherKind kKinds[2] = {StretcherKind::soundTouch, StretcherKind::vocoder};

// Interleaved stereo held in memory; ends at its last frame.
class MemorySource final : public AudioSource {
 public:
  explicit MemorySource(std::vector<float> samples) : samples_(std::move(samples)) {}
  std::uint64_t read(float* out, std::uint64_t sampleCount) override {
    const std::uint64_t n = std::min(sampleCount / 2, frames() - position_);
    std::memcpy(out, samples_.data() + 2 * position_, 2 * n * sizeof(float));
    position_ += n;
    return n;
  }
  void seek(std::uint64_t frame) override { position_ = std::min(frame, frames()); }
  std::uint64_t totalFrames() const override { return frames(); }
  bool atEnd() const override { return position_ >= frames(); }
  bool inMemory() const override { return true; }
  std::uint64_t frames() const { return samples_.size() / 2; }

 private:
  std::vector<float> samples_;
  std::uint64_t position_ = 0;
};

// The same, repeating without end (for the speed runs).
class LoopSource final : public AudioSource {
 public:
  explicit LoopSource(std::vector<float> samples) : samples_(std::move(samples)) {}
  std::uint64_t read(float* out, std::uint64_t sampleCount) override {
    const std::uint64_t frames = sampleCount / 2;
    const std::uint64_t length = samples_.size() / 2;
    for (std::uint64_t done = 0; done < frames;) {
      const std::uint64_t at = position_ % length;
      const std::uint64_t n = std::min(frames - done, length - at);
      std::memcpy(out + 2 * done, samples_.data() + 2 * at, 2 * n * sizeof(float));
      done += n;
      position_ += n;
    }
    return frames;
  }
  void seek(std::uint64_t frame) override { position_ = frame; }
  std::uint64_t totalFrames() const override { return 0; }
  bool atEnd() const override { return false; }

 private:
  std::vector<float> samples_;
  std::uint64_t position_ = 0;
};

std::vector<float> tone(double seconds, double hertz, float amplitude) {
  const auto n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> s(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<float>(amplitude * std::sin(2.0 * kPi * hertz * static_cast<double>(i) / kRate));
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  return s;
}

// A chord with a slow wobble, noise and a click now and then; left and right
// differ unless `mono`.
std::vector<float> music(double seconds, bool mono) {
  const auto n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> s(2 * n);
  std::uint32_t noise = 12'345;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    noise = noise * 1'664'525U + 1'013'904'223U;
    const double r = (static_cast<double>(noise >> 8) / 16'777'216.0 - 0.5) * 0.05;
    const double wobble = 0.6 + 0.4 * std::sin(2.0 * kPi * 0.5 * t);
    const double chord = 0.15 * (std::sin(2.0 * kPi * 220.0 * t) + std::sin(2.0 * kPi * 277.2 * t) +
                                 std::sin(2.0 * kPi * 329.6 * t) + 0.5 * std::sin(2.0 * kPi * 2'637.0 * t));
    double left = chord * wobble + r;
    double right = mono ? left : chord * (1.0 - 0.3 * wobble) - r;
    if (i % 24'000 == 100) {
      left += 0.5;
      right += 0.5;
    }
    s[2 * i] = static_cast<float>(left);
    s[2 * i + 1] = static_cast<float>(right);
  }
  return s;
}

std::unique_ptr<TimeStretcher> make(int kind) {
  return makeTimeStretcher(kKinds[kind], kRate);
}

// Everything the stretcher makes of `input` at `tempo` (until drained or
// `limit` frames), pulled 256 frames at a time after a reset to frame 0.
std::vector<float> stretch(int kind, std::vector<float> input, double tempo, std::uint64_t limit) {
  auto st = make(kind);
  MemorySource src(std::move(input));
  st->reset(0);
  std::vector<float> out;
  std::vector<float> buf(2 * 256);
  int idle = 0;
  while (out.size() / 2 < limit && !st->drained() && idle < 4) {
    const auto got = st->process(src, buf.data(), buf.size(), tempo);
    idle = got == 0 ? idle + 1 : 0;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(2 * got));
  }
  return out;
}

std::vector<float> channel(const std::vector<float>& interleaved, int c) {
  std::vector<float> x(interleaved.size() / 2);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = interleaved[2 * i + static_cast<std::size_t>(c)];
  return x;
}

// Frequency near `nominal` by the slope of the phases of 100 ms blocks mixed
// down by the nominal frequency.
double measureFrequency(const std::vector<float>& x, std::size_t begin, std::size_t end, double nominal) {
  const std::size_t block = kRate / 10;
  std::vector<double> phases;
  for (std::size_t b = begin; b + block <= end; b += block) {
    std::complex<double> acc{};
    for (std::size_t n = b; n < b + block; ++n) {
      const double a = -2.0 * kPi * nominal * static_cast<double>(n) / kRate;
      acc += static_cast<double>(x[n]) * std::complex<double>(std::cos(a), std::sin(a));
    }
    double p = std::arg(acc);
    if (!phases.empty()) {
      while (p - phases.back() > kPi) p -= 2.0 * kPi;
      while (p - phases.back() < -kPi) p += 2.0 * kPi;
    }
    phases.push_back(p);
  }
  const auto n = static_cast<double>(phases.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const auto xi = static_cast<double>(i);
    sx += xi;
    sy += phases[i];
    sxx += xi * xi;
    sxy += xi * phases[i];
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return nominal + slope / (2.0 * kPi) * kRate / static_cast<double>(block);
}

const double kTempos[] = {0.8, 1.25, 0.5, 2.0};

void reportPitch() {
  std::printf("\nPitch error, %% (goal < 0.1 %%), steady part of a 12 s tone\n");
  std::printf("%-11s %6s", "stretcher", "tone");
  for (double t : kTempos) std::printf("   t=%-5.2f", t);
  std::printf("\n");
  for (int kind = 0; kind < 2; ++kind) {
    for (double hz : {440.0, 3'000.0}) {
      std::printf("%-11s %6.0f", kNames[kind], hz);
      for (double t : kTempos) {
        const auto out = channel(stretch(kind, tone(12.0, hz, 0.5F), t, 1u << 30), 0);
        const double f = measureFrequency(out, kRate, out.size() - kRate, hz);
        std::printf("  %8.5f", 100.0 * std::fabs(f - hz) / hz);
      }
      std::printf("\n");
    }
  }
}

void reportRipple() {
  std::printf("\nLevel ripple of a 1 kHz tone, max - min of the RMS per 20 ms, dB (goal < 0.5 dB)\n");
  std::printf("%-11s", "stretcher");
  for (double t : kTempos) std::printf("   t=%-5.2f", t);
  std::printf("   t=1.08 \n");
  for (int kind = 0; kind < 2; ++kind) {
    std::printf("%-11s", kNames[kind]);
    for (double t : {0.8, 1.25, 0.5, 2.0, 1.08}) {
      const auto out = channel(stretch(kind, tone(8.0, 1'000.0, 0.5F), t, 1u << 30), 0);
      const std::size_t w = kRate / 50;
      double lo = 1e30, hi = 0.0;
      for (std::size_t b = kRate; b + w + kRate <= out.size(); b += w) {
        double s = 0.0;
        for (std::size_t i = b; i < b + w; ++i) s += static_cast<double>(out[i]) * out[i];
        const double level = std::sqrt(s / static_cast<double>(w));
        lo = std::min(lo, level);
        hi = std::max(hi, level);
      }
      std::printf("  %8.3f", 20.0 * std::log10(hi / lo));
    }
    std::printf("\n");
  }
}

void reportClicks() {
  const double spacing = 0.4;
  const int clicks = 40;
  std::printf("\nClick train: %d single-sample clicks every %.0f ms in silence\n", clicks, spacing * 1e3);
  std::printf("%-11s %6s %10s %11s %8s %8s %11s\n", "stretcher", "tempo", "width90 ms", "pre-echo dB",
              "doubled", "missing", "offset ms");
  for (int kind = 0; kind < 2; ++kind) {
    for (double t : {0.8, 1.25, 0.5, 2.0, 1.08}) {
      const auto in_n = static_cast<std::size_t>((1.0 + spacing * (clicks + 1)) * kRate);
      std::vector<float> in(2 * in_n, 0.0F);
      std::vector<double> at;
      for (int c = 0; c < clicks; ++c) {
        const auto p = static_cast<std::size_t>((1.0 + spacing * c) * kRate);
        in[2 * p] = 0.9F;
        in[2 * p + 1] = 0.9F;
        at.push_back(static_cast<double>(p) / t);
      }
      const auto out = stretch(kind, in, t, 1u << 30);
      const std::size_t n = out.size() / 2;
      std::vector<double> e(n);
      for (std::size_t i = 0; i < n; ++i) e[i] = out[2 * i] * out[2 * i] + out[2 * i + 1] * out[2 * i + 1];
      const auto half = static_cast<std::size_t>(0.5 * spacing / t * kRate);
      std::vector<double> widths, pre, energies, offsets;
      int doubled = 0;
      for (double q : at) {
        const auto centre = static_cast<std::size_t>(q);
        if (centre + half >= n || centre < half) {
          energies.push_back(0.0);
          continue;
        }
        const std::size_t a = centre - half, b = centre + half;
        double total = 0.0;
        std::size_t peak = a;
        for (std::size_t i = a; i < b; ++i) {
          total += e[i];
          if (e[i] > e[peak]) peak = i;
        }
        energies.push_back(total);
        if (total <= 0.0) continue;
        // Shortest interval holding 90 % of the energy.
        std::size_t best = b - a, lo = a;
        double run = 0.0;
        for (std::size_t hi = a; hi < b; ++hi) {
          run += e[hi];
          while (run - e[lo] >= 0.9 * total) run -= e[lo++];
          if (run >= 0.9 * total) best = std::min(best, hi + 1 - lo);
        }
        widths.push_back(1e3 * static_cast<double>(best) / kRate);
        double before = 0.0;
        for (std::size_t i = a; i + kRate / 1'000 < peak; ++i) before += e[i];
        pre.push_back(10.0 * std::log10(std::max(before, 1e-30) / total));
        offsets.push_back(1e3 * (static_cast<double>(peak) - q) / kRate);
        // Bursts: 1 ms frames above a tenth of the loudest frame, separated
        // by at least 3 ms below it.
        std::vector<double> frames;
        for (std::size_t i = a; i + 48 <= b; i += 48) {
          double s = 0.0;
          for (std::size_t k = i; k < i + 48; ++k) s += e[k];
          frames.push_back(s);
        }
        const double top = *std::max_element(frames.begin(), frames.end());
        int bursts = 0, gap = 1'000;
        for (double fr : frames) {
          if (fr >= 0.1 * top) {
            if (gap >= 3) ++bursts;
            gap = 0;
          } else {
            ++gap;
          }
        }
        if (bursts > 1) ++doubled;
      }
      auto sorted = energies;
      std::sort(sorted.begin(), sorted.end());
      const double median = sorted[sorted.size() / 2];
      int missing = 0;
      for (double en : energies) {
        if (en < 0.1 * median) ++missing;
      }
      auto median_of = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      std::printf("%-11s %6.2f %10.2f %11.1f %8d %8d %11.2f\n", kNames[kind], t, median_of(widths),
                  median_of(pre), doubled, missing, median_of(offsets));
    }
  }
  std::printf("(medians over the clicks; pre-echo: energy earlier than 1 ms before the peak, relative)\n");
}

void reportPosition() {
  const std::uint64_t spacing = kRate / 4;
  const int clicks = 40;
  std::printf("\nPosition error, frames (reported position at each click's peak minus the click's frame;\n"
              "%d clicks every %llu frames, after a reset to frame %llu)\n",
              clicks, static_cast<unsigned long long>(spacing), static_cast<unsigned long long>(spacing / 2));
  std::printf("%-11s %6s %8s %8s %8s\n", "stretcher", "tempo", "median", "min", "max");
  for (int kind = 0; kind < 2; ++kind) {
    for (double t : {0.92, 1.0, 1.08}) {
      const std::uint64_t frames = spacing * (clicks + 2);
      std::vector<float> in(2 * frames, 0.0F);
      for (int c = 1; c <= clicks; ++c) {
        in[2 * spacing * c] = 0.9F;
        in[2 * spacing * c + 1] = 0.9F;
      }
      auto st = make(kind);
      MemorySource src(std::move(in));
      // A reset away from frame 0, as after a seek.
      src.seek(spacing / 2);
      st->reset(spacing / 2);
      std::vector<float> out;
      std::vector<double> heard;  // the reported position of every output frame
      std::vector<float> buf(2 * 16);
      int idle = 0;
      while (!st->drained() && idle < 4) {
        const double before = st->sourcePosition();
        const auto got = st->process(src, buf.data(), buf.size(), t);
        idle = got == 0 ? idle + 1 : 0;
        for (std::uint64_t j = 0; j < got; ++j) heard.push_back(before + static_cast<double>(j) * t);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(2 * got));
      }
      std::vector<double> errors;
      for (int c = 1; c <= clicks; ++c) {
        const auto frame = static_cast<double>(spacing * c);
        std::size_t peak = 0;
        float loudest = 0.0F;
        for (std::size_t i = 0; i < heard.size(); ++i) {
          if (std::fabs(heard[i] - frame) > static_cast<double>(spacing) / 2) continue;
          if (std::fabs(out[2 * i]) > loudest) {
            loudest = std::fabs(out[2 * i]);
            peak = i;
          }
        }
        if (loudest > 0.0F) errors.push_back(heard[peak] - frame);
      }
      std::sort(errors.begin(), errors.end());
      if (errors.empty()) continue;
      std::printf("%-11s %6.2f %8.1f %8.1f %8.1f\n", kNames[kind], t, errors[errors.size() / 2], errors.front(),
                  errors.back());
    }
  }
  std::printf("(negative: the position is behind what is heard)\n");
}

void reportMono() {
  std::printf("\nMono input stays mono (12 s of music, left = right)\n");
  std::printf("%-11s %6s %14s %16s\n", "stretcher", "tempo", "max |L-R|", "side/mid dB");
  for (int kind = 0; kind < 2; ++kind) {
    for (double t : {0.8, 1.25, 0.5, 2.0, 1.08}) {
      const auto out = stretch(kind, music(12.0, true), t, 1u << 30);
      double worst = 0.0, side = 0.0, mid = 0.0;
      for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        const double d = out[i] - out[i + 1];
        worst = std::max(worst, std::fabs(d));
        side += d * d;
        mid += (out[i] + out[i + 1]) * (out[i] + out[i + 1]);
      }
      std::printf("%-11s %6.2f %14.3g %16.1f\n", kNames[kind], t, worst,
                  side > 0.0 ? 10.0 * std::log10(side / mid) : -INFINITY);
    }
  }
}

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void reportSpeed() {
  std::printf("\nCPU per stereo stream, %% of one core for real-time output (60 s of music, tempo 1.08)\n");
  std::printf("%-11s %10s %10s\n", "stretcher", "256 frames", "128 frames");
  for (int kind = 0; kind < 2; ++kind) {
    std::printf("%-11s", kNames[kind]);
    for (std::uint64_t frames : {256, 128}) {
      auto st = make(kind);
      LoopSource src(music(10.0, false));
      st->reset(0);
      std::vector<float> buf(2 * frames);
      const std::uint64_t calls = 60 * kRate / frames;
      const double start = threadSeconds();
      for (std::uint64_t i = 0; i < calls; ++i) st->process(src, buf.data(), buf.size(), 1.08);
      const double used = threadSeconds() - start;
      std::printf(" %9.3f%%", 100.0 * used / 60.0);
    }
    std::printf("\n");
  }

  std::printf("\nSingle process calls, ms of thread CPU time (60 s of music, a reset to a new position\n"
              "every 0.5 s): the call right after each reset, and all other calls\n");
  std::printf("%-11s %6s %6s %7s %13s %13s %14s %13s %10s\n", "stretcher", "tempo", "frames", "period",
              "reset median", "reset worst", "others p99.9", "others worst", "wall worst");
  for (int kind = 0; kind < 2; ++kind) {
    for (double t : {1.08, 0.5, 2.0}) {
      for (std::uint64_t frames : {128, 256}) {
        auto st = make(kind);
        LoopSource src(music(10.0, false));
        std::vector<float> buf(2 * frames);
        const std::uint64_t calls = 60 * kRate / frames;
        const std::uint64_t every = kRate / 2 / frames;
        std::vector<double> afterReset, others;
        double wallWorst = 0.0;
        std::uint64_t position = 0;
        for (std::uint64_t i = 0; i < calls; ++i) {
          const bool reset = i % every == 0;
          if (reset) {
            position = (position + 1'234'567) % (10 * kRate);
            src.seek(position);
            st->reset(position);
          }
          const double cpu0 = threadSeconds();
          const auto wall0 = std::chrono::steady_clock::now();
          st->process(src, buf.data(), buf.size(), t);
          const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
          (reset ? afterReset : others).push_back(1e3 * (threadSeconds() - cpu0));
          wallWorst = std::max(wallWorst, 1e3 * wall);
        }
        std::sort(afterReset.begin(), afterReset.end());
        std::sort(others.begin(), others.end());
        std::printf("%-11s %6.2f %6llu %7.2f %13.3f %13.3f %14.3f %13.3f %10.3f\n", kNames[kind], t,
                    static_cast<unsigned long long>(frames), 1e3 * static_cast<double>(frames) / kRate,
                    afterReset[afterReset.size() / 2], afterReset.back(), others[others.size() * 999 / 1000],
                    others.back(), wallWorst);
      }
    }
  }
  std::printf("(a shared machine: single worst values include other programs' interference)\n\n");
}

// One process call per iteration on a looping stereo track.
void BM_Process(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const auto frames = static_cast<std::uint64_t>(state.range(1));
  const double tempo = static_cast<double>(state.range(2)) / 100.0;
  auto st = make(kind);
  LoopSource src(music(10.0, false));
  st->reset(0);
  std::vector<float> buf(2 * frames);
  for (auto _ : state) benchmark::DoNotOptimize(st->process(src, buf.data(), buf.size(), tempo));
  state.SetLabel(kNames[kind]);
  // Seconds of CPU per second of audio (shown with a time unit: 9ms = 0.9 %).
  state.counters["cpu_per_audio_second"] =
      benchmark::Counter(static_cast<double>(frames) / kRate,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Process)
    ->ArgNames({"kind", "frames", "tempo_pct"})
    ->ArgsProduct({{0, 1}, {128, 256}, {108}})
    ->Args({1, 256, 50})
    ->Args({1, 256, 200});

}  // namespace

int main(int argc, char** argv) {
  std::printf("Key-lock stretchers at %u Hz, built by the stretcher factory\n", kRate);
  // "--report=position" prints that report alone (the others take minutes).
  const bool positionOnly = argc > 1 && std::strcmp(argv[1], "--report=position") == 0;
  if (positionOnly) {
    reportPosition();
    return 0;
  }
  reportPitch();
  reportRipple();
  reportClicks();
  reportPosition();
  reportMono();
  reportSpeed();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
