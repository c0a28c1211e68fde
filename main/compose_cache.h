// The X compose table kept compiled from one start to the next.
//
// When SDL opens its X input method, libX11 compiles the locale's compose
// table (half a megabyte of text for a UTF-8 locale): more than half of
// SDL's start, about 12 ms of the main thread. libX11 can keep the compiled
// table in a cache folder and map it at the next start instead: the folder
// XCOMPOSECACHE names, else ~/.compose-cache, which it uses only when it
// exists and never makes. The program therefore names a folder of its own,
// "vek/x11-compose" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), and makes it, so that every start but the first finds the
// table compiled. libX11 checks a cached table against the table's file
// before it uses it and rewrites it when that changed.
//
// libX11 uses the folder only when the user owns it and nobody else may write
// in it, so it is made (or put right) that way; and it rebuilds a table
// kept there once it is a day old, so the first start of each day compiles
// it again.
//
// Nothing changes when the user named a cache (XCOMPOSECACHE) or keeps one
// in ~/.compose-cache, when the system keeps compiled tables (libX11 reads
// those only when no XCOMPOSECACHE is set), when the folder cannot be made,
// or for a process that runs as root or with other rights than its user's:
// libX11 keeps no cache for those.
//
// Threads: useComposeCache sets an environment variable, so it runs before
// the process starts any other thread. composeCacheFolder may run anywhere.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace vek::app {

// A variable of the environment; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The system's folder of compiled compose tables.
inline constexpr const char* systemComposeCache = "/var/cache/libx11/compose";

// The folder to name in XCOMPOSECACHE, made (with its parents) when missing;
// none when libX11 is to be left as it is. `privileged`: the process runs as
// root or with other rights than its user's. `systemCache`: the system's
// folder of compiled tables.
std::optional<std::filesystem::path> composeCacheFolder(const EnvironmentLookup& environment, bool privileged,
                                                        const std::filesystem::path& systemCache);

// composeCacheFolder for this process, and XCOMPOSECACHE set to the folder.
void useComposeCache();

}  // namespace vek::app
