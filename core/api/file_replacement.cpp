#include "core/api/file_replacement.h"

#include "core/api/file_reading.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace vek::core::api {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view marker = ".vek-";
// What older builds put in the names of the settings and layout files'
// temporaries.
constexpr std::string_view olderMarker = ".tmp-";

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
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

// Copies everything from `from` (at its start) to `to` (at its position).
std::expected<void, std::string> copyAll(int from, int to) {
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
  std::vector<char> buffer(std::size_t{1} << 20);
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

void syncFolder(const fs::path& folder) {
  // Makes the rename itself durable; a file system that cannot sync a folder
  // still holds the complete file, so a failure here changes nothing.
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
  std::string_view target;  // the name of the file it was to replace
  long long pid = 0;
};

// The parts of a temporary file's name made with this marker; none when the
// name is not one.
std::optional<TemporaryName> parseTemporary(std::string_view name, std::string_view withMarker) {
  const auto at = name.rfind(withMarker);
  // "." + at least one character of the target's name before the marker.
  if (at == std::string_view::npos || at < 2 || name.front() != '.') return std::nullopt;
  const std::string_view rest = name.substr(at + withMarker.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) || !allDigits(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  return TemporaryName{name.substr(1, at - 1), std::stoll(std::string(rest.substr(0, dash)))};
}

// Removes the file when it is a regular file (not a link's target) whose
// writer, process `pid`, is gone.
bool removeIfOwnerGone(const fs::path& file, long long pid) {
  // A live process may be writing it now (this one, or another vek).
  const bool alive = pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
                     (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
  if (alive) return false;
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

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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

  static std::atomic<unsigned> counter{0};
  const std::string stem = "." + real.filename().string() + std::string(marker) + std::to_string(::getpid()) + "-";
  // Only its owner may read the copy until commit() gives it the target's
  // permissions; a new file gets the usual ones (the umask applies).
  const mode_t mode = replacement.hadTarget_ ? 0600 : 0666;
  for (int attempt = 0; attempt < 100 && replacement.fd_ < 0; ++attempt) {
    replacement.temporary_ = real.parent_path() / (stem + std::to_string(counter.fetch_add(1)));
    replacement.fd_ = openRetrying(replacement.temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (replacement.fd_ < 0 && errno != EEXIST) break;
  }
  if (replacement.fd_ < 0) {
    const int reason = errno;
    replacement.temporary_.clear();  // nothing of ours to remove
    return std::unexpected(systemReason(reason));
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
      hadTarget_(other.hadTarget_),
      done_(std::exchange(other.done_, true)),
      original_(other.original_) {}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

std::expected<void, std::string> FileReplacement::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(systemReason(EBADF));
  return writeAll(fd_, bytes);
}

std::expected<void, std::string> FileReplacement::commit() {
  if (fd_ < 0 || done_) return std::unexpected(systemReason(EBADF));
  if (hadTarget_) {
    // The owner first: a change of owner clears the set-id bits, which the
    // mode then puts back. Only a privileged process may give a file away;
    // a plain user's file keeps its owner anyway, so refusals are let be.
    struct stat now {};
    if (::fstat(fd_, &now) == 0 && (now.st_uid != original_.st_uid || now.st_gid != original_.st_gid)) {
      if (::fchown(fd_, original_.st_uid, original_.st_gid) != 0) {
        (void)::fchown(fd_, static_cast<uid_t>(-1), original_.st_gid);
      }
    }
    if (::fchmod(fd_, original_.st_mode & 07777) != 0) return std::unexpected(systemReason(errno));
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
      if (parsed && parsed->target == name && removeIfOwnerGone(file, parsed->pid)) ++removed;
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
