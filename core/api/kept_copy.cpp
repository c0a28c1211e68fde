#include "core/api/kept_copy.h"

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/api/file_descriptors.h"
#include "core/api/file_reading.h"
#include "core/api/temporary_files.h"

// Linux 6.5 tells any file system's UUID this way; older headers lack it.
#ifndef FS_IOC_GETFSUUID
struct fsuuid2 {
  __u8 len;
  __u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

namespace vek::core::api {

namespace detail {

namespace fs = std::filesystem;

namespace {

// The copies of files being rewritten in place: process id + "-" + counter +
// this.
constexpr std::string_view backupSuffix = ".vek-backup";
// Beside a copy that waits for its file: what the user was told of it.
constexpr std::string_view toldSuffix = ".told";
constexpr std::string_view firstMagic = "vek-backup 1\n";
constexpr std::string_view backupMagic = "vek-backup 2\n";

std::mutex backupMutex;
fs::path backupFolderPath;

}  // namespace

// ---- the kept copies of files rewritten in place ----
//
// A kept copy holds the blocks of the file that the write over it changes
// or cuts off, so that an edit that fits the tag's padding keeps a block,
// not the whole file: backupMagic, then one line "<device> <inode> <size>
// <seconds> <nanoseconds> <path bytes> <ranges> <new size> <hash> <name>
// <file system> <rest hash>" of the file as it was, the path, "\n", then for
// each range its offset and length (two 64-bit numbers in this machine's
// byte order; the copy is only read here) and its bytes, then the hashes of
// the new bytes where the write may change the file (each range's, cut at
// the new length, then what it adds past the old end), one 64-bit hash for
// each piece (see pieceBytes), whose own hash the first line gives. With them a
// start tells a write cut short from an edit by another program since, also
// after a power cut took the new content itself, which therefore is never
// flushed; they cost an eighth of a kilobyte for each 8 KB the write moves.
// The name is the new content's temporary file beside the copy, which goes
// with it; the file system ("-" for none) finds the file when its disk comes
// back under another device number; the hash of the bytes outside the ranges
// tells whether the earlier file can be made whole from the copy and the
// rest of the file. The first form (firstMagic) ends after the ranges' count
// or the name; its hash is of the new bytes themselves, in the temporary
// file, which was not flushed.

namespace {

constexpr std::uint64_t hashStep = 0x9E3779B97F4A7C15ULL;

// A hash of bytes in four lanes of eight bytes at a step, which a processor
// runs side by side (a write that moves the audio hashes the whole file).
std::uint64_t hashBytes(const char* data, std::size_t count) {
  std::uint64_t lanes[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL,
                            0x082EFA98EC4E6C89ULL};
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i + 8 * lane, 8);
      lanes[lane] = (lanes[lane] ^ word) * hashStep;
      lanes[lane] ^= lanes[lane] >> 29;
    }
  }
  std::uint64_t value = count;
  for (; i < count; ++i) value = (value ^ static_cast<unsigned char>(data[i])) * 1099511628211ULL;
  for (const std::uint64_t lane : lanes) {
    value = (value ^ lane) * hashStep;
    value ^= value >> 32;
  }
  return value;
}

// A hash of bytes given in pieces; the same bytes in the same pieces give
// the same hash.
struct Hash {
  std::uint64_t value = 14695981039346656037ULL;
  void add(const char* data, std::size_t count) {
    value = (value ^ hashBytes(data, count)) * hashStep;
    value ^= value >> 29;
  }
};

// The first form's hash of the new bytes, eight at a step.
struct FirstFormHash {
  std::uint64_t value = 14695981039346656037ULL;
  void add(const char* data, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i, 8);
      value = (value ^ word) * 0x9E3779B97F4A7C15ULL;
      value ^= value >> 29;
    }
    for (; i < count; ++i) value = (value ^ static_cast<unsigned char>(data[i])) * 1099511628211ULL;
  }
};

// A hash of those parts of the file open as `fd`, read a block at a time
// from each part's start.
template <typename Hashing = Hash>
std::expected<std::uint64_t, std::string> hashOf(int fd, const std::vector<Range>& parts) {
  Hashing hash;
  std::vector<char> buffer(blockBytes);
  for (const Range& part : parts) {
    for (std::uint64_t done = 0; done < part.size;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, part.size - done));
      const auto got = readAllAt(fd, buffer.data(), count, static_cast<off_t>(part.at + done));
      if (!got) return std::unexpected(got.error());
      if (*got != count) return std::unexpected(std::string("the file ended early"));
      hash.add(buffer.data(), count);
      done += count;
    }
  }
  return hash.value;
}

// The parts of a file of `size` bytes outside the ranges (which start at
// block boundaries), each piece of at most a block from a block boundary, as
// changedRanges hashed them.
std::vector<Range> partsOutside(const std::vector<Range>& ranges, std::uint64_t size) {
  std::vector<Range> parts;
  std::uint64_t at = 0;
  const auto addUpTo = [&](std::uint64_t end) {
    for (; at < end; at += blockBytes) parts.push_back({at, std::min<std::uint64_t>(blockBytes, end - at)});
    at = end;
  };
  for (const Range& range : ranges) {
    addUpTo(std::min(range.at, size));
    at = std::max(at, range.at + range.size);
  }
  addUpTo(size);
  return parts;
}

}  // namespace

std::expected<Changes, std::string> changedRanges(int from, std::uint64_t newSize, int target, std::uint64_t oldSize) {
  Changes changes;
  Hash rest;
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
    if (!changed) {
      rest.add(there.data(), count);
      continue;
    }
    std::vector<Range>& ranges = changes.ranges;
    if (!ranges.empty() && ranges.back().at + ranges.back().size == at) {
      ranges.back().size += count;
    } else {
      ranges.push_back({at, count});
    }
  }
  changes.restHash = rest.value;
  return changes;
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

// The new bytes are hashed in pieces that end at the multiples of this in
// the file (and at each part's end): a write cut short leaves each piece old
// or new, since the writes go in blocks and disks write whole sectors.
constexpr std::uint64_t pieceBytes = 512;
static_assert(blockBytes % pieceBytes == 0);

// Where the piece that begins at `at` ends, in a part that ends at `end`.
std::uint64_t pieceEnd(std::uint64_t at, std::uint64_t end) {
  return std::min(end, (at / pieceBytes + 1) * pieceBytes);
}

std::uint64_t pieceCount(const Range& part) {
  return part.size == 0 ? 0 : (part.at + part.size - 1) / pieceBytes - part.at / pieceBytes + 1;
}

// Where each block of a part that begins at `at` ends, up to `end`: at the
// multiples of blockBytes, so that its pieces lie whole in it.
std::uint64_t blockEnd(std::uint64_t at, std::uint64_t end) {
  return std::min(end, (at / blockBytes + 1) * blockBytes);
}

// The hash of each piece of `parts` of the file open as `fd`, in order.
std::expected<std::vector<std::uint64_t>, std::string> pieceHashes(int fd, const std::vector<Range>& parts) {
  std::vector<std::uint64_t> hashes;
  std::uint64_t count = 0;
  for (const Range& part : parts) count += pieceCount(part);
  hashes.reserve(static_cast<std::size_t>(count));
  std::vector<char> buffer(blockBytes);
  for (const Range& part : parts) {
    const std::uint64_t end = part.at + part.size;
    for (std::uint64_t at = part.at; at < end;) {
      const std::uint64_t upTo = blockEnd(at, end);
      const auto size = static_cast<std::size_t>(upTo - at);
      const auto got = readAllAt(fd, buffer.data(), size, static_cast<off_t>(at));
      if (!got) return std::unexpected(got.error());
      if (*got != size) return std::unexpected(std::string("the file ended early"));
      for (std::uint64_t piece = at; piece < upTo;) {
        const std::uint64_t next = pieceEnd(piece, upTo);
        hashes.push_back(hashBytes(buffer.data() + (piece - at), static_cast<std::size_t>(next - piece)));
        piece = next;
      }
      at = upTo;
    }
  }
  return hashes;
}

std::uint64_t hashOfHashes(const std::vector<std::uint64_t>& hashes) {
  return hashBytes(reinterpret_cast<const char*>(hashes.data()), hashes.size() * sizeof(std::uint64_t));
}

std::string keptCopyHeader(const fs::path& target, const struct stat& info, std::size_t ranges, std::uint64_t newSize,
                           std::uint64_t newHash, const fs::path& newContent, const std::string& fileSystem,
                           std::uint64_t restHash) {
  // Absolute: the next start may run in another folder.
  std::error_code error;
  const fs::path absolute = fs::absolute(target, error);
  const std::string path = error ? target.string() : absolute.string();
  return std::string(backupMagic) + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
         std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + " " +
         std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(path.size()) + " " + std::to_string(ranges) +
         " " + std::to_string(newSize) + " " + std::to_string(newHash) + " " + newContent.filename().string() + " " +
         (fileSystem.empty() ? std::string("-") : fileSystem) + " " + std::to_string(restHash) + "\n" + path + "\n";
}

// The parts of a text between single `separator`s.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(separator, at), text.size());
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

template <typename Number>
bool numberOf(std::string_view word, Number& value) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

}  // namespace

std::optional<KeptCopy> readKeptCopyHeader(int fd) {
  // The first line (twelve fields) and the longest path there is.
  std::string head(backupMagic.size() + 600 + PATH_MAX, '\0');
  const auto got = readAllAt(fd, head.data(), head.size(), 0);
  if (!got) return std::nullopt;
  head.resize(*got);
  KeptCopy copy;
  copy.second = head.starts_with(backupMagic);
  if (!copy.second && !head.starts_with(firstMagic)) return std::nullopt;
  const std::size_t lineEnd = head.find('\n', backupMagic.size());
  if (lineEnd == std::string::npos) return std::nullopt;
  const auto words = split(std::string_view(head).substr(backupMagic.size(), lineEnd - backupMagic.size()), ' ');
  // The first copies end after the ranges' count or the new content's name.
  if (copy.second ? words.size() != 12 : words.size() != 7 && words.size() != 10) return std::nullopt;
  std::uint64_t length = 0;
  if (!numberOf(words[0], copy.device) || !numberOf(words[1], copy.inode) || !numberOf(words[2], copy.size) ||
      !numberOf(words[3], copy.seconds) || !numberOf(words[4], copy.nanoseconds) || !numberOf(words[5], length) ||
      !numberOf(words[6], copy.ranges)) {
    return std::nullopt;
  }
  copy.named = words.size() >= 10;
  if (copy.named) {
    copy.newName = std::string(words[9]);
    if (!numberOf(words[7], copy.newSize) || !numberOf(words[8], copy.newHash) || !copy.newName.starts_with(marker) ||
        !processOf(std::string_view(copy.newName).substr(marker.size()))) {
      return std::nullopt;
    }
  }
  if (copy.second) {
    copy.fileSystem = words[10] == "-" ? std::string() : std::string(words[10]);
    if (!numberOf(words[11], copy.restHash)) return std::nullopt;
  }
  const std::size_t pathAt = lineEnd + 1;
  if (length == 0 || length > head.size() || pathAt + length >= head.size() || head[pathAt + length] != '\n') {
    return std::nullopt;
  }
  copy.target = fs::path(head.substr(pathAt, length));
  copy.rangesAt = static_cast<off_t>(pathAt + length + 1);
  return copy;
}

std::string fileSystemOf(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return {};
  std::uint32_t fsid[2];
  static_assert(sizeof fsid == sizeof info.f_fsid);
  std::memcpy(fsid, &info.f_fsid, sizeof fsid);
  char text[64];
  std::snprintf(text, sizeof text, "%llx:%08x%08x:", static_cast<unsigned long long>(info.f_type), fsid[0], fsid[1]);
  std::string identity = text;
  struct fsuuid2 uuid {};
  uuid.len = sizeof uuid.uuid;
  if (::ioctl(fd, FS_IOC_GETFSUUID, &uuid) == 0 && uuid.len <= sizeof uuid.uuid &&
      std::any_of(uuid.uuid, uuid.uuid + uuid.len, [](__u8 byte) { return byte != 0; })) {
    for (std::size_t i = 0; i < uuid.len; ++i) {
      std::snprintf(text, sizeof text, "%02x", uuid.uuid[i]);
      identity += text;
    }
  }
  return identity;
}

namespace {

// Whether two file system identities name the same file system: by UUID
// where both have one, else by f_fsid where both have one; none when they
// cannot tell.
std::optional<bool> sameFileSystem(std::string_view a, std::string_view b) {
  const auto x = split(a, ':');
  const auto y = split(b, ':');
  if (x.size() != 3 || y.size() != 3) return std::nullopt;
  if (x[0] != y[0]) return false;  // another kind of file system
  if (!x[2].empty() && !y[2].empty()) return x[2] == y[2];
  constexpr std::string_view noFsid = "0000000000000000";
  if (x[1] != noFsid && y[1] != noFsid) return x[1] == y[1];
  return std::nullopt;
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

// Gives the complete file `partial` the first free name that `nameFor`
// gives (for attempts 0, 1, ...), never over another file: a kept copy that
// a gone process of the same id left may still have a file to put back. Its
// new path, or why not.
template <typename NameFor>
std::expected<fs::path, std::string> nameWithoutReplacing(const fs::path& partial, NameFor nameFor) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path named = nameFor(attempt);
    int done = ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE);
    if (done != 0 && errno == EINVAL) {
      // A file system that cannot rename so: a second name, then the first
      // goes; or, one without second names, a plain rename to a free name.
      done = ::link(partial.c_str(), named.c_str());
      if (done == 0) {
        ::unlink(partial.c_str());
      } else if (errno != EEXIST) {
        struct stat there {};
        done = ::lstat(named.c_str(), &there) == 0 ? (errno = EEXIST, -1) : ::rename(partial.c_str(), named.c_str());
      }
    }
    if (done == 0) {
      syncFolder(named.parent_path());
      return named;
    }
    if (errno != EEXIST) return std::unexpected(systemReason(errno));
  }
  return std::unexpected(systemReason(EEXIST));
}

}  // namespace

std::expected<HeldCopy, std::string> keepCopy(const fs::path& folder, const fs::path& target, int from,
                                              const struct stat& original, const Changes& changes,
                                              const fs::path& newContent, int newFd, std::uint64_t newSize) {
  const auto hashes =
      pieceHashes(newFd, newParts(changes.ranges, static_cast<std::uint64_t>(original.st_size), newSize));
  if (!hashes) return std::unexpected(hashes.error());
  HeldCopy kept;
  fs::path partial;
  kept.fd = createTemporary(folder, shortName, 0600, partial);
  if (kept.fd < 0) return std::unexpected(systemReason(errno));
  const auto fail = [&](std::string reason) -> std::expected<HeldCopy, std::string> {
    closeIfOpen(kept.fd);
    ::unlink(partial.c_str());
    return std::unexpected(std::move(reason));
  };
  // Without its lock a start could not tell this write from one cut short.
  if (takeLock(kept.fd) != Lock::taken) {
    return fail("the folder for the copy kept while the file is rewritten keeps no locks");
  }
  const std::string header = keptCopyHeader(target, original, changes.ranges.size(), newSize, hashOfHashes(*hashes),
                                            newContent, fileSystemOf(from), changes.restHash);
  if (auto written = writeAll(kept.fd, header); !written) return fail(written.error());
  auto at = static_cast<off_t>(header.size());
  for (const Range& range : changes.ranges) {
    char place[16];
    std::memcpy(place, &range.at, 8);
    std::memcpy(place + 8, &range.size, 8);
    if (auto written = writeAllAt(kept.fd, place, sizeof place, at); !written) return fail(written.error());
    at += static_cast<off_t>(sizeof place);
    if (auto copied = copyRange(from, static_cast<off_t>(range.at), kept.fd, at, range.size); !copied) {
      return fail(copied.error());
    }
    at += static_cast<off_t>(range.size);
  }
  if (auto written = writeAllAt(kept.fd, reinterpret_cast<const char*>(hashes->data()),
                                hashes->size() * sizeof(std::uint64_t), at);
      !written) {
    return fail(written.error());
  }
  if (::fsync(kept.fd) != 0) return fail(systemReason(errno));
  // A late write error of some file systems only shows at a close; this
  // descriptor stays open, with the lock.
  if (const int probe = ::dup(kept.fd); probe < 0 || ::close(probe) != 0) return fail(systemReason(errno));
  auto named = nameWithoutReplacing(partial, [&folder](int) {
    return folder / (shortName().substr(marker.size()) + std::string(backupSuffix));
  });
  if (!named) return fail(named.error());
  kept.path = std::move(*named);
  return kept;
}

void keepTime(int fd, std::int64_t seconds, std::int64_t nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  (void)::futimens(fd, times);
}

void dropKeptCopy(HeldCopy& kept) {
  ::unlink(kept.path.c_str());
  syncFolder(kept.path.parent_path());
  closeIfOpen(kept.fd);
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

std::vector<Range> plainRanges(const std::vector<std::pair<Range, off_t>>& kept) {
  std::vector<Range> ranges;
  for (const auto& range : kept) ranges.push_back(range.first);
  return ranges;
}

}  // namespace

std::expected<void, std::string> writeChanges(int newFd, std::uint64_t newSize, const Changes& changes,
                                              std::uint64_t oldSize, int targetFd) {
  for (const Range& part : newParts(changes.ranges, oldSize, newSize)) {
    const auto at = static_cast<off_t>(part.at);
    if (auto copied = copyRange(newFd, at, targetFd, at, part.size); !copied) return copied;
  }
  if (newSize != oldSize && ::ftruncate(targetFd, static_cast<off_t>(newSize)) != 0) {
    return std::unexpected(systemReason(errno));
  }
  if (::fsync(targetFd) != 0) return std::unexpected(systemReason(errno));
  return {};
}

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

// The hashes of the new bytes' pieces (in newParts' order): those the copy
// holds after its ranges, or for a copy of the first form those of the new
// content beside it in `folder`, when it is there whole; none when not. An
// error: the copy is damaged.
std::expected<std::optional<std::vector<std::uint64_t>>, std::string> newPieceHashes(
    const fs::path& folder, int copyFd, const KeptCopy& copy, const std::vector<std::pair<Range, off_t>>& ranges) {
  const std::vector<Range> parts = newParts(plainRanges(ranges), copy.size, copy.newSize);
  if (!copy.second) {
    if (!copy.named) return std::nullopt;
    int fd = openRetrying((folder / copy.newName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const CloseAtEnd close{fd};
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != copy.newSize || hashOf<FirstFormHash>(fd, parts) != copy.newHash) {
      return std::nullopt;
    }
    auto hashes = pieceHashes(fd, parts);
    if (!hashes) return std::nullopt;
    return std::move(*hashes);
  }
  const std::string damaged = "its kept copy is damaged";
  std::uint64_t count = 0;
  for (const Range& part : parts) count += pieceCount(part);
  const off_t at = ranges.empty() ? copy.rangesAt : ranges.back().second + static_cast<off_t>(ranges.back().first.size);
  struct stat info {};
  if (::fstat(copyFd, &info) != 0) return std::unexpected(systemReason(errno));
  const auto bytes = static_cast<std::uint64_t>(info.st_size - std::min(info.st_size, at));
  if (info.st_size < at || bytes % sizeof(std::uint64_t) != 0 || bytes / sizeof(std::uint64_t) != count) {
    return std::unexpected(damaged);
  }
  std::vector<std::uint64_t> hashes(static_cast<std::size_t>(count));
  const auto got = readAllAt(copyFd, reinterpret_cast<char*>(hashes.data()), static_cast<std::size_t>(bytes), at);
  if (!got) return std::unexpected(got.error());
  if (*got != bytes || hashOfHashes(hashes) != copy.newHash) return std::unexpected(damaged);
  return hashes;
}

// What a start finds in a file whose kept copy is left.
enum class Found : std::uint8_t {
  untouched,     // the old bytes: the write had not begun
  cutShort,      // old bytes and new ones where the write may have put them
  changedSince,  // bytes of neither: another program edited it since
};

// Compares the file open as `targetFd` (`size` bytes now) with the kept old
// bytes and, where `newHashes` tells them (else null), with the new ones,
// piece by piece: a write cut short leaves each piece old or new, whatever
// the file system's timestamps say.
std::expected<Found, std::string> whatIsThere(int copyFd, const KeptCopy& copy,
                                              const std::vector<std::pair<Range, off_t>>& ranges, int targetFd,
                                              std::uint64_t size, const std::vector<std::uint64_t>* newHashes) {
  const std::uint64_t newSize = newHashes != nullptr ? copy.newSize : 0;
  bool untouched = size == copy.size;
  bool either = newHashes != nullptr && size >= std::min(copy.size, newSize) && size <= std::max(copy.size, newSize);
  std::vector<char> old(blockBytes);
  std::vector<char> now(blockBytes);
  // Compares the file's `count` bytes from `at` with the old ones in the copy
  // from `copyAt` (none where `hasOld` is false: past the old end) and the
  // new pieces' hashes from newHashes[first].
  const auto compare = [&](std::uint64_t at, std::uint64_t count, off_t copyAt, bool hasOld,
                           std::size_t first) -> std::expected<void, std::string> {
    std::size_t next = first;
    const std::uint64_t end = at + count;
    for (std::uint64_t block = at; block < end && (untouched || either);) {
      const std::uint64_t upTo = blockEnd(block, end);
      const auto chunk = static_cast<std::size_t>(upTo - block);
      if (hasOld) {
        const auto got = readAllAt(copyFd, old.data(), chunk, copyAt + static_cast<off_t>(block - at));
        if (!got) return std::unexpected(got.error());
        if (*got != chunk) return std::unexpected(std::string("its kept copy is damaged"));
      }
      const auto had = readAllAt(targetFd, now.data(), chunk, static_cast<off_t>(block));
      if (!had) return std::unexpected(had.error());
      if (*had != chunk) untouched = false;
      for (std::uint64_t piece = block; piece < upTo;) {
        const std::uint64_t pieceTo = pieceEnd(piece, piece < newSize ? std::min(upTo, newSize) : upTo);
        const auto from = static_cast<std::size_t>(piece - block);
        const auto length = static_cast<std::size_t>(pieceTo - piece);
        const std::size_t there = std::min(length, *had - std::min(*had, from));
        const bool isOld = hasOld && std::memcmp(now.data() + from, old.data() + from, there) == 0;
        bool isNew = false;
        if (piece < newSize) {
          isNew = there == length && next < newHashes->size() &&
                  hashBytes(now.data() + from, length) == (*newHashes)[next];
          ++next;
        }
        untouched = untouched && isOld;
        either = either && (there == 0 || isOld || isNew);
        piece = pieceTo;
      }
      block = upTo;
    }
    return {};
  };
  // Where each range's new pieces begin in newHashes, then those past the
  // old end.
  std::size_t first = 0;
  for (const auto& [range, copyAt] : ranges) {
    if (auto compared = compare(range.at, range.size, copyAt, true, first); !compared) {
      return std::unexpected(compared.error());
    }
    if (range.at < newSize) {
      first += static_cast<std::size_t>(pieceCount({range.at, std::min(range.size, newSize - range.at)}));
    }
  }
  if (size > copy.size) {
    untouched = false;
    if (auto compared = compare(copy.size, size - copy.size, 0, false, first); !compared) {
      return std::unexpected(compared.error());
    }
  }
  if (untouched) return Found::untouched;
  if (either) return Found::cutShort;
  if (newHashes != nullptr) return Found::changedSince;
  // Only a copy of the first form, whose new content was not flushed, lacks
  // them: a power cut may have taken it, so the old bytes decide there.
  return Found::cutShort;
}

// One kept copy a start found, whose writer is gone, and what to tell.
class Restore {
 public:
  Restore(const fs::path& kept, std::vector<std::string>& messages) : kept_(kept), messages_(messages) {}

  void run();

 private:
  // The message for a copy that waits for the next start, unless the user
  // was told just this at an earlier one.
  void tellOnce(const std::string& message);
  // The file is left as it is and its earlier bytes go where the user finds
  // them; `targetFd` is the file where it is still there (-1: not).
  void setAside(const std::string& why, int targetFd);
  // Writes the earlier file, made whole from the copy and the rest of the
  // file open as `targetFd`, into `folder`; its path, or why not.
  std::expected<fs::path, std::string> makeEarlierFile(const fs::path& folder, int targetFd);
  // The copy has done its job: it goes, with what belongs to it.
  void dropAll();
  // A file whose name cannot be opened: gone from a file system that is
  // there, or out of reach now.
  void nameNotThere(int reason);
  void decide(int targetFd, const struct stat& now, bool provisional);
  std::string target() const { return copy_.target.string(); }

  const fs::path kept_;
  std::vector<std::string>& messages_;
  int copyFd_ = -1;
  KeptCopy copy_;
  std::vector<std::pair<Range, off_t>> ranges_;
};

void Restore::tellOnce(const std::string& message) {
  const fs::path told = kept_.string() + std::string(toldSuffix);
  if (const auto before = readWholeFile(told, 1 << 16); before && *before == message) return;
  messages_.push_back(message);
  // Only a note for the next start: a lost one tells the user again.
  int fd = openRetrying(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  const CloseAtEnd close{fd};
  if (fd >= 0) (void)writeAll(fd, message);
}

void Restore::dropAll() {
  ::unlink((kept_.string() + std::string(toldSuffix)).c_str());
  if (copy_.named) ::unlink((kept_.parent_path() / copy_.newName).c_str());
  ::unlink(kept_.c_str());
  syncFolder(kept_.parent_path());
}

std::expected<fs::path, std::string> Restore::makeEarlierFile(const fs::path& folder, int targetFd) {
  if (targetFd < 0 || !copy_.second) return std::unexpected(std::string());
  const std::vector<Range> outside = partsOutside(plainRanges(ranges_), copy_.size);
  // The rest must be the bytes the write left there, which the copy does
  // not hold.
  if (hashOf(targetFd, outside) != copy_.restHash) return std::unexpected(std::string());
  fs::path partial;
  int fd = createTemporary(folder, shortName, 0600, partial);
  if (fd < 0) return std::unexpected(systemReason(errno));
  const CloseAtEnd close{fd};
  std::expected<void, std::string> made;
  for (const Range& part : outside) {
    if (made) made = copyRange(targetFd, static_cast<off_t>(part.at), fd, static_cast<off_t>(part.at), part.size);
  }
  for (const auto& [range, at] : ranges_) {
    if (made) made = copyRange(copyFd_, at, fd, static_cast<off_t>(range.at), range.size);
  }
  if (made && ::ftruncate(fd, static_cast<off_t>(copy_.size)) != 0) made = std::unexpected(systemReason(errno));
  keepTime(fd, copy_.seconds, copy_.nanoseconds);
  if (made && ::fsync(fd) != 0) made = std::unexpected(systemReason(errno));
  auto named = made ? nameWithoutReplacing(partial, [&](int attempt) {
    const fs::path name = copy_.target.filename();
    return folder / (attempt == 0 ? name.string()
                                  : name.stem().string() + " (" + std::to_string(attempt + 1) + ")" +
                                        name.extension().string());
  })
                    : std::expected<fs::path, std::string>(std::unexpected(made.error()));
  if (!named) ::unlink(partial.c_str());
  return named;
}

void Restore::setAside(const std::string& why, int targetFd) {
  const fs::path folder = kept_.parent_path().parent_path() / earlierVersionsFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    tellOnce("cannot put back " + target() + ", which may be damaged (" + why + "): cannot make " + folder.string() +
             ": " + error.message());
    return;
  }
  if (const auto whole = makeEarlierFile(folder, targetFd)) {
    messages_.push_back(target() + " may be damaged: " + why + "; the file as it was before that edit is " +
                        whole->string());
    dropAll();
    return;
  }
  // The copy itself, as it is: the earlier bytes of the parts that edit
  // changed, after a header that says where they go.
  const auto moved = nameWithoutReplacing(kept_, [&](int attempt) {
    return folder / (copy_.target.filename().string() + (attempt == 0 ? "" : "." + std::to_string(attempt + 1)) +
                     ".earlier-blocks");
  });
  if (!moved) {
    tellOnce("cannot put back " + target() + ", which may be damaged (" + why + "): cannot keep its earlier bytes in " +
             folder.string() + ": " + moved.error());
    return;
  }
  messages_.push_back(target() + " may be damaged: " + why + "; the earlier bytes of the parts that edit changed are in " +
                      moved->string());
  dropAll();
}

void Restore::nameNotThere(int reason) {
  // The nearest folder of the path that is there: on the file's own file
  // system, the name is gone (deleted, or its folder renamed); on another,
  // the file's disk is not there now.
  fs::path folder = copy_.target.parent_path();
  int fd = -1;
  while (fd < 0 && !folder.empty()) {
    fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) folder = folder == folder.root_path() ? fs::path() : folder.parent_path();
  }
  const CloseAtEnd close{fd};
  struct stat info {};
  bool gone = false;
  if (fd >= 0 && ::fstat(fd, &info) == 0 && (reason == ENOENT || reason == ENOTDIR)) {
    const auto same = copy_.second ? sameFileSystem(copy_.fileSystem, fileSystemOf(fd)) : std::nullopt;
    gone = same ? *same : info.st_dev == copy_.device;
  }
  if (gone) {
    setAside("its name is gone since an edit of it was cut short, and another name of the same file may hold a mix of "
             "its old and new bytes",
             -1);
    return;
  }
  tellOnce("cannot put back " + target() + " now: " + systemReason(reason) + "; it is tried again at every start");
}

void Restore::decide(int targetFd, const struct stat& now, bool provisional) {
  const auto newHashes = newPieceHashes(kept_.parent_path(), copyFd_, copy_, ranges_);
  if (!newHashes) {
    tellOnce("cannot put back " + target() + ": " + newHashes.error());
    return;
  }
  const auto found = whatIsThere(copyFd_, copy_, ranges_, targetFd, static_cast<std::uint64_t>(now.st_size),
                                 newHashes->has_value() ? &**newHashes : nullptr);
  if (!found) {
    tellOnce("cannot put back " + target() + " now: " + found.error() + "; it is tried again at every start");
    return;
  }
  if (provisional && *found != Found::untouched && *found != Found::cutShort) {
    tellOnce("cannot put back " + target() + " now: it is not the file that was edited; it is tried again at every "
             "start");
    return;
  }
  switch (*found) {
    case Found::untouched:
      // The write had not begun, but a room reservation may have: its
      // blocks past the end and the time it gave the file go.
      if (::ftruncate(targetFd, static_cast<off_t>(copy_.size)) == 0) {
        keepTime(targetFd, copy_.seconds, copy_.nanoseconds);
        (void)::fsync(targetFd);
      }
      break;
    case Found::cutShort:
      if (auto restored = putBack(copyFd_, copy_, targetFd); !restored) {
        tellOnce("cannot put back " + target() + " now: " + restored.error() + "; it is tried again at every start");
        return;
      }
      messages_.push_back("put back " + target() + " as it was before an edit that was cut short");
      break;
    case Found::changedSince:
      setAside("another program changed it after an edit of it was cut short", targetFd);
      return;
  }
  dropAll();
}

void Restore::run() {
  copyFd_ = openRetrying(kept_.c_str(), O_RDONLY | O_CLOEXEC);
  if (copyFd_ < 0) {
    tellOnce("cannot read " + kept_.string() + ": " + systemReason(errno));
    return;
  }
  const CloseAtEnd closeCopy{copyFd_};
  // Its writer still runs, or another start is putting it back now. A file
  // system without locks has no copies of this program's writes, which
  // refuse to keep one there: such a copy was left by a gone one.
  if (takeLock(copyFd_) == Lock::held) return;
  struct stat self {};
  if (::fstat(copyFd_, &self) != 0 || self.st_nlink == 0) return;  // put back meanwhile
  const auto copy = readKeptCopyHeader(copyFd_);
  if (!copy) {
    // Only a complete copy gets this name; this one is not of this program.
    tellOnce("cannot read " + kept_.string() + ": not a kept copy of a file");
    return;
  }
  copy_ = *copy;
  auto ranges = keptRanges(copyFd_, copy_);
  if (!ranges) {
    tellOnce("cannot put back " + target() + ": " + ranges.error());
    return;
  }
  ranges_ = std::move(*ranges);
  int targetFd = openRetrying(copy_.target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (targetFd < 0) {
    nameNotThere(errno);
    return;
  }
  const CloseAtEnd closeTarget{targetFd};
  struct stat now {};
  if (::fstat(targetFd, &now) != 0) {
    tellOnce("cannot put back " + target() + " now: " + systemReason(errno) + "; it is tried again at every start");
    return;
  }
  // The same file system, told by its identity where the copy has it: the
  // device number may change with the disk's port or a restart.
  const auto same = copy_.second ? sameFileSystem(copy_.fileSystem, fileSystemOf(targetFd)) : std::nullopt;
  const bool sameDisk = same ? *same : now.st_dev == copy_.device;
  // The first copies name no file system: another device with the same
  // inode at the same path is taken for the file only where the bytes say
  // so.
  const bool provisional = !sameDisk && !copy_.second && copy_.named && now.st_ino == copy_.inode;
  if ((!sameDisk && !provisional) || !S_ISREG(now.st_mode)) {
    tellOnce("cannot put back " + target() + " now: it is not the file that was edited; it is tried again at every "
             "start");
    return;
  }
  if (now.st_ino != copy_.inode) {
    setAside("another program put a new file in its place after an edit of it was cut short, and another name of the "
             "file it replaced may hold a mix of its old and new bytes",
             -1);
    return;
  }
  decide(targetFd, now, provisional);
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
    struct stat info {};
    if (file.filename().string().ends_with(backupSuffix) && ::lstat(file.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
      Restore(file, messages).run();
    }
  });
  // Only then the leftovers (copies being made, new contents, what was told
  // of copies that went), but not the new content a copy kept for the next
  // start names: it tells that start what the write left.
  std::vector<std::string> stillNamed;
  forEachEntry(folder, [&stillNamed](const fs::path& file) {
    if (!file.filename().string().ends_with(backupSuffix)) return;
    int fd = openRetrying(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    if (const auto copy = readKeptCopyHeader(fd); copy && copy->named) stillNamed.push_back(copy->newName);
    closeIfOpen(fd);
  });
  forEachEntry(folder, [&stillNamed](const fs::path& file) {
    const std::string name = file.filename().string();
    if (name.ends_with(std::string(backupSuffix) + std::string(toldSuffix))) {
      std::error_code missing;
      if (!fs::exists(file.parent_path() / name.substr(0, name.size() - toldSuffix.size()), missing) && !missing) {
        ::unlink(file.c_str());
      }
    } else if (std::find(stillNamed.begin(), stillNamed.end(), name) == stillNamed.end()) {
      removeIfStaleTemporary(file);
    }
  });
  return messages;
}

}  // namespace vek::core::api
