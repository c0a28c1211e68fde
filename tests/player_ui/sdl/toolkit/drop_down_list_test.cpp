#include "player_ui/sdl/toolkit/drop_down_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

class DropDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daylightTheme = false;
    list.setItems({"English", "Deutsch", "Français"});
    // Room for all three rows below the header.
    list.place(Rect{100, 100, 200, 40}, Rect{0, 0, 800, 600});
  }
  void click(Point p) {
    list.press(p);
    list.release(p);
  }
  DropDown list;
  RecordingCanvas canvas;
};

TEST_F(DropDownTest, OpensOnTheHeaderAndChoosesAnItem) {
  EXPECT_EQ(list.bounds, list.header);
  click(Point{150, 120});
  ASSERT_TRUE(list.open);
  EXPECT_EQ(list.bounds, list.area);
  EXPECT_EQ(list.listTop(), 140);
  EXPECT_EQ(list.hitTest(Point{150, 145}), (DropDownHit{DropDownHit::item, 0}));
  EXPECT_EQ(list.hitTest(Point{150, 219}), (DropDownHit{DropDownHit::item, 1}));
  EXPECT_EQ(list.hitTest(Point{299, 259}), (DropDownHit{DropDownHit::item, 2}));
  EXPECT_EQ(list.hitTest(Point{300, 150}).kind, DropDownHit::outside);  // right of the rows
  EXPECT_EQ(list.hitTest(Point{150, 260}).kind, DropDownHit::outside);  // below the last row

  click(Point{150, 195});
  EXPECT_EQ(list.chosen, 1u);
  EXPECT_FALSE(list.open);
  EXPECT_EQ(list.bounds, list.header);
  EXPECT_EQ(list.pressedHit, DropDownHit{});
}

TEST_F(DropDownTest, ReleaseOnAnotherItemChangesNothing) {
  click(Point{150, 120});
  list.press(Point{150, 150});
  list.release(Point{150, 190});
  EXPECT_FALSE(list.chosen);
  EXPECT_TRUE(list.open);
  EXPECT_EQ(list.pressedHit, DropDownHit{});
}

TEST_F(DropDownTest, ClosesOutsideAndOnTheHeaderAgain) {
  click(Point{150, 120});
  click(Point{600, 500});
  EXPECT_FALSE(list.open);
  EXPECT_FALSE(list.chosen);
  click(Point{150, 120});
  click(Point{150, 120});
  EXPECT_FALSE(list.open);
  // Closed, a press outside the header hits nothing.
  EXPECT_EQ(list.hitTest(Point{600, 500}).kind, DropDownHit::none);
}

TEST_F(DropDownTest, EmptyListNeverOpensAndEmptyingClosesIt) {
  DropDown empty;
  empty.place(Rect{0, 0, 100, 40}, Rect{0, 0, 400, 400});
  empty.press(Point{5, 5});
  empty.release(Point{5, 5});
  EXPECT_FALSE(empty.open);

  list.selected = 2;
  click(Point{150, 120});
  ASSERT_TRUE(list.open);
  list.press(Point{150, 150});
  list.setItems({});
  EXPECT_FALSE(list.open);
  EXPECT_EQ(list.bounds, list.header);
  EXPECT_EQ(list.pressedHit, DropDownHit{});
  EXPECT_FALSE(list.selected);
}

TEST_F(DropDownTest, SetItemsKeepsASelectionThatStillExists) {
  list.selected = 1;
  list.setItems({"a", "b"});
  EXPECT_EQ(list.selected, 1u);
  list.setItems({"a"});
  EXPECT_FALSE(list.selected);
}

TEST_F(DropDownTest, OpensUpwardsWhenOnlyTheRoomAboveFits) {
  // 120 needed; 60 below the header, 200 above.
  list.place(Rect{100, 200, 200, 40}, Rect{0, 0, 800, 300});
  click(Point{150, 210});
  ASSERT_TRUE(list.open);
  EXPECT_EQ(list.listTop(), 80);
  EXPECT_EQ(list.hitTest(Point{150, 85}), (DropDownHit{DropDownHit::item, 0}));
  EXPECT_EQ(list.hitTest(Point{150, 199}), (DropDownHit{DropDownHit::item, 2}));
  EXPECT_EQ(list.hitTest(Point{150, 200}).kind, DropDownHit::header);
  click(Point{150, 90});
  EXPECT_EQ(list.chosen, 0u);
}

TEST_F(DropDownTest, ShiftsIntoTheAreaWhenNeitherSideFits) {
  // 120 needed; 70 below and 50 above, but the area is 160 high.
  list.place(Rect{100, 50, 200, 40}, Rect{0, 0, 800, 160});
  click(Point{150, 60});
  ASSERT_TRUE(list.open);
  EXPECT_EQ(list.listTop(), 40);  // bottom on the area's bottom
  // Every row can be pressed, the ones over the header too.
  for (std::size_t i = 0; i < 3; ++i) {
    const Point p{150, 40 + 40.0f * static_cast<float>(i) + 20};
    EXPECT_EQ(list.hitTest(p), (DropDownHit{DropDownHit::item, i})) << i;
  }
  // The shifted list covers the whole header here.
  EXPECT_EQ(list.hitTest(Point{150, 45}), (DropDownHit{DropDownHit::item, 0}));
  EXPECT_EQ(list.hitTest(Point{150, 20}).kind, DropDownHit::outside);
  click(Point{150, 70});
  EXPECT_EQ(list.chosen, 0u);
}

TEST_F(DropDownTest, ListTallerThanItsAreaShowsWhatFitsFromTheAreasTop) {
  list.place(Rect{100, 20, 200, 40}, Rect{0, 0, 800, 100});
  EXPECT_EQ(list.listTop(), 0);
  EXPECT_EQ(list.visibleRows(), 2u);
  // Lower than one row: one row all the same.
  list.place(Rect{100, 0, 200, 30}, Rect{0, 0, 800, 30});
  EXPECT_EQ(list.visibleRows(), 1u);
}

// Nine entries in the room of seven, as the crossfader's side lists with
// eight decks in their smallest window.
class ScrollingDropDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daylightTheme = false;
    std::vector<std::string> items{"(none)"};
    for (int i = 1; i <= 8; ++i) items.push_back("Player 0" + std::to_string(i));
    list.setItems(std::move(items));
    list.place(Rect{12, 12, 143, 44}, area);
  }
  void click(Point p) {
    list.press(p);
    list.release(p);
  }
  Point row(std::size_t shownRow) const { return Point{50, list.listTop() + 40.0f * shownRow + 20}; }
  // The entries the open list shows, top to bottom, and where a press on
  // each shown row lands.
  std::vector<std::string> shown() {
    canvas.clear();
    list.draw(canvas);
    std::vector<std::string> texts = canvas.texts();
    texts.erase(texts.begin());  // the header
    return texts;
  }
  const Rect area{0, 0, 440, 280};
  DropDown list;
  RecordingCanvas canvas;
};

TEST_F(ScrollingDropDownTest, EveryRowIsReachableByWheelAndEachPressChoosesWhatShows) {
  list.selected = 0;
  click(Point{50, 30});
  ASSERT_TRUE(list.open);
  ASSERT_EQ(list.visibleRows(), 7u);
  EXPECT_EQ(list.listTop(), 0);
  EXPECT_EQ(shown().front(), "(none)");
  EXPECT_EQ(shown().size(), 7u);
  // Every shown row takes presses over its whole height, none outside the area.
  for (std::size_t r = 0; r < 7; ++r) {
    EXPECT_EQ(list.hitTest(Point{50, 40.0f * r + 1}), (DropDownHit{DropDownHit::item, r}));
    EXPECT_EQ(list.hitTest(Point{50, 40.0f * r + 39}), (DropDownHit{DropDownHit::item, r}));
  }
  EXPECT_EQ(list.hitTest(Point{50, 281}).kind, DropDownHit::outside);

  // The wheel: down shows later rows, up earlier ones, and it stops at the ends.
  struct Step {
    float amount;
    std::size_t first;
  };
  const Step steps[] = {{-1, 1}, {-1, 2}, {-5, 2}, {1, 1}, {3, 0}, {-2.4f, 2}};
  for (const Step& step : steps) {
    EXPECT_TRUE(list.scrollBy(step.amount));
    EXPECT_EQ(list.firstRow, step.first) << step.amount;
  }
  EXPECT_EQ(shown().back(), "Player 08");
  EXPECT_EQ(list.hitTest(row(6)), (DropDownHit{DropDownHit::item, 8}));
  click(row(6));
  EXPECT_EQ(list.chosen, 8u);
  EXPECT_FALSE(list.open);
  // A closed list leaves the wheel to the view.
  EXPECT_FALSE(list.scrollBy(-1));
}

TEST_F(ScrollingDropDownTest, ADragScrollsAndChoosesNothing) {
  click(Point{50, 30});
  ASSERT_TRUE(list.open);
  list.press(row(5));
  list.drag(Point{50, row(5).y - 5});  // a shaky press still chooses
  EXPECT_EQ(list.firstRow, 0u);
  list.drag(Point{50, row(5).y - 80});  // two rows up
  EXPECT_EQ(list.firstRow, 2u);
  list.drag(Point{50, row(5).y + 300});  // past the start
  EXPECT_EQ(list.firstRow, 0u);
  list.drag(Point{50, row(5).y - 40});
  list.release(Point{50, row(5).y - 40});
  EXPECT_EQ(list.firstRow, 1u);
  EXPECT_FALSE(list.chosen.has_value());
  EXPECT_TRUE(list.open);
  click(row(0));
  EXPECT_EQ(list.chosen, 1u) << "the row that showed at the top";
}

TEST_F(ScrollingDropDownTest, TheSelectedRowIsInViewWhenTheListOpens) {
  struct Case {
    std::size_t selected;
    std::size_t first;
  };
  const Case cases[] = {{0, 0}, {3, 0}, {5, 2}, {8, 2}};
  for (const Case& c : cases) {
    list.selected = c.selected;
    click(Point{50, 30});
    ASSERT_TRUE(list.open);
    EXPECT_EQ(list.firstRow, c.first) << c.selected;
    EXPECT_NE(std::find(shown().begin(), shown().end(), list.items[c.selected]), shown().end());
    click(Point{50, 285});  // below the area: closes
    ASSERT_FALSE(list.open);
  }
  // Fewer entries afterwards keep the first row in range.
  list.selected = 8;
  click(Point{50, 30});
  list.setItems({"(none)", "Player 01"});
  EXPECT_EQ(list.firstRow, 0u);
}

TEST_F(ScrollingDropDownTest, AScrollingListShowsWhereItStands) {
  click(Point{50, 30});
  list.scrollBy(-2);
  canvas.clear();
  list.draw(canvas);
  // The last fill is the bar at the right edge: two ninths down, seven ninths long.
  const auto fills = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_FALSE(fills.empty());
  const Rect bar = fills.back().rect;
  EXPECT_FLOAT_EQ(bar.x, 12 + 143 - 5);
  EXPECT_FLOAT_EQ(bar.y, 280.0f * 2 / 9);
  EXPECT_FLOAT_EQ(bar.h, 280.0f * 7 / 9);
}

TEST_F(DropDownTest, DrawsHeaderArrowAndOpenRows) {
  list.selected = 1;
  list.draw(canvas);
  const CanvasCall* header = canvas.findText("Deutsch");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->points[0], (Point{110, 110}));
  EXPECT_EQ(header->value, 160);
  const auto arrow = canvas.callsOf(CanvasOp::fillTriangle);
  ASSERT_EQ(arrow.size(), 1u);
  EXPECT_EQ(arrow[0].points[0], (Point{280, 117.5f}));
  EXPECT_EQ(arrow[0].points[2], (Point{285, 122.5f}));
  EXPECT_EQ(canvas.texts().size(), 1u);

  canvas.clear();
  click(Point{150, 120});
  list.draw(canvas);
  const auto rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  // header (2), list outline, three rows
  ASSERT_EQ(rounded.size(), 6u);
  EXPECT_EQ(rounded[2].rect, (Rect{100, 140, 200, 120}));
  EXPECT_EQ(rounded[2].color, themeColor(4));
  EXPECT_EQ(rounded[3].rect, (Rect{101, 141, 198, 38}));
  EXPECT_EQ(rounded[3].color, themeColor(30));
  EXPECT_EQ(rounded[4].color, themeColor(23));
  EXPECT_EQ(rounded[4].bottom, themeColor(24));
  const auto texts = canvas.callsOf(CanvasOp::drawTextFitted);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2].text, "Deutsch");
  EXPECT_EQ(texts[2].color, themeColor(25));
  EXPECT_EQ(texts[2].points[0], (Point{110, 190}));
  EXPECT_EQ(texts[2].value, 180);
  EXPECT_EQ(texts[3].color, themeColor(5));
}

// Open rows grow with the text scale the owner draws in (the mixer scales its
// text up to 6): every row holds a whole line of its text, rows never
// overlap, and a press in a row's middle chooses that row. Below scale 1 the
// rows keep their 40 units.
TEST_F(DropDownTest, OpenRowsGrowWithTheTextScale) {
  const struct {
    float scale;
    float rowHeight;
  } cases[] = {{0.5f, 40}, {1, 40}, {1.8f, 72}, {3, 120}, {6, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE("text scale " + std::to_string(c.scale));
    DropDown scaled;
    scaled.setItems({"(none)", "Player 01", "Player 02"});
    const Rect header{10, 10, 143 * c.scale, 44 * c.scale};
    scaled.place(header, Rect{0, 0, 2000, 2000}, c.scale);
    scaled.press(Point{header.x + 5, header.y + 5});
    scaled.release(Point{header.x + 5, header.y + 5});
    ASSERT_TRUE(scaled.open);
    EXPECT_FLOAT_EQ(scaled.rowHeight(), c.rowHeight);
    EXPECT_FLOAT_EQ(scaled.listTop(), header.y + header.h);

    RecordingCanvas drawn;
    drawn.setTextScale(c.scale);
    scaled.draw(drawn);
    const auto rows = drawn.callsOf(CanvasOp::fillRoundedRect);
    ASSERT_EQ(rows.size(), 6u);  // header (2), outline, three rows
    EXPECT_FLOAT_EQ(rows[2].rect.h, 3 * c.rowHeight);
    const auto texts = drawn.callsOf(CanvasOp::drawTextFitted);
    ASSERT_EQ(texts.size(), 3u);  // nothing selected: the rows only
    for (std::size_t i = 0; i < 3; ++i) {
      const Rect& row = rows[3 + i].rect;
      if (i > 0) {
        EXPECT_GE(row.y, rows[3 + i - 1].rect.y + rows[3 + i - 1].rect.h) << "row " << i;
      }
      EXPECT_GE(texts[i].points[0].y, row.y - 1) << "row " << i;
      EXPECT_LE(texts[i].points[0].y + drawn.lineHeight(), row.y + row.h + 1) << "row " << i;
      const Point middle{header.x + 20, row.y + row.h / 2};
      EXPECT_EQ(scaled.hitTest(middle), (DropDownHit{DropDownHit::item, i}));
    }
  }
}

TEST_F(DropDownTest, SelectionBeyondTheItemsDrawsAnEmptyHeader) {
  list.selected = 7;
  list.draw(canvas);
  EXPECT_TRUE(canvas.texts().empty());
  EXPECT_EQ(canvas.callsOf(CanvasOp::fillTriangle).size(), 1u);
  canvas.clear();
  list.place(Rect{0, 0, 0, 40}, Rect{0, 0, 100, 100});
  list.draw(canvas);
  EXPECT_TRUE(canvas.calls.empty());
}

}  // namespace
}  // namespace vek::player_ui::sdl
