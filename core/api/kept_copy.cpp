#include "core/api/kept_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/api/file_descriptors.h"
#include "core/api/file_reading.h"
#include "core/api/file_replacement.h"

namespace vek::core::api {

namespace detail {

namespace fs = std::filesystem;

namespace {

// The copies of files being rewritten in place: process id + "-" + counter +
// this.
constexpr std::string_view backupSuffix = ".vek-backup";
constexpr std::string_view backupMagic = "vek-backup 1\n";

std::mutex backupMutex;
fs::path backupFolderPath;
// The kept copies this process's writes are using now: a copy named with
// this process's id and not among them was left by a gone process that had
// the same id (ids come round again, after a restart too).
// By name: the counter makes each unique in this process, whichever
// spelling of the folder a caller gives.
std::vector<fs::path> copiesInUse;

}  // namespace

void useCopy(const fs::path& kept, bool inUse) {
  const std::lock_guard lock(backupMutex);
  if (inUse) {
    copiesInUse.push_back(kept.filename());
  } else {
    std::erase(copiesInUse, kept.filename());
  }
}

namespace {

bool copyInUse(const fs::path& kept) {
  const std::lock_guard lock(backupMutex);
  return std::find(copiesInUse.begin(), copiesInUse.end(), kept.filename()) != copiesInUse.end();
}

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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
    const fs::path kept = folder / (shortName().substr(marker.size()) + std::string(backupSuffix));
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

void keepTime(int fd, std::int64_t seconds, std::int64_t nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  (void)::futimens(fd, times);
}

void dropKeptCopy(const fs::path& kept) {
  useCopy(kept, false);
  ::unlink(kept.c_str());
  syncFolder(kept.parent_path());
}

namespace {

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

}  // namespace

std::expected<void, std::string> putBack(int copyFd, const KeptCopy& copy, int targetFd) {
  // Every range is read and checked before the first is written back.
  const auto ranges = keptRanges(copyFd, copy);
  if (!ranges) return std::unexpected(ranges.error());
  for (const auto& [range, at] : *ranges) {
    if (auto copied = copyRange(copyFd, at, targetFd, static_cast<off_t>(range.at), range.size); !copied) {
      return copied;
    }
  }
  // Also at the same length: what a reservation added past the end goes.
  if (::ftruncate(targetFd, static_cast<off_t>(copy.size)) != 0) return std::unexpected(systemReason(errno));
  keepTime(targetFd, copy.seconds, copy.nanoseconds);
  if (::fsync(targetFd) != 0) return std::unexpected(systemReason(errno));
  return {};
}

namespace {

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

// Puts back one kept copy whose writer is gone; a message when it did
// anything but drop a copy of a file that was never touched.
void restoreKeptCopy(const fs::path& kept, std::vector<std::string>& messages) {
  int copyFd = openRetrying(kept.c_str(), O_RDONLY | O_CLOEXEC);
  if (copyFd < 0) {
    messages.push_back("cannot read " + kept.string() + ": " + systemReason(errno));
    return;
  }
  const CloseAtEnd closeCopy{copyFd};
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
  const CloseAtEnd closeTarget{targetFd};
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
  const CloseAtEnd closeNew{newFd};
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

}  // namespace detail

namespace fs = std::filesystem;
using namespace detail;

void setBackupFolder(const fs::path& folder) {
  const std::lock_guard lock(backupMutex);
  backupFolderPath = folder;
}

fs::path backupFolder() {
  const std::lock_guard lock(backupMutex);
  return backupFolderPath;
}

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

}  // namespace vek::core::api
