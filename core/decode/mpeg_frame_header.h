// Reading one MPEG audio frame header (MPEG-1, MPEG-2 and MPEG-2.5, Layers I
// to III): the one reader both the tag side (does a file hold MPEG audio?) and
// the MP3 decoder (how long is this frame?) use.
//
// A header is four bytes: 11 sync bits, then a version, layer, bit rate and
// sample rate that are not reserved. Emphasis is not judged: decoders play
// frames whatever it says. A free-format header (bit rate index 0) is a valid
// header whose frame length cannot be told from the header alone, so its
// `bytes` is 0 and `freeFormat` says so; a caller that steps from frame to
// frame must turn it down, one that only recognises MPEG audio may take it.
//
// Pure function of its four bytes; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace vek::core::decode {

struct MpegFrameHeader {
  std::uint8_t version = 1;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  std::uint8_t layer = 3;    // 1, 2 or 3
  std::uint32_t sampleRate = 0;
  std::uint32_t kbps = 0;      // 0 for free format
  std::uint32_t samples = 0;   // per channel in one frame
  std::uint32_t bytes = 0;     // the whole frame with its header; 0 for free format
  bool freeFormat = false;

  friend bool operator==(const MpegFrameHeader&, const MpegFrameHeader&) = default;
};

// The header of the four bytes at `h`; nothing when they hold none.
std::optional<MpegFrameHeader> readMpegFrameHeader(const unsigned char* h);

}  // namespace vek::core::decode
