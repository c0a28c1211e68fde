// StretchFft: the FFT plan of the phase-vocoder stretch engine.
//
// A complex FFT of any size C = P x m (P the largest power of two dividing C,
// m odd): m power-of-two transforms of size P (radix-4 passes, one radix-2
// pass when log2 P is odd), outer twiddles, then an m-point combine with
// dedicated 3- and 5-point kernels. On top of it, the half-bin shifted real
// transform of size N = 2C that the short-time transform uses:
//   forward: X_k = sum_n x_n e^(-2 pi i (k + 1/2) n / N),   k = 0 .. N/2 - 1
//   inverse: x_n = 2 Re sum_k X_k e^(+2 pi i (k + 1/2) n / N)  (N times the input)
// No transform scales its result.
//
// Threads: construction allocates the working buffers and takes the tables
// of its size from the shared cache (making them the first time); the
// transforms only write into the working buffers, so they are real-time
// safe. One plan is used by one thread at a time (the transforms use its
// working buffers).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vek::core::engine {

// The smallest F >= target of the form 2^a, 3 x 2^a or 5 x 2^a, by the
// engine's search (exact for targets above 40).
std::size_t stretchFastSize(std::size_t target);

class StretchFft {
 public:
  StretchFft() = default;  // size 0: transforms do nothing
  explicit StretchFft(std::size_t complexSize);

  std::size_t size() const { return size_; }           // C
  std::size_t realSize() const { return 2 * size_; }   // N
  std::size_t powerOfTwo() const { return pow2_; }     // P
  std::size_t oddFactor() const { return odd_; }       // m
  std::size_t outerTwiddleCount() const;

  // Complex transforms of C values; in and out may be the same array.
  void forward(const std::complex<float>* in, std::complex<float>* out);
  void inverse(const std::complex<float>* in, std::complex<float>* out);

  // Half-bin real transforms: N reals <-> C complex bins.
  void forwardReal(const float* in, std::complex<float>* out);
  void inverseReal(const std::complex<float>* in, float* out);

 private:
  // The split arrays hold the inputs of the m sub-transforms in bit-reversed
  // order; execute() leaves the transform there in natural order.
  void gather(const std::complex<float>* in, bool conjugate);
  void execute();
  void powerOfTwoPasses(float* re, float* im) const;
  void combine();

  std::size_t size_ = 0;
  std::size_t pow2_ = 0;
  std::size_t odd_ = 1;
  int log2_ = 0;

  // The plan's twiddles and orders: the same for every plan of a size, so
  // shared (see stretch_table_cache.h).
  struct Tables;
  std::shared_ptr<const Tables> tables_;
  std::vector<float> re_, im_;  // split working arrays, C each
  std::vector<float> work_;     // 2m values for the direct odd-point DFT
};

}  // namespace vek::core::engine
