// The application's main menu as the library view builds it every frame:
// five menus (File, Playlist, Settings, View, Layout) whose entries are
// enabled exactly when the application installed the callback they need, and
// checked by the matching getter, so one model serves both window modes, with
// or without a layout file. No entry is ever hidden. Labels and titles are
// translated on every build, so a language change shows at once.
//
// Entry ids are one space with the context menu's (4 and 5); 10, 11, 17 and
// 25 name no entry. LibraryView::updateMenus hands the menus to the menu bar
// and runs a chosen id through LibraryView::chooseMenuEntry.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/browser/menu_bar.h"

namespace vek::player_ui::sdl {

namespace menu_id {
inline constexpr std::int32_t addFolder = 1;
inline constexpr std::int32_t rescanLibrary = 2;
inline constexpr std::int32_t analyzeAll = 3;
inline constexpr std::int32_t editTags = 4;     // context menu
inline constexpr std::int32_t rescanTrack = 5;  // context menu
inline constexpr std::int32_t newPlaylist = 6;
inline constexpr std::int32_t importPlaylist = 7;
inline constexpr std::int32_t exportPlaylist = 8;
inline constexpr std::int32_t addSelectedTrack = 9;
inline constexpr std::int32_t playlistWindow = 12;
inline constexpr std::int32_t newDeck = 13;
inline constexpr std::int32_t mixerWindow = 14;
inline constexpr std::int32_t saveLayout = 15;
inline constexpr std::int32_t oneWindowMode = 16;
inline constexpr std::int32_t editLayout = 18;
inline constexpr std::int32_t arrangeAutomatically = 19;
inline constexpr std::int32_t fullscreen = 20;
inline constexpr std::int32_t devices = 21;
inline constexpr std::int32_t language = 22;
inline constexpr std::int32_t quit = 23;
inline constexpr std::int32_t beatsWindow = 24;
inline constexpr std::int32_t sound = 26;
inline constexpr std::int32_t daylight = 27;
inline constexpr std::int32_t resetLayout = 28;
inline constexpr std::int32_t saveLayoutAs = 29;
inline constexpr std::int32_t loadLayout = 30;
}  // namespace menu_id

// The five menus for the view's installed callbacks and its selection.
// Calls the check getters that are installed.
std::vector<Menu> buildLibraryMenus(const LibraryView& view);

// A chosen save-as path with ".veklayout" appended unless its file name
// already ends in exactly that extension (letter case counting): "set" and
// "set.txt" get it added, "set.veklayout" stays. A path without a file name
// (empty, or ending in a separator) is returned as it is.
std::filesystem::path withLayoutExtension(const std::filesystem::path& chosen);

}  // namespace vek::player_ui::sdl
