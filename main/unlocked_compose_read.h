// SDL's start without stdio's locks on the X compose table.
//
// When SDL opens its X input method, libX11 reads the locale's compose
// table (half a megabyte for a UTF-8 locale) with getc. Once the process has
// a second thread, glibc locks and unlocks the stream around every one of
// those calls, which makes SDL's start about 9 ms slower while start-up's
// other threads open the audio output, the library and the font. The
// program therefore defines fopen itself (the executable exports it, so
// libX11 binds to it): it opens every file as the C library does, and a
// file named "Compose" that the thread inside an `UnlockedComposeRead`
// scope opens is switched to the caller's locking (`__fsetlocking`). That
// stream never leaves the libX11 function that opens, reads and closes it,
// so no other thread can reach it.
//
// Threads: a scope belongs to the thread that made it and covers only that
// thread; fopen may be called from any thread.
#pragma once

namespace vek::app {

class UnlockedComposeRead {
 public:
  UnlockedComposeRead();
  ~UnlockedComposeRead();
  UnlockedComposeRead(const UnlockedComposeRead&) = delete;
  UnlockedComposeRead& operator=(const UnlockedComposeRead&) = delete;
};

}  // namespace vek::app
