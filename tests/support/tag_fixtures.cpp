/*
 * The files are put together byte by byte from strings and written in binary mode, so no encoder
 * or tag library takes part. The MP3 and WAV writers replace an existing file, while appendId3v1
 * adds to the end, so it has to run after the audio is written.
 */
#include "tests/support/tag_fixtures.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace vek::test {

namespace {

// Lowest byte first, as RIFF files need on any machine: 8000 is 0x1F40 and gives 40 1F in two
// bytes.
void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// Adds exactly `size` bytes, cutting or zero-filling the text, because ID3v1 finds its fields by
// position. The cut counts bytes and can split a UTF-8 character.
void putField(std::string& out, const std::string& text, std::size_t size) {
  std::string field = text.substr(0, std::min(text.size(), size));
  field.resize(size, '\0');
  out += field;
}

}  // namespace

void writeSilentMp3(const std::filesystem::path& file, int frames) {
  // The frame length follows from the bit rate and sample rate: 144 * 128000 / 44100 = 417.9,
  // rounded down for a frame without padding.
  std::string frame(417, '\0');
  frame[0] = static_cast<char>(0xFF);
  frame[1] = static_cast<char>(0xFB);
  frame[2] = static_cast<char>(0x90);
  frame[3] = static_cast<char>(0x00);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < frames; ++i) {
    out << frame;
  }
}

void appendId3v1(const std::filesystem::path& file, const Id3v1Fields& fields) {
  // The sizes must add up to 128: 3 + 30 + 30 + 30 + 4 + 30 + 1.
  std::string tag = "TAG";
  putField(tag, fields.title, 30);
  putField(tag, fields.artist, 30);
  putField(tag, fields.album, 30);
  putField(tag, fields.year, 4);
  putField(tag, fields.comment, 30);
  tag.push_back(static_cast<char>(fields.genre));
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << tag;
}

void writeWav(const std::filesystem::path& file, std::uint32_t samples, std::uint32_t rate) {
  std::string header = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk header make 36, plus one byte per sample.
  putLe(header, 36 + samples, 4);
  header += "WAVEfmt ";
  putLe(header, 16, 4);
  putLe(header, 1, 2);     // PCM
  putLe(header, 1, 2);     // mono
  putLe(header, rate, 4);  // sample rate
  putLe(header, rate, 4);  // byte rate
  putLe(header, 1, 2);     // block align
  putLe(header, 8, 2);     // bits per sample
  header += "data";
  putLe(header, samples, 4);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << header;
  // 8-bit WAV samples are unsigned, so silence is the midpoint 0x80, not 0.
  const std::vector<char> silence(samples, static_cast<char>(0x80));
  out.write(silence.data(), static_cast<std::streamsize>(silence.size()));
}

}  // namespace vek::test
