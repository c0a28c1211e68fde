// The drop-down list: a header showing the selected entry that opens into a
// list of rows over a larger area. Rows are 40 units high, times the text
// scale the owner draws in when that is above 1, so that larger text never
// overlaps its neighbours.
//
// While closed the widget's bounds are the header; while open they are the
// whole area, so every press inside the area reaches the list and nothing
// under it. The owner sets header and area in its layout (through place),
// draws the widget after all its other widgets so the open list covers them,
// and reads and clears `chosen`. A choice needs press and release on the same
// row; a release on anything other than what was pressed changes nothing.
//
// The list opens below the header when it fits in the area, else above when
// that fits; when neither fits but the list is no taller than the area, it is
// shifted to lie inside the area (its rows then take presses before the
// header they cover). A list taller than the area shows as many whole rows as
// the area holds, from the area's top, and scrolls by whole rows: the wheel
// (scrollBy, which the owning view passes on), or a drag on the list, which
// then chooses nothing. It opens with the selected row in view.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

struct DropDownHit {
  enum Kind : std::int32_t { none = 0, header = 1, item = 2, outside = 3 };
  std::int32_t kind = none;
  std::size_t index = 0;  // the row, for kind item

  friend constexpr bool operator==(const DropDownHit&, const DropDownHit&) = default;
};

class DropDown : public Widget {
 public:
  static constexpr float baseRowHeight = 40;

  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  // Sets header and area and the bounds that go with the open state, and
  // the text scale the owner draws the list in.
  void place(const Rect& headerRect, const Rect& areaRect, float textScale = 1);
  // Replaces the entries; a selection beyond them is cleared, and an open list
  // left without entries closes.
  void setItems(std::vector<std::string> newItems);

  // The wheel over the view: true when the list is open and so takes the
  // wheel (it moves only when it scrolls); positive amounts show earlier rows.
  bool scrollBy(float amount);
  // Rows the open list shows at once: all of them, or what the area holds.
  std::size_t visibleRows() const;

  // The height of one open row.
  float rowHeight() const { return rowHeight_; }

  DropDownHit hitTest(Point p) const;
  // Top edge of the open list.
  float listTop() const;

  std::vector<std::string> items;
  std::optional<std::size_t> selected;
  Rect header{};
  Rect area{};
  bool open = false;
  DropDownHit pressedHit{};
  std::optional<std::size_t> chosen;  // one-shot
  std::size_t firstRow = 0;  // the first row shown by a scrolling list

 private:
  struct ListPlace {
    float top;
    bool shifted;  // moved into the area because neither side had room
  };
  ListPlace listPlace() const;
  bool scrolls() const { return visibleRows() < items.size(); }
  void keepFirstRowInRange();
  float rowHeight_ = baseRowHeight;
  std::optional<float> pressY_;
  std::size_t firstAtPress_ = 0;
  bool dragScrolled_ = false;
  void openList();
  void closeList();
};

}  // namespace vek::player_ui::sdl
