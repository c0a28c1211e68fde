/*
 * Stretches audio in time by rebuilding it from overlapping spectra. process walks the output and
 * calls startBlock once per interval, which picks the matching input position, analyses it, lets
 * spectralStep and verticalPass work out new phases, and hands the bands back to stft_ for
 * synthesis. primeOutput starts a run from a new place and drainTail ends one, both by way of
 * process. The block counter, the last input offset and the band arrays carry over between calls,
 * so input must arrive in order, and configure must come before the rest.
 */
#include "core/engine/stretch/stretch_core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <type_traits>

namespace vek::core::engine {
namespace {

using Complex = std::complex<float>;

// Serves both as the energy below which input counts as silent and as the term that keeps
// divisions by a band's energy finite when the band is empty.
constexpr float kNoiseFloor = 1e-15F;
// Up to this time factor the vertical pass uses one fixed band distance; above it, distances are
// drawn at random.
constexpr float kLargestCleanFactor = 2.0F;
// The generator's state stays within 1 to 2^31 - 2, and its product with the multiplier stays
// below 2^46, so 64 bits hold it.
constexpr std::uint64_t kModulus = 2'147'483'647;  // 2^31 - 1
constexpr std::uint64_t kMultiplier = 16'807;

// Plain complex arithmetic: the library operators check for NaN and infinity
// on every product, which this inner loop cannot afford.
inline Complex mul(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// The result's angle is a's minus b's, which is how the passes below read a phase difference.
inline Complex mulConj(Complex a, Complex b) {  // a x conj(b)
  return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}
inline float norm2(Complex a) { return a.real() * a.real() + a.imag() * a.imag(); }
inline Complex scale(Complex a, float s) { return {a.real() * s, a.imag() * s}; }

// Two complex values per vector, for the loops without a band-to-band chain.
using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
// Copying bytes puts no 16-byte alignment demand on p, so a pair may start at any band.
inline V4 loadPair(const Complex* p) {
  V4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void storePair(Complex* p, V4 v) { __builtin_memcpy(static_cast<void*>(p), &v, sizeof v); }
// Each half is one complex product. For a = 1 + 2i and b = 3 + 4i, re * b gives (3, 4), im *
// swapped gives (8, 6), the signs make that (-8, 6), and the sum is -5 + 10i.
inline V4 mulV(V4 a, V4 b) {
  const V4 re = __builtin_shuffle(a, I4{0, 0, 2, 2});
  const V4 im = __builtin_shuffle(a, I4{1, 1, 3, 3});
  const V4 swapped = __builtin_shuffle(b, I4{1, 0, 3, 2});
  return re * b + im * swapped * V4{-1.0F, 1.0F, -1.0F, 1.0F};
}
inline V4 mulConjV(V4 a, V4 b) { return mulV(a, b * V4{1.0F, -1.0F, 1.0F, -1.0F}); }

// floor without a library call (baseline x86-64 has no rounding instruction);
// the values met here are far inside the int range.
inline float floorFast(float x) {
  // The cast cuts towards zero, so negative fractions land one too high: -1.25 becomes -1, which
  // is above x and is lowered to -2.
  const auto i = static_cast<float>(static_cast<std::int64_t>(x));
  return i > x ? i - 1.0F : i;
}

// random_device may throw where no entropy source can be opened; the clock's low 32 bits then
// stand in, so construction does not fail for that reason.
std::uint32_t systemSeed() {
  try {
    std::random_device device("default");
    return device();
  } catch (...) {
    return static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

}  // namespace

StretchCore::StretchCore() { seed(systemSeed()); }

void StretchCore::seed(std::uint32_t value) {
  // Zero would stay zero under multiplication and stop the generator, so a seed that is a multiple
  // of the modulus becomes 1.
  random_ = static_cast<std::uint32_t>(value % kModulus);
  if (random_ == 0) random_ = 1;
}

// Allocates the working arrays and clears the state. stft_ is configured first because the band
// count, FFT size and latency used below are read from it.
void StretchCore::configure(std::size_t channels, std::size_t block, std::size_t interval,
                            bool /*splitComputation*/) {
  channels_ = std::max<std::size_t>(channels, 1);
  stft_.configure(channels_, block, interval);
  stft_.reset(0.1F);
  bands_ = stft_.bands();
  // The distance in bands to the far neighbours in verticalPass. An FFT of 4096 with an interval
  // of 1024 gives 4.
  longStep_ = static_cast<std::size_t>(std::max(
      1.0F, std::round(static_cast<float>(stft_.fftSize()) / static_cast<float>(stft_.interval()))));
  // With -1, a first block at input offset 0 still sees an input interval of 1, so it counts as
  // new input and is analysed.
  prevInputOffset_ = -1;
  didSeek_ = false;
  seekTimeFactor_ = 1.0F;
  input_.assign(channels_ * bands_, Complex{});
  previous_.assign(channels_ * bands_, Complex{});
  output_.assign(channels_ * bands_, Complex{});
  energy_.assign(channels_ * bands_, 0.0F);
  preRoll_.assign(stft_.outputLatency() * channels_, 0.0F);
  inputPointers_.assign(channels_, nullptr);
  outputPointers_.assign(channels_, nullptr);
  forgetSilence();
  resetBlockState();
}

void StretchCore::forgetSilence() {
  silenceCounter_ = 0;
  firstSilence_ = true;
}

// Raises the count to the threshold in process, so the next silent input is passed straight
// through. A larger count is kept.
void StretchCore::assumeLongSilence() { silenceCounter_ = std::max<std::uint64_t>(silenceCounter_, 2 * stft_.block()); }

std::size_t StretchCore::samplesToNextBlock() const {
  const std::uint64_t I = stft_.interval();
  // After resetBlockState the counter is far above the interval, and the answer is 0: a block is
  // due at once.
  return samplesSinceBlock_ >= I ? 0 : static_cast<std::size_t>(I - samplesSinceBlock_);
}

std::size_t StretchCore::samplesToBlockAfterPriming() const {
  // The pre-roll starts a block at its first sample and one every interval.
  const std::size_t I = stft_.interval();
  if (I == 0) return 0;
  // With a latency of 1000 and an interval of 300, blocks start at 0, 300, 600 and 900. The last
  // is 100 samples old when priming ends, so the next is 200 away.
  const std::size_t rest = outputLatency() % I;
  return rest == 0 ? 0 : I - rest;
}

void StretchCore::resetBlockState() {
  // The largest value passes every comparison with the interval, so the next output sample starts
  // a block.
  samplesSinceBlock_ = ~std::uint64_t{0};
  newSpectrum_ = false;
  reanalysePrevious_ = false;
  timeFactor_ = 1.0F;
}

void StretchCore::zeroBandRecords() {
  std::fill(input_.begin(), input_.end(), Complex{});
  std::fill(previous_.begin(), previous_.end(), Complex{});
  std::fill(output_.begin(), output_.end(), Complex{});
  std::fill(energy_.begin(), energy_.end(), 0.0F);
  // Lets startBlock skip analysing the earlier input until a block has written output bands again.
  outputsZero_ = true;
}

bool StretchCore::bandRecordsZero() const {
  auto zero = [](Complex z) { return z == Complex{}; };
  return std::all_of(input_.begin(), input_.end(), zero) &&
         std::all_of(previous_.begin(), previous_.end(), zero) &&
         std::all_of(output_.begin(), output_.end(), zero) &&
         std::all_of(energy_.begin(), energy_.end(), [](float e) { return e == 0.0F; });
}

// Above the limit the result is spread evenly between 4 - f and f, so its mean stays 2: f = 3
// draws from 1 to 3, f = 5 from -1 to 5.
float StretchCore::drawFactor(float f) {
  if (f <= kLargestCleanFactor) return f;
  random_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(random_) * kMultiplier % kModulus);
  float u = static_cast<float>(random_ - 1) * 0x1p-31F;
  // Near the top of the range the conversion to float rounds up to 2^31, which would give exactly
  // 1. This is the largest float below 1.
  if (u >= 1.0F) u = 0.99999994F;
  const float low = 4.0F - f;
  return low + u * (f - low);
}

// Vertical pass, band by band upwards, on the loudest channel of each band:
// each band's phase comes from its finished lower neighbours and from the
// horizontal predictions of its upper ones, turned by the phase differences
// the input shows between those bands (r bins apart, r the time factor).
template <bool Random>
void StretchCore::verticalPass(float f) {
  const std::size_t nb = bands_;
  const auto count = static_cast<std::ptrdiff_t>(nb);
  const auto L = static_cast<std::ptrdiff_t>(longStep_);
  const float fL = static_cast<float>(L);

  // With a constant r the four interpolation points sit at fixed distances
  // from the band: x = b - r, b - L r, b + 1 - r and b + L - L r.
  struct Tap {
    std::ptrdiff_t offset = 0;
    float frac = 0.0F;
  };
  // Splits a position into a whole band and a fraction: -1.5 becomes offset -2 and fraction 0.5,
  // halfway between bands b - 2 and b - 1.
  auto tapAt = [](float x) {
    const float fl = floorFast(x);
    return Tap{static_cast<std::ptrdiff_t>(fl), x - fl};
  };
  Tap lowNear, lowFar, upNear, upFar;
  // Both limits stay at count for random factors, so every band then takes the checked path, as
  // the reads can land anywhere.
  std::ptrdiff_t interiorBegin = count;
  std::ptrdiff_t interiorEnd = count;
  if constexpr (!Random) {
    lowNear = tapAt(-f);
    lowFar = tapAt(-fL * f);
    upNear = tapAt(1.0F - f);
    upFar = tapAt(fL - fL * f);
    // Finds the bands whose reads all stay inside the array. With f = 1 and L = 4 the offsets are
    // -4 to 0 and the far upper neighbour is at 4, so the interior runs from band 4 up to, but not
    // including, count - 5. The extra 1 covers the second point of each interpolation.
    const std::ptrdiff_t lowest = std::min({lowNear.offset, lowFar.offset, upNear.offset, upFar.offset});
    const std::ptrdiff_t highest =
        std::max({lowNear.offset, lowFar.offset, upNear.offset, upFar.offset, L}) + 1;
    interiorBegin = std::max<std::ptrdiff_t>(L, -lowest);
    interiorEnd = std::max(interiorBegin, std::min(count - L, count - highest));
  }

  // Finishes one band on all channels. The tag decides at compile time whether neighbours and
  // reads are tested against the array's ends; without the tests, b must lie in the interior found
  // above.
  auto band = [&](std::ptrdiff_t b, auto checkedTag) {
    constexpr bool kChecked = decltype(checkedTag)::value;
    const auto ub = static_cast<std::size_t>(b);
    std::size_t m = 0;
    float e = energy_[ub];
    // On equal energy the lower channel wins, since only a strictly louder one replaces it.
    for (std::size_t c = 1; c < channels_; ++c) {
      const float ec = energy_[c * nb + ub];
      if (ec > e) {
        e = ec;
        m = c;
      }
    }
    const Complex* X = input_.data() + m * nb;
    Complex* Y = output_.data() + m * nb;
    const Complex in = X[b];
    auto fetch = [&](std::ptrdiff_t i) {
      if constexpr (kChecked) {
        // Points outside the spectrum read as zero and so add nothing to the interpolated value.
        if (i < 0 || i >= count) return Complex{};
      }
      return X[i];
    };
    auto lerp = [&](std::ptrdiff_t k, float a) {
      const Complex q0 = fetch(k);
      const Complex q1 = fetch(k + 1);
      return Complex{q0.real() + (q1.real() - q0.real()) * a, q0.imag() + (q1.imag() - q0.imag()) * a};
    };
    auto at = [&](float x) {
      const Tap tap = tapAt(x);
      return lerp(tap.offset, tap.frac);
    };

    Complex phase{};
    if (!kChecked || b > 0) {
      Complex d;
      float r = f;
      if constexpr (Random) {
        // One draw serves both the near and the far neighbour on this side, so the two terms use
        // the same time factor.
        r = drawFactor(f);
        d = at(static_cast<float>(b) - r);
      } else {
        d = lerp(b + lowNear.offset, lowNear.frac);
      }
      // Y[b - 1] is already final, which is why bands must be visited upwards. Turning it by the
      // input's phase step up to this band gives a proposal for this band's phase, and louder
      // bands weigh more in the sum.
      phase += mul(Y[b - 1], mulConj(in, d));
      if (!kChecked || b >= L) {
        if constexpr (Random) {
          d = at(static_cast<float>(b) - fL * r);
        } else {
          d = lerp(b + lowFar.offset, lowFar.frac);
        }
        phase += mul(Y[b - L], mulConj(in, d));
      }
    }
    if (!kChecked || b < count - 1) {
      Complex d;
      float r = f;
      if constexpr (Random) {
        r = drawFactor(f);
        d = at(static_cast<float>(b + 1) - r);
      } else {
        d = lerp(b + upNear.offset, upNear.frac);
      }
      // Y[b + 1] still holds only its horizontal prediction. The conjugate turns it the other way,
      // from the upper band down to this one.
      phase += mulConj(Y[b + 1], mulConj(X[b + 1], d));
      if (!kChecked || b < count - L) {
        if constexpr (Random) {
          d = at(static_cast<float>(b + L) - fL * r);
        } else {
          d = lerp(b + upFar.offset, upFar.frac);
        }
        phase += mulConj(Y[b + L], mulConj(X[b + L], d));
      }
    }
    float norm = norm2(phase);
    // When the proposals cancel out or are all near zero, their angle means nothing, so the
    // input's own phase is used; the added floor keeps the division below finite.
    if (norm <= kNoiseFloor) {
      phase = in;
      norm = norm2(in) + kNoiseFloor;
    }
    // Keeps the angle and sets the energy to e. A phase of 3 + 4i has norm 25; with e = 100 the
    // factor is 2, giving 6 + 8i with energy 100.
    const Complex out = scale(phase, std::sqrt(e / norm));
    Y[b] = out;

    // The other channels keep their phase difference to the loudest one.
    for (std::size_t c = 0; c < channels_; ++c) {
      if (c == m) continue;
      const std::size_t i = c * nb + ub;
      const Complex inC = input_[i];
      if (inC == in) {
        // Identical channels (mono) stay identical, also in bands too quiet
        // for the phase turn below, whose fallback would take the input phase.
        output_[i] = out;
        continue;
      }
      Complex phaseC = mul(out, mulConj(inC, in));
      float normC = norm2(phaseC);
      if (normC <= kNoiseFloor) {
        phaseC = inC;
        normC = norm2(inC) + kNoiseFloor;
      }
      output_[i] = scale(phaseC, std::sqrt(energy_[i] / normC));
    }
  };

  // Low edge, interior and high edge together visit each band once, in rising order. If the
  // spectrum is too small for an interior, the edge loops cover it all.
  const std::ptrdiff_t edgeEnd = std::min(interiorBegin, count);
  for (std::ptrdiff_t b = 0; b < edgeEnd; ++b) band(b, std::true_type{});
  for (std::ptrdiff_t b = edgeEnd; b < interiorEnd; ++b) band(b, std::false_type{});
  for (std::ptrdiff_t b = std::max(edgeEnd, interiorEnd); b < count; ++b) band(b, std::true_type{});
}

void StretchCore::spectralStep(float t, bool newSpectrum) {
  const std::size_t nb = bands_;
  // The previous input and output are not turned to the new block's time
  // origin: with this engine's identity frequency map both turns cancel in
  // the horizontal twist below, and nothing else reads them.

  // Horizontal prediction: advance each band's previous output phase by the
  // phase change its input showed over one interval.
  for (std::size_t c = 0; c < channels_; ++c) {
    const Complex* X = input_.data() + c * nb;
    const Complex* P = previous_.data() + c * nb;
    Complex* Y = output_.data() + c * nb;
    float* E = energy_.data() + c * nb;
    std::size_t b = 0;
    // Two bands per vector: (re, im, re, im).
    for (; b + 2 <= nb; b += 2) {
      const V4 x = loadPair(X + b);
      const V4 sq = x * x;
      const V4 e = sq + __builtin_shuffle(sq, I4{1, 0, 3, 2});
      // The last block's energy has to be read before E is overwritten with the new one just
      // below.
      const V4 ePrev = V4{E[b], E[b], E[b + 1], E[b + 1]};
      E[b] = e[0];
      E[b + 1] = e[2];
      const V4 phase = mulV(loadPair(Y + b), mulConjV(x, loadPair(P + b)));
      // Dividing by the larger energy gives a sudden onset little weight in the vertical pass.
      // With |Y| = |P| = 2, steady |X| = 2 yields 2 x 2 x 2 / 4 = 2, while a jump to |X| = 4
      // yields 2 x 4 x 2 / 16 = 1.
      const V4 largest = ePrev > e ? ePrev : e;
      storePair(Y + b, phase * (1.0F / (largest + kNoiseFloor)));
    }
    // Takes the last band when their number is odd, with the same arithmetic.
    for (; b < nb; ++b) {
      const float ePrev = E[b];
      const float e = norm2(X[b]);
      E[b] = e;
      const Complex phase = mul(Y[b], mulConj(X[b], P[b]));
      Y[b] = scale(phase, 1.0F / (std::max(ePrev, e) + kNoiseFloor));
    }
  }

  // Faster playback than double speed still uses a band distance of 0.5.
  const float f = std::max(t, 0.5F);
  if (f > kLargestCleanFactor) {
    verticalPass<true>(f);
  } else {
    verticalPass<false>(f);
  }

  // If the next block reuses this input, input and previous are then equal, their phase difference
  // is zero, and the prediction keeps the output phase unchanged.
  if (newSpectrum) std::copy(input_.begin(), input_.end(), previous_.begin());
}

void StretchCore::startBlock(const float* const* inputs, std::size_t inputCount,
                             std::size_t outputCount, std::size_t j, std::size_t& copied) {
  samplesSinceBlock_ = 0;
  // Maps the output position to the input in proportion: sample 256 of 600 output samples, with
  // 300 input samples, falls at input 128.
  const float where = static_cast<float>(j) * static_cast<float>(inputCount) /
                      static_cast<float>(outputCount);
  const std::size_t o = std::min(static_cast<std::size_t>(std::round(where)), inputCount);
  const int offset = static_cast<int>(o);
  const int inputInterval = offset - prevInputOffset_;
  prevInputOffset_ = offset;
  // The history must end exactly at this block's input position when it is analysed; copied keeps
  // samples from being written twice.
  if (o > copied) {
    stft_.writeInput(inputs, copied, o);
    copied = o;
  }
  const auto I = static_cast<int>(stft_.interval());
  // If the input position has not moved, the spectrum already held is used again.
  newSpectrum_ = didSeek_ || inputInterval > 0;
  // The stored previous spectrum fits only if it lies one interval back. A difference of one
  // sample is put down to rounding; anything more has the earlier block analysed afresh.
  reanalysePrevious_ = newSpectrum_ && (didSeek_ || std::abs(inputInterval - I) > 1);
  // An interval of 256 over 128 input samples gives a factor of 2. Input that stands still counts
  // as 1 sample, which avoids dividing by zero.
  timeFactor_ = didSeek_ ? seekTimeFactor_
                         : static_cast<float>(I) / static_cast<float>(std::max(1, inputInterval));
  didSeek_ = false;
  if (newSpectrum_) {
    // While every output band is zero the horizontal prediction is zero
    // whatever the previous input, so the block before need not be analysed.
    if (reanalysePrevious_ && !outputsZero_) {
      for (std::size_t c = 0; c < channels_; ++c) stft_.analyse(c, stft_.interval(), bandPrevious(c));
    }
    for (std::size_t c = 0; c < channels_; ++c) stft_.analyse(c, 0, bandInput(c));
  }
  spectralStep(timeFactor_, newSpectrum_);
  outputsZero_ = false;
  for (std::size_t c = 0; c < channels_; ++c) stft_.synthesise(c, output_.data() + c * bands_);
  ++blocksStarted_;
  if (reanalysePrevious_) ++blocksReanalysed_;
  lastInputInterval_ = inputInterval;
}

void StretchCore::process(const float* const* inputs, std::size_t inputCount, float* const* outputs,
                          std::size_t outputCount) {
  if (channels_ == 0 || stft_.block() == 0) return;
  double energy = 0.0;
  for (std::size_t c = 0; c < channels_; ++c) {
    float part = 0.0F;
    for (std::size_t i = 0; i < inputCount; ++i) part += inputs[c][i] * inputs[c][i];
    energy += part;
  }
  const std::uint64_t B = stft_.block();
  if (energy < kNoiseFloor) {
    // The first two blocks' worth of silent input still goes through the normal path below, so the
    // sound before it can ring out.
    if (silenceCounter_ < 2 * B) {
      silenceCounter_ += inputCount;
    } else {
      // Long silence: pass the (silent) input straight through.
      if (firstSilence_) {
        firstSilence_ = false;
        resetBlockState();
        zeroBandRecords();
      }
      for (std::size_t c = 0; c < channels_; ++c) {
        for (std::size_t j = 0; j < outputCount; ++j) {
          // Repeats the input when the output is longer, and writes zeros when there is no input
          // at all.
          outputs[c][j] = inputCount > 0 ? inputs[c][j % inputCount] : 0.0F;
        }
      }
      // Keeps the analysis history moving, so the first block after the silence sees the samples
      // that really came before it.
      stft_.writeInput(inputs, 0, inputCount);
      return;
    }
  } else {
    forgetSilence();
  }

  const std::uint64_t I = stft_.interval();
  std::size_t copied = 0;
  std::size_t j = 0;
  while (j < outputCount) {
    if (samplesSinceBlock_ >= I) startBlock(inputs, inputCount, outputCount, j, copied);
    // Stops at the end of the output or at the next block, whichever is nearer. startBlock has
    // just zeroed the counter if it had reached the interval, so the subtraction cannot wrap.
    const std::size_t run =
        static_cast<std::size_t>(std::min<std::uint64_t>(outputCount - j, I - samplesSinceBlock_));
    stft_.emit(outputs, j, run);
    samplesSinceBlock_ += run;
    j += run;
  }
  stft_.writeInput(inputs, copied, inputCount);
  // Makes the offset relative to the next call's input. A block at 200 of 300 samples becomes
  // -100, so one at 28 in the next call sees an interval of 128.
  prevInputOffset_ -= static_cast<int>(inputCount);
}

void StretchCore::primeOutput(const float* const* inputs, std::size_t count) {
  if (channels_ == 0) return;
  const std::size_t inLatency = inputLatency();
  const std::size_t outLatency = outputLatency();
  const std::size_t B = stft_.block();
  const std::size_t I = stft_.interval();
  // The first inputLatency samples only fill the history; the rest is played into the pre-roll.
  // With 5000 samples and a latency of 2000, 3000 are left for the pre-roll.
  const std::size_t surplus = count > inLatency ? count - inLatency : 0;
  const std::size_t seekCount = count - surplus;
  const float ratio = static_cast<float>(surplus) / static_cast<float>(std::max<std::size_t>(outLatency, 1));

  stft_.reset(0.1F);
  prevInputOffset_ = -1;
  zeroBandRecords();
  resetBlockState();
  // One block plus one interval is as far back as analysis reaches: the current block and the one
  // an interval earlier. Zeros go in front when there is less.
  const std::size_t kept = std::min(seekCount, B + I);
  stft_.writeZeros(B + I - kept);
  stft_.writeInput(inputs, seekCount - kept, seekCount);
  double energy = 0.0;
  for (std::size_t c = 0; c < channels_; ++c) {
    for (std::size_t i = seekCount - kept; i < seekCount; ++i) energy += inputs[c][i] * inputs[c][i];
  }
  // Silent history leaves the silence count alone, so a count raised by assumeLongSilence still
  // holds for the process call below.
  if (energy >= kNoiseFloor) forgetSilence();
  didSeek_ = true;
  // Caps the factor at the interval and avoids dividing by zero when there is no surplus. With an
  // interval of 256, a ratio of 0.5 gives 2 and a ratio of 0.001 gives 256.
  seekTimeFactor_ = ratio * static_cast<float>(I) > 1.0F ? 1.0F / ratio : static_cast<float>(I);

  for (std::size_t c = 0; c < channels_; ++c) {
    inputPointers_[c] = inputs[c] + seekCount;
    outputPointers_[c] = preRoll_.data() + c * outLatency;
  }
  process(inputPointers_.data(), surplus, outputPointers_.data(), outLatency);

  // Fold the pre-roll back, mirrored in time with its sign inverted, around
  // the first priming sample.
  const std::size_t folded = std::min(B, outLatency);
  for (std::size_t c = 0; c < channels_; ++c) {
    const float* pre = preRoll_.data() + c * outLatency;
    for (std::size_t k = 0; k < folded; ++k) stft_.addToOutput(c, k, -pre[outLatency - 1 - k]);
  }
}

void StretchCore::drainTail(float* const* outputs, std::size_t count, float ratio) {
  if (channels_ == 0) return;
  const std::size_t I = stft_.interval();
  // The last interval, or all of a shorter count, is read from what stft_ still holds; only the
  // samples before it need more blocks.
  const std::size_t extra = count > I ? count - I : 0;
  if (extra > 0) {
    // Silent input, in pieces no longer than the silence buffer.
    const double perOutput = std::max(0.0F, ratio);
    const auto totalIn = static_cast<std::size_t>(static_cast<int>(ratio * static_cast<float>(extra)));
    const std::size_t capacity = stft_.silenceLength();
    std::size_t outDone = 0;
    std::size_t inDone = 0;
    for (std::size_t c = 0; c < channels_; ++c) inputPointers_[c] = stft_.silence();
    while (outDone < extra) {
      std::size_t outPiece = extra - outDone;
      std::size_t inPiece = totalIn - inDone;
      if (inPiece > capacity) {
        // With a capacity of 1000, a ratio of 2 and 1200 samples to make, the passes produce 500,
        // 500 and 200 from 1000, 1000 and 400 of silence. At least one sample per pass guarantees
        // that the loop ends.
        outPiece = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(capacity) / perOutput));
        outPiece = std::min(outPiece, extra - outDone);
        inPiece = std::min(capacity, totalIn - inDone);
      }
      for (std::size_t c = 0; c < channels_; ++c) outputPointers_[c] = outputs[c] + outDone;
      process(inputPointers_.data(), inPiece, outputPointers_.data(), outPiece);
      outDone += outPiece;
      inDone += inPiece;
    }
  }
  const std::size_t m = count - extra;
  stft_.makeSumNonDecreasing();
  for (std::size_t c = 0; c < channels_; ++c) {
    float* out = outputs[c];
    for (std::size_t k = 0; k < m; ++k) out[extra + k] = stft_.peek(c, k);
    // The m samples beyond the end are folded back, reversed and negated. For m = count = 3,
    // sample 3 is taken from output 2, sample 4 from output 1 and sample 5 from output 0.
    for (std::size_t k = 0; k < m; ++k) out[count - 1 - k] -= stft_.peek(c, m + k);
  }
  stft_.reset(0.1F);
  // The next block's prediction then starts from zero bands and not from the phases of the run
  // just ended.
  zeroBandRecords();
}

}  // namespace vek::core::engine
