/*
 * Builds the main menu from the callbacks installed in the library view, and carries out the entry
 * the user picks. updateMenus ties the two together: it rebuilds the menus, then takes a pending
 * choice from the menu bar and passes it to chooseMenuEntry. Most entries call one callback
 * directly, while adding a folder and saving or loading a named layout first open a file dialog
 * and finish in one of the Completed methods in a later frame. Outcomes reach the user through
 * notice or addFolderError.
 */
#include "player_ui/sdl/browser/menu_model.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vek::player_ui::sdl {

namespace {

constexpr std::string_view layoutExtension = ".veklayout";

// The getter is tested first because calling an empty std::function throws; a missing getter means
// unchecked.
template <typename Getter>
bool checkedBy(const Getter& getter) {
  return getter && getter();
}

}  // namespace

// Needs a translator, which is dereferenced without a test. Each callback is only tested for
// presence here, while installed getters are really called, so they run on every build.
std::vector<Menu> buildLibraryMenus(const LibraryView& v) {
  const Translator& t = *v.translator;
  // The arguments follow the member order of MenuEntry, which is filled as an aggregate;
  // reordering that struct would break this line.
  const auto entry = [&t](std::int32_t id, std::string_view key, bool enabled, bool checked = false,
                          std::string shortcut = {}, bool separator = false) {
    return MenuEntry{id, t.text(key), enabled, checked, std::move(shortcut), separator};
  };
  const bool playlists = static_cast<bool>(v.playlistCommand);
  // Switching needs both callbacks, since the new mode is worked out from the one read back.
  const bool windowModeChoice = v.setNextWindowMode && v.nextWindowMode;

  std::vector<Menu> menus;
  menus.push_back(Menu{t.text("menu.file"),
                       {entry(menu_id::addFolder, "menu.database.add_folder", true),
                        entry(menu_id::rescanLibrary, "menu.database.rescan", true),
                        entry(menu_id::analyzeAll, "menu.database.analyze_all", true),
                        entry(menu_id::quit, "menu.file.quit", static_cast<bool>(v.quit), false, {}, true)}});
  // One callback, playlistCommand, serves the whole menu. Adding a track also needs addToPlaylist
  // and a selected track, so that entry turns on and off with the selection.
  menus.push_back(Menu{
      t.text("menu.playlist"),
      {entry(menu_id::newPlaylist, "menu.playlist.new", playlists),
       entry(menu_id::importPlaylist, "menu.playlist.import", playlists),
       entry(menu_id::exportPlaylist, "menu.playlist.export", playlists),
       entry(menu_id::addSelectedTrack, "menu.playlist.add_track",
             v.addToPlaylist && playlists && v.selectedTrack() != nullptr)}});
  menus.push_back(Menu{t.text("menu.settings"),
                       {entry(menu_id::devices, "menu.settings.devices", static_cast<bool>(v.openDevices)),
                        entry(menu_id::sound, "menu.settings.sound", static_cast<bool>(v.openSound)),
                        entry(menu_id::language, "menu.settings.language", static_cast<bool>(v.openLanguage))}});
  // The tick for one-window mode shows the mode stored for the next start, which may differ from
  // the one running now. Its getter is called only when windowModeChoice holds.
  menus.push_back(Menu{
      t.text("menu.view"),
      {entry(menu_id::newDeck, "menu.view.new_deck", static_cast<bool>(v.newDeck), false, "Ctrl+N"),
       entry(menu_id::mixerWindow, "menu.view.mixer_window", static_cast<bool>(v.toggleMixerWindow),
             checkedBy(v.isMixerWindowOpen)),
       entry(menu_id::playlistWindow, "menu.view.playlist_window", playlists, checkedBy(v.isPlaylistWindowOpen)),
       entry(menu_id::beatsWindow, "menu.view.beats_window", static_cast<bool>(v.toggleBeatsWindow),
             checkedBy(v.isBeatsWindowOpen)),
       entry(menu_id::oneWindowMode, "menu.view.one_window", windowModeChoice,
             windowModeChoice && v.nextWindowMode() == WindowMode::oneWindow),
       entry(menu_id::fullscreen, "menu.view.fullscreen", static_cast<bool>(v.toggleFullscreen),
             checkedBy(v.isFullscreen), "Ctrl+F"),
       entry(menu_id::daylight, "menu.view.daylight", static_cast<bool>(v.toggleDaylight),
             checkedBy(v.isDaylight))}});
  menus.push_back(Menu{
      t.text("menu.layout"),
      {entry(menu_id::arrangeAutomatically, "menu.layout.arrange_automatically",
             static_cast<bool>(v.arrangeAutomatically)),
       entry(menu_id::editLayout, "menu.layout.edit", static_cast<bool>(v.editLayout), checkedBy(v.isArranging)),
       entry(menu_id::saveLayout, "menu.layout.save", static_cast<bool>(v.saveLayout)),
       entry(menu_id::saveLayoutAs, "menu.layout.save_as", static_cast<bool>(v.saveLayoutAs)),
       entry(menu_id::loadLayout, "menu.layout.load", static_cast<bool>(v.loadLayout)),
       entry(menu_id::resetLayout, "menu.layout.reset", static_cast<bool>(v.resetLayout), false, {}, true)}});
  return menus;
}

// Appends instead of replacing an extension, so a dot that belongs to the chosen name survives:
// "set.v2" becomes "set.v2.veklayout".
std::filesystem::path withLayoutExtension(const std::filesystem::path& chosen) {
  // The extension is taken from the last dot of the file name by hand:
  // std::filesystem gives a name like ".veklayout" no extension at all.
  const std::string name = chosen.filename().string();
  // No file name (nothing chosen, or a folder): nothing to name a file by.
  if (name.empty()) return chosen;
  // The compared part includes the dot. For ".veklayout" the dot is at 0 and the whole name
  // matches, so it stays; "set." ends in a bare dot and becomes "set..veklayout".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && std::string_view(name).substr(dot) == layoutExtension) return chosen;
  std::filesystem::path result = chosen;
  // The += operator of a path adds text without a separator, so the suffix joins the file name; /=
  // would make it a new path component.
  result += std::string(layoutExtension);
  return result;
}

// The menus are built before the choice runs, so a tick or an enabled state changed by the action
// shows from the next call on.
void LibraryView::updateMenus() {
  menuBar.setMenus(buildLibraryMenus(*this));
  if (menuBar.open && menuBar.openIndex >= menuBar.menus.size()) menuBar.close();
  if (menuBar.chosen) {
    // Cleared before the action runs, so one click is carried out once even if the action leads
    // back here.
    menuBar.chosen = false;
    chooseMenuEntry(menuBar.chosenId);
  }
}

// Callbacks are tested again here rather than relying on the entry having been enabled. Ids
// without a case, including the context menu's 4 and 5, do nothing.
void LibraryView::chooseMenuEntry(std::int32_t id) {
  const auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  // Completions run in a later frame; the weak token makes one that arrives
  // after the view is gone do nothing.
  const auto later = [this](auto member) {
    // The token is checked before self is touched. It is weak, so a dialog left open does not
    // prolong the token's life, and the raw self pointer is used only while the token is alive.
    return [self = this, token = std::weak_ptr<int>(lifeToken_), member](const std::filesystem::path& path) {
      if (token.expired()) return;
      (self->*member)(path);
    };
  };

  switch (id) {
    case menu_id::addFolder:
      fileDialogs->chooseFolder(later(&LibraryView::addFolderCompleted));
      break;
    case menu_id::rescanLibrary: library->requestScan(); break;
    case menu_id::analyzeAll: library->analyzeAll(); break;
    case menu_id::newPlaylist:
    case menu_id::importPlaylist:
    case menu_id::exportPlaylist:
      // The three ids are consecutive and map to command values 0, 1 and 2, as in exportPlaylist,
      // 8 - 6 = 2. The ids and the first three PlaylistCommand values must therefore keep the same
      // order.
      if (playlistCommand) playlistCommand(static_cast<PlaylistCommand>(id - menu_id::newPlaylist));
      break;
    case menu_id::addSelectedTrack:
      if (const core::api::LibraryTrack* track = selectedTrack(); track != nullptr && addToPlaylist) {
        // The callback gets a local copy, which stays valid whatever the callback does to the
        // storage behind the pointer.
        const core::api::LibraryTrack copy = *track;
        addToPlaylist(copy);
      }
      break;
    case menu_id::playlistWindow:
      if (playlistCommand) playlistCommand(PlaylistCommand::toggleWindow);
      break;
    case menu_id::newDeck: call(newDeck); break;
    case menu_id::mixerWindow: call(toggleMixerWindow); break;
    case menu_id::editLayout: call(editLayout); break;
    case menu_id::arrangeAutomatically: call(arrangeAutomatically); break;
    case menu_id::fullscreen: call(toggleFullscreen); break;
    case menu_id::devices: call(openDevices); break;
    case menu_id::language: call(openLanguage); break;
    case menu_id::quit: call(quit); break;
    case menu_id::beatsWindow: call(toggleBeatsWindow); break;
    case menu_id::sound: call(openSound); break;
    case menu_id::daylight: call(toggleDaylight); break;
    case menu_id::resetLayout: call(resetLayout); break;
    case menu_id::saveLayout:
      // Without the callback there is no notice at all; with it, the returned bool picks the
      // message.
      if (saveLayout) notice.show(saveLayout() ? "library.notice.layout_saved" : "library.notice.layout_failed");
      break;
    case menu_id::oneWindowMode:
      // Flips the stored choice: oneWindow becomes separate, and any other value becomes
      // oneWindow. The notice says that it takes effect at the next start, or that storing it
      // failed.
      if (setNextWindowMode && nextWindowMode) {
        const WindowMode next =
            nextWindowMode() == WindowMode::oneWindow ? WindowMode::separate : WindowMode::oneWindow;
        notice.show(setNextWindowMode(next) ? "library.notice.next_start" : "library.notice.layout_failed");
      }
      break;
    case menu_id::saveLayoutAs:
      // The callback is tested before the dialog opens, so the user is not asked for a file that
      // nothing could save. The completion tests it again, since it runs later.
      if (saveLayoutAs) fileDialogs->saveLayoutFile(layoutsFolder, later(&LibraryView::saveAsCompleted));
      break;
    case menu_id::loadLayout:
      if (loadLayout) fileDialogs->openLayoutFile(layoutsFolder, later(&LibraryView::loadCompleted));
      break;
    default: break;
  }
}

// A success stores an empty string, which also clears the error of an earlier attempt.
void LibraryView::addFolderCompleted(const std::filesystem::path& folder) {
  const auto added = library->addFolder(folder);
  addFolderError = added ? std::string{} : added.error();
}

void LibraryView::saveAsCompleted(const std::filesystem::path& file) {
  // An answer without a file name names no file; saving it would write a
  // hidden ".veklayout" wherever the path points.
  if (file.filename().empty()) return;
  const std::filesystem::path target = withLayoutExtension(file);
  // A callback removed while the dialog was open counts as a failed save, so the user still gets
  // an answer.
  const bool saved = saveLayoutAs && saveLayoutAs(target);
  notice.show(saved ? "library.notice.layout_saved" : "library.notice.layout_failed");
}

// The path is passed on as chosen; unlike saving, loading adds no extension.
void LibraryView::loadCompleted(const std::filesystem::path& file) {
  if (!loadLayout) {
    notice.show("library.notice.layout_load_failed");
    return;
  }
  switch (loadLayout(file)) {
    case LayoutLoadResult::loaded: notice.show("library.notice.layout_loaded"); break;
    // The layout was accepted but applies at the next start, so this shares its message with the
    // window mode switch.
    case LayoutLoadResult::nextStart: notice.show("library.notice.next_start"); break;
    case LayoutLoadResult::failed: notice.show("library.notice.layout_load_failed"); break;
  }
}

}  // namespace vek::player_ui::sdl
