// Helpers of the runtime core's tests: tones written as WAV files and a
// decoder opener that hands out fake decoders for chosen names.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/decode/decoder.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/fake_decoder.h"
#include "tests/support/wav_writer.h"

namespace vek::test {

// Interleaved stereo: `silentFrames` of silence, then a cosine of `hertz` at
// `amplitude` up to `frames` frames in all (so the tone's first frame is at
// full level).
inline std::vector<float> toneSamples(std::uint64_t frames, double hertz, float amplitude,
                                      std::uint64_t silentFrames = 0, double rate = 48000.0) {
  std::vector<float> samples(frames * 2, 0.0F);
  for (std::uint64_t i = silentFrames; i < frames; ++i) {
    const double t = static_cast<double>(i - silentFrames) / rate;
    const auto v = static_cast<float>(amplitude * std::cos(2.0 * std::numbers::pi * hertz * t));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  return samples;
}

// A 48 kHz stereo float WAV file of toneSamples; false when it cannot be written.
inline bool writeTone(const std::filesystem::path& file, std::uint64_t frames,
                      std::uint64_t silentFrames = 0, float amplitude = 0.5F, double hertz = 440.0) {
  const std::vector<float> samples = toneSamples(frames, hertz, amplitude, silentFrames);
  return writeWav(file, samples, 2, 48000, WavEncoding::float32).has_value();
}

// Opens files with the real decoder, except names registered as fakes.
// Must outlive the core it opens for.
class DecoderOpeners {
 public:
  // A fake of `frames` frames at a constant level; `lengthKnown` false makes
  // it report an unknown length.
  std::shared_ptr<FakeDecoderControl> addFake(const std::string& name, std::uint64_t frames,
                                              bool lengthKnown = true) {
    auto control = std::make_shared<FakeDecoderControl>(std::vector<float>(frames * 2, 0.25F));
    if (!lengthKnown) control->setReportedLength(0);
    fakes_[name] = control;
    return control;
  }

  auto opener() {
    return [this](const std::filesystem::path& file, std::uint32_t rate)
               -> std::expected<std::unique_ptr<core::decode::Decoder>, std::string> {
      const auto it = fakes_.find(file.string());
      if (it == fakes_.end()) return core::decode::openDecoder(file, rate);
      return std::make_unique<FakeDecoder>(it->second);
    };
  }

 private:
  std::map<std::string, std::shared_ptr<FakeDecoderControl>> fakes_;
};

}  // namespace vek::test
