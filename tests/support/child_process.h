// Runs a program as a child process for tests that drive the whole program:
// its own environment additions, standard output and error captured in files,
// signals, and a bounded wait for its exit.
//
// Threads: one test thread uses an instance. Destroying a child that still
// runs kills it (SIGKILL) and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vek::test {

// The path of the vek program of this build.
std::filesystem::path vekProgram();

class ChildProcess {
 public:
  // Starts `program` with `args`; the child's environment is this process's
  // with `environment` set over it.
  static std::expected<ChildProcess, std::string> start(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        const std::map<std::string, std::string>& environment);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  void signal(int signal) const;
  // The exit status (128 + n for a death by signal n), or none when the
  // child still runs after `timeout` (a hang guard, stretched for slow
  // builds and machines as tests/support/deadline.h says).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  // Waits until the child's standard error holds `text`; false when the
  // child ended without writing it or the hang guard `timeout` ran out.
  bool waitForStandardError(const std::string& text, std::chrono::milliseconds timeout);

  std::string standardOutput() const;
  std::string standardError() const;

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path folder_;
};

}  // namespace vek::test
