// Reading and safely replacing the program's small text files (the settings
// file, the layout file and saved layouts).
//
// Reading takes only a regular file of at most 1 MiB: a FIFO, a device, a
// directory or a huge file picked by the user can neither hang nor exhaust
// the program; it counts as unreadable.
//
// Replacing never leaves a truncated file behind: the text goes to a new file
// in the target's folder, is flushed to disk and closed with every error
// checked, and only then renamed over the target, through FileReplacement
// (core/api/file_replacement.h), which keeps the replaced file's permissions.
// A symlink is followed, so the file it points to is replaced and the link
// stays. A target that exists but is not a regular file (a directory,
// /dev/full, a FIFO) is never replaced, nor one that another writer changed
// meanwhile.
//
// Threads: any thread; the functions share no state. Blocking file I/O, so
// never on the audio thread. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vek::player_ui::sdl {

inline constexpr std::uintmax_t maxTextFileBytes = 1024 * 1024;

enum class TextFileStatus : std::uint8_t {
  read,        // text holds the whole file
  missing,     // no file at the path (or a folder on the way is missing)
  unreadable,  // exists but is not a regular file, is too large, or fails to read
};

struct TextFileContents {
  TextFileStatus status = TextFileStatus::missing;
  std::string text;  // empty unless status is read
  // Why an existing file is unreadable: "not a regular file", "larger than
  // 1 MB" or the system's text; empty otherwise.
  std::string problem;
};

TextFileContents readTextFile(const std::filesystem::path& path);

// Succeeds only when the whole text is on disk under the path. Otherwise the
// old file (if any) is unchanged, no temporary file is left, and the error is
// the reason: the system's text for the call that failed ("No space left on
// device", "No such file or directory"), "Is a directory", "not a regular
// file", "no file name" or "the file was changed meanwhile".
std::expected<void, std::string> replaceTextFile(const std::filesystem::path& path, std::string_view text);

// Removes the temporary files that replaceTextFile left beside the path when
// the process writing them was killed, as core::api::removeStaleTemporariesOf
// tells them; how many it removed. For start-up; errors are ignored.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& path);

}  // namespace vek::player_ui::sdl
