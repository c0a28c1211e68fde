// A replacement in place killed while it keeps the file's old bytes, or
// stopped at a chosen step of its commit, for the tests of what the next
// start puts back.
#pragma once

#include <poll.h>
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
    if (ended) continue;  // finished, perhaps right after its copy was seen
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Only a child the kill ended was cut short; one that exited first
    // finished its write.
    if (caught && WIFSIGNALED(status)) return true;
  }
  return false;
}

// A writer of `content` in place of `file` in a child process (keeping its
// copy in `backups`) that stops for good at `step` of its commit, still
// running, until kill() or the end of the object.
class StoppedWriter {
 public:
  StoppedWriter(const std::filesystem::path& file, const std::string& content, const std::filesystem::path& backups,
                core::api::detail::InPlaceStep step) {
    int ends[2];
    if (pipe(ends) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ends[0]);
      reportTo() = ends[1];
      stopAt() = step;
      core::api::setBackupFolder(backups);
      core::api::detail::setInPlaceStepHook([](core::api::detail::InPlaceStep reached) {
        if (reached != stopAt()) return;
        if (write(reportTo(), "s", 1) != 1) _exit(2);
        while (true) pause();
      });
      _exit(core::api::replaceFile(file, content) ? 0 : 1);
    }
    close(ends[1]);
    pollfd wait{ends[0], POLLIN, 0};
    char byte = 0;
    stopped_ = child_ > 0 && poll(&wait, 1, static_cast<int>(scaled(std::chrono::seconds(60)).count())) == 1 &&
               read(ends[0], &byte, 1) == 1;
    close(ends[0]);
  }
  StoppedWriter(const StoppedWriter&) = delete;
  StoppedWriter& operator=(const StoppedWriter&) = delete;
  ~StoppedWriter() { kill(); }

  // Whether the writer reached the step (else it finished or failed first).
  bool stopped() const { return stopped_; }

  // A kill -9, and the child reaped.
  void kill() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  static int& reportTo() {
    static int fd = -1;
    return fd;
  }
  static core::api::detail::InPlaceStep& stopAt() {
    static core::api::detail::InPlaceStep step{};
    return step;
  }

  pid_t child_ = -1;
  bool stopped_ = false;
};

}  // namespace vek::test
