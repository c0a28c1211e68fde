// The kept copies of files rewritten in place: before new bytes are written
// over a file that cannot be replaced by rename, the blocks the write changes
// or cuts off are kept in the backup folder with a hash of each small piece
// of the new bytes for them, flushed (the new content itself need not be); a
// write that fails puts them back at once, and a process killed in between
// leaves the copy, which
// restoreUnfinishedReplacements puts back at the next start, before anything
// reads the user's files. The writer holds its copy's lock
// (temporary_files.h) for as long as it writes, so a start knows for certain
// whether it is gone. The backup folder is set by the owner of the per-user
// data folder. Below FileReplacement (file_replacement.h), which uses it.
//
// Threads: any thread. The backup folder is guarded by one mutex inside; the
// rest works on the descriptors its caller owns. Nothing throws; errors are
// the system's reason or a short fixed phrase. The detail part is internal
// to core/api (FileReplacement's in-place way).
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
// before the first replacement.
void setBackupFolder(const std::filesystem::path& folder);
std::filesystem::path backupFolder();

// The name of the backup folder in the per-user data folder.
inline constexpr const char* backupFolderName = "file-backups";

// The folder beside the backup folder where the earlier bytes of a file that
// cannot be put back are kept for the user.
inline constexpr const char* earlierVersionsFolder = "earlier-versions";

// Puts back the files whose in-place replacement a process that is gone left
// unfinished, from the copies kept in `folder`, and removes what such a
// process left there; to be called before anything reads the user's files.
// The file is found by its path and inode on the same file system (told by
// the file system's own identity, so also when its disk comes back under
// another device number), and what its bytes say decides, not its time,
// which some file systems keep in whole seconds:
// - every byte old: nothing was written; the time and length the start of the
//   write changed (a room reservation) are put back, and the copy goes;
// - every piece old or new: its bytes, length, blocks and modification time
//   are put back, and the copy goes (a copy of an earlier build, which keeps
//   no hashes, compares with the new content beside it, and where that is
//   gone the old bytes alone decide);
// - anything else (another program changed the file since, or replaced it,
//   or its name or folder is gone on a file system that is there): the file
//   is left as it is, and its earlier bytes are kept in the folder
//   earlierVersionsFolder beside `folder`: the whole earlier file where the
//   rest of the file is as the write left it, else the copy itself.
// A copy whose file is out of reach now (a drive that is not there) waits for
// the next start. One message in words for each file put back or set aside
// (which file may be damaged, why, and where its earlier bytes are), and one
// for a copy that waits, told once, not again at every start.
std::vector<std::string> restoreUnfinishedReplacements(const std::filesystem::path& folder);

namespace detail {

// A part of a file: `size` bytes from `at`.
struct Range {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

// What a write over a file changes: the blocks whose bytes differ and those
// the new length cuts off, adjacent ones joined, and a hash of the bytes it
// leaves (the other blocks below the old length).
struct Changes {
  std::vector<Range> ranges;
  std::uint64_t restHash = 0;
};

// What the first lines of a kept copy say.
struct KeptCopy {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::filesystem::path target;
  std::uint64_t ranges = 0;
  off_t rangesAt = 0;
  // The new content, where the copy names it (it always does but in the
  // first copies).
  bool named = false;
  std::uint64_t newSize = 0;
  std::uint64_t newHash = 0;
  std::string newName;
  // Since the second form: the file system's identity ("" where it has
  // none), the hash of the bytes outside the ranges, and after the ranges
  // the hashes of the new bytes' pieces (newHash is their own hash).
  bool second = false;
  std::string fileSystem;
  std::uint64_t restHash = 0;
};

// A kept copy in use: its path, and its descriptor, which holds its lock.
struct HeldCopy {
  std::filesystem::path path;
  int fd = -1;
};

// Compares the `newSize` bytes of `from` with the file open as `target`
// (`oldSize` bytes).
std::expected<Changes, std::string> changedRanges(int from, std::uint64_t newSize, int target, std::uint64_t oldSize);

// The header of the kept copy open as `fd`; none when it is not one.
std::optional<KeptCopy> readKeptCopyHeader(int fd);

// The identity of the file system that holds the file open as `fd`: its
// UUID where the system tells it, else statfs's f_fsid (which ext4 and btrfs
// make from their UUID), with its type; "" when it gives neither.
std::string fileSystemOf(int fd);

// Makes the kept copy of the changed ranges of the file open as `from`
// (described by `original`) in `folder`: written whole and flushed under a
// temporary name, then named as a kept copy, which only then counts. The new
// content (`newFd`, `newSize` bytes, named `newContent`) is only read. The
// copy, still open and locked, or why it cannot be made.
std::expected<HeldCopy, std::string> keepCopy(const std::filesystem::path& folder, const std::filesystem::path& target,
                                              int from, const struct stat& original, const Changes& changes,
                                              const std::filesystem::path& newContent, int newFd,
                                              std::uint64_t newSize);

// Gives the file its modification time back after its old bytes were put
// back (or a reservation taken away), so that nothing takes it for edited.
// Only its owner may; for anyone else the time stays as the writes left it.
void keepTime(int fd, std::int64_t seconds, std::int64_t nanoseconds);

// Removes the kept copy (it is no longer needed), flushes its folder and
// closes it, which gives up its lock.
void dropKeptCopy(HeldCopy& kept);

// Writes what `changes` found over the file open as `targetFd` (`oldSize`
// bytes): the new bytes of its ranges and those past the old end, from
// `newFd` (`newSize` bytes), then the new length, flushed. The other blocks
// hold the same bytes already.
std::expected<void, std::string> writeChanges(int newFd, std::uint64_t newSize, const Changes& changes,
                                              std::uint64_t oldSize, int targetFd);

// Puts the kept copy open as `copyFd` back over the file open as
// `targetFd`: its ranges, its length, its time, flushed.
std::expected<void, std::string> putBack(int copyFd, const KeptCopy& copy, int targetFd);

}  // namespace detail

}  // namespace vek::core::api
