// A replacement in place killed while it keeps the file's old bytes, for the
// tests of what the next start puts back.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/api/file_replacement.h"
#include "core/api/kept_copy.h"
#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"

namespace vek::test {

// Puts `content` in place of `old` in `file` (which must be rewritten in
// place: give it a second name) in a child process that keeps its copy in
// `backups`, and kills the child while that copy is there. The file is
// written back to `old` before each try; false when the child finished
// first in each of 20 tries.
inline bool killWhileKept(const std::filesystem::path& file, const std::string& old, const std::string& content,
                          const std::filesystem::path& backups) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    writeFile(file, old);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      core::api::setBackupFolder(backups);
      _exit(core::api::replaceFile(file, content) ? 0 : 1);
    }
    const auto deadline = deadlineAfter(std::chrono::seconds(60));
    bool caught = false;
    bool ended = false;
    while (!caught && !ended && std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(backups, error)) {
        caught = caught || entry.path().filename().string().ends_with(".vek-backup");
      }
      ended = waitpid(child, nullptr, WNOHANG) == child;
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (caught) return true;
  }
  return false;
}

}  // namespace vek::test
