// The small pop-up menu a secondary click opens at the pointer: a column of
// 44-unit entries, at most 260 wide, kept inside the owner's area.
//
// The widget knows nothing of actions: a press and a release on the same
// enabled entry set `chosenId`, which the owner takes and clears in its
// update. A press and a release both outside the entries close the menu; a
// release on anything other than what was pressed changes nothing. Only the
// entries' id, label and enabled flag are used.
//
// While open the widget's bounds are the whole area, so (lying above the
// owner's other widgets) it receives every press in the view; while closed its
// bounds are empty. The owner sets the area every frame (place) and opens the
// menu with openAt.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/browser/menu_bar.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

class ContextMenu : public Widget {
 public:
  static constexpr float maximumWidth = 260;
  static constexpr float entryHeight = 44;
  // hitTest results besides an entry index.
  static constexpr std::int64_t closedHit = -1;
  static constexpr std::int64_t outsideHit = -2;

  void press(Point p) override;
  void drag(Point) override {}
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  // Sets the area and the bounds that go with the open state.
  void place(const Rect& areaRect);
  // Replaces the entries; an open menu left without entries closes.
  void setEntries(std::vector<MenuEntry> newEntries);
  // Opens the menu with its top-left corner at the point (moved to stay in
  // the area); nothing opens without entries.
  void openAt(Point where);
  void close();

  // The open menu's rectangle: the anchor moved left and up as far as needed
  // to lie inside the area, but never past its left or top edge.
  Rect menuRect() const;
  // closedHit while closed, else the entry index under the point, or
  // outsideHit.
  std::int64_t hitTest(Point p) const;

  std::vector<MenuEntry> entries;
  Rect area{};
  Point anchor{};
  bool open = false;
  std::int64_t pressedIndex = closedHit;
  std::optional<std::int32_t> chosenId;  // one-shot, for the owner
};

}  // namespace vek::player_ui::sdl
