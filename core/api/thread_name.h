// Names for the threads the program starts, so that ps, top, a debugger or a
// profiler can tell them apart ("vek-library", "vek-fill", ...).
//
// Call nameThisThread as the first line of a thread's function: it names the
// calling thread only. nameThread names a thread another library started (the
// audio device's) from the thread that started it. Either may be called from
// any thread; they take no lock and do not allocate.
#pragma once

#include <pthread.h>

#include <string_view>

namespace vek::core::api {

// The system keeps at most 15 bytes of a name: longer names are cut there.
// A failure (no such support) is ignored: a name is only a help.
void nameThisThread(std::string_view name) noexcept;
void nameThread(pthread_t thread, std::string_view name) noexcept;

}  // namespace vek::core::api
