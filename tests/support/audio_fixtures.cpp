/*
 * Draws seeded noise in memory and turns WAV files into FLAC, Ogg and MP3 by running command-line
 * encoders. Each encoder builds one shell command, with both paths passed through quoted, and
 * hands it to runCommand, which turns a non-zero status into an error string.
 */
#include "tests/support/audio_fixtures.h"

#include <cstdlib>
#include <random>

namespace vek::test {

std::vector<float> noiseSamples(std::uint64_t frames, std::uint16_t channels, std::uint32_t seed, float amplitude) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-amplitude, amplitude);
  std::vector<float> samples(frames * channels);
  for (float& x : samples) x = value(generator);
  return samples;
}

std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::expected<void, std::string> runCommand(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  // The number is the raw status from std::system, so on Linux an exit code of 1 shows as 256.
  if (status != 0) return std::unexpected("command failed (" + std::to_string(status) + "): " + command);
  return {};
}

bool haveProgram(const std::string& name) { return runCommand("command -v " + name).has_value(); }

std::expected<void, std::string> encodeFlac(const std::filesystem::path& from, const std::filesystem::path& to) {
  return runCommand("flac --silent --force -o " + quoted(to) + " " + quoted(from));
}

std::expected<void, std::string> encodeOgg(const std::filesystem::path& from, const std::filesystem::path& to) {
  return runCommand("oggenc --quiet -o " + quoted(to) + " " + quoted(from));
}

std::expected<void, std::string> encodeMp3(const std::filesystem::path& from, const std::filesystem::path& to,
                                           const std::string& options) {
  // The options go in unquoted so that the shell splits them into separate arguments.
  return runCommand("lame --quiet " + options + " " + quoted(from) + " " + quoted(to));
}

}  // namespace vek::test
