/*
 * Wraps the core file functions for small text files and sorts the outcome of a read into read,
 * missing or unreadable, so that a caller can tell a file it may create from one it must leave
 * alone.
 */
#include "player_ui/sdl/files/text_file.h"

#include <cerrno>
#include <string>

#include "core/api/file_reading.h"
#include "core/api/file_replacement.h"
#include "core/api/temporary_files.h"

namespace vek::player_ui::sdl {

namespace fs = std::filesystem;

TextFileContents readTextFile(const fs::path& path) {
  TextFileContents result;
  // An empty path keeps the default status, missing, without a call to the file system.
  if (path.empty()) return result;
  auto content = core::api::readWholeFile(path, maxTextFileBytes);
  // The error is a text, so the two errno cases are recognised by comparing it with what
  // systemReason gives for them.
  if (!content) {
    // Only opening fails with these: no file there, or a folder on the way missing.
    const bool missing =
        content.error() == core::api::systemReason(ENOENT) || content.error() == core::api::systemReason(ENOTDIR);
    result.status = missing ? TextFileStatus::missing : TextFileStatus::unreadable;
    if (!missing) result.problem = std::move(content.error());
    return result;
  }
  result.status = TextFileStatus::read;
  result.text = std::move(*content);
  return result;
}

std::expected<void, std::string> replaceTextFile(const fs::path& path, std::string_view text) {
  return core::api::replaceFile(path, text);
}

std::size_t removeStaleTemporaryFiles(const fs::path& path) { return core::api::removeStaleTemporariesOf(path); }

}  // namespace vek::player_ui::sdl
