// The window arrangement kept across restarts: where the separate windows
// stand (deck windows, library, the three tools) and, optionally, the
// one-window part (which decks are panes, which tool panes are open, the
// single window's state and the pane placements the user arranged by hand).
// `mode` says which window mode the next start uses.
//
// Plain value types with no behaviour; the layout file (layout_file.h) reads
// and writes them. Placements are stored as SDL reports them; the code that
// applies them fits them onto a display.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vek::player_ui::sdl {

// For a window: its SDL position (screen coordinates) and size; for a pane:
// its rectangle inside the single window.
struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const Placement&) const = default;
};

enum class WindowMode : std::uint8_t {
  separate = 0,   // one window per deck, a library window, tool windows
  oneWindow = 1,  // everything as panes of one window
};

struct DeckLayoutEntry {
  Placement placement;        // of the deck window
  std::uint8_t side = 0;      // crossfader side: 0 none, 1 A, 2 B
  bool showRemaining = false; // the deck shows the remaining time
  bool cueLoad = false;       // the deck's Cue-Load switch is on
  bool operator==(const DeckLayoutEntry&) const = default;
};

struct ToolLayoutEntry {
  bool open = false;
  Placement placement;
  bool operator==(const ToolLayoutEntry&) const = default;
};

// Pane placements arranged by hand in the single window.
struct EditedPanes {
  Placement area;  // x = y = 0; w, h: the content size the placements were made in
  std::vector<std::optional<Placement>> decks;  // parallel to OneWindowLayout::deckSides
  std::optional<Placement> mixer;
  std::optional<Placement> playlist;
  std::optional<Placement> beats;
  Placement library;
  bool operator==(const EditedPanes&) const = default;
};

struct DeckPaneFlags {
  bool showRemaining = false;
  bool cueLoad = false;
  bool operator==(const DeckPaneFlags&) const = default;
};

struct OneWindowLayout {
  std::vector<std::uint8_t> deckSides;    // one per deck pane, in deck order
  std::vector<DeckPaneFlags> deckFlags;   // parallel to deckSides
  bool mixerOpen = false;
  bool playlistOpen = false;
  bool beatsOpen = false;
  bool fullscreen = false;
  bool maximized = false;
  std::int32_t width = 0;   // size when neither fullscreen nor maximized; 0 unknown
  std::int32_t height = 0;
  std::optional<EditedPanes> edited;
  bool operator==(const OneWindowLayout&) const = default;
};

// What loading a saved layout file came to (the library view's notice
// follows it).
enum class LayoutLoadResult : std::uint8_t {
  loaded = 0,     // stored as the layout file; the open windows take it in this frame
  nextStart = 1,  // stored as the layout file; of the other window mode, so it waits for the next start
  failed = 2,     // not a readable layout, no layout file path, or the layout file could not be written
};

struct WindowLayout {
  std::vector<DeckLayoutEntry> decks;  // in deck order
  Placement library;
  ToolLayoutEntry mixer;
  ToolLayoutEntry playlist;
  ToolLayoutEntry beats{false, Placement{0, 0, 760, 200}};
  bool beatsVertical = false;  // the beat view shows vertical lanes
  WindowMode mode = WindowMode::separate;
  std::optional<OneWindowLayout> oneWindow;
  bool operator==(const WindowLayout&) const = default;
};

}  // namespace vek::player_ui::sdl
