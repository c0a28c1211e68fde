/*
 * Spawns a program with its output sent to files in a temporary folder of its own, then signals
 * it, polls for its exit and reads those files back. The shared state is status_: wait fills it
 * once the child is reaped, and from then on signal and the destructor leave the pid alone, since
 * the system may give it to another process. Both running and waitForStandardError go through
 * wait, so either can reap the child.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"

extern char** environ;

namespace vek::test {

std::filesystem::path vekProgram() { return std::filesystem::path(VEK_BINARY_DIR) / "vek"; }

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const std::map<std::string, std::string>& environment) {
  ChildProcess child;
  std::string pattern = (std::filesystem::temp_directory_path() / "vek-child-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("cannot make a temporary folder"));
  // From here the object owns the folder, so a failed spawn below also removes it through the
  // destructor.
  child.folder_ = pattern;

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) merged[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  // Set after the inherited values, so a name found in both appears once, with the caller's value.
  for (const auto& [key, value] : environment) merged[key] = value;
  std::vector<std::string> envText;
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into the strings of envText, so they are taken only once it has stopped
  // growing; a later push_back could move the strings and leave them dangling. The same holds for
  // argText and argv.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argText{program.string()};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (child.folder_ / "stdout").string();
  const std::string err = (child.folder_ / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = posix_spawn(&child.pid_, argText[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected("cannot start " + program.string() + ": " + std::strerror(rc));
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_), folder_(std::move(other.folder_)) {
  // The source gives up pid and folder, so its destructor neither kills the child nor deletes the
  // files this object now owns.
  other.pid_ = -1;
  other.folder_.clear();
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    // Reaped before the folder goes, so the child leaves no zombie and cannot write there during
    // the removal.
    waitpid(pid_, &status, 0);
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

void ChildProcess::signal(int signal) const {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto end = deadlineAfter(timeout);
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit code of 3 gives 3; a death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after waitpid, so even a zero timeout polls once, which running relies on.
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

bool ChildProcess::waitForStandardError(const std::string& text, std::chrono::milliseconds timeout) {
  const auto written = [&] { return standardError().find(text) != std::string::npos; };
  // A child that ended has written all it ever will.
  waitUntil([&] { return written() || !running(); }, timeout, std::chrono::milliseconds(10));
  // Read once more, since the child may have written the text after the last look and then ended.
  return written();
}

std::string ChildProcess::standardOutput() const { return readFile(folder_ / "stdout"); }
std::string ChildProcess::standardError() const { return readFile(folder_ / "stderr"); }

}  // namespace vek::test
