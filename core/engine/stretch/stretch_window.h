// The analysis and synthesis window of the phase-vocoder stretch engine.
//
// A Kaiser window of B samples shaped for the overlap B / I (I the interval
// between blocks) and normalised so that its square, summed over every hop of
// I, is 1 at every position: used as both analysis and synthesis window, the
// overlapped products add up to 1. Pure functions, called while configuring.
#pragma once

#include <cstddef>
#include <vector>

namespace vek::core::engine {

// Modified Bessel function of the first kind, order 0, as a series summed
// while its terms exceed 1e-4.
double stretchBesselI0(double x);

// The normalised Kaiser window of `block` samples for the interval `interval`.
std::vector<float> stretchWindow(std::size_t block, std::size_t interval);

// The window's peak: starting at size / 2, a later scan position replaces it
// only when its value is strictly greater (size / 2 for symmetric windows).
std::size_t stretchWindowPeak(const std::vector<float>& window);

}  // namespace vek::core::engine
