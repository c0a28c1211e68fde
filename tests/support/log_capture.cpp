/*
 * Swaps SDL's log output callback for one that appends to the object passed as its user data, and
 * puts the old one back on destruction.
 */
#include "tests/support/log_capture.h"

#include <algorithm>

namespace vek::test {

LogCapture::LogCapture() {
  // Must come before the swap, which would otherwise hide the old callback.
  SDL_GetLogOutputFunction(&oldFunction_, &oldData_);
  SDL_SetLogOutputFunction(&LogCapture::record, this);
}

LogCapture::~LogCapture() { SDL_SetLogOutputFunction(oldFunction_, oldData_); }

bool LogCapture::has(const std::string& line) const {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void LogCapture::record(void* data, int, SDL_LogPriority, const char* message) {
  static_cast<LogCapture*>(data)->lines.emplace_back(message);
}

}  // namespace vek::test
