// Decoder: reads an audio file as 32-bit float interleaved stereo at a chosen
// output rate (the file's channels are converted and its rate resampled with
// libsoxr: flat to 20 kHz, aliasing far below -100 dB).
//
// openDecoder tries the reader the file's extension names first ("wav",
// "flac", "mp3", "ogg", any letter case), then every other, each of which
// checks the file's signature, so a file with a misleading name still opens.
// Files outside 1 to 254 channels or 8 to 384 kHz are refused. Non-finite
// samples (a damaged float file) come out as 0.
//
// totalFrames is what the file states. A damaged file may hold less: its
// reads then end early (0 frames before totalFrames), which the track
// sources take as the track's real length.
//
// Threads: a Decoder is used by one thread at a time (the one that opened it,
// then the loader or fill thread of its source, or the library's analysis
// thread). Nothing here is real-time safe: reads and seeks do file I/O.
// Errors are texts in English; nothing throws.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vek::core::decode {

class Decoder {
 public:
  virtual ~Decoder() = default;

  // Reads up to sampleCount / 2 frames into out; 0 frames means the end
  // (no error). Errors: "decoding failed: " + the reader's description.
  virtual std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t sampleCount) = 0;
  // Moves to a frame at the output rate; the next read starts exactly there.
  // Errors: "seeking failed: " + the reader's description.
  virtual std::expected<void, std::string> seek(std::uint64_t frame) = 0;
  // Length in frames at the output rate, 0 when it cannot be told.
  virtual std::uint64_t totalFrames() const = 0;
};

// Opens a file. Errors: "cannot decode " + path + ": " + what is wrong: the
// system's reason when the file cannot be had ("No such file or directory"),
// else what its reader found ("damaged MP3 data", "damaged FLAC header",
// "not a WAV, FLAC, Ogg Vorbis or MP3 file", an unsupported rate, ...).
std::expected<std::unique_ptr<Decoder>, std::string> openDecoder(const std::filesystem::path& path,
                                                                 std::uint32_t outputSampleRate);

// Reads on from the decoder's current position and returns the offset (from
// that position) of the first frame whose left or right magnitude reaches
// 0.002, looking at most frameLimit frames ahead. Nothing when no such frame
// comes first, the decoder ends, or a read fails.
inline constexpr float kAudibleLevel = 0.002F;
std::optional<std::uint64_t> firstAudibleFrame(Decoder& decoder, std::uint64_t frameLimit);

}  // namespace vek::core::decode
