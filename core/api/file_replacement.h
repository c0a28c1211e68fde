// Replacing a file the user owns (an audio file whose tags are edited, an
// exported playlist, the settings and layout files) without ever leaving it
// half-written: the new content
// goes into a temporary file beside it, which is flushed to disk and renamed
// over it, and the folder is flushed so that the rename lasts. A crash or a
// kill at any moment leaves either the old file or the new one, and at most
// a temporary file, which removeStaleTemporaries takes away later. A target
// that exists but is not a regular file (a directory, a device, a FIFO) is
// never replaced, and one changed by someone else meanwhile is left as it is.
//
// Temporary files are named "." + the target's name + ".vek-" + the process
// id + "-" + a counter, so that no scan takes one for audio and a later run
// knows which are left over from a process that is gone. Older builds named
// the temporaries of the settings and layout files ".tmp-" instead of
// ".vek-"; removeStaleTemporariesOf knows both.
//
// Threads: any thread; instances are not shared. Nothing throws; errors are
// the system's reason (strerror's text) or a short fixed phrase.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vek::core::api {

class FileReplacement {
 public:
  // A new, empty temporary file beside `target` (a symbolic link is followed:
  // the file it leads to is replaced, the link stays). With `copyContent` the
  // target must exist as a regular file and its bytes are copied into the
  // temporary file first. Errors: "no file name", "Is a directory", "not a
  // regular file" or the system's reason ("No such file or directory").
  static std::expected<FileReplacement, std::string> begin(const std::filesystem::path& target, bool copyContent);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the temporary file unless commit() put it in the target's place.
  ~FileReplacement();

  // The temporary file, for code that writes it by name (it may be opened,
  // rewritten and closed any number of times before commit()).
  const std::filesystem::path& temporaryPath() const { return temporary_; }
  // The file that gets replaced (the target with its links followed).
  const std::filesystem::path& targetPath() const { return target_; }

  // Appends to the temporary file.
  std::expected<void, std::string> write(std::string_view bytes);

  // Gives the temporary file the replaced file's permission bits and, where
  // the process may, its owner; flushes it, checks that the replaced file was
  // not changed since begin() (same size, modification time and inode), and
  // renames it over the target.
  std::expected<void, std::string> commit();

 private:
  FileReplacement() = default;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool hadTarget_ = false;
  bool done_ = false;
  struct stat original_ {};
};

// Removes the file when it is one of FileReplacement's temporary files whose
// process is gone (no process of that id lives). True when it removed it.
bool removeIfStaleTemporary(const std::filesystem::path& file);

// removeIfStaleTemporary for every file directly in the folder; the number
// removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

// Removes the temporary files of this one target (with the link not
// followed) whose process is gone, in either form, ".vek-" or the older
// ".tmp-"; the number removed. Errors are ignored.
std::size_t removeStaleTemporariesOf(const std::filesystem::path& target);

// The whole replacement of a file by new content: begin (no copy), write,
// commit. The error is begin's, write's or commit's.
std::expected<void, std::string> replaceFile(const std::filesystem::path& target, std::string_view content);

}  // namespace vek::core::api
