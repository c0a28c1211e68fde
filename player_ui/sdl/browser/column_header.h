// The geometry of the track table's six columns, and the row of column titles
// above the library view's list with its sort mark and sort clicks.
//
// Columns are shown left to right as Artist, Title, Genre, Year, BPM, Time
// (so BPM comes before Time although its column value is higher). The header
// only reports a click: a press and a release on the same column set
// `clickedColumn`, which the owner takes, clears and turns into a sort. The
// owner sets the titles (display order) and the sort mark every frame.
//
// Threads: main thread only.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/api/library_types.h"
#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

using core::api::TrackColumn;

inline constexpr std::array<TrackColumn, 6> displayColumns{
    TrackColumn::artist, TrackColumn::title, TrackColumn::genre,
    TrackColumn::year,   TrackColumn::bpm,   TrackColumn::time};

// Position of a column in the display order (0 = leftmost); columns outside
// the six values count as Artist.
std::size_t displayPosition(TrackColumn column);

// The column's rectangle inside a table rectangle: widths 0.25, 0.26, 0.15,
// 0.10 and 0.14 of the table for Artist, Title, Genre, Year and BPM, the rest
// for Time; every column has the table's y and height.
Rect columnRect(const Rect& table, TrackColumn column);

// The column (display order tried left to right) whose rectangle inside the
// table holds the point, or none.
std::optional<TrackColumn> columnAt(const Rect& table, Point p);

class ColumnHeader : public Widget {
 public:
  // Sort mark and title colour of the sorted column, the same in both themes.
  static constexpr Color accent = rgba(80, 160, 255);

  void press(Point p) override;
  void drag(Point) override {}
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  std::array<std::string, 6> titles{};  // display order
  TrackColumn sortColumn = TrackColumn::artist;
  bool descending = false;
  std::optional<TrackColumn> pressedColumn;
  std::optional<TrackColumn> clickedColumn;  // one-shot, for the owner
};

}  // namespace vek::player_ui::sdl
