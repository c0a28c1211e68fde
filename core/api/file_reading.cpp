/*
 * Opens the file once and makes every check on that descriptor, then reads in blocks to the end,
 * testing the limit before and during the read.
 */
#include "core/api/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vek::core::api {

std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& file, std::uint64_t maxBytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = openRetrying(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::unexpected(systemReason(errno));
  }
  // Closes the descriptor on every return below; the error text is built from errno before this
  // close can change it.
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(systemReason(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(std::string("not a regular file"));
  }
  // The shift rounds down to whole MB: a limit of 1572864 bytes reads as "larger than 1 MB".
  const std::string tooLarge = "larger than " + std::to_string(maxBytes >> 20) + " MB";
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    return std::unexpected(tooLarge);
  }
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(systemReason(errno));
    }
    if (n == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
    // Tested after the append, so content can exceed the limit by at most one 65536-byte block
    // before it is refused.
    if (content.size() > maxBytes) {
      return std::unexpected(tooLarge);  // it grew while being read
    }
  }
  return content;
}

}  // namespace vek::core::api
