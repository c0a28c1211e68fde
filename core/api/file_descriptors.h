// The low-level helpers that replacing a file and keeping copies of files
// rewritten in place share: descriptor reads and writes that finish the job
// or say why, folder flushes and walks. Internal to core/api; below the
// temporary files (temporary_files.h), above file_reading.h only.
//
// Threads: any thread; the functions keep no state. Nothing throws; errors
// are the system's reason.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/api/file_reading.h"

namespace vek::core::api::detail {

inline constexpr std::size_t blockBytes = std::size_t{1} << 20;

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


// Flushes the folder (a rename or a removal in it); failures are ignored.
void syncFolder(const std::filesystem::path& folder);

// Calls `visit` for every entry directly in the folder (the current one when
// empty); read errors end the walk.
template <typename Visit>
void forEachEntry(const std::filesystem::path& folder, Visit visit) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) visit(it->path());
}

}  // namespace vek::core::api::detail
