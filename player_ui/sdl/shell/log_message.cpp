/*
 * Hands texts to SDL's log and reads the steady clock; a variadic helper supplies the va_list that
 * SDL_LogMessageV takes.
 */
#include "player_ui/sdl/shell/log_message.h"

#include <SDL3/SDL_log.h>

#include <chrono>
#include <cstdarg>
#include <string>

namespace vek::player_ui::sdl {

namespace {

void logFormatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, format, arguments);
  va_end(arguments);
}

}  // namespace

void logMessage(std::string_view text) {
  const std::string copy(text);  // SDL wants a terminated text
  logFormatted("vek: %s", copy.c_str());
}

std::int64_t steadyClock() {
  // The clock's epoch is unspecified, so only the difference between two values has a meaning.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vek::player_ui::sdl
