// The running program's messages and the steady clock of the shell's views.
//
// While the user interface runs, every message (a failed load, a controller
// that cannot be opened, a settings file that cannot be written) goes to
// SDL's log, application category, information priority, as "vek: " and the
// text; start-up writes to standard error itself. There are no log levels of
// the program's own.
//
// Threads: logMessage may be called from any thread (SDL's log is
// thread-safe); steadyClock from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace vek::player_ui::sdl {

// One message; the text needs no terminating NUL and may hold any bytes
// (it is passed as an argument, never as a format).
void logMessage(std::string_view text);

// std::chrono::steady_clock::now() in nanoseconds: the clock the library and
// playlist views, widgets and notices run on.
std::int64_t steadyClock();

}  // namespace vek::player_ui::sdl
