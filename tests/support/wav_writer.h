// Writes test audio as a WAV file (16-bit PCM or 32-bit float).
//
// 16-bit samples are rounded from the floats (clamped to -1..1) and so read
// back exactly as k / 32768; float files read back bit for bit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vek::test {

enum class WavEncoding { pcm16, float32 };

std::expected<void, std::string> writeWav(const std::filesystem::path& path, std::span<const float> interleaved,
                                          std::uint16_t channels, std::uint32_t sampleRate,
                                          WavEncoding encoding = WavEncoding::pcm16);

// What a 16-bit file stores for the sample x, as a decoder gives it back.
float pcm16Value(float x);

}  // namespace vek::test
