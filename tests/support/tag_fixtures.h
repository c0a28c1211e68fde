// Small audio files made at test time for tag and scan tests: a silent MPEG
// stream (no encoder needed), an ID3v1 tag appended to a file, and a PCM WAV
// file of a given length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vek::test {

// `frames` MPEG-1 layer III frames of silence (417 bytes each, 128 kbit/s,
// 44100 Hz): about 26 ms per frame.
void writeSilentMp3(const std::filesystem::path& file, int frames = 1000);

struct Id3v1Fields {
  std::string title;
  std::string artist;
  std::string album;
  std::string year;
  std::string comment;
  std::uint8_t genre = 255;  // 17 = Rock, 255 = none
};
// Appends a 128-byte ID3v1 tag to the end of the file.
void appendId3v1(const std::filesystem::path& file, const Id3v1Fields& fields);

// 8-bit mono PCM at `rate` Hz, `samples` samples of silence.
void writeWav(const std::filesystem::path& file, std::uint32_t samples, std::uint32_t rate = 8000);

}  // namespace vek::test
