// Audio fixtures made at test time: test signals and encodings through
// Debian's sox, flac, oggenc and lame, written into a private temporary
// folder (temp_folder.h, included for the tests that make them).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace vek::test {

// Deterministic noise, interleaved: `channels` values per frame in
// -amplitude..amplitude, different in every channel. Noise has no period, so
// an offset of even one frame shows.
std::vector<float> noiseSamples(std::uint64_t frames, std::uint16_t channels, std::uint32_t seed,
                                float amplitude = 0.5F);

// Runs a command through the shell; the error names it and its exit status.
std::expected<void, std::string> runCommand(const std::string& command);
// Whether a program is on the PATH.
bool haveProgram(const std::string& name);

// Encoders; each writes `to` from the WAV file `from`.
std::expected<void, std::string> encodeFlac(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, std::string> encodeOgg(const std::filesystem::path& from, const std::filesystem::path& to);
// lame's default (128 kbps CBR, with its info tag) plus `options`.
std::expected<void, std::string> encodeMp3(const std::filesystem::path& from, const std::filesystem::path& to,
                                           const std::string& options = "");

// A shell-quoted path.
std::string quoted(const std::filesystem::path& path);

}  // namespace vek::test
