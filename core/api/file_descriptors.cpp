#include "core/api/file_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vek::core::api::detail {

namespace fs = std::filesystem;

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

void syncFolder(const fs::path& folder) {
  // Makes a rename or a removal durable; a file system that cannot sync a
  // folder still holds the complete file, so a failure here changes nothing.
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const int fd = openRetrying(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace vek::core::api::detail
