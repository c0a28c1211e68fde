/*
 * Walks the arguments once, left to right, and returns at the first one it cannot accept, so the
 * caller gets either the options of the whole line or a single error text.
 */
#include "main/command_line.h"

namespace vek::app {

std::expected<CommandLineOptions, std::string> parseCommandLine(std::span<const std::string> args) {
  CommandLineOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--version") {
      options.version = true;
    } else if (arg == "--headphones") {
      options.headphones = true;
    } else if (arg == "--add-folder") {
      if (i + 1 >= args.size()) return std::unexpected(std::string("--add-folder needs a folder"));
      // The next argument is taken whatever it looks like: "--add-folder --version" adds a folder
      // named "--version" and leaves the version flag unset.
      options.addFolders.emplace_back(args[++i]);
    } else if (arg.starts_with("--")) {
      return std::unexpected("unknown option " + arg);
    } else if (options.audioFile) {
      return std::unexpected("more than one audio file: " + arg);
    } else {
      options.audioFile = arg;
    }
  }
  return options;
}

}  // namespace vek::app
