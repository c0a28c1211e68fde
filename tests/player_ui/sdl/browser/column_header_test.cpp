/*
 * Checks how the track table's width is shared among its columns and how the header row turns
 * presses into clicks and draws itself. columnRect gives a column's rectangle and columnAt goes
 * the other way, from a point to a column; the header tests use the same geometry to place their
 * presses and to work out the drawing they expect. A click is a press followed by a release on the
 * same column, left in clickedColumn. Drawing goes to a recording canvas, whose calls are then
 * compared one by one.
 */
#include "player_ui/sdl/browser/column_header.h"

#include <gtest/gtest.h>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

TEST(ColumnRect, SharesTheTableInDisplayOrder) {
  // At a width of 1000 the shares can be read off directly: 250, 260, 150, 100, 140 and 100. The
  // offset of 10 shows that the table's own x is added, so Title starts at 10 + 250 = 260.
  const Rect table{10, 5, 1000, 30};
  EXPECT_EQ(columnRect(table, TrackColumn::artist), (Rect{10, 5, 250, 30}));
  EXPECT_EQ(columnRect(table, TrackColumn::title), (Rect{260, 5, 260, 30}));
  EXPECT_EQ(columnRect(table, TrackColumn::genre), (Rect{520, 5, 150, 30}));
  EXPECT_EQ(columnRect(table, TrackColumn::year), (Rect{670, 5, 100, 30}));
  // BPM comes before Time on screen although its column value is higher.
  const Rect bpm = columnRect(table, TrackColumn::bpm);
  const Rect time = columnRect(table, TrackColumn::time);
  EXPECT_FLOAT_EQ(bpm.x, 770);
  EXPECT_FLOAT_EQ(bpm.w, 140);
  EXPECT_FLOAT_EQ(time.x, bpm.x + bpm.w);
  EXPECT_FLOAT_EQ(time.x + time.w, 1010);  // the last column ends at the right edge
}

TEST(ColumnRect, ColumnsTileAnyWidthWithoutGaps) {
  // Zero and fractional widths are included because the shares are then not whole units; each
  // column must still start exactly where the one before it ended.
  for (float width : {0.0f, 1.0f, 333.3f, 777.7f}) {
    const Rect table{-3.5f, 0, width, 20};
    float left = table.x;
    for (TrackColumn column : displayColumns) {
      const Rect r = columnRect(table, column);
      EXPECT_FLOAT_EQ(r.x, left) << width;
      left = r.x + r.w;
    }
    // The right edge is the sum of six rounded widths, so it gets a wider tolerance than the
    // single edges.
    EXPECT_NEAR(left, table.x + width, 1e-3) << width;
  }
}

TEST(ColumnAt, FindsTheColumnUnderAPoint) {
  const Rect table{0, 0, 1000, 30};
  EXPECT_EQ(columnAt(table, Point{0, 0}), TrackColumn::artist);
  // A column owns its left edge but not its right one: 249.9 is still Artist, while 250 is already
  // Title. The table's right and bottom edges, 1000 and 30, are outside in the same way.
  EXPECT_EQ(columnAt(table, Point{249.9f, 10}), TrackColumn::artist);
  EXPECT_EQ(columnAt(table, Point{250, 10}), TrackColumn::title);
  EXPECT_EQ(columnAt(table, Point{800, 10}), TrackColumn::bpm);
  EXPECT_EQ(columnAt(table, Point{999, 29}), TrackColumn::time);
  EXPECT_FALSE(columnAt(table, Point{1000, 10}));
  EXPECT_FALSE(columnAt(table, Point{500, 30}));
  EXPECT_FALSE(columnAt(table, Point{-1, 10}));
}

class ColumnHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The theme flag is not part of the fixture, so it outlives a test. Resetting it here protects
    // the next test when one returns early from a failed assertion with the day theme on.
    daylightTheme = false;
    header.bounds = Rect{0, 40, 1000, 30};
    header.titles = {"Artist", "Title", "Genre", "Year", "BPM", "Time"};
  }
  ColumnHeader header;
  RecordingCanvas canvas;
};

TEST_F(ColumnHeaderTest, ClickNeedsPressAndReleaseOnOneColumn) {
  // BPM covers x from 760 up to 900 here, so the press at 800 and the release at 899 are far apart
  // but on one column.
  header.press(Point{800, 50});
  EXPECT_EQ(header.pressedColumn, TrackColumn::bpm);
  header.release(Point{899, 50});
  EXPECT_EQ(header.clickedColumn, TrackColumn::bpm);
  EXPECT_FALSE(header.pressedColumn);
  // Emptied by hand, so that the expectations below cannot be met or broken by this first click.
  header.clickedColumn.reset();

  header.press(Point{100, 50});
  header.release(Point{300, 50});  // released on Title
  EXPECT_FALSE(header.clickedColumn);
  EXPECT_FALSE(header.pressedColumn);

  header.press(Point{100, 50});
  header.release(Point{100, 100});  // released below the header
  EXPECT_FALSE(header.clickedColumn);

  header.press(Point{100, 39});  // outside the bounds
  EXPECT_FALSE(header.pressedColumn);
  header.release(Point{100, 39});
  EXPECT_FALSE(header.clickedColumn);
}

TEST_F(ColumnHeaderTest, DrawsTitlesAndTheSortMark) {
  header.sortColumn = TrackColumn::genre;
  header.descending = true;
  header.draw(canvas);

  const auto gradients = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(gradients.size(), 1u);
  EXPECT_EQ(gradients[0].rect, header.bounds);
  EXPECT_EQ(gradients[0].color, rgba(67, 67, 67));
  EXPECT_EQ(gradients[0].bottom, rgba(33, 33, 33));

  const auto titles = canvas.callsOf(CanvasOp::drawTextFitted);
  ASSERT_EQ(titles.size(), 6u);
  // The text is centred in the header's height: with a line height of 20 it starts at 40 + (30 -
  // 20) / 2 = 45.
  const float textY = 40 + (30 - canvas.lineHeight()) / 2;
  for (std::size_t i = 0; i < 6; ++i) {
    const Rect r = columnRect(header.bounds, displayColumns[i]);
    EXPECT_EQ(titles[i].text, header.titles[i]);
    EXPECT_FLOAT_EQ(titles[i].points[0].x, r.x + 10);
    EXPECT_FLOAT_EQ(titles[i].points[0].y, textY);
    const bool sorted = displayColumns[i] == TrackColumn::genre;
    // A plain title leaves 10 units free on either side. The sorted one gives up 18 more for the
    // mark, so Genre's 150 leave 112 for its text.
    EXPECT_FLOAT_EQ(titles[i].value, r.w - (sorted ? 38 : 20)) << i;
    EXPECT_EQ(titles[i].color, sorted ? rgba(80, 160, 255) : themeColor(7)) << i;
  }

  const auto marks = canvas.callsOf(CanvasOp::fillTriangle);
  ASSERT_EQ(marks.size(), 1u);
  // This comes to 565, which is 5 units after the end of the title's text.
  const float ax = 510 + 10 + 5 * 8 + 5;  // Genre starts at 510; "Genre" is 40 wide
  const float cy = 55;
  EXPECT_EQ(marks[0].color, rgba(80, 160, 255));
  // With y growing downwards, two corners at 51 and the tip at 59 make a mark that points down for
  // descending order.
  EXPECT_EQ(marks[0].points[0], (Point{ax, cy - 4}));
  EXPECT_EQ(marks[0].points[1], (Point{ax + 8, cy - 4}));
  EXPECT_EQ(marks[0].points[2], (Point{ax + 4, cy + 4}));

  // Forgets the first drawing, so the calls read below belong to the day theme and the ascending
  // order alone.
  canvas.clear();
  header.descending = false;
  daylightTheme = true;
  header.draw(canvas);
  const auto day = canvas.callsOf(CanvasOp::fillRoundedRect);
  EXPECT_EQ(day[0].color, rgba(236, 238, 242));
  EXPECT_EQ(day[0].bottom, rgba(202, 204, 208));
  const auto up = canvas.callsOf(CanvasOp::fillTriangle);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].points[0], (Point{ax, cy + 4}));
  EXPECT_EQ(up[0].points[1], (Point{ax + 8, cy + 4}));
  EXPECT_EQ(up[0].points[2], (Point{ax + 4, cy - 4}));
  // The first title is Artist, which is not the sorted column, so it shows the plain text colour
  // of the day palette.
  EXPECT_EQ(canvas.callsOf(CanvasOp::drawTextFitted)[0].color, daylightPalette()[7]);
  daylightTheme = false;
}

}  // namespace
}  // namespace vek::player_ui::sdl
