#include "tests/support/wav_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace vek::test {
namespace {

void put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

void putTag(std::vector<unsigned char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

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
  std::vector<unsigned char> out;
  out.reserve(44 + dataBytes);
  putTag(out, "RIFF");
  put32(out, 36 + dataBytes);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, 16);
  put16(out, isFloat ? 3 : 1);
  put16(out, channels);
  put32(out, sampleRate);
  put32(out, sampleRate * channels * bytesPerSample);
  put16(out, static_cast<std::uint16_t>(channels * bytesPerSample));
  put16(out, static_cast<std::uint16_t>(8 * bytesPerSample));
  putTag(out, "data");
  put32(out, dataBytes);
  for (float x : interleaved) {
    if (isFloat) {
      put32(out, std::bit_cast<std::uint32_t>(x));
    } else {
      put16(out, static_cast<std::uint16_t>(toPcm16(x)));
    }
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return std::unexpected("cannot create " + path.string());
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace vek::test
