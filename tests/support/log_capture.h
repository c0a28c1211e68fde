// Catches what reaches SDL's log while the object lives, in place of the
// log's output (restored when it goes), for tests that check what the code
// under test reported. Main thread only, one at a time.
#pragma once

#include <SDL3/SDL_log.h>

#include <string>
#include <vector>

namespace vek::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether one of the lines is exactly `line`.
  bool has(const std::string& line) const;

  // The logged messages, oldest first, without priority or category.
  std::vector<std::string> lines;

 private:
  static void record(void* data, int category, SDL_LogPriority priority, const char* message);
  SDL_LogOutputFunction oldFunction_ = nullptr;
  void* oldData_ = nullptr;
};

}  // namespace vek::test
