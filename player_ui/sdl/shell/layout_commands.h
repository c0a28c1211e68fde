// The Layout menu's operations on records and files: capturing the open
// windows into a WindowLayout, loading a saved layout into the layout file,
// and storing the window mode of the next start.
//
// The application takes a snapshot of what is open (positions and sizes as
// SDL reports them, the deck views' sides and flags, the tools' state) and
// the functions here build the record from it, so the rules can be checked
// without windows. The stored layout (read at start-up or last loaded) is the
// base of every capture: the part of the window mode not in use is carried
// over unchanged from file to file.
//
// The layout file is written only by these commands (save, load, the window
// mode switch), never at exit. Every write replaces the file atomically, and
// the writer keeps each placement within the reader's limits, so a saved
// arrangement with a window beyond them (a tiny or huge window, one far off
// screen) is written clamped and reads back.
//
// Threads: main thread (file I/O). Nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "player_ui/sdl/files/window_layout.h"

namespace vek::player_ui::sdl {

// A deck as it is shown now.
struct DeckSnapshot {
  Placement window;       // separate mode: its window's position and size
  std::uint8_t side = 0;  // the crossfader side its view last saw
  bool showRemaining = false;
  bool cueLoad = false;
};

// A tool as it is shown now.
struct ToolSnapshot {
  std::optional<Placement> window;      // its own window's position and size, while open
  bool paneOpen = false;                // shown as a pane of the one window
  std::optional<Placement> remembered;  // where its window stood when it last closed
  std::int32_t defaultWidth = 0;
  std::int32_t defaultHeight = 0;
};

// The single window's own state, read from SDL.
struct SingleWindowState {
  bool maximized = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct LayoutSnapshot {
  WindowMode currentMode = WindowMode::separate;
  WindowMode nextMode = WindowMode::separate;
  bool beatsVertical = false;
  std::vector<DeckSnapshot> decks;  // in deck order
  std::optional<Placement> libraryWindow;
  ToolSnapshot mixer;
  ToolSnapshot playlist;
  ToolSnapshot beats;
  // One-window mode.
  bool fullscreen = false;
  std::optional<SingleWindowState> singleWindow;  // none when the window does not exist
  bool rememberedMaximized = false;               // the state before fullscreen
  std::int32_t rememberedWidth = 0;
  std::int32_t rememberedHeight = 0;
  std::optional<EditedPanes> edited;
};

// The smallest size a closed tool without a remembered place is saved with.
inline constexpr Placement closedMixerMinimum{0, 0, 440, 280};
inline constexpr Placement closedPlaylistMinimum{0, 0, 560, 640};
inline constexpr Placement closedBeatsMinimum{0, 0, 760, 200};
// The library placement saved when there is no library window.
inline constexpr Placement absentLibraryPlacement{0, 0, 720, 640};

// The current arrangement: the stored layout (or a record made without
// values) with its mode set to the next start's and the part of the current
// mode rebuilt from the snapshot.
WindowLayout captureLayout(const std::optional<WindowLayout>& stored, const LayoutSnapshot& now);

struct LoadedLayout {
  LayoutLoadResult result = LayoutLoadResult::failed;
  std::optional<WindowLayout> layout;  // present unless failed
};

// Reads the chosen file and writes it as the layout file. Nothing changes
// (the layout file included) unless both succeed.
LoadedLayout loadLayoutFile(const std::filesystem::path& chosen, const std::filesystem::path& layoutPath,
                            WindowMode currentMode);

// Stores the window mode of the next start in the layout file, keeping the
// placements a readable file holds; when it cannot be read, the captured
// arrangement is stored instead. False without a path or when the write
// fails.
bool storeNextWindowMode(const std::filesystem::path& layoutPath, WindowMode mode,
                         const std::function<WindowLayout()>& capture);

// The request a tool toggle records: close an open tool (window or pane),
// open a closed one (1 open, 2 close).
std::uint8_t toolToggleRequest(bool windowOpen, bool paneOpen);

}  // namespace vek::player_ui::sdl
