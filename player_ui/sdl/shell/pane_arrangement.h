// Where the panes of the one window go: the automatic arrangement (decks in
// a row with the crossfader or the vertical beat lanes among them, the beat
// view as a strip above, the library and the playlist below), and the
// placements the user arranged by hand (EditedPanes), scaled to the current
// window size and kept free of overlaps. Edit-layout mode itself (dragging,
// snapping, keys, the overlay) lives in PaneList.
//
// The shell calls, once per frame, either placeAutomatically or
// applyEditedPanes, and hands rememberPanePlacement to the pane list as its
// onPaneMoved while arranging. None of them runs while the window is smaller
// than one unit either way: the arrangement of a window without size is kept
// until it has one again.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/shell/pane_list.h"
#include "player_ui/sdl/toolkit/view.h"
#include "player_ui/sdl/files/window_layout.h"

namespace vek::player_ui::sdl {

// The fixed sizes of the automatic arrangement, in logical units.
struct PaneSizes {
  float deckWidth = 380;
  float deckHeight = 544;
  float mixerWidth = 440;
  float mixerHeight = 310;
  float playlistWidth = 560;
  float beatsHeight = 230;
};

struct ArrangeInput {
  std::uint64_t deckCount = 0;
  bool mixerOpen = false;
  bool playlistOpen = false;
  bool libraryPresent = false;
  bool beatsOpen = false;
  bool beatsVertical = false;
};

struct ArrangeResult {
  std::vector<Rect> decks;  // one per deck, in deck order
  std::optional<Rect> mixer;
  std::optional<Rect> playlist;
  std::optional<Rect> library;
  std::optional<Rect> beats;
};

// The automatic arrangement in the area; pure. Six units separate the panes
// from each other and from the area's edges.
ArrangeResult arrangePanes(const Rect& area, const ArrangeInput& input, const PaneSizes& sizes = PaneSizes{});

// The pane views of the one window, as the shell has them now.
struct OneWindowPanes {
  std::vector<const View*> decks;  // every deck window's pane frame, in deck order
  const View* library = nullptr;   // the library pane frame, when it exists
  const View* mixer = nullptr;     // each tool's pane frame while its pane is open
  const View* playlist = nullptr;
  const View* beats = nullptr;
  bool beatsVertical = false;      // the beat view shows vertical lanes
};

ArrangeInput arrangeInputFor(const OneWindowPanes& views);

// The automatic arrangement of a window of width x height, made the panes'
// placements (a pane the arrangement leaves out gets none).
void placeAutomatically(PaneList& panes, const OneWindowPanes& views, float width, float height);

// Default sizes of panes without an edited placement.
inline constexpr Rect defaultDeckPane{0, 0, 380, 544};
inline constexpr Rect defaultLibraryPane{0, 0, 720, 640};
inline constexpr Rect defaultMixerPane{0, 0, 440, 310};
inline constexpr Rect defaultPlaylistPane{0, 0, 560, 640};
inline constexpr Rect defaultBeatsPane{0, 0, 760, 230};  // 230 x 760 when vertical

// What applyEditedPanes keeps between frames: when some pane found no free
// place, searching the grid again gives the same answer for as long as the
// window size, the panes and the edited placements stay as they were.
struct EditedPanesMemo {
  bool valid = false;
  float width = 0;
  float height = 0;
  std::vector<const View*> views;
  std::vector<Rect> defaults;
  EditedPanes result;
  std::vector<Rect> placements;
};

// Places the panes from the edited placements scaled from their area to
// width x height: first every pane with a stored placement that overlaps none
// placed before it (others lose theirs), then the rest at the first free
// place of a 5-unit grid at 100, 87.5, 75, 62.5 or 50 % of their default
// size (else at the top-left corner), which is stored back. The deck list is
// fitted to the deck count and a missing area becomes the window's. Nothing
// happens while width or height is below 1.
void applyEditedPanes(EditedPanes& edited, PaneList& panes, const OneWindowPanes& views, float width,
                      float height, EditedPanesMemo& memo);

// A pane moved or resized in edit-layout mode: its rectangle, scaled back to
// the edited area, is stored for every slot whose pane frame is that view;
// the first change makes the edited placements from the panes as they are.
// Nothing happens while width or height is below 1.
void rememberPanePlacement(std::optional<EditedPanes>& edited, const PaneList& panes, const OneWindowPanes& views,
                           float width, float height, const View& view, const Rect& rect);

}  // namespace vek::player_ui::sdl
