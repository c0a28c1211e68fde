/*
 * Turns a sample history into spectra and spectra back into a continuous output. Input goes into
 * one ring per channel, from which analyse windows a block and transforms it; synthesise
 * transforms bins back, windows them again and adds them to an output ring at the read position. A
 * second ring, shared by the channels, sums the window products, and emit divides by it, clears
 * what it has read and moves on. A block must therefore be synthesised before the samples it
 * covers are emitted. configure sizes the buffers that the other calls work in.
 */
#include "core/engine/stretch/stretch_stft.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/engine/stretch/stretch_table_cache.h"
#include "core/engine/stretch/stretch_window.h"

namespace vek::core::engine {
namespace {

// Keeps the divisor in emit and peek above zero where no block has contributed; a cleared position
// then yields 0 / 1e-30 = 0 instead of a NaN.
constexpr float kSumFloor = 1e-30F;

// Input enters the history only as finite values of sane size: a NaN or an
// infinity (a damaged float file) would otherwise spread into every band's
// phase and stay there, and values far beyond full scale would overflow the
// band products. 100 is 40 dB over full scale.
constexpr float kInputLimit = 100.0F;

void copyBounded(const float* src, std::size_t count, float* dst) {
  for (std::size_t i = 0; i < count; ++i) {
    const float v = src[i];
    // A NaN fails all three comparisons and so becomes 0, while infinities become plus or minus
    // the limit. This relies on ordinary IEEE comparisons.
    dst[i] = std::fabs(v) <= kInputLimit ? v : (v > 0.0F ? kInputLimit : (v < 0.0F ? -kInputLimit : 0.0F));
  }
}

}  // namespace

struct StretchStft::Shape {
  // Must stay declared before peak: members are initialised in declaration order, and peak is
  // computed from this one.
  std::vector<float> window;   // analysis and synthesis window
  std::size_t peak = 0;        // its maximum
  std::vector<float> product;  // analysis x synthesis x N
  std::vector<float> silence;  // B + I zeros

  Shape(std::size_t block, std::size_t interval, std::size_t fftSize)
      : window(stretchWindow(block, interval)),
        peak(stretchWindowPeak(window)),
        product(block),
        silence(block + interval, 0.0F) {
    const auto scale = static_cast<float>(fftSize);
    // The factor N is here because inverseReal returns N times its input. Dividing by the sum of
    // these products removes both windows and the transform's scale in one step.
    for (std::size_t i = 0; i < block; ++i) product[i] = window[i] * window[i] * scale;
  }
};

void StretchStft::configure(std::size_t channels, std::size_t block, std::size_t interval) {
  channels_ = channels;
  block_ = std::max<std::size_t>(block, 2);
  interval_ = std::clamp<std::size_t>(interval, 1, block_);
  // A quarter of the block, rounded up, so that four times the fast size holds at least B samples.
  // B = 4800 gives 1200, which becomes 1280 and an N of 5120.
  const std::size_t target = ((block_ + 1) / 2 + 1) / 2;
  fftSize_ = 4 * stretchFastSize(target);
  fft_ = StretchFft(fftSize_ / 2);

  // Room for a whole block ending up to I + 1 samples before the newest one.
  historyLength_ = block_ + interval_ + 1;
  history_.assign(channels_ * historyLength_, 0.0F);
  writePos_ = 0;
  written_ = 0;
  output_.assign(channels_ * block_, 0.0F);
  sum_.assign(block_, kSumFloor);
  readPos_ = 0;
  time_.assign(std::max(fftSize_, block_), 0.0F);

  shape_ = stretchTable<Shape>(std::pair{block_, interval_}, [&] { return Shape(block_, interval_, fftSize_); });
  analysisOffset_ = shape_->peak;
  synthesisOffset_ = shape_->peak;
}

const std::vector<float>& StretchStft::analysisWindow() const { return shape_->window; }
const float* StretchStft::silence() const { return shape_->silence.data(); }
std::size_t StretchStft::silenceLength() const { return shape_->silence.size(); }

void StretchStft::reset(float productWeight) {
  std::fill(history_.begin(), history_.end(), 0.0F);
  writePos_ = 0;
  written_ = 0;
  std::fill(output_.begin(), output_.end(), 0.0F);
  readPos_ = 0;
  // The overlap the blocks started at 0, -I, -2I, ... leave at each position.
  std::copy(shape_->product.begin(), shape_->product.end(), sum_.begin());
  // Runs downwards so that the entry one interval ahead is already complete. With B = 6 and I = 2,
  // position 2 first gains p4, then position 0 gains p2 + p4.
  for (std::size_t i = block_ - interval_; i-- > 0;) sum_[i] += sum_[i + interval_];
  for (float& s : sum_) s = s * productWeight + kSumFloor;
  // Advance the output by one interval.
  for (std::size_t i = 0; i < interval_; ++i) {
    const std::size_t p = i % block_;
    for (std::size_t c = 0; c < channels_; ++c) output_[c * block_ + p] = 0.0F;
    sum_[p] = kSumFloor;
  }
  readPos_ = interval_ % block_;
}

void StretchStft::writeInput(const float* const* in, std::size_t begin, std::size_t end) {
  if (end <= begin) return;
  // Older samples could not be reached by a block delayed by up to one interval. The count also
  // stays below the ring length, so one wrap is enough.
  const std::size_t count = std::min(end - begin, block_ + interval_);
  const std::size_t from = end - count;
  for (std::size_t c = 0; c < channels_; ++c) {
    float* ring = history_.data() + c * historyLength_;
    const float* src = in[c] + from;
    const std::size_t first = std::min(count, historyLength_ - writePos_);
    copyBounded(src, first, ring + writePos_);
    copyBounded(src + first, count - first, ring);
  }
  writePos_ = (writePos_ + count) % historyLength_;
  written_ += count;
}

void StretchStft::writeZeros(std::size_t count) {
  count = std::min(count, block_ + interval_);
  for (std::size_t c = 0; c < channels_; ++c) {
    float* ring = history_.data() + c * historyLength_;
    const std::size_t first = std::min(count, historyLength_ - writePos_);
    std::fill(ring + writePos_, ring + writePos_ + first, 0.0F);
    std::fill(ring, ring + (count - first), 0.0F);
  }
  writePos_ = (writePos_ + count) % historyLength_;
  written_ += count;
}

void StretchStft::analyse(std::size_t channel, std::size_t delay, std::complex<float>* bins) {
  const std::size_t B = block_;
  const std::size_t H = historyLength_;
  const std::size_t N = fftSize_;
  const std::size_t A = analysisOffset_;
  const float* ring = history_.data() + channel * H;
  const float* w = shape_->window.data();
  float* t = time_.data();
  // The block ends delay samples before the write position. Adding 2H keeps the unsigned
  // difference from going below zero.
  const std::size_t start = (writePos_ + 2 * H - B - delay) % H;
  auto at = [&](std::size_t i) {
    const std::size_t p = start + i;
    return ring[p >= H ? p - H : p];
  };
  // Samples A .. B - 1 open the buffer; 0 .. A - 1 close it, sign inverted.
  for (std::size_t i = A; i < B; ++i) t[i - A] = at(i) * w[i];
  std::fill(t + (B - A), t + (N - A), 0.0F);
  // The half-bin exponentials change sign over N samples, so a sample that lies before the
  // window's peak needs a minus when it is wrapped to the end. synthesise undoes this the same
  // way.
  for (std::size_t i = 0; i < A; ++i) t[N - A + i] = -(at(i) * w[i]);
  fft_.forwardReal(t, bins);
}

void StretchStft::synthesise(std::size_t channel, const std::complex<float>* bins) {
  const std::size_t B = block_;
  const std::size_t N = fftSize_;
  const std::size_t S = synthesisOffset_;
  float* t = time_.data();
  fft_.inverseReal(bins, t);
  float* ring = output_.data() + channel * B;
  const float* w = shape_->window.data();
  std::size_t p = readPos_;
  for (std::size_t k = 0; k < B; ++k) {
    const float v = k >= S ? t[k - S] : -t[N - S + k];
    ring[p] += v * w[k];
    if (++p == B) p = 0;
  }
  // The channels share one window and one position, so the sum is updated with channel 0 alone.
  // That channel has to be synthesised exactly once per block.
  if (channel == 0) {
    const float* product = shape_->product.data();
    p = readPos_;
    for (std::size_t k = 0; k < B; ++k) {
      sum_[p] += product[k];
      if (++p == B) p = 0;
    }
  }
}

void StretchStft::emit(float* const* out, std::size_t offset, std::size_t count) {
  const std::size_t B = block_;
  std::size_t done = 0;
  while (done < count) {
    const std::size_t run = std::min(count - done, B - readPos_);
    float* sum = sum_.data() + readPos_;
    for (std::size_t c = 0; c < channels_; ++c) {
      float* ring = output_.data() + c * B + readPos_;
      float* dst = out[c] + offset + done;
      for (std::size_t k = 0; k < run; ++k) {
        dst[k] = ring[k] / sum[k];
        ring[k] = 0.0F;
      }
    }
    // Reset only after every channel has divided by it. The freed positions then start empty for
    // blocks to come.
    std::fill(sum, sum + run, kSumFloor);
    readPos_ = (readPos_ + run) % B;
    done += run;
  }
}

float StretchStft::peek(std::size_t channel, std::size_t ahead) const {
  const std::size_t p = (readPos_ + ahead) % block_;
  return output_[channel * block_ + p] / sum_[p];
}

void StretchStft::addToOutput(std::size_t channel, std::size_t ahead, float value) {
  const std::size_t p = (readPos_ + ahead) % block_;
  // Scaled by the sum so that emit's division returns the plain value, as long as no later block
  // adds to the sum at this position.
  output_[channel * block_ + p] += value * sum_[p];
}

// Replaces the sum by its running maximum from the read position on: 4, 3, 5, 2 becomes 4, 4, 5,
// 5. Where the overlap runs out, the output then falls with the window instead of being raised
// back by a shrinking divisor.
void StretchStft::makeSumNonDecreasing() {
  float highest = sum_[readPos_];
  for (std::size_t i = 0; i < block_; ++i) {
    float& s = sum_[(readPos_ + i) % block_];
    highest = std::max(highest, s);
    s = highest;
  }
}

}  // namespace vek::core::engine
