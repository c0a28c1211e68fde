// Handing freed memory back to the system.
//
// malloc keeps what the program frees for its own later use, so after a
// large temporary (a library's worth of paths, a search index build) the
// resident size stays where the peak was. giveBackFreedMemory returns the
// free pages of every arena to the system. Call it once after such a step,
// never in a loop: it walks the free lists. Any thread but the audio thread
// (it takes malloc's locks); it does not allocate and does not throw.
#pragma once

namespace vek::core::api {

void giveBackFreedMemory() noexcept;

}  // namespace vek::core::api
