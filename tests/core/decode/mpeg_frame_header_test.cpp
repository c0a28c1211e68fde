/*
 * Runs readMpegFrameHeader over a table of four-byte headers and compares the whole result with
 * the expected one. A usable header must give all its fields together; a refused one must give an
 * empty optional, which never equals a filled one. Frame lengths are rounded down: for Layer III
 * at 128 kbps and 44.1 kHz, 144 * 128000 / 44100 is 417.96, so 417 bytes, and padding makes it
 * 418.
 */
#include "core/decode/mpeg_frame_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

namespace vek::core::decode {
namespace {

using Bytes = std::array<unsigned char, 4>;

TEST(MpegFrameHeader, ReadsEveryVersionAndLayerAndRefusesReservedFields) {
  struct Case {
    const char* what;
    // The reader gets a bare pointer with no length, so a case must supply all four bytes.
    Bytes bytes;
    // The version is a whole number, with 25 for MPEG-2.5. Free format has 0 for both kbps and
    // bytes, so a caller must look at the flag before it steps by the length.
    std::optional<MpegFrameHeader> expected;
  };
  // Fields: version, layer, sample rate, kbps, samples, bytes, free format.
  const Case cases[] = {
      {"MPEG-1 Layer III 128 kbps 44.1 kHz", {0xFF, 0xFB, 0x90, 0x00}, MpegFrameHeader{1, 3, 44'100, 128, 1'152, 417}},
      {"the same, padded", {0xFF, 0xFB, 0x92, 0x00}, MpegFrameHeader{1, 3, 44'100, 128, 1'152, 418}},
      {"MPEG-1 Layer III 320 kbps 48 kHz", {0xFF, 0xFB, 0xE4, 0x00}, MpegFrameHeader{1, 3, 48'000, 320, 1'152, 960}},
      {"MPEG-1 Layer III 32 kbps 32 kHz", {0xFF, 0xFB, 0x18, 0x00}, MpegFrameHeader{1, 3, 32'000, 32, 1'152, 144}},
      {"MPEG-1 Layer II 192 kbps 48 kHz", {0xFF, 0xFD, 0xA4, 0x00}, MpegFrameHeader{1, 2, 48'000, 192, 1'152, 576}},
      // Layer I counts in slots of four bytes, padding included.
      {"MPEG-1 Layer I 448 kbps 44.1 kHz", {0xFF, 0xFF, 0xE0, 0x00}, MpegFrameHeader{1, 1, 44'100, 448, 384, 484}},
      {"the same, padded", {0xFF, 0xFF, 0xE2, 0x00}, MpegFrameHeader{1, 1, 44'100, 448, 384, 488}},
      {"MPEG-2 Layer III 64 kbps 22.05 kHz", {0xFF, 0xF3, 0x80, 0x00}, MpegFrameHeader{2, 3, 22'050, 64, 576, 208}},
      {"MPEG-2 Layer II 160 kbps 24 kHz", {0xFF, 0xF5, 0xE4, 0x00}, MpegFrameHeader{2, 2, 24'000, 160, 1'152, 960}},
      {"MPEG-2 Layer I 256 kbps 16 kHz", {0xFF, 0xF7, 0xE8, 0x00}, MpegFrameHeader{2, 1, 16'000, 256, 384, 768}},
      {"MPEG-2.5 Layer III 8 kbps 8 kHz", {0xFF, 0xE3, 0x18, 0x00}, MpegFrameHeader{25, 3, 8'000, 8, 576, 72}},
      {"MPEG-2.5 Layer III 64 kbps 11.025 kHz", {0xFF, 0xE3, 0x80, 0x00},
       MpegFrameHeader{25, 3, 11'025, 64, 576, 417}},
      // Free format: a header, but no length to step by.
      {"MPEG-1 Layer III free format", {0xFF, 0xFB, 0x00, 0x00}, MpegFrameHeader{1, 3, 44'100, 0, 1'152, 0, true}},
      {"MPEG-2 Layer II free format", {0xFF, 0xF5, 0x04, 0x00}, MpegFrameHeader{2, 2, 24'000, 0, 1'152, 0, true}},
      // Emphasis, mode, copyright and CRC bits do not change what is read.
      {"reserved emphasis", {0xFF, 0xFA, 0x90, 0xFE}, MpegFrameHeader{1, 3, 44'100, 128, 1'152, 417}},
      {"reserved version", {0xFF, 0xEB, 0x90, 0x00}, std::nullopt},
      {"reserved layer", {0xFF, 0xF9, 0x90, 0x00}, std::nullopt},
      {"bit rate index 15", {0xFF, 0xFB, 0xF0, 0x00}, std::nullopt},
      {"sample rate index 3", {0xFF, 0xFB, 0x9C, 0x00}, std::nullopt},
      // Sync alone, or most of it, is no header.
      {"eleven sync bits, everything else reserved", {0xFF, 0xE9, 0xFC, 0x00}, std::nullopt},
      {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
      {"ten sync bits", {0xFF, 0xDB, 0x90, 0x00}, std::nullopt},
      {"sync in the second byte only", {0x7F, 0xFB, 0x90, 0x00}, std::nullopt},
      {"zeros", {0x00, 0x00, 0x00, 0x00}, std::nullopt},
      {"an ID3 tag", {'I', 'D', '3', 0x04}, std::nullopt},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the wrong cases, and
    // the text tells them apart.
    EXPECT_EQ(readMpegFrameHeader(c.bytes.data()), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vek::core::decode
