// Damaged and hostile audio files made at test time, for the tests that open
// audio (the decoder, Core::load, the library's tag reading and analysis):
// empty and truncated files, wrong extensions, lying headers, channel counts
// and rates out of range, random bytes, non-finite float samples, a damaged
// Ogg comment header. Each says whether it must be refused, must play, or
// may do either (what matters then is that nothing crashes).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vek::test {

enum class HostileOutcome { refused, plays, either };

struct HostileFile {
  std::string what;
  std::filesystem::path path;
  HostileOutcome outcome = HostileOutcome::either;
  // For a refused file: a part of the error text after the path.
  std::string reason;
};

// Writes the files into `folder`; an empty list when an encoder is missing
// (the error goes to `error`).
std::vector<HostileFile> makeHostileFiles(const std::filesystem::path& folder, std::string& error);

// A 44.1 kHz stereo float WAV of a 1 kHz tone at 0.5 with non-finite samples
// (NaN, +inf, -inf) at 1.0 s, and the tone again after them.
std::filesystem::path writeNonFiniteTone(const std::filesystem::path& folder, std::uint32_t rate);

}  // namespace vek::test
