// A forked child that reports its progress through a pipe, one byte a step,
// for the tests that kill it at a chosen moment and then look at what it
// left behind. One test thread uses an instance; destroying one whose child
// still runs kills and reaps it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <string>
#include <utility>

#include "tests/support/deadline.h"

namespace vek::test {

class ReportingChild {
 public:
  // Forks; the child runs body(the pipe's write end), which never returns
  // (it ends with _exit).
  template <typename Body>
  static std::expected<ReportingChild, std::string> start(Body&& body) {
    int ends[2];
    if (pipe(ends) != 0) {
      return std::unexpected(std::string("pipe failed"));
    }
    const pid_t pid = fork();
    if (pid < 0) {
      close(ends[0]);
      close(ends[1]);
      return std::unexpected(std::string("fork failed"));
    }
    if (pid == 0) {
      close(ends[0]);
      body(ends[1]);
      _exit(99);
    }
    close(ends[1]);
    return ReportingChild(pid, ends[0]);
  }

  ReportingChild(ReportingChild&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), reports_(std::exchange(other.reports_, -1)) {}
  ReportingChild& operator=(ReportingChild&&) = delete;
  ReportingChild(const ReportingChild&) = delete;
  ~ReportingChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reports_ >= 0) {
      close(reports_);
    }
  }

  // Waits for the next report; false when the child ended or stayed silent
  // for the hang guard (scaled for slow builds and machines).
  bool nextReport(std::chrono::milliseconds guard = std::chrono::seconds(60)) {
    pollfd next{.fd = reports_, .events = POLLIN, .revents = 0};
    char byte = 0;
    return poll(&next, 1, static_cast<int>(scaled(guard).count())) == 1 && read(reports_, &byte, 1) == 1;
  }

  // Whether a report is waiting, without reading it.
  bool hasReport() const {
    pollfd next{.fd = reports_, .events = POLLIN, .revents = 0};
    return poll(&next, 1, 0) == 1;
  }

  // Kills the child with SIGKILL and reaps it; an error when it had ended
  // on its own first.
  std::expected<void, std::string> kill() {
    if (::kill(pid_, SIGKILL) != 0) {
      return std::unexpected(std::string("the child could not be killed"));
    }
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reaped <= 0) {
      return std::unexpected(std::string("the child could not be reaped"));
    }
    if (!WIFSIGNALED(status)) {
      return std::unexpected("the child ended on its own with " + std::to_string(WEXITSTATUS(status)));
    }
    return {};
  }

 private:
  ReportingChild(pid_t pid, int reports) : pid_(pid), reports_(reports) {}
  pid_t pid_;
  int reports_;
};

}  // namespace vek::test
