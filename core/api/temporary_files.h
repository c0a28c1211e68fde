// The temporary files that replacing a file (file_replacement.h) and keeping
// copies of files rewritten in place (kept_copy.h) make, their names, and
// whether their writer still runs.
//
// Temporary files are named "." + the target's name + ".vek-" + the process
// id + "-" + a counter, or ".vek-" + the process id + "-" + a counter where
// that would be too long a name, or in the backup folder; no scan takes one
// for audio. The id and the counter only keep the names apart: whether the
// writer still runs is told by a lock, not by the id, which another process
// may have after a restart. The writer holds an exclusive flock(2) lock on
// each of its temporary files for as long as it has it open; the system
// drops it when the writer ends in any way (a kill, a crash, a power cut), so
// a file whose lock can be taken is left over, whoever has that id now. Who
// removes a left-over file holds its lock while it does, and a writer that
// finds the lock of a file it just made taken makes another. A file whose
// lock cannot be asked for (a file system that keeps no locks, a file this
// user may not open) is never taken for left over. Older builds named the
// temporaries of the settings and layout files ".tmp-" instead of ".vek-";
// removeStaleTemporariesOf knows both.
//
// Threads: any thread; the functions keep no state but the name counter,
// which is atomic. Nothing throws. The detail part is internal to core/api.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/file_reading.h"

namespace vek::core::api {

// Removes the file when it is one of the temporary files named as above
// whose writer is gone. True when it removed it.
bool removeIfStaleTemporary(const std::filesystem::path& file);

// removeIfStaleTemporary for every file directly in the folder; the number
// removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

// Removes the temporary files of this one target (with the link not
// followed) whose writer is gone, in either form, ".vek-" or the older
// ".tmp-", and the short ones beside it; the number removed. Errors are
// ignored.
std::size_t removeStaleTemporariesOf(const std::filesystem::path& target);

namespace detail {

inline constexpr std::string_view marker = ".vek-";

// "<pid>-<counter>" as the names end; none when `rest` is not that.
std::optional<long long> processOf(std::string_view rest);

// The short form of a temporary file's name: ".vek-" + pid + "-" + a
// counter that numbers the temporary files and kept copies of this process.
std::string shortName();

// What taking the writer's lock of a file found.
enum class Lock : std::uint8_t {
  taken,    // this descriptor holds it now: no writer has the file open
  held,     // a writer (or another start removing it) holds it
  unknown,  // the file system keeps no locks
};

// Takes the exclusive lock of the file open as `fd` without waiting. It lasts
// until the last descriptor of this open file is closed.
Lock takeLock(int fd);

// A new file in `folder` named by `name()` (tried again on a clash), open
// for reading and writing and holding its writer's lock; its path goes to
// `path`. -1 with errno set when it cannot be made.
template <typename Name>
int createTemporary(const std::filesystem::path& folder, Name name, mode_t mode, std::filesystem::path& path) {
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    path = folder / name();
    fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
    // Taken between the open and the lock: a start is removing it as left over.
    if (fd >= 0 && takeLock(fd) == Lock::held) {
      ::close(fd);
      fd = -1;
      errno = EEXIST;
    }
  }
  if (fd < 0) {
    const int reason = errno;
    path.clear();  // nothing of ours to remove
    errno = reason;
  }
  return fd;
}

}  // namespace detail

}  // namespace vek::core::api
