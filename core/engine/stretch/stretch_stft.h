// StretchStft: the short-time Fourier transform of the phase-vocoder engine.
//
// Per channel it keeps a ring of recent input (B + I + 1 samples, one write
// position for all channels) and a ring of pending output (B samples) with
// one shared ring of window-product sums; output sample = output ring / sum
// ring, so overlap-add is normalised by what was actually added there.
// Analysis windows the B input samples ending `delay` samples before the write
// position, rotates the window's peak to index 0 (the part before it goes to
// the end, sign inverted, which is what the half-bin transform's period
// needs) and takes the half-bin real FFT. Synthesis inverts that and adds the
// windowed block into the output ring at the read position.
//
// Threads: configure allocates the rings and buffers and takes the windows
// from the shared cache; every other call only writes into the rings and
// buffers and is real-time safe. One thread at a time.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/engine/stretch/stretch_fft.h"

namespace vek::core::engine {

class StretchStft {
 public:
  void configure(std::size_t channels, std::size_t block, std::size_t interval);

  // Clears input and output, fills the sum ring with `productWeight` times
  // the overlap the blocks before the read position would have left, and
  // advances the output by one interval (see the .cpp).
  void reset(float productWeight);

  // Writes the last min(B + I, end - begin) samples of in[c][begin, end) of
  // every channel at the write position; NaN becomes 0 and values beyond
  // +-100 are held there, so damaged input cannot poison the spectra.
  void writeInput(const float* const* in, std::size_t begin, std::size_t end);
  void writeZeros(std::size_t count);

  // Spectrum (bands() bins) of channel c's block ending `delay` samples
  // before the write position (delay <= interval).
  void analyse(std::size_t channel, std::size_t delay, std::complex<float>* bins);
  // Adds channel c's block for `bins` into the output ring at the read
  // position; channel 0 also adds the window products into the sum ring.
  void synthesise(std::size_t channel, const std::complex<float>* bins);

  // Takes `count` output samples of every channel into out[c][offset ...],
  // clearing the ring positions passed.
  void emit(float* const* out, std::size_t offset, std::size_t count);
  // Output sample `ahead` positions after the read position, not taken.
  float peek(std::size_t channel, std::size_t ahead) const;
  // Adds value times the sum there to the output ring `ahead` positions after
  // the read position, so that exactly value is added to that output sample.
  void addToOutput(std::size_t channel, std::size_t ahead, float value);
  // Each sum entry from the read position round the ring becomes the largest
  // value met so far (the tail then fades instead of being amplified).
  void makeSumNonDecreasing();

  std::size_t channels() const { return channels_; }
  std::size_t block() const { return block_; }
  std::size_t interval() const { return interval_; }
  std::size_t fftSize() const { return fftSize_; }
  std::size_t bands() const { return fftSize_ / 2; }
  std::size_t analysisOffset() const { return analysisOffset_; }
  std::size_t synthesisOffset() const { return synthesisOffset_; }
  std::size_t inputLatency() const { return block_ - analysisOffset_; }
  std::size_t outputLatency() const { return synthesisOffset_; }
  // The analysis window; synthesis uses the same values (one shared table).
  const std::vector<float>& analysisWindow() const;
  // B + I zeros, read-only: silent input for draining.
  const float* silence() const;
  std::size_t silenceLength() const;
  float sumAhead(std::size_t ahead) const { return sum_[(readPos_ + ahead) % block_]; }

 private:
  std::size_t channels_ = 0;
  std::size_t block_ = 0;
  std::size_t interval_ = 0;
  std::size_t fftSize_ = 0;
  std::size_t analysisOffset_ = 0;
  std::size_t synthesisOffset_ = 0;

  std::size_t historyLength_ = 0;              // B + I + 1
  std::vector<float> history_;                 // channels x historyLength_
  std::size_t writePos_ = 0;
  std::size_t written_ = 0;

  std::vector<float> output_;                  // channels x B
  std::vector<float> sum_;                     // B
  std::size_t readPos_ = 0;

  std::vector<float> time_;                    // max(N, B)
  StretchFft fft_;
  // What depends only on B and I: the same for every stretcher of a sample
  // rate, so shared (see stretch_table_cache.h).
  struct Shape;
  std::shared_ptr<const Shape> shape_;
};

}  // namespace vek::core::engine
