/*
 * Decodes an MPEG audio frame header from its first three bytes and works out the frame's length
 * from version, layer, bitrate and sample rate. Reserved or invalid field values give nullopt
 * before any table is indexed. A free-format header is returned early, flagged and without a
 * computed length.
 */
#include "core/decode/mpeg_frame_header.h"

#include <array>

namespace vek::core::decode {

std::optional<MpegFrameHeader> readMpegFrameHeader(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned versionBits = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const unsigned layerBits = (h[1] >> 1) & 3;    // 3 Layer I, 2 Layer II, 1 Layer III
  const unsigned bitrateIndex = h[2] >> 4;
  const unsigned rateIndex = (h[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;
  static constexpr std::array<std::array<std::uint16_t, 15>, 5> kKbps = {{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 Layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 Layer II/III
  }};
  static constexpr std::array<std::uint32_t, 3> kMpeg1Rates = {44'100, 48'000, 32'000};
  const bool mpeg1 = versionBits == 3;
  MpegFrameHeader header;
  header.version = mpeg1 ? 1 : (versionBits == 2 ? 2 : 25);
  header.layer = static_cast<std::uint8_t>(4 - layerBits);
  // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
  header.sampleRate = kMpeg1Rates[rateIndex] >> (mpeg1 ? 0 : (versionBits == 2 ? 1 : 2));
  const std::size_t table = mpeg1 ? header.layer - 1U : (header.layer == 1 ? 3U : 4U);
  header.kbps = kKbps[table][bitrateIndex];
  header.samples = header.layer == 1 ? 384 : (header.layer == 3 && !mpeg1 ? 576 : 1'152);
  // Index 0 names no bitrate, so the length can't be derived from this header alone.
  if (bitrateIndex == 0) {
    header.freeFormat = true;
    return header;
  }
  // 125 is 1000 / 8, kilobits to bytes; 1152 samples at 128 kbps and 44100 Hz give 417, or 418
  // padded.
  std::uint32_t bytes = header.samples * header.kbps * 125 / header.sampleRate;
  if (header.layer == 1) bytes &= ~3U;
  const bool padding = (h[2] & 2) != 0;
  header.bytes = bytes + (padding ? (header.layer == 1 ? 4U : 1U) : 0U);
  return header;
}

}  // namespace vek::core::decode
