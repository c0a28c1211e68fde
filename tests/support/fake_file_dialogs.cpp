/*
 * Sends every dialog call through begin, which logs the request and keeps its completion until
 * answer, cancel or fail ends it. Only one completion is held at a time, while a failure text is
 * kept apart from it until takeFailure collects it.
 */
#include "tests/support/fake_file_dialogs.h"

#include <utility>

namespace vek::test {

using player_ui::sdl::FileCompletion;

void FakeFileDialogs::begin(Request request, FileCompletion completion) {
  requests.push_back(std::move(request));
  completion_ = std::move(completion);
  pending_ = true;
}

void FakeFileDialogs::openPlaylistFile(FileCompletion completion) {
  begin(Request{Kind::openPlaylist, {}, {}}, std::move(completion));
}

void FakeFileDialogs::savePlaylistFile(const std::string& location, FileCompletion completion) {
  begin(Request{Kind::savePlaylist, location, {}}, std::move(completion));
}

void FakeFileDialogs::chooseFolder(FileCompletion completion) {
  begin(Request{Kind::chooseFolder, {}, {}}, std::move(completion));
}

void FakeFileDialogs::openMappingFile(FileCompletion completion) {
  begin(Request{Kind::openMapping, {}, {}}, std::move(completion));
}

void FakeFileDialogs::openLayoutFile(const std::filesystem::path& folder, FileCompletion completion) {
  begin(Request{Kind::openLayout, {}, folder}, std::move(completion));
}

void FakeFileDialogs::saveLayoutFile(const std::filesystem::path& folder, FileCompletion completion) {
  begin(Request{Kind::saveLayout, {}, folder}, std::move(completion));
}

bool FakeFileDialogs::answer(const std::optional<std::filesystem::path>& path) {
  if (!pending_) return false;
  pending_ = false;
  // Taken out, with the pending state already cleared, before it is called: a completion may open
  // another dialog, and that new request must not be wiped afterwards.
  FileCompletion completion = std::move(completion_);
  completion_ = nullptr;
  // A cancel also ends the request but returns false, the same as when nothing was outstanding.
  if (!completion || !path) return false;
  completion(*path);
  return true;
}

bool FakeFileDialogs::fail(const std::string& error) {
  if (!pending_) return false;
  pending_ = false;
  completion_ = nullptr;
  // A second failure replaces one not yet taken.
  failure_ = error;
  return true;
}

std::optional<std::string> FakeFileDialogs::takeFailure() { return std::exchange(failure_, std::nullopt); }

}  // namespace vek::test
