// A file held open with the lock its writer holds while it writes it
// (core/api/temporary_files.h), for the tests that tell a writer at work from
// one that is gone.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace vek::test {

// The file open with its writer's lock held, as a writer at work holds it,
// until the end of the object.
struct LockedFile {
  explicit LockedFile(const std::filesystem::path& file)
      : fd(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      fd = -1;
    }
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

}  // namespace vek::test
