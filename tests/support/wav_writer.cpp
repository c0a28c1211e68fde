/*
 * Builds a whole WAV image in memory, a 44-byte header and then the samples in the order given,
 * and writes it to disk in one call. The small writers share a cursor that each moves past what it
 * stored. 16-bit output and pcm16Value use the same rounding, so a test can predict the stored
 * values.
 */
#include "tests/support/wav_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace vek::test {
namespace {

// Little-endian writers into a buffer sized up front (g++ 12 misreads
// push_back growth under ThreadSanitizer as an overflow).
void put16(unsigned char*& at, std::uint16_t v) {
  *at++ = static_cast<unsigned char>(v & 0xFF);
  *at++ = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char*& at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

void putTag(unsigned char*& at, const char* tag) {
  std::memcpy(at, tag, 4);
  at += 4;
}

// Halves round away from zero. The second clamp is needed because 1.0 scales to 32768, one past
// the largest 16-bit value, and so becomes 32767; -1.0 gives -32768 and 0.5 gives 16384.
std::int16_t toPcm16(float x) {
  const float clamped = std::clamp(x, -1.0F, 1.0F);
  return static_cast<std::int16_t>(std::clamp(std::lround(clamped * 32768.0F), -32768L, 32767L));
}

}  // namespace

float pcm16Value(float x) { return static_cast<float>(toPcm16(x)) / 32768.0F; }

std::expected<void, std::string> writeWav(const std::filesystem::path& path, std::span<const float> interleaved,
                                          std::uint16_t channels, std::uint32_t sampleRate, WavEncoding encoding) {
  static_assert(std::endian::native == std::endian::little);
  const bool isFloat = encoding == WavEncoding::float32;
  const std::uint16_t bytesPerSample = isFloat ? 4 : 2;
  const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * bytesPerSample);
  // The writers do not check bounds, so this size must match what they store: 100 samples of 16
  // bits take 44 + 200 bytes.
  std::vector<unsigned char> out(44 + static_cast<std::size_t>(dataBytes));
  unsigned char* at = out.data();
  putTag(at, "RIFF");
  put32(at, 36 + dataBytes);
  putTag(at, "WAVE");
  putTag(at, "fmt ");
  put32(at, 16);
  put16(at, isFloat ? 3 : 1);
  put16(at, channels);
  put32(at, sampleRate);
  // Bytes per second: 44100 Hz stereo at 16 bits gives 176400, with frames of 4 bytes in the next
  // field.
  put32(at, sampleRate * channels * bytesPerSample);
  put16(at, static_cast<std::uint16_t>(channels * bytesPerSample));
  put16(at, static_cast<std::uint16_t>(8 * bytesPerSample));
  putTag(at, "data");
  put32(at, dataBytes);
  for (float x : interleaved) {
    if (isFloat) {
      put32(at, std::bit_cast<std::uint32_t>(x));
    } else {
      put16(at, static_cast<std::uint16_t>(toPcm16(x)));
    }
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return std::unexpected("cannot create " + path.string());
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace vek::test
