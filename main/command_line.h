// Command-line parsing and the program's fixed texts.
//
// Pure functions; safe to call from any thread. The whole line is parsed
// before anything is acted on, so "--version --bogus" is an error.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/version.h"

namespace vek::app {

struct CommandLineOptions {
  bool version = false;
  bool headphones = false;
  std::vector<std::filesystem::path> addFolders;
  std::optional<std::filesystem::path> audioFile;
};

inline constexpr std::string_view versionNumber = core::api::versionNumber;

inline constexpr std::string_view usageText =
    "usage: vek [--version] [--headphones] [--add-folder <folder>]... [<audio file>]\n"
    "  --version             print the version and stop\n"
    "  --headphones          master on output channels 1/2, headphones on 3/4\n"
    "                        (needs a 4-channel audio device)\n"
    "  --add-folder <folder> add a music folder to the library and scan it\n";

// `args` are the arguments after the program name.
std::expected<CommandLineOptions, std::string> parseCommandLine(std::span<const std::string> args);

}  // namespace vek::app
