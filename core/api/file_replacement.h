// Replacing a file the user owns (an audio file whose tags are edited, an
// exported playlist, a mapping the import writes, the settings and layout
// files) so that it ends in one of two ways only: the new content, in the
// same file as before (every name of it, owner and group, permission bits,
// extended attributes with ACLs and security labels), or a refusal with the
// reason and the file untouched. A crash or a kill at any moment leaves the
// old content or the new one.
//
// The new content is made in a temporary file, which then takes the file's
// place in one of two ways:
// - by rename, where the temporary file, made beside the file, can be given
//   the file's identity (it has one name, the folder takes a new file, and
//   the owner, group and attributes can be set): it is flushed, renamed, and
//   the folder is flushed so that the rename lasts;
// - in place, where it cannot (a second name, another owner this process may
//   not give a file to, a folder that takes no new file): the temporary file
//   lives in the backup folder (setBackupFolder, kept_copy.h); the bytes of
//   the file that the write changes are kept there too, with the new bytes
//   for them, flushed, until the new bytes written over the file are on
//   disk (the temporary file itself is only read, never flushed); a process
//   killed in between leaves that copy, which restoreUnfinishedReplacements
//   puts back at the next start. The file is checked again after the copy is
//   made and after the room for the new bytes is reserved: changed
//   meanwhile, it is left as it is.
// Without a backup folder such a file is refused. A file the user may not
// write is refused (fileIsReadOnly), and so is one whose owner took their
// own write permission away, also for root, who passes every permission
// check: its owner meant it to stay as it is.
//
// A target that exists but is not a regular file (a directory, a device, a
// FIFO) is never replaced, and one changed by someone else meanwhile is left
// as it is.
//
// The temporary files are named and told left over as temporary_files.h
// says; removeStaleTemporaries and the like are there.
//
// Threads: any thread; instances are not shared. Nothing throws; errors are
// the system's reason (strerror's text) or a short fixed phrase.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vek::core::api {

// Why a file the user may not write is refused.
inline constexpr std::string_view fileIsReadOnly = "the file is read-only";

class FileReplacement {
 public:
  enum class Way : std::uint8_t { rename, inPlace };

  // A new, empty temporary file for the new content of `target` (a symbolic
  // link is followed: the file it leads to is replaced, the link stays).
  // With `copyContent` the target must exist as a regular file and its bytes
  // are copied into the temporary file first. Errors: "no file name", "Is a
  // directory", "not a regular file", fileIsReadOnly, "no folder to keep a
  // copy of the file in while it is rewritten" (the in-place way without a
  // backup folder) or the system's reason ("No such file or directory").
  static std::expected<FileReplacement, std::string> begin(const std::filesystem::path& target, bool copyContent);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the temporary file unless commit() put it in the target's place.
  ~FileReplacement();

  // The temporary file, for code that writes or reads it by name (it may be
  // opened, rewritten and closed any number of times before commit()).
  const std::filesystem::path& temporaryPath() const { return temporary_; }
  // The temporary file, open for reading and writing, for code that writes
  // it through a descriptor (at positions of its own; write() appends).
  int descriptor() const { return fd_; }
  // The file that gets replaced (the target with its links followed).
  const std::filesystem::path& targetPath() const { return target_; }
  Way way() const { return way_; }

  // Appends to the temporary file.
  std::expected<void, std::string> write(std::string_view bytes);

  // Checks that the replaced file was not changed since begin() (same inode, size, number of names, modification
  // and change time: no new name, permissions or attributes), and puts
  // the new content in its place: by rename after giving the temporary file
  // the replaced file's owner, group, attributes and permission bits and
  // flushing it, or in place under the kept copy. A failure, "the file was changed meanwhile"
  // among them, leaves the file as it was.
  std::expected<void, std::string> commit();

 private:
  FileReplacement() = default;
  // The steps of begin(): the file as it is now (`source` opened on it with
  // `copyContent`); a temporary file beside it, false where the rename way
  // cannot keep the file's identity; the in-place way's descriptors.
  std::expected<void, std::string> findOriginal(bool copyContent, int& source);
  std::expected<bool, std::string> makeTemporaryBeside(int source);
  std::expected<void, std::string> prepareInPlace();
  std::expected<void, std::string> commitInPlace();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  int targetFd_ = -1;  // the in-place way: the replaced file, open for writing
  Way way_ = Way::rename;
  bool hadTarget_ = false;
  bool done_ = false;
  struct stat original_ {};
};

// The whole replacement of a file by new content: begin (no copy), write,
// commit. The error is begin's, write's or commit's.
std::expected<void, std::string> replaceFile(const std::filesystem::path& target, std::string_view content);

namespace detail {

// The moments of an in-place commit, for tests that stop one there (a kill,
// another program's write); none by default.
enum class InPlaceStep : std::uint8_t { copyKept, roomReserved, written };
void setInPlaceStepHook(void (*hook)(InPlaceStep));

}  // namespace detail

}  // namespace vek::core::api
