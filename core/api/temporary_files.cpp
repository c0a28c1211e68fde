#include "core/api/temporary_files.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "core/api/file_descriptors.h"

namespace vek::core::api {

namespace detail {

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::atomic<unsigned> counter{0};

}  // namespace

std::optional<long long> processOf(std::string_view rest) {
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) || !allDigits(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  return std::stoll(std::string(rest.substr(0, dash)));
}

std::string shortName() {
  return std::string(marker) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

Lock takeLock(int fd) {
  // flock, not fcntl's locks: it belongs to the open file, so another
  // descriptor of this same process conflicts with it too, and closing some
  // other descriptor of the file (a library that opens it by name) keeps it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Lock::held : Lock::unknown;
  }
  return Lock::taken;
}

}  // namespace detail

using namespace detail;

namespace {

namespace fs = std::filesystem;

// What older builds put in the names of the settings and layout files'
// temporaries.
constexpr std::string_view olderMarker = ".tmp-";

// The name of the file a temporary was to replace; empty in the short form.
// None when the name is not one made with this marker.
std::optional<std::string_view> targetOfTemporary(std::string_view name, std::string_view withMarker) {
  if (withMarker == marker && name.starts_with(marker) && processOf(name.substr(marker.size()))) {
    return std::string_view();  // ".vek-" + pid + "-" + counter
  }
  const auto at = name.rfind(withMarker);
  // "." + at least one character of the target's name before the marker.
  if (at == std::string_view::npos || at < 2 || name.front() != '.') return std::nullopt;
  if (!processOf(name.substr(at + withMarker.size()))) return std::nullopt;
  return name.substr(1, at - 1);
}

// Removes the file when it is a regular file (not a link's target) whose
// writer's lock can be taken; held while the name goes, so that no writer
// takes the file meanwhile.
bool removeIfWriterGone(const fs::path& file) {
  struct stat named {};
  if (::lstat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  int fd = openRetrying(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const CloseAtEnd close{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) return false;
  return takeLock(fd) == Lock::taken && ::unlink(file.c_str()) == 0;
}

}  // namespace

bool removeIfStaleTemporary(const fs::path& file) {
  const auto target = targetOfTemporary(file.filename().string(), marker);
  return target && removeIfWriterGone(file);
}

std::size_t removeStaleTemporaries(const fs::path& folder) {
  std::size_t removed = 0;
  forEachEntry(folder, [&removed](const fs::path& file) {
    if (removeIfStaleTemporary(file)) ++removed;
  });
  return removed;
}

std::size_t removeStaleTemporariesOf(const fs::path& target) {
  const std::string name = target.filename().string();
  if (name.empty()) return 0;
  std::size_t removed = 0;
  forEachEntry(target.parent_path(), [&](const fs::path& file) {
    const std::string entry = file.filename().string();
    for (const std::string_view form : {marker, olderMarker}) {
      const auto of = targetOfTemporary(entry, form);
      // The short form names no target: any of them beside it is a writer's.
      if (of && (*of == name || of->empty()) && removeIfWriterGone(file)) ++removed;
    }
  });
  return removed;
}

}  // namespace vek::core::api
