/*
 * Chooses a compose cache folder for libX11 and names it in XCOMPOSECACHE. The checks that leave
 * libX11 alone come first and only look; the disk is changed once they have all passed. The
 * process's environment and ids are read in useComposeCache and handed in, so the choice itself
 * depends on its arguments and the file system.
 */
#include "main/compose_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vek::app {

namespace fs = std::filesystem;

std::optional<fs::path> composeCacheFolder(const EnvironmentLookup& environment, bool privileged,
                                           const fs::path& systemCache) {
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
  // is_empty gives false on an error too, so a system folder that cannot be listed counts as
  // filled and no folder is made.
  if (fs::is_directory(systemCache, error) && !fs::is_empty(systemCache, error)) return std::nullopt;
  // A relative cache home is to be ignored, as if it were not set.
  std::optional<fs::path> cacheHome = variable("XDG_CACHE_HOME");
  if (!cacheHome || !cacheHome->is_absolute()) {
    if (!home || !home->is_absolute()) return std::nullopt;
    cacheHome = *home / ".cache";
  }
  fs::path folder = *cacheHome / "vek" / "x11-compose";
  fs::create_directories(folder.parent_path(), error);
  if (error) return std::nullopt;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat made {};
  // EEXIST above says only that the name is taken, perhaps by a plain file or another user's
  // folder, so type and owner are checked here.
  if (stat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != geteuid()) return std::nullopt;
  // Takes write permission from group and others and keeps the other bits: 0775 becomes 0755,
  // while 0700 needs no chmod.
  if ((made.st_mode & 022) != 0 && chmod(folder.c_str(), made.st_mode & 07755) != 0) return std::nullopt;
  return folder;
}

void useComposeCache() {
  const bool privileged = geteuid() == 0 || getuid() != geteuid() || getgid() != getegid();
  const auto folder =
      composeCacheFolder([](const char* name) { return std::getenv(name); }, privileged, systemComposeCache);
  if (folder) setenv("XCOMPOSECACHE", folder->c_str(), 0);
}

}  // namespace vek::app
