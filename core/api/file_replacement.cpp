#include "core/api/file_replacement.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/api/file_descriptors.h"
#include "core/api/file_reading.h"
#include "core/api/kept_copy.h"

namespace vek::core::api {

using namespace detail;

namespace {

namespace fs = std::filesystem;

// What older builds put in the names of the settings and layout files'
// temporaries.
constexpr std::string_view olderMarker = ".tmp-";

struct TemporaryName {
  std::string_view target;  // the name of the file it was to replace; empty in the short form
  long long pid = 0;
};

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

// Removes the file when it is a regular file (not a link's target) whose
// writer, process `pid`, is gone.
bool removeIfOwnerGone(const fs::path& file, long long pid) {
  if (!processGone(pid)) return false;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::unlink(file.c_str()) == 0;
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

// A name for a temporary file beside `target`: the long form while it fits
// the folder's longest name, else the short one.
std::string temporaryNameBeside(const fs::path& target) {
  const std::string suffix = shortName();
  const std::string name = "." + target.filename().string() + suffix;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : std::size_t{NAME_MAX};
  return name.size() <= limit ? name : suffix;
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
  const CloseAtEnd closeSource{source};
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
