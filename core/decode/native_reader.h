// NativeReader: one audio file read at its own rate and channel count, the
// layer under openDecoder's resampling decoder (decoder.h).
//
// One reader per format, each on a library that is hardened against hostile
// input: WAV (RIFF, RIFX, RF64, W64, AIFF) and MP3 through miniaudio, FLAC
// through libFLAC, Ogg Vorbis through libvorbisfile. An open function checks
// the file's signature first and answers "not this format" (nullptr) without
// reading further, so openDecoder can try the others in turn.
//
// Every reader delivers interleaved 32-bit floats in its file's channel order
// (channelLayout says which standard order that is), seeks sample-exactly at
// the file's rate, and reports its length as read from the file (0 when it
// cannot be told; a damaged file may claim more than it holds). Errors are
// short English descriptions without a prefix; nothing throws.
//
// Threads: a reader is used by one thread at a time, like its decoder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vek::core::decode {

enum class ChannelLayout { wav, flac, vorbis, stereo };

class NativeReader {
 public:
  virtual ~NativeReader() = default;
  virtual std::uint32_t channels() const = 0;
  virtual std::uint32_t sampleRate() const = 0;
  virtual ChannelLayout channelLayout() const = 0;
  // Frames at the file's rate, 0 when unknown.
  virtual std::uint64_t length() const = 0;
  // Reads up to `frames` frames (channels() floats each); 0 means the end.
  virtual std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t frames) = 0;
  // The next read starts exactly at `frame`; past the end it reads nothing.
  virtual std::expected<void, std::string> seek(std::uint64_t frame) = 0;
};

// nullptr: the file is not of this format. An error: it is, but cannot be read.
using ReaderResult = std::expected<std::unique_ptr<NativeReader>, std::string>;

ReaderResult openWavReader(const std::filesystem::path& path);
ReaderResult openMp3Reader(const std::filesystem::path& path);
ReaderResult openFlacReader(const std::filesystem::path& path);
ReaderResult openVorbisReader(const std::filesystem::path& path);

// Up to `bytes` bytes of a file from `offset` (fewer when it is shorter);
// empty when it cannot be read.
std::string fileStart(const std::filesystem::path& path, std::size_t bytes, std::uint64_t offset = 0);
// Bytes to skip over an ID3v2 tag at the start of `start` (0 without one).
std::size_t id3v2Size(const std::string& start);

}  // namespace vek::core::decode
