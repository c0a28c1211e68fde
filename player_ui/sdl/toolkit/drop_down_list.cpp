/*
 * Places, scrolls, draws and hit-tests a drop-down whose geometry is worked out afresh from
 * header, area, row height and item count on each call. Hit testing and drawing share listPlace
 * and visibleRows, so a press lands on the row that is seen. A press records the hit and the
 * scroll position, a drag scrolls relative to that record, and a release acts only if it hits the
 * same target and no drag scrolled. The owner has to call place before the list opens, since
 * everything else depends on the rectangles it sets.
 */
#include "player_ui/sdl/toolkit/drop_down_list.h"

#include <algorithm>
#include <cmath>

#include "player_ui/sdl/toolkit/text_fitting.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

DropDown::ListPlace DropDown::listPlace() const {
  const float height = rowHeight_ * static_cast<float>(items.size());
  const float headerBottom = header.y + header.h;
  const float areaBottom = area.y + area.h;
  // With 5 rows of 40 the list is 200 high. In an area from 0 to 400, a header from 100 to 130
  // puts it below at 130, and one from 300 to 330 puts it above at 100. In an area only 300 high,
  // a header from 140 to 170 fits neither way, so the list is shifted to 300 - 200 = 100.
  if (areaBottom >= headerBottom + height) return {headerBottom, false};
  if (area.y <= header.y - height) return {header.y - height, false};
  // Neither side has room: keep every row reachable inside the area when the
  // list fits in it at all, else show what the area holds, scrolled.
  if (height <= area.h) return {areaBottom - height, true};
  return {area.y, true};
}

std::size_t DropDown::visibleRows() const {
  if (rowHeight_ * static_cast<float>(items.size()) <= area.h) return items.size();
  // At least one row, even in an area lower than a row.
  const float fit = std::floor(area.h / rowHeight_);
  // An area 130 high holds floor(130 / 40) = 3 rows. The test for a positive value keeps a
  // negative one from being cast to an unsigned type.
  return std::max<std::size_t>(1, fit > 0 ? static_cast<std::size_t>(fit) : 0);
}

void DropDown::keepFirstRowInRange() {
  const std::size_t shown = visibleRows();
  // The furthest start that still fills the list: 10 items with 3 shown give 7. When everything
  // fits it is 0, which also resets an old scroll position.
  const std::size_t last = items.size() > shown ? items.size() - shown : 0;
  firstRow = std::min(firstRow, last);
}

bool DropDown::scrollBy(float amount) {
  if (!open) return false;
  if (!scrolls() || !std::isfinite(amount)) return true;
  // Rounded to whole rows, so an amount of 0.4 moves nothing. The sign is turned because positive
  // amounts go towards earlier rows.
  const long rows = std::lround(-amount);
  if (rows < 0) {
    const auto up = static_cast<std::size_t>(-rows);
    // Compared before subtracting, as the unsigned index would wrap below zero.
    firstRow = firstRow > up ? firstRow - up : 0;
  } else {
    firstRow += static_cast<std::size_t>(rows);
  }
  keepFirstRowInRange();
  return true;
}

float DropDown::listTop() const { return listPlace().top; }

DropDownHit DropDown::hitTest(Point p) const {
  const bool inHeader = header.contains(p);
  if (!open) return inHeader ? DropDownHit{DropDownHit::header, 0} : DropDownHit{};
  const ListPlace place = listPlace();
  // A list shifted into the area may cover the header; there the row, which
  // is what shows, takes the press.
  if (inHeader && !place.shifted) return DropDownHit{DropDownHit::header, 0};
  if (p.x >= header.x && p.x < header.x + header.w && p.y >= place.top) {
    const float row = (p.y - place.top) / rowHeight_;
    const std::size_t first = scrolls() ? firstRow : 0;
    // The row is checked against the visible count before it counts as a hit. With the top at 130,
    // a press at 215 gives 2.125, so row 2; with firstRow at 3 that is item 5.
    if (row < static_cast<float>(visibleRows()) && first + static_cast<std::size_t>(row) < items.size()) {
      return DropDownHit{DropDownHit::item, first + static_cast<std::size_t>(row)};
    }
  }
  if (inHeader) return DropDownHit{DropDownHit::header, 0};
  return DropDownHit{DropDownHit::outside, 0};
}

void DropDown::openList() {
  open = true;
  bounds = area;
  // The selected row in the middle of what shows, as far as the ends allow.
  const std::size_t shown = visibleRows();
  // With 10 items and 3 shown, selecting item 5 starts the list at 4. Item 9 would start it at 8,
  // which the clamp below brings back to 7.
  firstRow = selected && *selected >= shown / 2 ? *selected - shown / 2 : 0;
  keepFirstRowInRange();
}

void DropDown::closeList() {
  open = false;
  // Shrinks the bounds again, so that presses beside the header reach the widgets there.
  bounds = header;
}

void DropDown::place(const Rect& headerRect, const Rect& areaRect, float textScale) {
  header = headerRect;
  area = areaRect;
  // Text above its design size needs rows to match; never below the design.
  rowHeight_ = std::isfinite(textScale) && textScale > 1 ? baseRowHeight * textScale : baseRowHeight;
  bounds = open ? area : header;
  // Comes last because the visible row count depends on the new area and row height.
  keepFirstRowInRange();
}

void DropDown::press(Point p) {
  pressedHit = hitTest(p);
  pressY_ = p.y;
  // drag counts from this row and not from the current one, so rounding errors do not add up over
  // many moves.
  firstAtPress_ = firstRow;
  dragScrolled_ = false;
}

void DropDown::drag(Point p) {
  if (!open || !scrolls() || !pressY_) return;
  // Measured from the press, not from the previous move. At a row height of 40, a finger 70 units
  // up gives lround(1.75) = 2 rows further down the list.
  const float moved = p.y - *pressY_;
  // A quarter row of slack, so that a shaky press still chooses.
  if (!dragScrolled_ && std::fabs(moved) < rowHeight_ / 4) return;
  // Once set, the slack no longer applies, so the list can be dragged back to where it started.
  dragScrolled_ = true;
  const long rows = std::lround(-moved / rowHeight_);
  if (rows < 0) {
    const auto up = static_cast<std::size_t>(-rows);
    firstRow = firstAtPress_ > up ? firstAtPress_ - up : 0;
  } else {
    firstRow = firstAtPress_ + static_cast<std::size_t>(rows);
  }
  keepFirstRowInRange();
}

void DropDown::release(Point p) {
  // Taken before any state changes, while the list is still laid out as the user sees it.
  const DropDownHit hit = hitTest(p);
  const DropDownHit was = pressedHit;
  pressedHit = DropDownHit{};
  pressY_.reset();
  if (dragScrolled_) {
    dragScrolled_ = false;
    return;  // the drag moved the list; it chose nothing
  }
  // Item hits compare by index in the whole list, so if the wheel has moved another row under the
  // pointer, nothing is chosen.
  if (hit != was) return;
  switch (hit.kind) {
    case DropDownHit::item:
      // Only reports the choice; selected is left for the owner to update.
      chosen = hit.index;
      closeList();
      break;
    case DropDownHit::outside:
      closeList();
      break;
    case DropDownHit::header:
      if (open) {
        closeList();
      } else if (!items.empty()) {
        openList();
      }
      break;
    default:
      break;
  }
}

void DropDown::setItems(std::vector<std::string> newItems) {
  items = std::move(newItems);
  if (selected && *selected >= items.size()) selected.reset();
  if (open && items.empty()) {
    closeList();
    // Forgets the press too, so its release cannot act on a list that has gone.
    pressedHit = DropDownHit{};
  }
  keepFirstRowInRange();
}

void DropDown::draw(Canvas& canvas) {
  if (!(header.w > 0) || !(header.h > 0)) return;
  const float lineHeight = canvas.lineHeight();
  drawRaisedBox(canvas, header, themeColor(9), false, 6);
  if (selected && *selected < items.size()) {
    // The width leaves out 10 units on the left and 30 on the right, where the arrow takes the
    // part from 20 to 10 units before the edge.
    drawLabelKeepingNumber(canvas, items[*selected], themeColor(5),
                           Point{header.x + 10, header.y + (header.h - lineHeight) / 2}, header.w - 40);
  }
  const float cy = header.y + (header.h - 5) / 2;
  const float right = header.x + header.w;
  canvas.fillTriangle(themeColor(5), Point{right - 20, cy}, Point{right - 10, cy}, Point{right - 15, cy + 5});

  if (!open) return;
  const float top = listTop();
  const std::size_t shown = visibleRows();
  const std::size_t first = scrolls() ? firstRow : 0;
  const float height = rowHeight_ * static_cast<float>(shown);
  const Color outline = themeColor(4);
  canvas.fillRoundedRect(Rect{header.x, top, header.w, height}, outline, outline, 4);
  for (std::size_t i = first; i < items.size() && i < first + shown; ++i) {
    const bool isSelected = selected && *selected == i;
    const float rowTop = top + rowHeight_ * static_cast<float>(i - first);
    // Inset by one unit on each side, so the outline filled beneath shows as a border and as a
    // line between rows.
    canvas.fillRoundedRect(Rect{header.x + 1, rowTop + 1, std::max(header.w - 2, 0.0f), rowHeight_ - 2},
                           themeColor(isSelected ? 23 : 30), themeColor(isSelected ? 24 : 31), 0);
    drawLabelKeepingNumber(canvas, items[i], themeColor(isSelected ? 25 : 5),
                           Point{header.x + 10, rowTop + (rowHeight_ - lineHeight) / 2}, header.w - 20);
  }
  if (scrolls()) {
    // Where the rows shown lie in the whole list.
    const float n = static_cast<float>(items.size());
    // Position and length are the shares of rows before the view and in it. With 10 items, 3 shown
    // from row 7 and a height of 120, the bar starts at 84 and is 36 long, ending at the bottom.
    // Very long lists keep a bar of at least 6 units.
    const Rect bar{header.x + header.w - 5, top + height * static_cast<float>(first) / n, 3,
                   std::max(height * static_cast<float>(shown) / n, 6.0f)};
    canvas.fillRect(bar, themeColor(5));
  }
}

}  // namespace vek::player_ui::sdl
