// StretchCore: the program's own phase-vocoder time stretcher.
//
// Cuts the input into overlapping windowed blocks, one block per output
// interval I, analyses each with the half-bin real FFT, builds an output
// spectrum whose magnitudes follow the input and whose phases advance at the
// output's pace (predicted along time and across neighbouring bands, the
// channels locked to the loudest one per band), and resynthesises by inverse
// FFT and overlap-add normalised by the running sum of window products.
// Because the analysis hop follows the input while the synthesis hop stays I,
// a call's output is its input stretched by outputCount / inputCount.
//
// Latency: output sample j stands for input sample j x ratio - (output
// latency x ratio + input latency), both latencies B/2 for the windows used.
// primeOutput hides it after a seek; drainTail finishes the stream.
//
// Threads: the constructor and configure allocate everything (main thread);
// process, primeOutput and drainTail only write into those buffers and are
// real-time safe. One thread at a time per instance; the random generator
// (used for stretches beyond 2) is per instance, seeded from the system's
// random device unless seed() is called.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/stretch/stretch_stft.h"

namespace vek::core::engine {

class StretchCore {
 public:
  StretchCore();

  // Deterministic runs (tests, measurements): the generator state becomes
  // value modulo 2^31 - 1, 0 becoming 1.
  void seed(std::uint32_t value);

  // channels >= 1, block B and interval I in samples. Split computation is
  // not supported and is treated as off.
  void configure(std::size_t channels, std::size_t block, std::size_t interval,
                 bool splitComputation);

  // Consumes inputCount samples of every channel and writes outputCount
  // samples of every channel (ratio inputCount / outputCount).
  void process(const float* const* inputs, std::size_t inputCount, float* const* outputs,
               std::size_t outputCount);

  // Starts a new stream whose next output sample is the first sample given;
  // count = output latency x ratio + input latency for the ratio wanted
  // (the ratio is read back from count).
  void primeOutput(const float* const* inputs, std::size_t count);

  // Writes count output samples that finish what is inside, then resets.
  void drainTail(float* const* outputs, std::size_t count, float ratio);

  // For a warm-up on silence: forgetSilence makes the next silent input be
  // processed as after a signal (instead of taking the long-silence
  // shortcut); assumeLongSilence makes it take the shortcut at once, as after
  // more than two blocks of silence.
  void forgetSilence();
  void assumeLongSilence();

  std::size_t inputLatency() const { return stft_.inputLatency(); }
  std::size_t outputLatency() const { return stft_.outputLatency(); }

  // Output samples until the next block is computed (0: at the next one).
  std::size_t samplesToNextBlock() const;
  // The same, counted from the first output sample after a priming.
  std::size_t samplesToBlockAfterPriming() const;

  // Inspection for tests and measurements.
  const StretchStft& stft() const { return stft_; }
  std::size_t channels() const { return channels_; }
  std::size_t bands() const { return bands_; }
  std::size_t longStep() const { return longStep_; }
  std::uint32_t randomState() const { return random_; }
  std::uint64_t blocksStarted() const { return blocksStarted_; }
  std::uint64_t blocksReanalysed() const { return blocksReanalysed_; }
  int lastInputInterval() const { return lastInputInterval_; }
  float lastTimeFactor() const { return timeFactor_; }
  bool bandRecordsZero() const;
  const std::complex<float>* bandOutput(std::size_t channel) const {
    return output_.data() + channel * bands_;
  }

  // One spectral step on the current band records (exposed for tests).
  void spectralStep(float timeFactor, bool newSpectrum);
  std::complex<float>* bandInput(std::size_t channel) { return input_.data() + channel * bands_; }
  std::complex<float>* bandPrevious(std::size_t channel) {
    return previous_.data() + channel * bands_;
  }

 private:
  void resetBlockState();
  void zeroBandRecords();
  void startBlock(const float* const* inputs, std::size_t inputCount, std::size_t outputCount,
                  std::size_t j, std::size_t& copied);
  float drawFactor(float f);
  template <bool Random>
  void verticalPass(float f);

  // Block state.
  std::uint64_t samplesSinceBlock_ = ~std::uint64_t{0};
  bool newSpectrum_ = false;
  bool reanalysePrevious_ = false;
  float timeFactor_ = 1.0F;

  std::uint64_t silenceCounter_ = 0;
  bool firstSilence_ = true;

  StretchStft stft_;
  std::size_t channels_ = 0;
  std::size_t bands_ = 0;
  std::size_t longStep_ = 1;
  int prevInputOffset_ = -1;
  bool didSeek_ = false;
  float seekTimeFactor_ = 1.0F;

  // Band records, channel-major: input X, previous input P, output Y, and
  // the prediction energy E (the input energy with this engine's identity
  // frequency map, whose prediction input is X itself).
  std::vector<std::complex<float>> input_;
  std::vector<std::complex<float>> previous_;
  std::vector<std::complex<float>> output_;
  std::vector<float> energy_;
  bool outputsZero_ = true;  // since the band records were last zeroed

  std::uint32_t random_ = 1;
  std::vector<float> preRoll_;               // output latency x channels
  std::vector<const float*> inputPointers_;  // per channel, for offsets and silence
  std::vector<float*> outputPointers_;

  std::uint64_t blocksStarted_ = 0;
  std::uint64_t blocksReanalysed_ = 0;
  int lastInputInterval_ = 0;
};

}  // namespace vek::core::engine
