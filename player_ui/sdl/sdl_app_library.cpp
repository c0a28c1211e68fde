// Everything the shell does with the library browser's views: building them,
// the callbacks it installs, notices, the selected row, the controllers'
// browsing and type-to-search.
#include <utility>

#include "player_ui/sdl/log_message.h"
#include "player_ui/sdl/sdl_app.h"

// The browser's views are built in their own steps; until their code is part
// of the tree the shell runs without them, as it does without a library.
#if __has_include("player_ui/sdl/library_view.cpp") && __has_include("player_ui/sdl/playlist_view.cpp")
#define VEK_LIBRARY_VIEWS 1
#include "player_ui/sdl/library_view.h"
#include "player_ui/sdl/playlist_view.h"
#else
// Both branches below define the same set of members. One added to the first needs a counterpart
// in the second, or a build without the views fails to link as soon as it is called.
#define VEK_LIBRARY_VIEWS 0
#endif

namespace vek::player_ui::sdl {

#if VEK_LIBRARY_VIEWS

// Deleting needs the complete view types, which the headers included above provide; code that
// merely holds the pointers can do without them.
void LibraryViewDeleter::operator()(LibraryView* view) const noexcept { delete view; }
void PlaylistViewDeleter::operator()(PlaylistView* view) const noexcept { delete view; }

void SdlApp::createLibraryViews() {
  // Without a library both pointers stay null, which is why the functions below test libraryView
  // before using it. The callbacks capture this, so the views must not call them after the
  // application is gone.
  if (library == nullptr) return;
  libraryView.reset(new LibraryView(
      library, &fileDialogs, &translator, [this](const core::api::LibraryTrack& track) { loadIntoFreeDeck(track); },
      [this](const std::filesystem::path& path) { return isTrackLoaded(path); }, steadyClock));
  // Only counts the request, so no deck is created inside the view's own callback, and two calls
  // add up to two.
  libraryView->newDeck = [this] { ++newDeckRequests; };
  libraryView->quit = [this] { quit(); };
  playlistView.reset(new PlaylistView(
      library, &fileDialogs, &translator,
      [this](const core::api::LibraryTrack& track) { loadIntoFreeDeck(track); }, steadyClock));
}

View* SdlApp::libraryAsView() const { return libraryView.get(); }
View* SdlApp::playlistAsView() const { return playlistView.get(); }

void SdlApp::showLibraryNotice(std::string_view key) {
  if (libraryView) libraryView->notice.show(key);
}

// Returns a copy, so the caller keeps no pointer into the view. Empty when there is no view or no
// selected row.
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
  // An open tag edit is committed before the focus moves to the search field.
  if (view.editing()) view.commitTagEdit();
  view.searchField.focused = true;
  // The other fields give up the focus, leaving the search field as the one focused among these
  // five. A filter field added to the view needs the same line here.
  view.artistFilter.focused = false;
  view.titleFilter.focused = false;
  view.genreFilter.focused = false;
  view.yearFilter.focused = false;
  // The text is handed over directly, so the characters that started the search are part of it.
  view.searchField.handleInput(InputEvent{text});
}

void SdlApp::installSettingsCallbacks() {
  // Has an effect only after createLibraryViews() has built the view; an earlier call installs
  // nothing.
  if (!libraryView) return;
  libraryView->openDevices = [this] { openDevicesDialog(); };
  libraryView->openSound = [this] { openSoundDialog(); };
}

void SdlApp::installOneWindowCallbacks() {
  if (!libraryView) return;
  libraryView->toggleFullscreen = [this] { toggleFullscreen(); };
  // The window is tested at each call, not at installation, so the answer is simply false while
  // there is no one window. In isArranging below the same test also guards the dereference.
  libraryView->isFullscreen = [this] { return oneWindow != nullptr && fullscreen; };
  libraryView->editLayout = [this] { startArranging(); };
  libraryView->isArranging = [this] { return oneWindow != nullptr && oneWindow->panes.isArranging(); };
}

void SdlApp::installLayoutFileCallbacks(const std::filesystem::path& layoutsFolder) {
  if (libraryView) libraryView->layoutsFolder = layoutsFolder;
}

#else  // the library browser's views are not part of this build

// Nothing is created in this branch, so there is nothing to delete.
void LibraryViewDeleter::operator()(LibraryView*) const noexcept {}
void PlaylistViewDeleter::operator()(PlaylistView*) const noexcept {}

void SdlApp::createLibraryViews() {}
// Null is also the answer of the full build without a library, so callers need one check for both.
View* SdlApp::libraryAsView() const { return nullptr; }
View* SdlApp::playlistAsView() const { return nullptr; }
void SdlApp::showLibraryNotice(std::string_view) {}
std::optional<core::api::LibraryTrack> SdlApp::selectedLibraryTrack() const { return std::nullopt; }
void SdlApp::moveLibrarySelection(std::int64_t) {}
void SdlApp::typeIntoLibrarySearch(const std::string&) {}
void SdlApp::installSettingsCallbacks() {}
void SdlApp::installOneWindowCallbacks() {}
void SdlApp::installLayoutFileCallbacks(const std::filesystem::path&) {}

#endif

}  // namespace vek::player_ui::sdl
