// The application's main menu: a strip of menu titles at the top of the
// library view, each opening a drop-down list of entries under it, and the
// program's version text at the far end when there is room for it.
//
// The widget knows nothing of actions. Its owner replaces the menus every
// frame (setMenus), takes a chosen entry id (`chosen` / `chosenId`) in its
// update, places the bar and its own whole area in its layout (place) and
// closes the bar on Escape. A title or an entry acts only when the press and
// the release hit the same thing; a disabled entry is never chosen.
//
// While a menu is open the widget's bounds are the whole area, and the owner
// lists it as its last (topmost) widget, so every press in the view reaches
// the menu bar and a press and release outside the list close it. Geometry
// between two draws uses the title widths measured by the last draw (64 per
// cell before the first one).
//
// Menu entries (`MenuEntry`) are shared with the context menu; their ids are
// one space for both.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

struct MenuEntry {
  std::int32_t id = 0;
  std::string label;  // translated by the owner
  bool enabled = true;
  bool checked = false;
  std::string shortcut;  // key hint at the right end, empty for none
  // A thin line above the entry; none above the first entry, and no height
  // of its own.
  bool separatorBefore = false;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

struct Menu {
  std::string title;  // translated by the owner
  std::vector<MenuEntry> entries;

  friend bool operator==(const Menu&, const Menu&) = default;
};

struct MenuHit {
  enum Kind : std::uint8_t { nothing = 0, title = 1, entry = 2, elsewhere = 3 };
  std::uint8_t kind = nothing;
  std::size_t index = 0;  // the title's or the entry's index; 0 otherwise

  friend constexpr bool operator==(const MenuHit&, const MenuHit&) = default;
};

class MenuBar : public Widget {
 public:
  static constexpr float minimumTitleWidth = 64;
  static constexpr float titlePadding = 28;  // title cell width beyond its text
  static constexpr float dropDownWidth = 340;
  static constexpr float entryHeight = 44;

  void press(Point p) override;
  void drag(Point) override {}
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  // Sets the bar strip and the owner's area, and the bounds that go with the
  // open state.
  void place(const Rect& bar, const Rect& area);
  // Replaces the menus; closes an open menu that the new list no longer has.
  void setMenus(std::vector<Menu> newMenus);
  // Opens menu `index` (below the number of menus).
  void openMenu(std::size_t index);
  // Closes the open menu and forgets a press.
  void close();

  // Width of every title cell: max(64, measured text width + 28), shrunk to
  // a fair share each when they do not fit the bar.
  std::vector<float> titleWidths() const;
  Rect titleRect(std::size_t index) const;
  Rect dropDownRect(std::size_t index) const;
  MenuHit hitTest(Point p) const;

  std::vector<Menu> menus;
  std::vector<float> measuredTitleWidths;  // by the last draw, one per menu
  Rect barRect{};
  Rect areaRect{};
  std::string versionText;
  bool open = false;
  std::size_t openIndex = 0;  // below menus.size() while open
  MenuHit pressedHit{};
  bool chosen = false;  // an entry was chosen and not taken yet
  std::int32_t chosenId = 0;

 private:
  Rect titleRectIn(const std::vector<float>& widths, std::size_t index) const;
  Rect dropDownRectIn(const std::vector<float>& widths, std::size_t index) const;
  MenuHit hitTestIn(const std::vector<float>& widths, Point p) const;
};

// The fair-share shrink of title cells into a bar width: cells narrower than
// the share keep their width, the others share what is left equally. Cells
// that fit already are returned unchanged.
std::vector<float> shrinkTitleWidths(std::vector<float> widths, float barWidth);

}  // namespace vek::player_ui::sdl
