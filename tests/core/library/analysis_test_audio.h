// Test audio for the track analysis: click tracks (a kick drum on every
// beat) and steady signals of a chosen energy, written as WAV and encoded
// with Debian's flac, oggenc and lame.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/audio_fixtures.h"
#include "tests/support/wav_writer.h"

namespace vek::test {

inline constexpr std::uint32_t kClickRate = 44100;

// Interleaved stereo: a kick (a falling 50 Hz tone with a 4 ms noise
// attack) starting at every beat of the tempo.
inline std::vector<float> clickTrack(double bpm, double seconds, std::uint32_t rate = kClickRate) {
  const auto frames = static_cast<std::uint64_t>(std::llround(seconds * rate));
  std::vector<float> out(2 * frames, 0.0F);
  const double period = 60.0 * rate / bpm;
  const auto kickFrames = static_cast<std::uint64_t>(0.12 * rate);
  const auto attackFrames = static_cast<std::uint64_t>(0.004 * rate);
  std::uint32_t noise = 12345;
  for (std::uint64_t beat = 0;; ++beat) {
    const auto start = static_cast<std::uint64_t>(std::llround(static_cast<double>(beat) * period));
    if (start >= frames) {
      break;
    }
    for (std::uint64_t i = 0; i < kickFrames && start + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      double v = 0.8 * std::exp(-t / 0.035) * std::sin(2.0 * std::numbers::pi * (50.0 + 80.0 * std::exp(-t / 0.01)) * t);
      if (i < attackFrames) {
        noise = noise * 1664525U + 1013904223U;
        v += 0.4 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      }
      out[2 * (start + i)] += static_cast<float>(v);
      out[2 * (start + i) + 1] += static_cast<float>(v);
    }
  }
  return out;
}

enum class ClickFormat { wav, flac, ogg, mp3 };

inline const char* formatName(ClickFormat format) {
  switch (format) {
    case ClickFormat::wav:
      return "wav";
    case ClickFormat::flac:
      return "flac";
    case ClickFormat::ogg:
      return "ogg";
    case ClickFormat::mp3:
      return "mp3";
  }
  return "?";
}

// Writes the samples as 16-bit WAV named `stem`.wav and, for the other
// formats, encodes that into `stem`.<format>; gives the file to analyse.
inline std::expected<std::filesystem::path, std::string> writeAudio(const std::filesystem::path& folder,
                                                                   const std::string& stem,
                                                                   const std::vector<float>& samples,
                                                                   ClickFormat format) {
  const std::filesystem::path wav = folder / (stem + ".wav");
  if (auto written = writeWav(wav, samples, 2, kClickRate); !written) {
    return std::unexpected(written.error());
  }
  const std::filesystem::path target = folder / (stem + "." + formatName(format));
  std::expected<void, std::string> encoded;
  switch (format) {
    case ClickFormat::wav:
      return wav;
    case ClickFormat::flac:
      encoded = encodeFlac(wav, target);
      break;
    case ClickFormat::ogg:
      encoded = encodeOgg(wav, target);
      break;
    case ClickFormat::mp3:
      encoded = encodeMp3(wav, target);
      break;
  }
  if (!encoded) {
    return std::unexpected(encoded.error());
  }
  return target;
}

}  // namespace vek::test
