// The mapping folders (loading every mapping file of them, in order) and the
// writer that composes the text of a mapping file.
//
// Main thread only (start-up and the Mixxx import); no state, no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/mapping.h"

namespace vek::core::control {

// For each folder in order, every regular file (symbolic links followed)
// whose extension is exactly ".toml", in path order, read with parseMapping.
// A missing or unreadable folder, or an empty path, gives nothing and no
// message; a file that cannot be read or parsed appends one message
// ("cannot read " + path + ": " + why, or path + ": " + the reader's message)
// and the loading goes on.
std::vector<Mapping> loadMappings(const std::vector<std::filesystem::path>& folders,
                                  std::vector<std::string>& messages);

// The most a mapping file (or a Mixxx file to import) may hold.
inline constexpr std::uint64_t maxMappingFileBytes = std::uint64_t{16} << 20;

// The whole file as it is, or why it cannot be had: the system's reason when
// it cannot be opened or read ("No such file or directory", "Too many levels
// of symbolic links"), "not a regular file" (a folder, a device such as
// /dev/zero, a FIFO), or "larger than 16 MB".
std::expected<std::string, std::string> readFileText(const std::filesystem::path& path);

// The text of a mapping file for the Mapping. What it writes always reads
// back with parseMapping to the same Mapping (file aside).
std::string writeMapping(const Mapping& mapping);

// The text as a TOML basic string: quotes, backslashes and every control
// character escaped; other bytes (UTF-8 included) as they are.
std::string quoteString(std::string_view text);

}  // namespace vek::core::control
