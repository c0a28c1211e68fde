#include "core/api/file_replacement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/api/file_reading.h"

namespace vek::core::api {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view marker = ".vek-";
// What older builds put in the names of the settings and layout files'
// temporaries.
constexpr std::string_view olderMarker = ".tmp-";
// The copies of files being rewritten in place: process id + "-" + counter +
// this.
constexpr std::string_view backupSuffix = ".vek-backup";
constexpr std::string_view backupMagic = "vek-backup 1\n";
constexpr std::size_t blockBytes = std::size_t{1} << 20;

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::expected<void, std::string> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemReason(errno));
    }
    // A device that takes nothing is as full as a full disk.
    if (written == 0) return std::unexpected(systemReason(ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> writeAllAt(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, at);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemReason(errno));
    }
    if (written == 0) return std::unexpected(systemReason(ENOSPC));
    data += written;
    size -= static_cast<std::size_t>(written);
    at += written;
  }
  return {};
}

// Up to `size` bytes at `at`; fewer only at the end of the file.
std::expected<std::size_t, std::string> readAllAt(int fd, char* data, std::size_t size, off_t at) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, at + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemReason(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Copies everything from `from` (from its start) to `to` (at its position).
std::expected<void, std::string> copyAll(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) != 0) return std::unexpected(systemReason(errno));
  // In the kernel where it can (no trip through this process, and a clone of
  // the extents on file systems that share them).
  bool inKernel = true;
  while (inKernel) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return std::unexpected(systemReason(errno));
    }
    inKernel = false;  // nothing was copied: the plain loop starts from the same place
  }
  std::vector<char> buffer(blockBytes);
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemReason(errno));
    }
    if (got == 0) return {};
    if (auto written = writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))); !written) {
      return written;
    }
  }
}

// Makes `to` hold the `size` bytes of `from` that start at `fromOffset`:
// only the blocks that differ are written (a tag that fits its padding
// changes the first block only), then the length is set and the file
// flushed.
std::expected<void, std::string> writeOver(int from, off_t fromOffset, int to, std::uint64_t size) {
  std::vector<char> wanted(blockBytes);
  std::vector<char> there(blockBytes);
  for (std::uint64_t at = 0; at < size; at += blockBytes) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, size - at));
    const auto got = readAllAt(from, wanted.data(), count, fromOffset + static_cast<off_t>(at));
    if (!got) return std::unexpected(got.error());
    if (*got != count) return std::unexpected(std::string("the new content ended early"));
    const auto had = readAllAt(to, there.data(), count, static_cast<off_t>(at));
    if (!had) return std::unexpected(had.error());
    if (*had == count && std::memcmp(wanted.data(), there.data(), count) == 0) continue;
    if (auto written = writeAllAt(to, wanted.data(), count, static_cast<off_t>(at)); !written) return written;
  }
  struct stat now {};
  if (::fstat(to, &now) != 0) return std::unexpected(systemReason(errno));
  if (static_cast<std::uint64_t>(now.st_size) != size && ::ftruncate(to, static_cast<off_t>(size)) != 0) {
    return std::unexpected(systemReason(errno));
  }
  if (::fsync(to) != 0) return std::unexpected(systemReason(errno));
  return {};
}

void syncFolder(const fs::path& folder) {
  // Makes a rename or a removal durable; a file system that cannot sync a
  // folder still holds the complete file, so a failure here changes nothing.
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const int fd = openRetrying(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct TemporaryName {
  std::string_view target;  // the name of the file it was to replace; empty in the short form
  long long pid = 0;
};

// "<pid>-<counter>" as the names end; none when `rest` is not that.
std::optional<long long> processOf(std::string_view rest) {
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) || !allDigits(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  return std::stoll(std::string(rest.substr(0, dash)));
}

// The parts of a temporary file's name made with this marker; none when the
// name is not one.
std::optional<TemporaryName> parseTemporary(std::string_view name, std::string_view withMarker) {
  if (withMarker == marker && name.starts_with(marker)) {
    // The short form: ".vek-" + pid + "-" + counter.
    const auto pid = processOf(name.substr(marker.size()));
    if (pid) return TemporaryName{{}, *pid};
  }
  const auto at = name.rfind(withMarker);
  // "." + at least one character of the target's name before the marker.
  if (at == std::string_view::npos || at < 2 || name.front() != '.') return std::nullopt;
  const auto pid = processOf(name.substr(at + withMarker.size()));
  if (!pid) return std::nullopt;
  return TemporaryName{name.substr(1, at - 1), *pid};
}

bool processGone(long long pid) {
  // A live process may be writing it now (this one, or another vek).
  const bool alive = pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
                     (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
  return !alive;
}

// Removes the file when it is a regular file (not a link's target) whose
// writer, process `pid`, is gone.
bool removeIfOwnerGone(const fs::path& file, long long pid) {
  if (!processGone(pid)) return false;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::unlink(file.c_str()) == 0;
}

// Calls `visit` for every entry directly in the folder (the current one when
// empty); read errors end the walk.
template <typename Visit>
void forEachEntry(const fs::path& folder, Visit visit) {
  std::error_code error;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) visit(it->path());
}

// The same file with the same content and identity: the change time also
// moves with a new name, permissions, owner or attributes, which a rename
// would undo.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether this process may write the file: the system agrees (a read-only
// mount, an ACL), and for root, who passes every permission check, the
// owner's permission bits say so too: a file its owner made read-only stays
// so.
bool userMayWrite(const fs::path& file, const struct stat& info) {
  if (::geteuid() == 0 && (info.st_mode & S_IWUSR) == 0) return false;
  return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

std::atomic<unsigned> counter{0};

std::string shortName() {
  return std::string(marker) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// A name for a temporary file beside `target`: the long form while it fits
// the folder's longest name, else the short one.
std::string temporaryNameBeside(const fs::path& target) {
  const std::string name = "." + target.filename().string() + std::string(marker) + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : std::size_t{NAME_MAX};
  return name.size() <= limit ? name : shortName();
}

// A new file in `folder` named by `name()` (tried again on a clash), open
// for reading and writing; its path goes to `path`. -1 with errno set when
// it cannot be made.
template <typename Name>
int createTemporary(const fs::path& folder, Name name, mode_t mode, fs::path& path) {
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

// ---- extended attributes (ACLs and security labels among them) ----

// The attribute names of a file by descriptor; empty where the file system
// keeps none.
std::optional<std::vector<std::string>> attributeNames(int fd) {
  std::vector<char> list;
  while (true) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>{};
      return std::nullopt;
    }
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::nullopt;  // grew meanwhile: ask again
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::find(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), '\0') - list.begin();
    if (end > at) names.emplace_back(list.data() + at, end - at);
    at = end + 1;
  }
  return names;
}

std::optional<std::string> attributeValue(int fd, const std::string& name) {
  while (true) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// Gives `to` exactly the attributes of `from`: theirs set, its own others
// removed (a folder's default ACL gives a new file one the original may not
// have). False when one cannot be set or removed.
bool copyAttributes(int from, int to) {
  const auto wanted = attributeNames(from);
  const auto present = attributeNames(to);
  if (!wanted || !present) return false;
  for (const std::string& name : *present) {
    if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() && ::fremovexattr(to, name.c_str()) != 0 &&
        errno != ENODATA) {
      return false;
    }
  }
  for (const std::string& name : *wanted) {
    const auto value = attributeValue(from, name);
    if (!value) return false;
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

// Gives the new file `to` the identity of the file `from` (described by
// `original`): its owner and group, then its attributes (a change of owner
// takes file capabilities away), then its permission bits (the change of
// owner clears the set-id bits, and the bits set the ACL's mask). False when
// any of it cannot be done.
bool giveIdentity(int from, const struct stat& original, int to) {
  struct stat now {};
  if (::fstat(to, &now) != 0) return false;
  if ((now.st_uid != original.st_uid || now.st_gid != original.st_gid) &&
      ::fchown(to, original.st_uid, original.st_gid) != 0) {
    return false;
  }
  if (!copyAttributes(from, to)) return false;
  return ::fchmod(to, original.st_mode & 07777) == 0;
}

// Whether a failure to make a file in a folder means that the folder takes
// no new files from this process (the file itself may still be writable).
bool folderRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::mutex backupMutex;
fs::path backupFolderPath;
// The kept copies this process's writes are using now: a copy named with
// this process's id and not among them was left by a gone process that had
// the same id (ids come round again, after a restart too).
// By name: the counter makes each unique in this process, whichever
// spelling of the folder a caller gives.
std::vector<fs::path> copiesInUse;

void useCopy(const fs::path& kept, bool inUse) {
  const std::lock_guard lock(backupMutex);
  if (inUse) {
    copiesInUse.push_back(kept.filename());
  } else {
    std::erase(copiesInUse, kept.filename());
  }
}

bool copyInUse(const fs::path& kept) {
  const std::lock_guard lock(backupMutex);
  return std::find(copiesInUse.begin(), copiesInUse.end(), kept.filename()) != copiesInUse.end();
}

// ---- the kept copies of files rewritten in place ----
//
// A kept copy holds the blocks of the file that the write over it changes
// or cuts off, so that an edit that fits the tag's padding keeps a block,
// not the whole file: backupMagic, then one line "<device> <inode> <size>
// <seconds> <nanoseconds> <path bytes> <ranges>" of the file as it was, the
// path, "\n", then for each range its offset and length (two 64-bit numbers
// in this machine's byte order; the copy is only read here) and its bytes.
// The line goes on with "<new size> <hash> <name>": the length of the new
// content, a hash of the new bytes where the write may change the file
// (the ranges and what it adds past the end) and the name of the temporary
// file beside the copy that holds them, so that a start can tell a write cut
// short from an edit by another program since.

struct Range {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

struct KeptCopy {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  fs::path target;
  std::uint64_t ranges = 0;
  off_t rangesAt = 0;
  // The new content, where the copy names it.
  bool named = false;
  std::uint64_t newSize = 0;
  std::uint64_t newHash = 0;
  std::string newName;
};

// The blocks of the file open as `target` (`oldSize` bytes) that putting the
// `newSize` bytes of `from` over it changes: those whose bytes differ and
// those the new length cuts off, adjacent ones joined.
std::expected<std::vector<Range>, std::string> changedRanges(int from, std::uint64_t newSize, int target,
                                                             std::uint64_t oldSize) {
  std::vector<Range> ranges;
  std::vector<char> wanted(blockBytes);
  std::vector<char> there(blockBytes);
  for (std::uint64_t at = 0; at < oldSize; at += blockBytes) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, oldSize - at));
    bool changed = at + count > newSize;
    if (!changed) {
      const auto got = readAllAt(from, wanted.data(), count, static_cast<off_t>(at));
      if (!got) return std::unexpected(got.error());
      const auto had = readAllAt(target, there.data(), count, static_cast<off_t>(at));
      if (!had) return std::unexpected(had.error());
      changed = *got != count || *had != count || std::memcmp(wanted.data(), there.data(), count) != 0;
    }
    if (!changed) continue;
    if (!ranges.empty() && ranges.back().at + ranges.back().size == at) {
      ranges.back().size += count;
    } else {
      ranges.push_back({at, count});
    }
  }
  return ranges;
}

// The parts of the new content (`newSize` bytes) that a write over a file of
// `oldSize` bytes may put where the kept ranges were or past the old end.
std::vector<Range> newParts(const std::vector<Range>& ranges, std::uint64_t oldSize, std::uint64_t newSize) {
  std::vector<Range> parts;
  for (const Range& range : ranges) {
    if (range.at < newSize) parts.push_back({range.at, std::min(range.size, newSize - range.at)});
  }
  if (newSize > oldSize) parts.push_back({oldSize, newSize - oldSize});
  return parts;
}

// A hash of those parts of the file open as `fd`, eight bytes at a step (a
// write that moves the audio hashes the whole file).
std::expected<std::uint64_t, std::string> hashOf(int fd, const std::vector<Range>& parts) {
  std::uint64_t hash = 14695981039346656037ULL;
  std::vector<char> buffer(blockBytes);
  for (const Range& part : parts) {
    for (std::uint64_t done = 0; done < part.size;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, part.size - done));
      const auto got = readAllAt(fd, buffer.data(), count, static_cast<off_t>(part.at + done));
      if (!got) return std::unexpected(got.error());
      if (*got != count) return std::unexpected(std::string("the new content ended early"));
      std::size_t i = 0;
      for (; i + 8 <= count; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, buffer.data() + i, 8);
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
        hash ^= hash >> 29;
      }
      for (; i < count; ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
      done += count;
    }
  }
  return hash;
}

std::string keptCopyHeader(const fs::path& target, const struct stat& info, std::size_t ranges, std::uint64_t newSize,
                           std::uint64_t newHash, const fs::path& newContent) {
  // Absolute: the next start may run in another folder.
  std::error_code error;
  const fs::path absolute = fs::absolute(target, error);
  const std::string path = error ? target.string() : absolute.string();
  return std::string(backupMagic) + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
         std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + " " +
         std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(path.size()) + " " + std::to_string(ranges) +
         " " + std::to_string(newSize) + " " + std::to_string(newHash) + " " + newContent.filename().string() + "\n" +
         path + "\n";
}

std::optional<KeptCopy> readKeptCopyHeader(int fd) {
  // The first line (ten fields) and the longest path there is.
  std::string head(backupMagic.size() + 400 + PATH_MAX, '\0');
  const auto got = readAllAt(fd, head.data(), head.size(), 0);
  if (!got) return std::nullopt;
  head.resize(*got);
  if (!head.starts_with(backupMagic)) return std::nullopt;
  const std::size_t lineEnd = head.find('\n', backupMagic.size());
  if (lineEnd == std::string::npos) return std::nullopt;
  const std::string line = head.substr(backupMagic.size(), lineEnd - backupMagic.size());
  unsigned long long device = 0, inode = 0, size = 0, length = 0, ranges = 0, newSize = 0, newHash = 0;
  long long seconds = 0, nanoseconds = 0;
  int used = 0;
  int usedNew = 0;
  const int fields = std::sscanf(line.c_str(), "%llu %llu %llu %lld %lld %llu %llu%n %llu %llu %n", &device, &inode,
                                 &size, &seconds, &nanoseconds, &length, &ranges, &used, &newSize, &newHash, &usedNew);
  if (fields < 7) return std::nullopt;
  // Copies made before they named the new content end after the ranges.
  const bool named = fields == 9 && usedNew > 0;
  const std::string newName = named ? line.substr(static_cast<std::size_t>(usedNew)) : std::string();
  if (named ? !newName.starts_with(marker) || !processOf(std::string_view(newName).substr(marker.size()))
            : static_cast<std::size_t>(used) != line.size()) {
    return std::nullopt;
  }
  const std::size_t pathAt = lineEnd + 1;
  if (length == 0 || length > head.size() || pathAt + length >= head.size() || head[pathAt + length] != '\n') {
    return std::nullopt;
  }
  return KeptCopy{device, inode,   size,    seconds, nanoseconds, fs::path(head.substr(pathAt, length)),
                  ranges, static_cast<off_t>(pathAt + length + 1), named, newSize, newHash, newName};
}

// Copies `size` bytes from `from` at `fromAt` to `to` at `toAt`.
std::expected<void, std::string> copyRange(int from, off_t fromAt, int to, off_t toAt, std::uint64_t size) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, size)));
  for (std::uint64_t done = 0; done < size;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const auto got = readAllAt(from, buffer.data(), count, fromAt + static_cast<off_t>(done));
    if (!got) return std::unexpected(got.error());
    if (*got != count) return std::unexpected(std::string("the file ended early"));
    if (auto written = writeAllAt(to, buffer.data(), count, toAt + static_cast<off_t>(done)); !written) {
      return written;
    }
    done += count;
  }
  return {};
}

// Makes the kept copy of the ranges of the file open as `from` (described
// by `original`) in `folder`: written whole and flushed under a temporary
// name, then named as a kept copy, which only then counts. Its path, or why
// it cannot be made.
std::expected<fs::path, std::string> keepCopy(const fs::path& folder, const fs::path& target, int from,
                                              const struct stat& original, const std::vector<Range>& ranges,
                                              const fs::path& newContent, int newFd, std::uint64_t newSize) {
  const auto newHash = hashOf(newFd, newParts(ranges, static_cast<std::uint64_t>(original.st_size), newSize));
  if (!newHash) return std::unexpected(newHash.error());
  fs::path partial;
  int fd = createTemporary(folder, shortName, 0600, partial);
  if (fd < 0) return std::unexpected(systemReason(errno));
  const auto fail = [&](std::string reason) -> std::expected<fs::path, std::string> {
    closeIfOpen(fd);
    ::unlink(partial.c_str());
    return std::unexpected(std::move(reason));
  };
  const std::string header = keptCopyHeader(target, original, ranges.size(), newSize, *newHash, newContent);
  if (auto written = writeAll(fd, header); !written) return fail(written.error());
  auto at = static_cast<off_t>(header.size());
  for (const Range& range : ranges) {
    char place[16];
    std::memcpy(place, &range.at, 8);
    std::memcpy(place + 8, &range.size, 8);
    if (auto written = writeAllAt(fd, place, sizeof place, at); !written) return fail(written.error());
    at += static_cast<off_t>(sizeof place);
    if (auto copied = copyRange(from, static_cast<off_t>(range.at), fd, at, range.size); !copied) {
      return fail(copied.error());
    }
    at += static_cast<off_t>(range.size);
  }
  if (::fsync(fd) != 0) return fail(systemReason(errno));
  if (::close(std::exchange(fd, -1)) != 0) return fail(systemReason(errno));
  // Never over another copy: one that a gone process of the same id left
  // may still have a file to put back.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path kept =
        folder / (std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + std::string(backupSuffix));
    int named = ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
    if (named != 0 && errno == EINVAL) {
      // A file system that cannot rename so: a second name, then the first
      // goes; or, one without second names, a plain rename to a free name.
      named = ::link(partial.c_str(), kept.c_str());
      if (named == 0) {
        ::unlink(partial.c_str());
      } else if (errno != EEXIST) {
        struct stat there {};
        named = ::lstat(kept.c_str(), &there) == 0 ? (errno = EEXIST, -1) : ::rename(partial.c_str(), kept.c_str());
      }
    }
    if (named == 0) {
      useCopy(kept, true);
      syncFolder(folder);
      return kept;
    }
    if (errno != EEXIST) return fail(systemReason(errno));
  }
  return fail(systemReason(EEXIST));
}

// Gives the file its modification time back after its old bytes were put
// back (or a reservation taken away), so that nothing takes it for edited.
// Only its owner may; for anyone else the time stays as the writes left it.
void keepTime(int fd, std::int64_t seconds, std::int64_t nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  (void)::futimens(fd, times);
}

void dropKeptCopy(const fs::path& kept) {
  useCopy(kept, false);
  ::unlink(kept.c_str());
  syncFolder(kept.parent_path());
}

// Puts the kept copy open as `copyFd` back over the file open as
// `targetFd`: its ranges, its length, flushed.
std::expected<void, std::string> putBack(int copyFd, const KeptCopy& copy, int targetFd) {
  off_t at = copy.rangesAt;
  for (std::uint64_t i = 0; i < copy.ranges; ++i) {
    char place[16];
    const auto got = readAllAt(copyFd, place, sizeof place, at);
    if (!got) return std::unexpected(got.error());
    Range range;
    std::memcpy(&range.at, place, 8);
    std::memcpy(&range.size, place + 8, 8);
    if (*got != sizeof place || range.at > copy.size || range.size > copy.size - range.at) {
      return std::unexpected(std::string("its kept copy is damaged"));
    }
    at += static_cast<off_t>(sizeof place);
    if (auto copied = copyRange(copyFd, at, targetFd, static_cast<off_t>(range.at), range.size); !copied) {
      return copied;
    }
    at += static_cast<off_t>(range.size);
  }
  // Also at the same length: what a reservation added past the end goes.
  if (::ftruncate(targetFd, static_cast<off_t>(copy.size)) != 0) return std::unexpected(systemReason(errno));
  keepTime(targetFd, copy.seconds, copy.nanoseconds);
  if (::fsync(targetFd) != 0) return std::unexpected(systemReason(errno));
  return {};
}

// The ranges a kept copy holds, each with where its bytes are in the copy.
std::expected<std::vector<std::pair<Range, off_t>>, std::string> keptRanges(int copyFd, const KeptCopy& copy) {
  std::vector<std::pair<Range, off_t>> ranges;
  off_t at = copy.rangesAt;
  for (std::uint64_t i = 0; i < copy.ranges; ++i) {
    char place[16];
    const auto got = readAllAt(copyFd, place, sizeof place, at);
    if (!got) return std::unexpected(got.error());
    Range range;
    std::memcpy(&range.at, place, 8);
    std::memcpy(&range.size, place + 8, 8);
    if (*got != sizeof place || range.at > copy.size || range.size > copy.size - range.at) {
      return std::unexpected(std::string("its kept copy is damaged"));
    }
    at += static_cast<off_t>(sizeof place);
    ranges.emplace_back(range, at);
    at += static_cast<off_t>(range.size);
  }
  return ranges;
}

// The temporary file beside the kept copy in `folder` that holds the new
// content the copy names, open for reading, when it is there whole; -1 when
// not (it is not flushed, so a power cut may take it).
int openNewContent(const fs::path& folder, const KeptCopy& copy, const std::vector<std::pair<Range, off_t>>& kept) {
  if (!copy.named) return -1;
  int fd = openRetrying((folder / copy.newName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info {};
  std::vector<Range> ranges;
  for (const auto& range : kept) ranges.push_back(range.first);
  const bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                     static_cast<std::uint64_t>(info.st_size) == copy.newSize &&
                     hashOf(fd, newParts(ranges, copy.size, copy.newSize)) == copy.newHash;
  if (!whole) closeIfOpen(fd);
  return fd;
}

// What a start finds in a file whose kept copy is left.
enum class Found : std::uint8_t {
  untouched,     // the old bytes: the write had not begun
  cutShort,      // old bytes and new ones where the write may have put them
  changedSince,  // bytes of neither: another program edited it since
};

// Compares the file open as `targetFd` (`size` bytes now) with the kept old
// bytes and, where `newFd` holds the new content (else -1), with the new
// ones, byte by byte: a write cut short leaves each byte old or new,
// whatever the file system's timestamps say.
std::expected<Found, std::string> whatIsThere(int copyFd, const KeptCopy& copy,
                                              const std::vector<std::pair<Range, off_t>>& ranges, int targetFd,
                                              std::uint64_t size, int newFd) {
  const std::uint64_t newSize = newFd >= 0 ? copy.newSize : 0;
  bool untouched = size == copy.size;
  bool either = newFd >= 0 && size >= std::min(copy.size, newSize) && size <= std::max(copy.size, newSize);
  std::vector<char> old(blockBytes);
  std::vector<char> now(blockBytes);
  std::vector<char> wanted(blockBytes);
  // Compares `count` bytes of the file at `at` with the old ones in the copy
  // at `copyAt` (none where `hasOld` is false: past the old end) and the new.
  const auto compare = [&](std::uint64_t at, std::uint64_t count, off_t copyAt,
                           bool hasOld) -> std::expected<void, std::string> {
    for (std::uint64_t done = 0; done < count && (untouched || either);) {
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, count - done));
      const auto offset = static_cast<off_t>(at + done);
      if (hasOld) {
        const auto got = readAllAt(copyFd, old.data(), chunk, copyAt + static_cast<off_t>(done));
        if (!got) return std::unexpected(got.error());
        if (*got != chunk) return std::unexpected(std::string("its kept copy is damaged"));
      }
      const auto had = readAllAt(targetFd, now.data(), chunk, offset);
      if (!had) return std::unexpected(had.error());
      if (*had != chunk) untouched = false;
      std::size_t newCount = 0;
      if (newFd >= 0 && at + done < newSize) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, newSize - (at + done)));
        const auto got = readAllAt(newFd, wanted.data(), want, offset);
        if (!got) return std::unexpected(got.error());
        newCount = *got;
      }
      for (std::size_t i = 0; i < *had; ++i) {
        const bool isOld = hasOld && now[i] == old[i];
        untouched = untouched && isOld;
        either = either && (isOld || (i < newCount && now[i] == wanted[i]));
      }
      done += chunk;
    }
    return {};
  };
  for (const auto& [range, copyAt] : ranges) {
    if (auto compared = compare(range.at, range.size, copyAt, true); !compared) return std::unexpected(compared.error());
  }
  if (size > copy.size) {
    untouched = false;
    if (auto compared = compare(copy.size, size - copy.size, 0, false); !compared) {
      return std::unexpected(compared.error());
    }
  }
  if (untouched) return Found::untouched;
  // Without the new content only the old bytes tell: put back.
  return either || newFd < 0 ? Found::cutShort : Found::changedSince;
}

}  // namespace

std::expected<FileReplacement, std::string> FileReplacement::begin(const fs::path& target, bool copyContent) {
  if (target.empty()) return std::unexpected(std::string("no file name"));
  FileReplacement replacement;
  replacement.target_ = target;
  std::error_code error;
  const auto linkStatus = fs::symlink_status(target, error);
  if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error.message());
  if (!error && fs::is_symlink(linkStatus)) {
    // Replace what the link leads to and keep the link; a dangling link or a
    // loop is refused.
    replacement.target_ = fs::canonical(target, error);
    if (error) return std::unexpected(error.message());
  }
  const fs::path& real = replacement.target_;

  int source = -1;
  if (copyContent) {
    source = openRetrying(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (source < 0) return std::unexpected(systemReason(errno));
    if (::fstat(source, &replacement.original_) != 0) {
      const int reason = errno;
      ::close(source);
      return std::unexpected(systemReason(reason));
    }
    replacement.hadTarget_ = true;
  } else if (::stat(real.c_str(), &replacement.original_) == 0) {
    replacement.hadTarget_ = true;
  } else if (errno != ENOENT) {
    return std::unexpected(systemReason(errno));
  }
  const struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{source};
  if (replacement.hadTarget_ && S_ISDIR(replacement.original_.st_mode)) return std::unexpected(systemReason(EISDIR));
  if (replacement.hadTarget_ && !S_ISREG(replacement.original_.st_mode)) {
    return std::unexpected(std::string("not a regular file"));
  }
  // Checked after the folder test, so that "folder/" is a folder.
  if (real.filename().empty()) return std::unexpected(std::string("no file name"));
  if (replacement.hadTarget_ && !userMayWrite(real, replacement.original_)) {
    return std::unexpected(std::string(fileIsReadOnly));
  }

  // By rename where the new file can be this same file: one name, and a
  // folder that takes the new file, which takes the owner and attributes.
  bool inPlace = replacement.hadTarget_ && replacement.original_.st_nlink > 1;
  if (!inPlace) {
    // Only its owner may read the copy until commit() gives it the target's
    // permissions; a new file gets the usual ones (the umask applies).
    const mode_t mode = replacement.hadTarget_ ? 0600 : 0666;
    replacement.fd_ = createTemporary(
        real.parent_path(), [&real] { return temporaryNameBeside(real); }, mode, replacement.temporary_);
    if (replacement.fd_ < 0) {
      const int reason = errno;
      if (!replacement.hadTarget_ || !folderRefuses(reason)) return std::unexpected(systemReason(reason));
      inPlace = true;
    } else if (replacement.hadTarget_) {
      const int from = source >= 0 ? source : openRetrying(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      const bool same = from >= 0 && giveIdentity(from, replacement.original_, replacement.fd_) &&
                        ::fchmod(replacement.fd_, 0600) == 0;
      if (from >= 0 && from != source) ::close(from);
      if (!same) {
        closeIfOpen(replacement.fd_);
        ::unlink(replacement.temporary_.c_str());
        replacement.temporary_.clear();
        inPlace = true;
      }
    }
  }
  if (inPlace) {
    replacement.way_ = Way::inPlace;
    const fs::path folder = backupFolder();
    if (folder.empty()) {
      return std::unexpected(std::string("no folder to keep a copy of the file in while it is rewritten"));
    }
    replacement.targetFd_ = openRetrying(real.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (replacement.targetFd_ < 0) return std::unexpected(systemReason(errno));
    struct stat opened {};
    if (::fstat(replacement.targetFd_, &opened) != 0) return std::unexpected(systemReason(errno));
    if (!sameFile(opened, replacement.original_)) return std::unexpected(std::string("the file was changed meanwhile"));
    fs::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
    replacement.fd_ = createTemporary(folder, shortName, 0600, replacement.temporary_);
    if (replacement.fd_ < 0) return std::unexpected(systemReason(errno));
  }
  if (copyContent) {
    if (auto copied = copyAll(source, replacement.fd_); !copied) return std::unexpected(copied.error());
  }
  return replacement;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)),
      targetFd_(std::exchange(other.targetFd_, -1)),
      way_(other.way_),
      hadTarget_(other.hadTarget_),
      done_(std::exchange(other.done_, true)),
      original_(other.original_) {}

FileReplacement::~FileReplacement() {
  closeIfOpen(fd_);
  closeIfOpen(targetFd_);
  if (!done_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

std::expected<void, std::string> FileReplacement::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(systemReason(EBADF));
  return writeAll(fd_, bytes);
}

std::expected<void, std::string> FileReplacement::commit() {
  if (fd_ < 0 || done_) return std::unexpected(systemReason(EBADF));
  if (way_ == Way::inPlace) return commitInPlace();
  if (hadTarget_) {
    // Again now: a write by a process without privileges clears the set-id
    // bits and file capabilities, and the file's own may have changed.
    const int from = openRetrying(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (from < 0) return std::unexpected(systemReason(errno));
    const bool same = giveIdentity(from, original_, fd_);
    const int reason = errno;
    ::close(from);
    if (!same) return std::unexpected(systemReason(reason));
  }
  if (::fsync(fd_) != 0) return std::unexpected(systemReason(errno));
  const int fd = std::exchange(fd_, -1);
  // A late write error of some file systems only shows at the close.
  if (::close(fd) != 0) return std::unexpected(systemReason(errno));
  if (hadTarget_) {
    struct stat now {};
    if (::stat(target_.c_str(), &now) != 0) return std::unexpected(systemReason(errno));
    if (!sameFile(now, original_)) return std::unexpected(std::string("the file was changed meanwhile"));
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(systemReason(errno));
  done_ = true;
  syncFolder(target_.parent_path());
  return {};
}

std::expected<void, std::string> FileReplacement::commitInPlace() {
  // The new content is read from the temporary file, which need not last:
  // what lasts is the kept copy, then the file.
  struct stat opened {};
  struct stat named {};
  if (::fstat(targetFd_, &opened) != 0 || ::stat(target_.c_str(), &named) != 0) {
    return std::unexpected(systemReason(errno));
  }
  if (!sameFile(opened, original_) || !sameFile(named, original_)) {
    return std::unexpected(std::string("the file was changed meanwhile"));
  }
  struct stat made {};
  if (::fstat(fd_, &made) != 0) return std::unexpected(systemReason(errno));
  const auto newSize = static_cast<std::uint64_t>(made.st_size);
  const auto ranges = changedRanges(fd_, newSize, targetFd_, static_cast<std::uint64_t>(original_.st_size));
  if (!ranges) return std::unexpected(ranges.error());
  const auto kept = keepCopy(temporary_.parent_path(), target_, targetFd_, original_, *ranges, temporary_, fd_, newSize);
  if (!kept) return std::unexpected(kept.error());
  // The room for the new bytes first, where the file system can promise it,
  // so that a full disk refuses before the file is touched.
  if (made.st_size > original_.st_size && ::fallocate(targetFd_, FALLOC_FL_KEEP_SIZE, 0, made.st_size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    const int reason = errno;
    // What it did reserve past the end goes again (the bytes were not touched).
    (void)::ftruncate(targetFd_, original_.st_size);
    keepTime(targetFd_, original_.st_mtim.tv_sec, original_.st_mtim.tv_nsec);
    dropKeptCopy(*kept);
    return std::unexpected(systemReason(reason));
  }
  if (auto written = writeOver(fd_, 0, targetFd_, newSize); !written) {
    // The old bytes go back now; if even that fails, at the next start.
    int copyFd = openRetrying(kept->c_str(), O_RDONLY | O_CLOEXEC);
    const auto header = copyFd >= 0 ? readKeptCopyHeader(copyFd) : std::optional<KeptCopy>{};
    const bool restored = header && putBack(copyFd, *header, targetFd_);
    closeIfOpen(copyFd);
    if (!restored) {
      useCopy(*kept, false);  // the next start's now
      return std::unexpected(written.error() + "; the file is put back as it was at the next start");
    }
    dropKeptCopy(*kept);
    return std::unexpected(written.error());
  }
  dropKeptCopy(*kept);
  closeIfOpen(fd_);
  closeIfOpen(targetFd_);
  ::unlink(temporary_.c_str());
  temporary_.clear();
  done_ = true;
  return {};
}

void setBackupFolder(const fs::path& folder) {
  const std::lock_guard lock(backupMutex);
  backupFolderPath = folder;
}

fs::path backupFolder() {
  const std::lock_guard lock(backupMutex);
  return backupFolderPath;
}

namespace {

// Puts back one kept copy whose writer is gone; a message when it did
// anything but drop a copy of a file that was never touched.
void restoreKeptCopy(const fs::path& kept, std::vector<std::string>& messages) {
  int copyFd = openRetrying(kept.c_str(), O_RDONLY | O_CLOEXEC);
  if (copyFd < 0) {
    messages.push_back("cannot read " + kept.string() + ": " + systemReason(errno));
    return;
  }
  const struct Closer {
    int& fd;
    ~Closer() { closeIfOpen(fd); }
  } closeCopy{copyFd};
  const auto copy = readKeptCopyHeader(copyFd);
  if (!copy) {
    // Only a complete copy gets this name; this one is not of this program.
    messages.push_back("cannot read " + kept.string() + ": not a kept copy of a file");
    return;
  }
  int targetFd = openRetrying(copy->target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (targetFd < 0) {
    // Perhaps on a drive that is not there now: kept for the next start.
    messages.push_back("cannot put back " + copy->target.string() + ": " + systemReason(errno));
    return;
  }
  const struct Closer closeTarget { targetFd };
  struct stat now {};
  if (::fstat(targetFd, &now) != 0) {
    messages.push_back("cannot put back " + copy->target.string() + ": " + systemReason(errno));
    return;
  }
  if (now.st_dev == copy->device && now.st_ino != copy->inode) {
    messages.push_back(copy->target.string() + " was replaced since an edit of it was cut short; its copy is dropped");
    dropKeptCopy(kept);
    return;
  }
  if (now.st_dev != copy->device || !S_ISREG(now.st_mode)) {
    messages.push_back("cannot put back " + copy->target.string() + ": it is not the file that was edited");
    return;
  }
  const auto ranges = keptRanges(copyFd, *copy);
  if (!ranges) {
    messages.push_back("cannot put back " + copy->target.string() + ": " + ranges.error());
    return;
  }
  int newFd = openNewContent(kept.parent_path(), *copy, *ranges);
  const struct Closer closeNew { newFd };
  const auto found = whatIsThere(copyFd, *copy, *ranges, targetFd, static_cast<std::uint64_t>(now.st_size), newFd);
  if (!found) {
    messages.push_back("cannot put back " + copy->target.string() + ": " + found.error());
    return;
  }
  if (*found == Found::changedSince) {
    messages.push_back(copy->target.string() +
                       " was changed by another program since an edit of it was cut short; it is left as it is and "
                       "its copy is dropped");
  } else if (*found == Found::cutShort) {
    if (auto restored = putBack(copyFd, *copy, targetFd); !restored) {
      messages.push_back("cannot put back " + copy->target.string() + ": " + restored.error());
      return;
    }
    messages.push_back("put back " + copy->target.string() + " as it was before an edit that was cut short");
  }
  dropKeptCopy(kept);
}

}  // namespace

std::vector<std::string> restoreUnfinishedReplacements(const fs::path& folder) {
  std::vector<std::string> messages;
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) return messages;
  forEachEntry(folder, [&messages](const fs::path& file) {
    const std::string name = file.filename().string();
    if (!name.ends_with(backupSuffix)) return;
    const auto pid = processOf(std::string_view(name).substr(0, name.size() - backupSuffix.size()));
    struct stat info {};
    const bool gone = pid && (processGone(*pid) || (*pid == ::getpid() && !copyInUse(file)));
    if (gone && ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      restoreKeptCopy(file, messages);
    }
  });
  // Only then the leftovers (copies being made, new contents), but not the
  // new content a copy kept for the next start names: it tells that start
  // what the write left.
  std::vector<std::string> stillNamed;
  forEachEntry(folder, [&stillNamed](const fs::path& file) {
    if (!file.filename().string().ends_with(backupSuffix)) return;
    int fd = openRetrying(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    if (const auto copy = readKeptCopyHeader(fd); copy && copy->named) stillNamed.push_back(copy->newName);
    closeIfOpen(fd);
  });
  forEachEntry(folder, [&stillNamed](const fs::path& file) {
    if (std::find(stillNamed.begin(), stillNamed.end(), file.filename().string()) == stillNamed.end()) {
      removeIfStaleTemporary(file);
    }
  });
  return messages;
}

bool removeIfStaleTemporary(const fs::path& file) {
  const auto parsed = parseTemporary(file.filename().string(), marker);
  return parsed && removeIfOwnerGone(file, parsed->pid);
}

std::size_t removeStaleTemporaries(const fs::path& folder) {
  std::size_t removed = 0;
  forEachEntry(folder, [&removed](const fs::path& file) {
    if (removeIfStaleTemporary(file)) ++removed;
  });
  return removed;
}

std::size_t removeStaleTemporariesOf(const fs::path& target) {
  const std::string name = target.filename().string();
  if (name.empty()) return 0;
  std::size_t removed = 0;
  forEachEntry(target.parent_path(), [&](const fs::path& file) {
    const std::string entry = file.filename().string();
    for (const std::string_view form : {marker, olderMarker}) {
      const auto parsed = parseTemporary(entry, form);
      // The short form names no target: any of them beside it is a writer's.
      if (parsed && (parsed->target == name || parsed->target.empty()) && removeIfOwnerGone(file, parsed->pid)) {
        ++removed;
      }
    }
  });
  return removed;
}

std::expected<void, std::string> replaceFile(const fs::path& target, std::string_view content) {
  auto replacement = FileReplacement::begin(target, false);
  if (!replacement) return std::unexpected(replacement.error());
  if (auto written = replacement->write(content); !written) return written;
  return replacement->commit();
}

}  // namespace vek::core::api
