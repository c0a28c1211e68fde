/*
 * Builds a WindowLayout from a snapshot of the open windows and passes such records between layout
 * files. captureLayout starts from the stored record and replaces only the part of the mode in
 * use, through oneWindowPart or toolEntry, so the other mode's part survives. loadLayoutFile
 * writes only a record it could read, while storeNextWindowMode falls back to a captured one.
 */
#include "player_ui/sdl/shell/layout_commands.h"

#include <algorithm>
#include <utility>

#include "player_ui/sdl/files/layout_file.h"

namespace vek::player_ui::sdl {

namespace {

// An open window wins over the remembered place. With neither, each side of the default size is
// raised to the minimum: a default of 400 x 300 against 440 x 280 gives 440 x 300 at 0, 0.
ToolLayoutEntry toolEntry(const ToolSnapshot& tool, const Placement& minimum) {
  if (tool.window) return ToolLayoutEntry{true, *tool.window};
  if (tool.remembered) return ToolLayoutEntry{false, *tool.remembered};
  return ToolLayoutEntry{false, Placement{0, 0, std::max(tool.defaultWidth, minimum.w),
                                          std::max(tool.defaultHeight, minimum.h)}};
}

OneWindowLayout oneWindowPart(const LayoutSnapshot& now) {
  OneWindowLayout one;
  for (const DeckSnapshot& deck : now.decks) {
    one.deckSides.push_back(deck.side);
    one.deckFlags.push_back(DeckPaneFlags{deck.showRemaining, deck.cueLoad});
  }
  one.mixerOpen = now.mixer.window.has_value() || now.mixer.paneOpen;
  one.playlistOpen = now.playlist.window.has_value() || now.playlist.paneOpen;
  one.beatsOpen = now.beats.window.has_value() || now.beats.paneOpen;
  one.fullscreen = now.fullscreen;
  // A fullscreen window shows nothing of its normal state; the shell kept it
  // from before fullscreen. A maximized one keeps the size it had before.
  one.maximized = now.rememberedMaximized;
  one.width = now.rememberedWidth;
  one.height = now.rememberedHeight;
  if (now.singleWindow && !now.fullscreen) {
    one.maximized = now.singleWindow->maximized;
    if (!one.maximized) {
      one.width = now.singleWindow->width;
      one.height = now.singleWindow->height;
    }
  }
  one.edited = now.edited;
  // The file keeps one edited entry per deck pane, so the record does too.
  if (one.edited) one.edited->decks.resize(one.deckSides.size());
  return one;
}

}  // namespace

WindowLayout captureLayout(const std::optional<WindowLayout>& stored, const LayoutSnapshot& now) {
  WindowLayout layout = stored.value_or(WindowLayout{});
  layout.mode = now.nextMode;
  layout.beatsVertical = now.beatsVertical;
  if (now.currentMode == WindowMode::oneWindow) {
    layout.oneWindow = oneWindowPart(now);
    return layout;
  }
  // The base may already hold the stored decks, so they must go before the current ones are
  // appended.
  layout.decks.clear();
  for (const DeckSnapshot& deck : now.decks) {
    layout.decks.push_back(DeckLayoutEntry{deck.window, deck.side, deck.showRemaining, deck.cueLoad});
  }
  layout.library = now.libraryWindow.value_or(absentLibraryPlacement);
  layout.mixer = toolEntry(now.mixer, closedMixerMinimum);
  layout.playlist = toolEntry(now.playlist, closedPlaylistMinimum);
  layout.beats = toolEntry(now.beats, closedBeatsMinimum);
  return layout;
}

LoadedLayout loadLayoutFile(const std::filesystem::path& chosen, const std::filesystem::path& layoutPath,
                            WindowMode currentMode) {
  std::optional<WindowLayout> layout = readLayout(chosen);
  // The tests run left to right, so nothing is written for an unreadable file or without a path.
  if (!layout || layoutPath.empty() || !writeLayout(layoutPath, *layout)) return {};
  const LayoutLoadResult result = layout->mode == currentMode ? LayoutLoadResult::loaded : LayoutLoadResult::nextStart;
  return LoadedLayout{result, std::move(layout)};
}

bool storeNextWindowMode(const std::filesystem::path& layoutPath, WindowMode mode,
                         const std::function<WindowLayout()>& capture) {
  if (layoutPath.empty()) return false;
  std::optional<WindowLayout> base = readLayout(layoutPath);
  if (!base) {
    // Calling an empty std::function throws, so a missing capture has to end here.
    if (!capture) return false;
    base = capture();
  }
  // Set for both sources, so the requested mode also replaces the one the captured record carries.
  base->mode = mode;
  return writeLayout(layoutPath, *base).has_value();
}

std::uint8_t toolToggleRequest(bool windowOpen, bool paneOpen) { return windowOpen || paneOpen ? 2 : 1; }

}  // namespace vek::player_ui::sdl
