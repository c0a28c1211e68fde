// Names for the threads the program starts, so that ps, top, a debugger or a
// profiler can tell them apart ("vek-library", "vek-fill", ...).
//
// Call nameThisThread as the first line of a thread's function: it names the
// calling thread only. Any thread may call it; it takes no lock and does not
// allocate, so it is real-time safe, though the audio thread's naming is the
// device's business.
#pragma once

#include <string_view>

namespace vek::core::api {

// The system keeps at most 15 bytes of a name: longer names are cut there.
// A failure (no such support) is ignored: a name is only a help.
void nameThisThread(std::string_view name) noexcept;

}  // namespace vek::core::api
