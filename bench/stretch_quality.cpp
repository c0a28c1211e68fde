// Key-lock stretchers side by side: the SoundTouch stretcher (kind 0) and the
// phase vocoder (kind 1), both built through the stretcher factory.
//
// First a report (printed before the benchmarks run):
//   - pitch error of 440 Hz and 3 kHz tones at tempo 0.8, 1.25, 0.5 and 2;
//   - level ripple of a steady 1 kHz tone, RMS per 20 ms (20 whole periods);
//   - clicks over a steady hum, measured in a band the hum lacks: the width
//     holding 90 % of each click's energy, the pre-echo against the floor,
//     doubled and missing clicks, timing offset;
//   - a synthesised drum loop: attack loss and pre-echo at each onset,
//     doubled onsets;
//   (both at tempo 0.92, 1.08, 0.8, 1.25, 0.5 and 2)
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

// The tempos of the transient reports: a DJ's usual +-8 % and the far ones.
const double kTransientTempos[] = {0.92, 1.08, 0.8, 1.25, 0.5, 2.0};

// A fourth-order Butterworth high-pass at `hertz` (two biquads), run forward
// over one channel: what lies in the band above it.
std::vector<double> highPass(const std::vector<float>& x, double hertz) {
  std::vector<double> y(x.begin(), x.end());
  const double w = 2.0 * kPi * hertz / kRate;
  for (const double q : {0.5411961, 1.3065630}) {
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
    const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double in = v;
      const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = in;
      y2 = y1;
      y1 = out;
      v = out;
    }
  }
  return y;
}

double medianOf(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double sumOf(const std::vector<double>& e, std::size_t from, std::size_t to) {
  double total = 0.0;
  for (std::size_t i = from; i < std::min(to, e.size()); ++i) total += e[i];
  return total;
}

// Bursts in e[a, b): 1 ms frames above a tenth of the loudest frame, apart
// by at least 3 ms below it.
int burstsIn(const std::vector<double>& e, std::size_t a, std::size_t b) {
  std::vector<double> frames;
  for (std::size_t i = a; i + 48 <= b; i += 48) frames.push_back(sumOf(e, i, i + 48));
  if (frames.empty()) return 0;
  const double top = *std::max_element(frames.begin(), frames.end());
  int bursts = 0, gap = 1'000;
  for (double fr : frames) {
    if (top > 0.0 && fr >= 0.1 * top) {
      if (gap >= 3) ++bursts;
      gap = 0;
    } else {
      ++gap;
    }
  }
  return bursts;
}

// Clicks over a steady bed: single-sample clicks every 400 ms on a hum
// (110, 165 and 220 Hz at -20 dBFS together), so the stretchers run as in
// music rather than resetting in silence between clicks. The clicks are
// measured in the band above 3 kHz, which the hum lacks: the width holding
// 90 % of each click's energy, the pre-echo (energy from 30 ms to 1 ms
// before the peak against the click's own), the floor (the same span's energy
// midway between clicks, against the click's: a pre-echo at the floor is no
// pre-echo), doubled and missing clicks and the timing offset.
void reportClicks() {
  const double spacing = 0.4;
  const int clicks = 40;
  std::printf(
      "\nClicks over a hum: %d single-sample clicks every %.0f ms on 110/165/220 Hz at -20 dBFS,\n"
      "measured above 3 kHz\n",
      clicks, spacing * 1e3);
  std::printf("%-11s %6s %10s %11s %9s %8s %8s %11s\n", "stretcher", "tempo", "width90 ms", "pre-echo dB", "floor dB",
              "doubled", "missing", "offset ms");
  for (int kind = 0; kind < 2; ++kind) {
    for (double t : kTransientTempos) {
      const auto frames = static_cast<std::size_t>((1.0 + spacing * (clicks + 1)) * kRate);
      std::vector<float> in(2 * frames, 0.0F);
      const double humLevel = 0.1 / 3.0;  // three tones peaking together at -20 dBFS
      for (std::size_t i = 0; i < frames; ++i) {
        const double x = 2.0 * kPi * static_cast<double>(i) / kRate;
        const auto v = static_cast<float>(humLevel * (std::sin(110.0 * x) + std::sin(165.0 * x) + std::sin(220.0 * x)));
        in[2 * i] = v;
        in[2 * i + 1] = v;
      }
      std::vector<double> at;
      for (int c = 0; c < clicks; ++c) {
        const auto p = static_cast<std::size_t>((1.0 + spacing * c) * kRate);
        in[2 * p] += 0.8F;
        in[2 * p + 1] += 0.8F;
        at.push_back(static_cast<double>(p) / t);
      }
      const auto high = highPass(channel(stretch(kind, in, t, 1u << 30), 0), 3'000.0);
      const std::size_t n = high.size();
      std::vector<double> e(n);
      for (std::size_t i = 0; i < n; ++i) e[i] = high[i] * high[i];
      const auto half = static_cast<std::size_t>(0.5 * spacing / t * kRate);
      const std::size_t ms = kRate / 1'000;
      std::vector<double> widths, pre, floors, energies, offsets;
      int doubled = 0;
      for (double q : at) {
        const auto centre = static_cast<std::size_t>(q);
        if (centre + 2 * half >= n || centre < half) {
          energies.push_back(0.0);
          continue;
        }
        const std::size_t a = centre - half / 2, b = centre + half / 2;
        std::size_t peak = a;
        for (std::size_t i = a; i < b; ++i) {
          if (e[i] > e[peak]) peak = i;
        }
        const double total = sumOf(e, a, b);
        energies.push_back(total);
        if (total <= 0.0) continue;
        std::size_t best = b - a, lo = a;
        double run = 0.0;
        for (std::size_t hi = a; hi < b; ++hi) {
          run += e[hi];
          while (run - e[lo] >= 0.9 * total) run -= e[lo++];
          if (run >= 0.9 * total) best = std::min(best, hi + 1 - lo);
        }
        widths.push_back(1e3 * static_cast<double>(best) / kRate);
        const double click = sumOf(e, peak - ms, peak + 30 * ms);
        pre.push_back(10.0 * std::log10(std::max(sumOf(e, peak - 30 * ms, peak - ms), 1e-30) / click));
        const std::size_t mid = centre + half;  // midway to the next click
        floors.push_back(10.0 * std::log10(std::max(sumOf(e, mid - 14 * ms, mid + 15 * ms), 1e-30) / click));
        offsets.push_back(1e3 * (static_cast<double>(peak) - q) / kRate);
        if (burstsIn(e, a, b) > 1) ++doubled;
      }
      const double median = medianOf(energies);
      int missing = 0;
      for (double en : energies) {
        if (en < 0.1 * median) ++missing;
      }
      std::printf("%-11s %6.2f %10.2f %11.1f %9.1f %8d %8d %11.2f\n", kNames[kind], t, medianOf(widths), medianOf(pre),
                  medianOf(floors), doubled, missing, medianOf(offsets));
    }
  }
  std::printf("(medians over the clicks)\n");
}

// A drum loop: two bars at 120 BPM of kick (a falling sine with a short
// click), snare (a tone and noise) and closed hat (high noise), over a quiet
// pad, repeated. At every onset the output against the input there:
//   - attack loss: the loudest 1 ms frame within 10 ms of the onset, its
//     drop against the input's (a smeared or softened attack loses level);
//   - pre-echo: the mean power from 25 ms to 2 ms before the onset over the
//     input's in the span that stands for (the decay of the hit before is in
//     both; more in the output is sound moved ahead of the onset);
//   - doubled: onsets heard as two bursts.
// Median and worst over the onsets; the output's onset is looked for within
// 10 ms of where the tempo puts it.
struct Onset {
  std::size_t frame;
  int kind;  // 0 kick, 1 snare, 2 hat
};

std::vector<float> drumLoop(double seconds, std::vector<Onset>& onsets) {
  const auto n = static_cast<std::size_t>(seconds * kRate);
  std::vector<double> left(n, 0.0), right(n, 0.0);
  const std::size_t sixteenth = kRate / 8;  // 120 BPM
  // Sixteenths of two bars: kick, snare and hat patterns.
  const char* const kick = "x.....x.x.......x.....x...x.....";
  const char* const snare = "....x.......x.......x.......x..x";
  const char* const hat = "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.";
  std::uint32_t noise = 987'654'321;
  auto rand = [&] {
    noise = noise * 1'664'525U + 1'013'904'223U;
    return static_cast<double>(noise >> 8) / 8'388'608.0 - 1.0;
  };
  for (std::size_t start = kRate / 2, step = 0; start + kRate / 2 < n; start += sixteenth, ++step) {
    const std::size_t s = step % 32;
    if (kick[s] == 'x') {
      onsets.push_back({start, 0});
      double phase = 0.0;
      for (std::size_t i = 0; i < kRate / 4 && start + i < n; ++i) {
        const double tt = static_cast<double>(i) / kRate;
        phase += 2.0 * kPi * (50.0 + 100.0 * std::exp(-tt / 0.03)) / kRate;
        const double v = 0.6 * std::sin(phase) * std::exp(-tt / 0.08) + (i < 48 ? 0.3 * rand() : 0.0);
        left[start + i] += v;
        right[start + i] += v;
      }
    }
    if (snare[s] == 'x') {
      onsets.push_back({start, 1});
      for (std::size_t i = 0; i < kRate / 5 && start + i < n; ++i) {
        const double tt = static_cast<double>(i) / kRate;
        const double body = 0.3 * std::sin(2.0 * kPi * 190.0 * tt) * std::exp(-tt / 0.04);
        const double rattle = 0.35 * rand() * std::exp(-tt / 0.05);
        left[start + i] += body + rattle;
        right[start + i] += body + 0.8 * rattle;
      }
    } else if (kick[s] != 'x' && hat[s] == 'x') {
      onsets.push_back({start, 2});
    }
    if (hat[s] == 'x') {
      double previous = 0.0;
      for (std::size_t i = 0; i < kRate / 20 && start + i < n; ++i) {
        const double tt = static_cast<double>(i) / kRate;
        const double white = rand();
        const double v = 0.2 * (white - previous) * std::exp(-tt / 0.012);  // a first difference: high only
        previous = white;
        left[start + i] += v;
        right[start + i] += 0.9 * v;
      }
    }
  }
  std::vector<float> out(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double pad = 0.03 * std::sin(2.0 * kPi * 130.8 * static_cast<double>(i) / kRate);
    out[2 * i] = static_cast<float>(left[i] + pad);
    out[2 * i + 1] = static_cast<float>(right[i] + pad);
  }
  return out;
}

void reportDrums() {
  std::printf("\nDrum loop (kick, snare, hat at 120 BPM over a pad, 12 s): per onset, dB\n");
  std::printf("%-11s %6s %7s %13s %13s %13s %13s %8s\n", "stretcher", "tempo", "onsets", "attack med", "attack worst",
              "pre-echo med", "pre-echo worst", "doubled");
  std::vector<Onset> onsets;
  const std::vector<float> input = drumLoop(12.0, onsets);
  const std::size_t ms = kRate / 1'000;
  auto energyOf = [](const std::vector<float>& x) {
    std::vector<double> e(x.size() / 2);
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1];
    return e;
  };
  auto loudestFrame = [&](const std::vector<double>& e, std::size_t from, std::size_t to, std::size_t& where) {
    double top = 0.0;
    for (std::size_t i = from; i + ms <= to; i += ms / 4) {
      const double v = sumOf(e, i, i + ms);
      if (v > top) {
        top = v;
        where = i;
      }
    }
    return top;
  };
  const std::vector<double> ein = energyOf(input);
  for (int kind = 0; kind < 2; ++kind) {
    for (double t : kTransientTempos) {
      const std::vector<double> eout = energyOf(stretch(kind, input, t, 1u << 30));
      std::vector<double> attack, pre;
      int doubled = 0, counted = 0;
      for (const Onset& o : onsets) {
        const auto q = static_cast<std::size_t>(static_cast<double>(o.frame) / t);
        if (q + kRate / 4 >= eout.size() || o.frame + kRate / 4 >= ein.size()) continue;
        ++counted;
        std::size_t inAt = o.frame, outAt = q;
        const double inTop = loudestFrame(ein, o.frame, o.frame + 10 * ms, inAt);
        // The output's onset: its first 1 ms frame at half its loudest near q.
        std::size_t loudAt = q;
        const double outTop = loudestFrame(eout, q - 10 * ms, q + 10 * ms, loudAt);
        outAt = loudAt;
        for (std::size_t i = q - 10 * ms; i + ms <= loudAt; i += ms / 4) {
          if (sumOf(eout, i, i + ms) >= 0.5 * outTop) {
            outAt = i;
            break;
          }
        }
        // The input's onset is its frame; the output's, where it was found
        // (at most the 1 ms frame of the loudest).
        outAt = std::min(outAt, q + 10 * ms);
        attack.push_back(10.0 * std::log10(std::max(inTop, 1e-30) / std::max(outTop, 1e-30)));
        // Mean power over the span, the input's over the span the output's
        // stands for (25 to 2 ms before the onset in output time).
        const auto inFrom = o.frame - static_cast<std::size_t>(25.0 * static_cast<double>(ms) * t);
        const auto inTo = o.frame - static_cast<std::size_t>(2.0 * static_cast<double>(ms) * t);
        const double preIn = sumOf(ein, inFrom, inTo) / static_cast<double>(inTo - inFrom);
        const double preOut = sumOf(eout, outAt - 25 * ms, outAt - 2 * ms) / static_cast<double>(23 * ms);
        pre.push_back(10.0 * std::log10(std::max(preOut, 1e-30) / std::max(preIn, 1e-30)));
        // Up to just before the next sixteenth, in each one's own time.
        const auto gapOut = static_cast<std::size_t>(static_cast<double>(kRate / 8) / t) - 5 * ms;
        const auto gapIn = static_cast<std::size_t>(static_cast<double>(gapOut) * t);
        if (burstsIn(eout, outAt - 3 * ms, outAt + gapOut) > 1 &&
            burstsIn(ein, o.frame - 3 * ms, o.frame + gapIn) <= 1) {
          ++doubled;
        }
      }
      const double attackWorst = attack.empty() ? 0.0 : *std::max_element(attack.begin(), attack.end());
      const double preWorst = pre.empty() ? 0.0 : *std::max_element(pre.begin(), pre.end());
      std::printf("%-11s %6.2f %7d %13.1f %13.1f %13.1f %13.1f %8d\n", kNames[kind], t, counted, medianOf(attack),
                  attackWorst, medianOf(pre), preWorst, doubled);
    }
  }
  std::printf(
      "(attack: loss of the onset's loudest 1 ms against the input's, positive = softer; pre-echo: power\n"
      " 25-2 ms before the onset over the input's there, positive = more; doubled: two bursts where the\n"
      " input has one)\n");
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
  // "--report=position" and "--report=transients" print those reports alone
  // (all of them take minutes).
  if (argc > 1 && std::strcmp(argv[1], "--report=position") == 0) {
    reportPosition();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--report=transients") == 0) {
    reportClicks();
    reportDrums();
    return 0;
  }
  reportPitch();
  reportRipple();
  reportClicks();
  reportDrums();
  reportPosition();
  reportMono();
  reportSpeed();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
