/*
 * Lays out the table's columns and turns pointer presses on the title row into sort clicks. Hit
 * testing and drawing both use columnRect, so a click lands on the column whose title is drawn
 * there. A press remembers its column, the release compares it with the one then under the
 * pointer, and a match waits in clickedColumn.
 */
#include "player_ui/sdl/browser/column_header.h"

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

namespace {

// Shares of the table width of the first five columns in display order; Time
// takes what is left, so the columns always end exactly at the right edge.
constexpr std::array<float, 5> columnShares{0.25f, 0.26f, 0.15f, 0.10f, 0.14f};

}  // namespace

std::size_t displayPosition(TrackColumn column) {
  for (std::size_t i = 0; i < displayColumns.size(); ++i) {
    if (displayColumns[i] == column) return i;
  }
  return 0;
}

Rect columnRect(const Rect& table, TrackColumn column) {
  const std::size_t position = displayPosition(column);
  float left = table.x;
  for (std::size_t i = 0; i < position; ++i) left += columnShares[i] * table.w;
  // The last column has no share to index. With x 0 and width 1000, BPM starts at 760 and is 140
  // wide; Time starts at 900 and gets the remaining 100.
  const float width =
      position < columnShares.size() ? columnShares[position] * table.w : table.x + table.w - left;
  return Rect{left, table.y, width, table.h};
}

std::optional<TrackColumn> columnAt(const Rect& table, Point p) {
  if (!table.contains(p)) return std::nullopt;
  for (TrackColumn column : displayColumns) {
    if (columnRect(table, column).contains(p)) return column;
  }
  return std::nullopt;
}

void ColumnHeader::press(Point p) { pressedColumn = columnAt(bounds, p); }

void ColumnHeader::release(Point p) {
  const std::optional<TrackColumn> under = columnAt(bounds, p);
  // Releasing outside the header yields no column, which cannot equal a held one, so dragging off
  // cancels the click.
  if (pressedColumn && under == pressedColumn) clickedColumn = pressedColumn;
  pressedColumn.reset();
}

void ColumnHeader::draw(Canvas& canvas) {
  if (daylightTheme) {
    canvas.fillRoundedRect(bounds, rgba(236, 238, 242), rgba(202, 204, 208), 0);
  } else {
    canvas.fillRoundedRect(bounds, rgba(67, 67, 67), rgba(33, 33, 33), 0);
  }
  const float lineHeight = canvas.lineHeight();
  for (std::size_t i = 0; i < displayColumns.size(); ++i) {
    const TrackColumn column = displayColumns[i];
    const Rect r = columnRect(bounds, column);
    const std::string& title = titles[i];
    const Point origin{r.x + 10, r.y + (r.h - lineHeight) / 2};
    if (column != sortColumn) {
      canvas.drawTextFitted(title, themeColor(7), origin, r.w - 20);
      continue;
    }
    // 18 less than the other titles get, for the 5 gap and the 8 wide mark.
    canvas.drawTextFitted(title, accent, origin, r.w - 38);
    const float ax = r.x + 10 + canvas.textWidth(title) + 5;
    const float cy = r.y + r.h / 2;
    if (descending) {
      canvas.fillTriangle(accent, Point{ax, cy - 4}, Point{ax + 8, cy - 4}, Point{ax + 4, cy + 4});
    } else {
      canvas.fillTriangle(accent, Point{ax, cy + 4}, Point{ax + 8, cy + 4}, Point{ax + 4, cy - 4});
    }
  }
}

}  // namespace vek::player_ui::sdl
