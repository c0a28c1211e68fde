#include "core/api/file_replacement.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/api/file_descriptors.h"
#include "core/api/file_reading.h"
#include "core/api/kept_copy.h"
#include "core/api/temporary_files.h"

namespace vek::core::api {

using namespace detail;

namespace {

namespace fs = std::filesystem;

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

// The file a symbolic link leads to (the link stays), or the target itself;
// a dangling link or a loop is refused.
std::expected<fs::path, std::string> followLink(const fs::path& target) {
  std::error_code error;
  const auto linkStatus = fs::symlink_status(target, error);
  if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error.message());
  if (error || !fs::is_symlink(linkStatus)) return target;
  fs::path real = fs::canonical(target, error);
  if (error) return std::unexpected(error.message());
  return real;
}

std::atomic<void (*)(InPlaceStep)> stepHook{nullptr};

void reached(InPlaceStep step) {
  if (const auto hook = stepHook.load(std::memory_order_acquire)) hook(step);
}

// Whether the file open as `fd` is still as `before` says.
bool unchanged(int fd, const struct stat& before) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && sameFile(now, before);
}

}  // namespace

std::expected<FileReplacement, std::string> FileReplacement::begin(const fs::path& target, bool copyContent) {
  if (target.empty()) return std::unexpected(std::string("no file name"));
  FileReplacement replacement;
  auto real = followLink(target);
  if (!real) return std::unexpected(real.error());
  replacement.target_ = std::move(*real);
  int source = -1;
  const CloseAtEnd closeSource{source};
  if (auto found = replacement.findOriginal(copyContent, source); !found) return std::unexpected(found.error());
  // By rename where the new file can be this same file: one name, and a
  // folder that takes the new file, which takes the owner and attributes.
  bool inPlace = replacement.hadTarget_ && replacement.original_.st_nlink > 1;
  if (!inPlace) {
    const auto made = replacement.makeTemporaryBeside(source);
    if (!made) return std::unexpected(made.error());
    inPlace = !*made;
  }
  if (inPlace) {
    if (auto prepared = replacement.prepareInPlace(); !prepared) return std::unexpected(prepared.error());
  }
  if (copyContent) {
    if (auto copied = copyAll(source, replacement.fd_); !copied) return std::unexpected(copied.error());
  }
  return replacement;
}

std::expected<void, std::string> FileReplacement::findOriginal(bool copyContent, int& source) {
  if (copyContent) {
    source = openRetrying(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (source < 0 || ::fstat(source, &original_) != 0) return std::unexpected(systemReason(errno));
    hadTarget_ = true;
  } else if (::stat(target_.c_str(), &original_) == 0) {
    hadTarget_ = true;
  } else if (errno != ENOENT) {
    return std::unexpected(systemReason(errno));
  }
  if (hadTarget_ && S_ISDIR(original_.st_mode)) return std::unexpected(systemReason(EISDIR));
  if (hadTarget_ && !S_ISREG(original_.st_mode)) return std::unexpected(std::string("not a regular file"));
  // Checked after the folder test, so that "folder/" is a folder.
  if (target_.filename().empty()) return std::unexpected(std::string("no file name"));
  if (hadTarget_ && !userMayWrite(target_, original_)) return std::unexpected(std::string(fileIsReadOnly));
  return {};
}

std::expected<bool, std::string> FileReplacement::makeTemporaryBeside(int source) {
  // Only its owner may read the copy until commit() gives it the target's
  // permissions; a new file gets the usual ones (the umask applies).
  const mode_t mode = hadTarget_ ? 0600 : 0666;
  fd_ = createTemporary(target_.parent_path(), [this] { return temporaryNameBeside(target_); }, mode, temporary_);
  if (fd_ < 0) {
    const int reason = errno;
    if (!hadTarget_ || !folderRefuses(reason)) return std::unexpected(systemReason(reason));
    return false;
  }
  if (!hadTarget_) return true;
  const int from = source >= 0 ? source : openRetrying(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const bool same = from >= 0 && giveIdentity(from, original_, fd_) && ::fchmod(fd_, 0600) == 0;
  if (from >= 0 && from != source) ::close(from);
  if (!same) {
    closeIfOpen(fd_);
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  return same;
}

std::expected<void, std::string> FileReplacement::prepareInPlace() {
  way_ = Way::inPlace;
  const fs::path folder = backupFolder();
  if (folder.empty()) return std::unexpected(std::string("no folder to keep a copy of the file in while it is rewritten"));
  targetFd_ = openRetrying(target_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (targetFd_ < 0) return std::unexpected(systemReason(errno));
  struct stat opened {};
  if (::fstat(targetFd_, &opened) != 0) return std::unexpected(systemReason(errno));
  if (!sameFile(opened, original_)) return std::unexpected(std::string("the file was changed meanwhile"));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  fd_ = createTemporary(folder, shortName, 0600, temporary_);
  if (fd_ < 0) return std::unexpected(systemReason(errno));
  return {};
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
  // A late write error of some file systems only shows at a close; the
  // descriptor itself stays open, and with it the lock that tells a start
  // the file is still being written, until it has its name.
  if (const int probe = ::dup(fd_); probe < 0 || ::close(probe) != 0) return std::unexpected(systemReason(errno));
  if (hadTarget_) {
    struct stat now {};
    if (::stat(target_.c_str(), &now) != 0) return std::unexpected(systemReason(errno));
    if (!sameFile(now, original_)) return std::unexpected(std::string("the file was changed meanwhile"));
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(systemReason(errno));
  done_ = true;
  closeIfOpen(fd_);
  syncFolder(target_.parent_path());
  return {};
}

std::expected<void, std::string> FileReplacement::commitInPlace() {
  // The new content is read from the temporary file, which need not last:
  // the kept copy holds what a start compares the file with.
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
  const auto changes = changedRanges(fd_, newSize, targetFd_, static_cast<std::uint64_t>(original_.st_size));
  if (!changes) return std::unexpected(changes.error());
  auto kept = keepCopy(temporary_.parent_path(), target_, targetFd_, original_, *changes, temporary_, fd_, newSize);
  if (!kept) return std::unexpected(kept.error());
  reached(InPlaceStep::copyKept);
  // Another program's write while the copy was made would be lost.
  if (!unchanged(targetFd_, original_)) {
    dropKeptCopy(*kept);
    return std::unexpected(std::string("the file was changed meanwhile"));
  }
  // The room for the new bytes first, where the file system can promise it,
  // so that a full disk refuses before the file is touched.
  struct stat reserved = original_;
  if (made.st_size > original_.st_size) {
    if (::fallocate(targetFd_, FALLOC_FL_KEEP_SIZE, 0, made.st_size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
      const int reason = errno;
      // What it did reserve past the end goes again (the bytes were not touched).
      (void)::ftruncate(targetFd_, original_.st_size);
      keepTime(targetFd_, original_.st_mtim.tv_sec, original_.st_mtim.tv_nsec);
      dropKeptCopy(*kept);
      return std::unexpected(systemReason(reason));
    }
    if (::fstat(targetFd_, &reserved) != 0) reserved = {};
  }
  reached(InPlaceStep::roomReserved);
  if (reserved.st_size != original_.st_size || !unchanged(targetFd_, reserved)) {
    // Changed since the reservation: its blocks go, the other's bytes stay.
    struct stat now {};
    if (::fstat(targetFd_, &now) == 0) (void)::ftruncate(targetFd_, now.st_size);
    dropKeptCopy(*kept);
    return std::unexpected(std::string("the file was changed meanwhile"));
  }
  if (auto written = writeChanges(fd_, newSize, *changes, static_cast<std::uint64_t>(original_.st_size), targetFd_);
      !written) {
    // The old bytes go back now; if even that fails, at the next start,
    // which takes the copy once its lock goes with this descriptor.
    const auto header = readKeptCopyHeader(kept->fd);
    if (!header || !putBack(kept->fd, *header, targetFd_)) {
      closeIfOpen(kept->fd);
      return std::unexpected(written.error() + "; the file is put back as it was at the next start");
    }
    dropKeptCopy(*kept);
    return std::unexpected(written.error());
  }
  reached(InPlaceStep::written);
  dropKeptCopy(*kept);
  closeIfOpen(fd_);
  closeIfOpen(targetFd_);
  ::unlink(temporary_.c_str());
  temporary_.clear();
  done_ = true;
  return {};
}

std::expected<void, std::string> replaceFile(const fs::path& target, std::string_view content) {
  auto replacement = FileReplacement::begin(target, false);
  if (!replacement) return std::unexpected(replacement.error());
  if (auto written = replacement->write(content); !written) return written;
  return replacement->commit();
}

namespace detail {

void setInPlaceStepHook(void (*hook)(InPlaceStep)) { stepHook.store(hook, std::memory_order_release); }

}  // namespace detail

}  // namespace vek::core::api
