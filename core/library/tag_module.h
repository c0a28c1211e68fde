// The tag reader and writer: TagLib, in a module of its own that the first
// file whose tags are read or written loads.
//
// Loading TagLib cost every start about 1 ms before main ran, and an
// everyday start (a library whose files did not change) reads no tags at
// all. The calls into TagLib therefore live in libvek_tags_taglib.so, built
// beside the program and found through the program's run path;
// `TagModule::get` loads it once and hands out its functions, below as the
// module exports them. What readTags and writeTags do around them (the
// probe for audio, the file-name fallback, the copy that replaces the file)
// stays in track_tags.cpp.
//
// Threads: `get` may be called from any thread (the first call loads, the
// others wait for it and share the answer). The functions use TagLib, which
// one thread at a time may use (the library calls them on its worker only).
#pragma once

#include <expected>
#include <string>

#include "core/api/library_track.h"
#include "core/library/track_tags.h"

extern "C" {
// Reads the tags and the length of the file into `tags`; a file TagLib
// cannot read leaves them as they were.
void vekTagLibRead(const char* path, vek::core::library::TrackTags* tags);
// Writes the present fields of `change` into the file open (for reading and
// writing) as `fd`, whose type TagLib takes from `shownName` (a copy's own
// name hides it), and reads it back. Null when written and read back with
// the same audio length and the fields just set, else why not: "the copy of
// the file cannot be opened", "not a readable audio file" or "the file
// cannot be saved", with the errno of the first read, write, seek or
// truncation that failed in `systemError` (0 when none did).
const char* vekTagLibWrite(int fd, const char* shownName, const vek::core::api::LibraryTagChange* change,
                           int* systemError);
}

namespace vek::core::library {

class TagModule {
 public:
  // The module's file name, as the program's run path finds it.
  static constexpr const char* moduleName = "libvek_tags_taglib.so";

  decltype(&vekTagLibRead) read = nullptr;
  decltype(&vekTagLibWrite) write = nullptr;

  // The loaded module, or why it cannot be loaded ("cannot load the tag
  // reader " + the file + ": " + the loader's reason).
  static std::expected<const TagModule*, std::string> get();
  // The module at this path or name, loaded anew: for tests.
  static std::expected<TagModule, std::string> load(const std::string& file);
};

}  // namespace vek::core::library
