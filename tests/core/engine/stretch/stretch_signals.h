// Measurements on test signals for the stretch engine's tests: frequency by
// phase regression, level, and where a click's energy sits; and a
// stretcher's output pulled as the engine pulls it.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/engine/stretch/time_stretcher.h"
#include "tests/support/fake_source.h"

namespace vek::core::engine::stretch_test {

// Pulls `frames` output frames in blocks of 512, as the engine would (fewer
// when the stretcher stops giving any).
inline std::vector<float> pullFrames(TimeStretcher& stretcher, test::FakeSource& source, std::uint64_t frames,
                                     double rate) {
  std::vector<float> out;
  std::vector<float> block(2 * 512);
  while (out.size() / 2 < frames) {
    const std::uint64_t want = std::min<std::uint64_t>(512, frames - out.size() / 2);
    const std::uint64_t got = stretcher.process(source, block.data(), 2 * want, rate);
    if (got == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
  }
  return out;
}

// Frequency of a steady tone near `nominal` Hz in x[begin, end): the tone is
// mixed down by the nominal frequency, summed over 100 ms blocks (whole
// periods of the nominal tone and its image at the test frequencies) and the
// slope of the block phases gives the offset.
inline double measureFrequency(const float* x, std::size_t begin, std::size_t end, double nominal,
                               double rate = 48'000.0) {
  const std::size_t block = static_cast<std::size_t>(rate / 10.0);
  std::vector<double> phases;
  for (std::size_t b = begin; b + block <= end; b += block) {
    std::complex<double> acc{};
    for (std::size_t n = b; n < b + block; ++n) {
      const double a = -2.0 * std::numbers::pi * nominal * static_cast<double>(n) / rate;
      acc += static_cast<double>(x[n]) * std::complex<double>(std::cos(a), std::sin(a));
    }
    double p = std::arg(acc);
    if (!phases.empty()) {
      while (p - phases.back() > std::numbers::pi) p -= 2.0 * std::numbers::pi;
      while (p - phases.back() < -std::numbers::pi) p += 2.0 * std::numbers::pi;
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
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // radians per block
  return nominal + slope / (2.0 * std::numbers::pi) * rate / static_cast<double>(block);
}

inline double rms(const float* x, std::size_t begin, std::size_t end) {
  double s = 0.0;
  for (std::size_t i = begin; i < end; ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / static_cast<double>(end - begin));
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Index of the largest magnitude in x[begin, end) (stride 1).
inline std::size_t peakIndex(const float* x, std::size_t begin, std::size_t end) {
  std::size_t best = begin;
  for (std::size_t i = begin; i < end; ++i) {
    if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
  }
  return best;
}

inline std::vector<float> sine(std::size_t n, double hertz, float amplitude, double phase = 0.0,
                               double rate = 48'000.0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) / rate + phase));
  }
  return x;
}

}  // namespace vek::core::engine::stretch_test
