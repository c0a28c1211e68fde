#include "player_ui/sdl/toolkit/drop_down_list.h"

#include <algorithm>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

DropDown::ListPlace DropDown::listPlace() const {
  const float height = rowHeight * static_cast<float>(items.size());
  const float headerBottom = header.y + header.h;
  const float areaBottom = area.y + area.h;
  if (areaBottom >= headerBottom + height) return {headerBottom, false};
  if (area.y <= header.y - height) return {header.y - height, false};
  // Neither side has room: keep every row reachable inside the area when the
  // list fits in it at all.
  if (height <= area.h) return {areaBottom - height, true};
  return {headerBottom, false};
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
    const float row = (p.y - place.top) / rowHeight;
    if (row < static_cast<float>(items.size())) {
      return DropDownHit{DropDownHit::item, static_cast<std::size_t>(row)};
    }
  }
  if (inHeader) return DropDownHit{DropDownHit::header, 0};
  return DropDownHit{DropDownHit::outside, 0};
}

void DropDown::openList() {
  open = true;
  bounds = area;
}

void DropDown::closeList() {
  open = false;
  bounds = header;
}

void DropDown::place(const Rect& headerRect, const Rect& areaRect) {
  header = headerRect;
  area = areaRect;
  bounds = open ? area : header;
}

void DropDown::press(Point p) { pressedHit = hitTest(p); }

void DropDown::drag(Point) {}

void DropDown::release(Point p) {
  const DropDownHit hit = hitTest(p);
  const DropDownHit was = pressedHit;
  pressedHit = DropDownHit{};
  if (hit != was) return;
  switch (hit.kind) {
    case DropDownHit::item:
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
    pressedHit = DropDownHit{};
  }
}

void DropDown::draw(Canvas& canvas) {
  if (!(header.w > 0) || !(header.h > 0)) return;
  const float lineHeight = canvas.lineHeight();
  drawRaisedBox(canvas, header, themeColor(9), false, 6);
  if (selected && *selected < items.size()) {
    canvas.drawTextFitted(items[*selected], themeColor(5),
                          Point{header.x + 10, header.y + (header.h - lineHeight) / 2}, header.w - 40);
  }
  const float cy = header.y + (header.h - 5) / 2;
  const float right = header.x + header.w;
  canvas.fillTriangle(themeColor(5), Point{right - 20, cy}, Point{right - 10, cy}, Point{right - 15, cy + 5});

  if (!open) return;
  const float top = listTop();
  const float height = rowHeight * static_cast<float>(items.size());
  const Color outline = themeColor(4);
  canvas.fillRoundedRect(Rect{header.x, top, header.w, height}, outline, outline, 4);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool isSelected = selected && *selected == i;
    const float rowTop = top + rowHeight * static_cast<float>(i);
    canvas.fillRoundedRect(Rect{header.x + 1, rowTop + 1, std::max(header.w - 2, 0.0f), rowHeight - 2},
                           themeColor(isSelected ? 23 : 30), themeColor(isSelected ? 24 : 31), 0);
    canvas.drawTextFitted(items[i], themeColor(isSelected ? 25 : 5),
                          Point{header.x + 10, rowTop + (rowHeight - lineHeight) / 2}, header.w - 20);
  }
}

}  // namespace vek::player_ui::sdl
