// Everything the shell does with the library browser's views: building them,
// the callbacks it installs, notices, the selected row, the controllers'
// browsing and type-to-search.
#include <utility>

#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/browser/playlist_view.h"
#include "player_ui/sdl/shell/sdl_app.h"

namespace vek::player_ui::sdl {

// Connects the library browser with the rest of the shell. The two views are built here, and the
// remaining callbacks are added by separate install methods, which do nothing unless the library
// view already exists, so this must run before them. Without a library no view is created, and the
// other methods check for that. The callbacks capture this object, so it must outlive their use; a
// request for a new deck only raises a counter.
void SdlApp::createLibraryViews() {
  if (library == nullptr) return;
  libraryView = std::make_unique<LibraryView>(
      library, &fileDialogs, &translator, [this](const core::api::LibraryTrack& track) { loadIntoFreeDeck(track); },
      [this](const std::filesystem::path& path) { return isTrackLoaded(path); }, steadyClock);
  libraryView->newDeck = [this] { ++newDeckRequests; };
  libraryView->quit = [this] { quit(); };
  playlistView = std::make_unique<PlaylistView>(
      library, &fileDialogs, &translator,
      [this](const core::api::LibraryTrack& track) { loadIntoFreeDeck(track); }, steadyClock);
}

View* SdlApp::libraryAsView() const { return libraryView.get(); }
View* SdlApp::playlistAsView() const { return playlistView.get(); }

void SdlApp::showLibraryNotice(std::string_view key) {
  if (libraryView) libraryView->notice.show(key);
}

// Returns a copy, so the caller's track does not depend on the list keeping its rows. Empty when
// there is no view or no selected row.
std::optional<core::api::LibraryTrack> SdlApp::selectedLibraryTrack() const {
  if (!libraryView) return std::nullopt;
  const core::api::LibraryTrack* track = libraryView->selectedTrack();
  if (track == nullptr) return std::nullopt;
  return *track;
}

void SdlApp::moveLibrarySelection(std::int64_t steps) {
  if (libraryView) libraryView->trackList.moveSelection(steps);
}

void SdlApp::typeIntoLibrarySearch(const std::string& text) {
  if (!libraryView) return;
  LibraryView& view = *libraryView;
  // A tag edit in progress is committed before the focus moves away from it.
  if (view.editing()) view.commitTagEdit();
  // Each field holds its own focus flag, so the others are cleared by hand; a field left focused
  // would share the focus with the search.
  view.searchField.focused = true;
  view.artistFilter.focused = false;
  view.titleFilter.focused = false;
  view.genreFilter.focused = false;
  view.yearFilter.focused = false;
  view.searchField.handleInput(InputEvent{text});
}

void SdlApp::installSettingsCallbacks() {
  if (!libraryView) return;
  libraryView->openDevices = [this] { openDevicesDialog(); };
  libraryView->openSound = [this] { openSoundDialog(); };
}

void SdlApp::installOneWindowCallbacks() {
  if (!libraryView) return;
  libraryView->toggleFullscreen = [this] { toggleFullscreen(); };
  // The fullscreen flag counts only while the single window exists.
  libraryView->isFullscreen = [this] { return oneWindow != nullptr && fullscreen; };
  libraryView->editLayout = [this] { startArranging(); };
  libraryView->isArranging = [this] { return oneWindow != nullptr && oneWindow->panes.isArranging(); };
}

void SdlApp::setLayoutsFolder(const std::filesystem::path& layoutsFolder) {
  if (libraryView) libraryView->layoutsFolder = layoutsFolder;
}

}  // namespace vek::player_ui::sdl
