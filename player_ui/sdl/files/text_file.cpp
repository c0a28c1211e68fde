#include "player_ui/sdl/files/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace vek::player_ui::sdl {
namespace {

namespace fs = std::filesystem;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a late write error
  // of some file systems only shows here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The system's text for errno (strerror is not thread-safe).
std::string systemReason(int error) { return std::error_code(error, std::system_category()).message(); }

std::expected<void, std::string> writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemReason(errno));
    }
    // A device that takes nothing is as full as a full disk.
    if (written == 0) return std::unexpected(systemReason(ENOSPC));
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A name in the target's folder that no other writer uses at the same time.
fs::path temporaryPathFor(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const auto n = counter.fetch_add(1, std::memory_order_relaxed);
  fs::path name = target.filename();
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  return target.parent_path() / ("." + name.string());
}

void syncFolder(const fs::path& folder) {
  // Makes the rename itself durable; a file system that cannot sync a folder
  // still has the complete file, so a failure here changes nothing.
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const int fd = openRetrying(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TextFileContents readTextFile(const fs::path& path) {
  TextFileContents result;
  if (path.empty()) return result;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  FileDescriptor file(openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    result.status = (errno == ENOENT || errno == ENOTDIR) ? TextFileStatus::missing
                                                          : TextFileStatus::unreadable;
    return result;
  }
  result.status = TextFileStatus::unreadable;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > maxTextFileBytes) return result;

  std::string text;
  text.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t used = 0;
  while (true) {
    if (used == text.size()) {
      // The file grew while being read; allow it up to the limit.
      if (text.size() > maxTextFileBytes) return result;
      text.resize(std::min<std::size_t>(text.size() * 2, maxTextFileBytes + 1));
    }
    const ssize_t got = ::read(file.get(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return result;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > maxTextFileBytes) return result;
  text.resize(used);
  result.status = TextFileStatus::read;
  result.text = std::move(text);
  return result;
}

std::expected<void, std::string> replaceTextFile(const fs::path& path, std::string_view text) {
  if (path.empty()) return std::unexpected("no file name");
  std::error_code error;
  fs::path target = path;
  const auto linkStatus = fs::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error.message());
  if (!error && fs::is_symlink(linkStatus)) {
    // Replace what the link points to and keep the link; a dangling link
    // or a loop is refused.
    target = fs::canonical(path, error);
    if (error) return std::unexpected(error.message());
  }
  struct stat old {};
  const bool hadFile = ::stat(target.c_str(), &old) == 0;
  if (hadFile && S_ISDIR(old.st_mode)) return std::unexpected(systemReason(EISDIR));
  if (hadFile && !S_ISREG(old.st_mode)) return std::unexpected("not a regular file");
  if (!hadFile && errno != ENOENT) return std::unexpected(systemReason(errno));
  if (target.filename().empty()) return std::unexpected("no file name");

  const fs::path temporary = temporaryPathFor(target);
  FileDescriptor file(openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(systemReason(errno));
  std::expected<void, std::string> written = writeAll(file.get(), text);
  // Keep the permissions of the file being replaced (the new file gets the
  // umask's mode otherwise).
  if (written && hadFile && ::fchmod(file.get(), old.st_mode & 07777) != 0) {
    written = std::unexpected(systemReason(errno));
  }
  if (written && ::fsync(file.get()) != 0) written = std::unexpected(systemReason(errno));
  if (!file.close() && written) written = std::unexpected(systemReason(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = std::unexpected(systemReason(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  syncFolder(target.parent_path());
  return {};
}

}  // namespace vek::player_ui::sdl
