/*
 * Builds the stretch window in doubles and rounds to float at the end. The block-to-interval ratio
 * sets the Kaiser shape, the Bessel series gives each sample, and a second pass rescales samples
 * one hop apart together. The peak search takes a finished window, and no state is kept between
 * calls.
 */
#include "core/engine/stretch/stretch_window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vek::core::engine {

double stretchBesselI0(double x) {
  double result = 0.0;
  double term = 1.0;
  double m = 0.0;
  // Each term is the last one times this over m squared; adding before the test makes x = 0 return
  // 1.
  const double quarterSquare = x * x / 4.0;
  do {
    m += 1.0;
    result += term;
    term *= quarterSquare / (m * m);
  } while (term > 1e-4);
  return result;
}

std::vector<float> stretchWindow(std::size_t block, std::size_t interval) {
  std::vector<float> out(block, 0.0F);
  if (block == 0 || interval == 0) return out;
  const double b = static_cast<double>(block) / static_cast<double>(interval);
  const double b1 = b + 8.0 / ((b + 3.0) * (b + 3.0)) + 0.25 * std::max(3.0 - b, 0.0);
  // The floor of 2 keeps the root below real: block 4 with interval 8 gives b1 of about 1.78, so
  // beta becomes 0 and the shape flat.
  const double b2 = std::max(b1, 2.0);
  const double beta = std::numbers::pi * std::sqrt(b2 * b2 / 4.0 - 1.0);
  const double norm = 1.0 / stretchBesselI0(beta);

  std::vector<double> w(block);
  const auto B = static_cast<double>(block);
  for (std::size_t i = 0; i < block; ++i) {
    const double r = (2.0 * static_cast<double>(i) + 1.0) / B - 1.0;
    w[i] = stretchBesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) * norm;
  }
  // Perfect overlap-add: every phase of the hop gets its squares summed to 1.
  const std::size_t phases = std::min(interval, block);
  for (std::size_t p = 0; p < phases; ++p) {
    double s = 0.0;
    // With block 4 and interval 2, phase 0 scales samples 0 and 2 together, phase 1 samples 1 and
    // 3.
    for (std::size_t i = p; i < block; i += interval) s += w[i] * w[i];
    const double scale = s > 0.0 ? 1.0 / std::sqrt(s) : 0.0;
    for (std::size_t i = p; i < block; i += interval) w[i] *= scale;
  }
  for (std::size_t i = 0; i < block; ++i) out[i] = static_cast<float>(w[i]);
  // The window is symmetric; keep it exactly so, whatever the rounding of the
  // sums above, so that its peak stays at the centre.
  for (std::size_t i = 0; i < block / 2; ++i) out[block - 1 - i] = out[i];
  return out;
}

std::size_t stretchWindowPeak(const std::vector<float>& window) {
  if (window.empty()) return 0;
  std::size_t peak = window.size() / 2;
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (window[i] > window[peak]) peak = i;
  }
  return peak;
}

}  // namespace vek::core::engine
