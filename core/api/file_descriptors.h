// The low-level helpers that replacing a file and keeping copies of files
// rewritten in place share: descriptor reads and writes that finish the job
// or say why, the names of temporary files (process id and counter) and
// whether the process that made one is gone. Internal to core/api.
//
// Threads: any thread; the functions keep no state but the name counter,
// which is atomic. Nothing throws; errors are the system's reason.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vek::core::api::detail {

inline constexpr std::string_view marker = ".vek-";
inline constexpr std::size_t blockBytes = std::size_t{1} << 20;

// open(), tried again when a signal cuts it short; -1 with errno set.
// Inline, so that readWholeFile has it without the rest of these helpers.
inline int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes `fd` unless it is -1, and sets it to -1.
void closeIfOpen(int& fd);

// Closes the descriptor it names (unless -1) when the scope ends.
struct CloseAtEnd {
  int& fd;
  ~CloseAtEnd() { closeIfOpen(fd); }
};

// Writes all of `bytes` at the descriptor's position.
std::expected<void, std::string> writeAll(int fd, std::string_view bytes);

// Writes all `size` bytes at `at`.
std::expected<void, std::string> writeAllAt(int fd, const char* data, std::size_t size, off_t at);

// Up to `size` bytes at `at`; fewer only at the end of the file.
std::expected<std::size_t, std::string> readAllAt(int fd, char* data, std::size_t size, off_t at);

// Copies everything from `from` (from its start) to `to` (at its position).
std::expected<void, std::string> copyAll(int from, int to);

// Makes `to` hold the `size` bytes of `from` that start at `fromOffset`:
// only the blocks that differ are written (a tag that fits its padding
// changes the first block only), then the length is set and the file
// flushed.
std::expected<void, std::string> writeOver(int from, off_t fromOffset, int to, std::uint64_t size);

// Flushes the folder (a rename or a removal in it); failures are ignored.
void syncFolder(const std::filesystem::path& folder);

// "<pid>-<counter>" as the names end; none when `rest` is not that.
std::optional<long long> processOf(std::string_view rest);

// Whether no process of that id lives (a live one may be writing the file).
bool processGone(long long pid);

// Calls `visit` for every entry directly in the folder (the current one when
// empty); read errors end the walk.
template <typename Visit>
void forEachEntry(const std::filesystem::path& folder, Visit visit) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) visit(it->path());
}

// The short form of a temporary file's name: ".vek-" + pid + "-" + a
// counter that numbers the temporary files and kept copies of this process.
std::string shortName();

// A new file in `folder` named by `name()` (tried again on a clash), open
// for reading and writing; its path goes to `path`. -1 with errno set when
// it cannot be made.
template <typename Name>
int createTemporary(const std::filesystem::path& folder, Name name, mode_t mode, std::filesystem::path& path) {
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    path = folder / name();
    fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int reason = errno;
    path.clear();  // nothing of ours to remove
    errno = reason;
  }
  return fd;
}

}  // namespace vek::core::api::detail
