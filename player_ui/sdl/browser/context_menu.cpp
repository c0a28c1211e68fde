/*
 * Keeps a pop-up menu's state and answers presses on it. menuRect derives the rectangle from the
 * area, the anchor and the entry count, and both hitTest and draw use it, so the rows on screen
 * are the rows that react. press stores a hit result; release compares its own with it and, for an
 * enabled entry, leaves the id in chosenId before closing.
 */
#include "player_ui/sdl/browser/context_menu.h"

#include <algorithm>
#include <utility>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

Rect ContextMenu::menuRect() const {
  const float w = std::min(area.w, maximumWidth);
  const float h = entryHeight * static_cast<float>(entries.size());
  // With an area 800 wide from 0 and a menu 260 wide, an anchor at 700 gives x = 540. The inner
  // max keeps the limit from falling below the area's edge, so a menu taller than the area starts
  // at its top.
  const float x = std::min(std::max(area.x + area.w - w, area.x), std::max(area.x, anchor.x));
  const float y = std::min(std::max(area.y + area.h - h, area.y), std::max(area.y, anchor.y));
  return Rect{x, y, w, h};
}

std::int64_t ContextMenu::hitTest(Point p) const {
  if (!open) return closedHit;
  const Rect r = menuRect();
  if (entries.empty() || p.x < r.x) return outsideHit;
  if (p.x >= r.x + r.w) return outsideHit;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const float top = r.y + entryHeight * static_cast<float>(i);
    // The lower edge belongs to the next entry: 44 units below the top is entry 1, not 0.
    if (p.y >= top && p.y < top + entryHeight) return static_cast<std::int64_t>(i);
  }
  return outsideHit;
}

void ContextMenu::place(const Rect& areaRect) {
  area = areaRect;
  bounds = open ? area : Rect{};
}

void ContextMenu::setEntries(std::vector<MenuEntry> newEntries) {
  entries = std::move(newEntries);
  if (open && entries.empty()) close();
}

void ContextMenu::openAt(Point where) {
  if (entries.empty()) {
    close();
    return;
  }
  anchor = where;
  open = true;
  pressedIndex = closedHit;
  bounds = area;
}

void ContextMenu::close() {
  open = false;
  pressedIndex = closedHit;
  bounds = Rect{};
}

void ContextMenu::press(Point p) { pressedIndex = hitTest(p); }

void ContextMenu::release(Point p) {
  const std::int64_t hit = hitTest(p);
  // Emptied before the returns below, so one press serves one release at most.
  const std::int64_t pressed = std::exchange(pressedIndex, closedHit);
  if (hit != pressed || hit == closedHit) return;
  if (hit >= 0) {
    const MenuEntry& entry = entries[static_cast<std::size_t>(hit)];
    // A disabled entry leaves the menu open and chosenId as it was.
    if (!entry.enabled) return;
    chosenId = entry.id;
  }
  close();
}

void ContextMenu::draw(Canvas& canvas) {
  if (!open) return;
  const Rect r = menuRect();
  canvas.fillRoundedRect(r, themeColor(4), themeColor(4), 4);
  const float lineHeight = canvas.lineHeight();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const float top = r.y + entryHeight * static_cast<float>(i);
    const bool isPressed = pressedIndex == static_cast<std::int64_t>(i);
    const Rect box{r.x + 1, top + 1, std::max(r.w - 2, 0.0f), entryHeight - 2};
    if (isPressed) {
      canvas.fillRoundedRect(box, themeColor(23), themeColor(24), 0);
    } else {
      canvas.fillRoundedRect(box, themeColor(30), themeColor(31), 0);
    }
    const MenuEntry& entry = entries[i];
    const std::size_t slot = !entry.enabled ? 6 : isPressed ? 25 : 5;
    canvas.drawTextFitted(entry.label, themeColor(slot),
                          Point{r.x + 12, top + (entryHeight - lineHeight) / 2}, r.w - 24);
  }
}

}  // namespace vek::player_ui::sdl
