/*
 * Turns the command line into an exit code: 2 for a line that does not parse, 0 after printing the
 * version, otherwise what runProgram returns.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = vek::app::parseCommandLine(args);
  if (!options) {
    // A string_view carries no promise of a closing zero, so its length is passed along.
    std::fprintf(stderr, "vek: %s\n%.*s", options.error().c_str(),
                 static_cast<int>(vek::app::usageText.size()), vek::app::usageText.data());
    return 2;
  }
  if (options->version) {
    std::printf("vek %.*s\n", static_cast<int>(vek::app::versionNumber.size()),
                vek::app::versionNumber.data());
    return 0;
  }
  return vek::app::runProgram(*options);
}
