// The kept copies of files rewritten in place: before new bytes are written
// over a file that cannot be replaced by rename, the blocks the write changes
// or cuts off are kept, flushed, in the backup folder; a write that fails
// puts them back at once, and a process killed in between leaves the copy,
// which restoreUnfinishedReplacements puts back at the next start. The
// backup folder is set by the owner of the per-user data folder.
//
// Threads: any thread. The backup folder and the list of copies this
// process's writes are using are guarded by one mutex inside; the rest works
// on the descriptors its caller owns. Nothing throws; errors are the system's
// reason or a short fixed phrase. The detail part is internal to core/api
// (FileReplacement's in-place way).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vek::core::api {

// The folder where in-place replacements keep their copies; empty: none
// (such files are refused). The owner of the per-user data folder sets it
// (the library service, beside its database) before the first replacement.
void setBackupFolder(const std::filesystem::path& folder);
std::filesystem::path backupFolder();

// Puts back the files whose in-place replacement a process that is gone left
// unfinished (their bytes, length and modification time), from the copies
// kept in `folder`, and removes what such a
// process left there. A copy named with this process's id that none of its
// writes is using was left by a gone process that had the same id. A file that another program replaced since (another
// inode) or changed since (bytes that are neither the old ones nor those the
// cut-short write was putting there) keeps what it has and the copy is
// dropped. What the bytes say decides, not the file's time, which some file
// systems keep in whole seconds. One message for each
// file put back or dropped, and for each copy that cannot be put back now
// (it is tried again at the next start).
std::vector<std::string> restoreUnfinishedReplacements(const std::filesystem::path& folder);

namespace detail {

// A part of a file: `size` bytes from `at`.
struct Range {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

// What the first line and the path of a kept copy say.
struct KeptCopy {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::filesystem::path target;
  std::uint64_t ranges = 0;
  off_t rangesAt = 0;
  // The new content, where the copy names it.
  bool named = false;
  std::uint64_t newSize = 0;
  std::uint64_t newHash = 0;
  std::string newName;
};

// Marks the kept copy as used (or no longer used) by a write of this process.
void useCopy(const std::filesystem::path& kept, bool inUse);

// The blocks of the file open as `target` (`oldSize` bytes) that putting the
// `newSize` bytes of `from` over it changes: those whose bytes differ and
// those the new length cuts off, adjacent ones joined.
std::expected<std::vector<Range>, std::string> changedRanges(int from, std::uint64_t newSize, int target,
                                                             std::uint64_t oldSize);

// The header of the kept copy open as `fd`; none when it is not one.
std::optional<KeptCopy> readKeptCopyHeader(int fd);

// Makes the kept copy of the ranges of the file open as `from` (described
// by `original`) in `folder`: written whole and flushed under a temporary
// name, then named as a kept copy, which only then counts. Its path, or why
// it cannot be made.
std::expected<std::filesystem::path, std::string> keepCopy(
    const std::filesystem::path& folder, const std::filesystem::path& target, int from, const struct stat& original,
    const std::vector<Range>& ranges, const std::filesystem::path& newContent, int newFd, std::uint64_t newSize);

// Gives the file its modification time back after its old bytes were put
// back (or a reservation taken away), so that nothing takes it for edited.
// Only its owner may; for anyone else the time stays as the writes left it.
void keepTime(int fd, std::int64_t seconds, std::int64_t nanoseconds);

// Removes the kept copy (it is no longer needed) and flushes its folder.
void dropKeptCopy(const std::filesystem::path& kept);

// Puts the kept copy open as `copyFd` back over the file open as
// `targetFd`: its ranges, its length, flushed.
std::expected<void, std::string> putBack(int copyFd, const KeptCopy& copy, int targetFd);

}  // namespace detail

}  // namespace vek::core::api
