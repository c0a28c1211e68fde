#include "main/compose_cache.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace vek::app {

namespace fs = std::filesystem;

std::optional<fs::path> composeCacheFolder(const EnvironmentLookup& environment, bool privileged) {
  if (privileged) return std::nullopt;
  const auto variable = [&](const char* name) -> std::optional<fs::path> {
    const char* value = environment(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
  };
  if (variable("XCOMPOSECACHE")) return std::nullopt;
  const std::optional<fs::path> home = variable("HOME");
  std::error_code error;
  if (home && home->is_absolute() && fs::is_directory(*home / ".compose-cache", error)) return std::nullopt;
  // A relative cache home is to be ignored, as if it were not set.
  std::optional<fs::path> cacheHome = variable("XDG_CACHE_HOME");
  if (!cacheHome || !cacheHome->is_absolute()) {
    if (!home || !home->is_absolute()) return std::nullopt;
    cacheHome = *home / ".cache";
  }
  fs::path folder = *cacheHome / "vek" / "x11-compose";
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

void useComposeCache() {
  const bool privileged = geteuid() == 0 || getuid() != geteuid() || getgid() != getegid();
  const auto folder = composeCacheFolder([](const char* name) { return std::getenv(name); }, privileged);
  if (folder) setenv("XCOMPOSECACHE", folder->c_str(), 0);
}

}  // namespace vek::app
