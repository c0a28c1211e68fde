/*
 * Lays out, hit-tests and draws a strip of titles with one drop-down list, and turns a press and
 * release pair into an open, a close or a chosen entry id. All horizontal geometry starts from
 * titleWidths; the private helpers take its result as an argument, so one draw or one hit test
 * computes it once. Drawing stores the measured title widths that later hit tests read. A press
 * only records what it hit, the release compares that with a fresh hit test, and a choice waits in
 * chosen and chosenId until the owner collects it.
 */
#include "player_ui/sdl/browser/menu_bar.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

// Walks the widths from narrowest to widest, giving each cell that fits the current share its full
// width and splitting the rest among those left. With widths 64, 100, 200 and a bar of 300, the
// shares are 100, then 118, then 136, so the result is 64, 100, 136. The input order is kept
// because only a copy is sorted.
std::vector<float> shrinkTitleWidths(std::vector<float> widths, float barWidth) {
  const float sum = std::accumulate(widths.begin(), widths.end(), 0.0f);
  if (!(sum > barWidth) || widths.empty()) return widths;
  std::vector<float> sorted = widths;
  std::sort(sorted.begin(), sorted.end());
  // A negative bar width counts as zero, so the cap, and with it every positive width, becomes 0
  // instead of negative.
  float remaining = std::max(barWidth, 0.0f);
  std::size_t n = sorted.size();
  float cap = 0;
  for (float w : sorted) {
    // The division comes before the decrement, so n is at least 1 here.
    cap = remaining / static_cast<float>(n);
    if (w > cap) break;
    remaining -= w;
    --n;
  }
  for (float& w : widths) w = std::min(w, cap);
  return widths;
}

// The measured list can be shorter than the menu list, before the first draw or after menus were
// added; cells without a measurement get the minimum width.
std::vector<float> MenuBar::titleWidths() const {
  std::vector<float> widths(menus.size(), minimumTitleWidth);
  for (std::size_t i = 0; i < widths.size() && i < measuredTitleWidths.size(); ++i) {
    widths[i] = std::max(minimumTitleWidth, measuredTitleWidths[i] + titlePadding);
  }
  return shrinkTitleWidths(std::move(widths), barRect.w);
}

// An index past the end gives a zero-width rectangle at the right end of the titles.
Rect MenuBar::titleRectIn(const std::vector<float>& widths, std::size_t index) const {
  float x = barRect.x;
  for (std::size_t i = 0; i < index && i < widths.size(); ++i) x += widths[i];
  const float w = index < widths.size() ? widths[index] : 0.0f;
  return Rect{x, barRect.y, w, barRect.h};
}

Rect MenuBar::dropDownRectIn(const std::vector<float>& widths, std::size_t index) const {
  const float w = std::min(areaRect.w, dropDownWidth);
  const float titleX = titleRectIn(widths, index).x;
  // The list starts under its title but is pushed left to stay inside the area: with an area 1000
  // wide from 0 and a title at 800, a 340 wide list starts at 660. The outer max lets the left
  // edge win.
  const float x = std::max(areaRect.x, std::min(areaRect.x + areaRect.w - w, titleX));
  const std::size_t count = index < menus.size() ? menus[index].entries.size() : 0;
  return Rect{x, barRect.y + barRect.h, w, entryHeight * static_cast<float>(count)};
}

Rect MenuBar::titleRect(std::size_t index) const { return titleRectIn(titleWidths(), index); }

Rect MenuBar::dropDownRect(std::size_t index) const { return dropDownRectIn(titleWidths(), index); }

// Titles are tested before the open state, so another title can be clicked while a list is down.
// Disabled entries are reported like enabled ones; release tells them apart.
MenuHit MenuBar::hitTestIn(const std::vector<float>& widths, Point p) const {
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (titleRectIn(widths, i).contains(p)) return MenuHit{MenuHit::title, i};
  }
  if (!open) return MenuHit{};
  if (openIndex < menus.size()) {
    const Rect d = dropDownRectIn(widths, openIndex);
    if (p.x >= d.x && p.x < d.x + d.w) {
      const std::size_t count = menus[openIndex].entries.size();
      for (std::size_t j = 0; j < count; ++j) {
        const float top = d.y + entryHeight * static_cast<float>(j);
        if (p.y >= top && p.y < top + entryHeight) return MenuHit{MenuHit::entry, j};
      }
    }
  }
  return MenuHit{MenuHit::elsewhere, 0};
}

MenuHit MenuBar::hitTest(Point p) const { return hitTestIn(titleWidths(), p); }

// Must run after a change of either rectangle, since openMenu and close copy the stored ones into
// bounds.
void MenuBar::place(const Rect& bar, const Rect& area) {
  barRect = bar;
  areaRect = area;
  bounds = open ? areaRect : barRect;
}

void MenuBar::setMenus(std::vector<Menu> newMenus) {
  menus = std::move(newMenus);
  if (open && openIndex >= menus.size()) close();
}

void MenuBar::openMenu(std::size_t index) {
  if (index >= menus.size()) return;
  openIndex = index;
  open = true;
  bounds = areaRect;
}

void MenuBar::close() {
  open = false;
  // Dropping the press here means that a release following a close from outside, such as Escape,
  // matches no title or entry.
  pressedHit = MenuHit{};
  bounds = barRect;
}

void MenuBar::press(Point p) { pressedHit = hitTest(p); }

void MenuBar::release(Point p) {
  const MenuHit hit = hitTest(p);
  // The press is taken out before anything else, so it can serve one release only. A press and
  // release that both hit nothing are equal too, and end in the default case.
  const MenuHit pressed = std::exchange(pressedHit, MenuHit{});
  if (hit != pressed) return;
  switch (hit.kind) {
    case MenuHit::title:
      if (open && openIndex == hit.index) {
        close();
      } else {
        openMenu(hit.index);
      }
      break;
    case MenuHit::entry: {
      // Both indices are in range although the menus may have been replaced since the press,
      // because the hit test above ran against the current menus.
      const MenuEntry& entry = menus[openIndex].entries[hit.index];
      // A disabled entry leaves the list open.
      if (!entry.enabled) break;
      chosenId = entry.id;
      chosen = true;
      close();
      break;
    }
    case MenuHit::elsewhere:
      close();
      break;
    default:
      break;
  }
}

void MenuBar::draw(Canvas& canvas) {
  // The negated comparisons also catch NaN. Returning here keeps the widths of the last real draw.
  if (!(barRect.w > 0) || !(barRect.h > 0)) return;
  const float lineHeight = canvas.lineHeight();
  const float textY = barRect.y + (barRect.h - lineHeight) / 2;

  canvas.fillRoundedRect(barRect, themeColor(26), themeColor(27), 0);
  canvas.fillRect(Rect{barRect.x, barRect.y + barRect.h - 1, barRect.w, 1}, themeColor(32));

  // Measuring has to come before titleWidths, so that the cells of this frame fit the titles of
  // this frame, for example after a language change.
  measuredTitleWidths.clear();
  for (const Menu& menu : menus) measuredTitleWidths.push_back(canvas.textWidth(menu.title));
  const std::vector<float> widths = titleWidths();

  for (std::size_t i = 0; i < menus.size(); ++i) {
    const Rect cell = titleRectIn(widths, i);
    const bool isOpen = open && openIndex == i;
    if (isOpen) canvas.fillRoundedRect(cell, themeColor(23), themeColor(24), 0);
    const float room = cell.w - titlePadding;
    // Text that fits is centred; text wider than the room starts half the padding, 14, into the
    // cell.
    const float x = cell.x + (cell.w - std::min(room, measuredTitleWidths[i])) / 2;
    canvas.drawTextFitted(menus[i].title, themeColor(isOpen ? 25 : 5), Point{x, textY}, room);
  }

  if (!versionText.empty()) {
    const float textWidth = canvas.textWidth(versionText);
    const float sum = std::accumulate(widths.begin(), widths.end(), 0.0f);
    // The padding covers the 14 right margin and leaves at least 14 between the last title and the
    // version text.
    if (barRect.w >= sum + textWidth + titlePadding) {
      canvas.drawText(versionText, themeColor(6),
                      Point{barRect.x + barRect.w - 14 - textWidth, textY});
    }
  }

  // The list is drawn after the strip, so it lies on top.
  if (!open || openIndex >= menus.size()) return;
  const Rect d = dropDownRectIn(widths, openIndex);
  // A rectangle one unit larger on each side shows around the list as its border.
  canvas.fillRoundedRect(Rect{d.x - 1, d.y - 1, std::max(d.w + 2, 0.0f), std::max(d.h + 2, 0.0f)},
                         themeColor(4), themeColor(4), 4);
  canvas.fillRoundedRect(d, themeColor(28), themeColor(29), 3);
  const std::vector<MenuEntry>& entries = menus[openIndex].entries;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const MenuEntry& entry = entries[j];
    const float rowTop = d.y + entryHeight * static_cast<float>(j);
    const Color color = themeColor(entry.enabled ? 5 : 6);
    // The line lies inside the entry's own row, so row positions here stay equal to those in
    // hitTestIn.
    if (entry.separatorBefore && j > 0) {
      canvas.fillRect(Rect{d.x + 14, rowTop, std::max(d.w - 28, 0.0f), 1}, themeColor(32));
    }
    if (entry.checked) {
      const float side = 14;
      // An offset of 15 centres the 14 high tick in the 44 high row; the tick's points are
      // fractions of that square.
      const Point corner{d.x + 14, rowTop + 15};
      auto at = [&](float fx, float fy) { return Point{corner.x + fx * side, corner.y + fy * side}; };
      drawThickLine(canvas, color, at(0.12f, 0.52f), at(0.40f, 0.80f), 2);
      drawThickLine(canvas, color, at(0.40f, 0.80f), at(0.90f, 0.18f), 2);
    }
    const float textTop = rowTop + (entryHeight - lineHeight) / 2;
    // The label starts 38 in and keeps 14 free on the right, hence 52. In a 340 wide list that
    // leaves 288, and a shortcut 50 wide cuts it to 224.
    float labelRoom = std::max(d.w - 52, 0.0f);
    if (!entry.shortcut.empty()) {
      const float shortcutWidth = canvas.textWidth(entry.shortcut);
      canvas.drawText(entry.shortcut, themeColor(6), Point{d.x + d.w - 14 - shortcutWidth, textTop});
      labelRoom = std::max(labelRoom - shortcutWidth - 14, 0.0f);
    }
    canvas.drawTextFitted(entry.label, color, Point{d.x + 38, textTop}, labelRoom);
  }
  canvas.fillRect(Rect{d.x, d.y + d.h, d.w, 1}, themeColor(32));
}

}  // namespace vek::player_ui::sdl
