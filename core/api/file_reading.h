// Reading a small file the user gave the program (a playlist, a controller
// mapping) whole, the open that every reader and writer of the user's files
// uses, and the system's text for an error number, which they put in their
// messages. The lowest of the file helpers: it uses none of the others.
//
// Threads: any. Nothing throws.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vek::core::api {

// The system's text for errno ("No such file or directory"); strerror is not
// thread-safe.
inline std::string systemReason(int error) { return std::error_code(error, std::system_category()).message(); }

// open(), tried again when a signal cuts it short; -1 with errno set.
inline int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The bytes of a regular file of at most `maxBytes`, or why not: the system's
// reason when it cannot be opened or read, "not a regular file" (a folder, a
// device such as /dev/zero that never ends, a FIFO, which is not waited on),
// or "larger than " + maxBytes in MB + " MB", also when it grows past that
// while being read.
std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& file, std::uint64_t maxBytes);

}  // namespace vek::core::api
