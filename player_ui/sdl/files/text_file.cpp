#include "player_ui/sdl/files/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/api/file_replacement.h"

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

 private:
  int fd_;
};

}  // namespace

TextFileContents readTextFile(const fs::path& path) {
  TextFileContents result;
  if (path.empty()) return result;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  FileDescriptor file(fd);
  if (file.get() < 0) {
    const int reason = errno;
    result.status = (reason == ENOENT || reason == ENOTDIR) ? TextFileStatus::missing : TextFileStatus::unreadable;
    if (result.status == TextFileStatus::unreadable) result.problem = std::generic_category().message(reason);
    return result;
  }
  result.status = TextFileStatus::unreadable;
  const std::string tooLarge = "larger than " + std::to_string(maxTextFileBytes >> 20) + " MB";
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    result.problem = std::generic_category().message(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.problem = "not a regular file";
    return result;
  }
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > maxTextFileBytes) {
    result.problem = tooLarge;
    return result;
  }

  std::string text;
  text.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t used = 0;
  while (true) {
    if (used == text.size()) {
      // The file grew while being read; allow it up to the limit.
      if (text.size() > maxTextFileBytes) {
        result.problem = tooLarge;
        return result;
      }
      text.resize(std::min<std::size_t>(text.size() * 2, maxTextFileBytes + 1));
    }
    const ssize_t got = ::read(file.get(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.problem = std::generic_category().message(errno);
      return result;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > maxTextFileBytes) {
    result.problem = tooLarge;
    return result;
  }
  text.resize(used);
  result.status = TextFileStatus::read;
  result.text = std::move(text);
  return result;
}

std::expected<void, std::string> replaceTextFile(const fs::path& path, std::string_view text) {
  return core::api::replaceFile(path, text);
}

std::size_t removeStaleTemporaryFiles(const fs::path& path) { return core::api::removeStaleTemporariesOf(path); }

}  // namespace vek::player_ui::sdl
