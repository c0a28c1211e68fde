/*
 * Checks a pop-up menu from opening through choosing to drawing. The owner gives it entries and an
 * area with place, then openAt puts it at an anchor, moved as far as needed to stay inside. While
 * open its bounds are the whole area, and while closed they are empty. A press stores an index and
 * the release compares it with its own: the same enabled entry sets chosenId and closes, outside
 * twice closes without a choice, and other pairs leave the menu open.
 */
#include "player_ui/sdl/browser/context_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

MenuEntry entry(std::int32_t id, std::string label, bool enabled = true) {
  MenuEntry e;
  e.id = id;
  e.label = std::move(label);
  e.enabled = enabled;
  return e;
}

class ContextMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daylightTheme = false;
    // Three entries of 44 units give the height of 132 used throughout. The ids differ from the
    // indices, so a mix-up of the two would show.
    menu.setEntries({entry(4, "Edit tags"), entry(5, "Scan again"), entry(6, "Unavailable", false)});
    menu.place(Rect{0, 40, 800, 560});
  }
  void click(Point p) {
    menu.press(p);
    menu.release(p);
  }
  // Gives the middle of an entry's row, counted from where the menu stands now, so the menu has to
  // be open and in place. With its top at 200, entry 1 is hit at 200 + 44 + 22 = 266.
  Point entryPoint(std::size_t i) const {
    const Rect r = menu.menuRect();
    return Point{r.x + 10, r.y + 44 * static_cast<float>(i) + 22};
  }
  ContextMenu menu;
  RecordingCanvas canvas;
};

TEST_F(ContextMenuTest, OpensAtTheAnchorWithTheAreaAsBounds) {
  EXPECT_EQ(menu.bounds, Rect{});
  menu.openAt(Point{100, 200});
  ASSERT_TRUE(menu.open);
  EXPECT_EQ(menu.bounds, menu.area);
  EXPECT_EQ(menu.pressedIndex, -1);
  EXPECT_EQ(menu.menuRect(), (Rect{100, 200, 260, 132}));
  menu.place(Rect{0, 40, 700, 560});  // the owner's next layout
  EXPECT_EQ(menu.bounds, (Rect{0, 40, 700, 560}));
}

TEST_F(ContextMenuTest, StaysInsideItsArea) {
  const Rect area = menu.area;
  // The anchor 540, 468 is the last at which a menu of 260 by 132 fits into the area, as it ends
  // exactly at 800 and 600. From 541, 469 it has to move back by one unit each way.
  for (Point anchor : {Point{0, 40}, Point{799, 599}, Point{700, 300}, Point{300, 550}, Point{-50, -50},
                       Point{540, 468}, Point{541, 469}, Point{2000, 2000}}) {
    menu.openAt(anchor);
    const Rect r = menu.menuRect();
    EXPECT_GE(r.x, area.x) << anchor.x << "," << anchor.y;
    EXPECT_GE(r.y, area.y) << anchor.x << "," << anchor.y;
    EXPECT_LE(r.x + r.w, area.x + area.w) << anchor.x << "," << anchor.y;
    EXPECT_LE(r.y + r.h, area.y + area.h) << anchor.x << "," << anchor.y;
    // It moves only as far as needed.
    EXPECT_EQ(r.x, std::min(std::max(anchor.x, area.x), area.x + area.w - r.w));
    EXPECT_EQ(r.y, std::min(std::max(anchor.y, area.y), area.y + area.h - r.h));
  }
}

TEST_F(ContextMenuTest, NarrowOrLowAreas) {
  // The menu is 132 high in an area of 100, so it cannot fit; it starts at the area's top and runs
  // on below the bottom edge.
  menu.place(Rect{20, 40, 200, 100});
  menu.openAt(Point{150, 90});
  // Narrower than 260: the view's width; lower than the menu: from the top.
  EXPECT_EQ(menu.menuRect(), (Rect{20, 40, 200, 132}));
}

TEST_F(ContextMenuTest, HitTest) {
  // The result is -1 while the menu is closed, -2 for a point beside the open menu, and otherwise
  // the entry's index.
  EXPECT_EQ(menu.hitTest(Point{110, 210}), -1);  // closed
  menu.openAt(Point{100, 200});
  EXPECT_EQ(menu.hitTest(Point{100, 200}), 0);
  // Left and top edges belong to an entry, right and bottom ones do not: x 359 is inside and 360
  // outside, y 243.9 is entry 0 and 244 is entry 1.
  EXPECT_EQ(menu.hitTest(Point{359, 243.9f}), 0);
  EXPECT_EQ(menu.hitTest(Point{200, 244}), 1);
  EXPECT_EQ(menu.hitTest(Point{200, 331.9f}), 2);
  EXPECT_EQ(menu.hitTest(Point{200, 332}), -2);
  EXPECT_EQ(menu.hitTest(Point{99.9f, 210}), -2);
  EXPECT_EQ(menu.hitTest(Point{360, 210}), -2);
  EXPECT_EQ(menu.hitTest(Point{200, 199}), -2);
}

TEST_F(ContextMenuTest, ChoosesOnlyThePressedEnabledEntry) {
  menu.openAt(Point{100, 200});
  menu.press(entryPoint(0));
  menu.release(entryPoint(1));
  EXPECT_FALSE(menu.chosenId);
  EXPECT_TRUE(menu.open);
  EXPECT_EQ(menu.pressedIndex, -1);

  menu.press(entryPoint(1));
  menu.release(Point{700, 500});  // dragged off the menu
  EXPECT_FALSE(menu.chosenId);
  EXPECT_TRUE(menu.open);

  click(entryPoint(2));  // disabled
  EXPECT_FALSE(menu.chosenId);
  EXPECT_TRUE(menu.open);

  click(entryPoint(1));
  // The result is the entry's id, 5, and not its index, 1.
  EXPECT_EQ(menu.chosenId, 5);
  EXPECT_FALSE(menu.open);
  EXPECT_EQ(menu.bounds, Rect{});
}

TEST_F(ContextMenuTest, PressAndReleaseOutsideCloseWithoutAChoice) {
  menu.openAt(Point{100, 200});
  menu.press(Point{700, 500});
  EXPECT_EQ(menu.pressedIndex, -2);
  menu.release(entryPoint(0));  // outside, then on an entry: nothing
  EXPECT_TRUE(menu.open);
  // Both halves of this click fall outside, which is what closes the menu; the press outside with
  // a release on an entry did not.
  click(Point{700, 500});
  EXPECT_FALSE(menu.open);
  EXPECT_FALSE(menu.chosenId);
  EXPECT_EQ(menu.bounds, Rect{});
}

TEST_F(ContextMenuTest, NeverOpensWithoutEntries) {
  menu.openAt(Point{100, 200});
  // Taking the entries away from an open menu closes it at once, without a release.
  menu.setEntries({});
  EXPECT_FALSE(menu.open);
  EXPECT_EQ(menu.bounds, Rect{});
  menu.openAt(Point{100, 200});
  EXPECT_FALSE(menu.open);
  EXPECT_EQ(menu.hitTest(Point{110, 210}), -1);
}

TEST_F(ContextMenuTest, DrawsOnlyWhileOpen) {
  menu.draw(canvas);
  EXPECT_TRUE(canvas.calls.empty());

  menu.openAt(Point{100, 200});
  menu.press(entryPoint(1));
  menu.draw(canvas);
  const auto boxes = canvas.callsOf(CanvasOp::fillRoundedRect);
  // One box for the panel and one for each of the three entries, the panel first so that the
  // entries lie on top of it.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].rect, (Rect{100, 200, 260, 132}));
  EXPECT_EQ(boxes[0].color, themeColor(4));
  EXPECT_EQ(boxes[0].bottom, themeColor(4));
  EXPECT_EQ(boxes[0].value, 4);
  // Each entry's box is inset by 1 within its row of 44: the first starts at 201 and the second at
  // 200 + 44 + 1 = 245, both 42 high.
  EXPECT_EQ(boxes[1].rect, (Rect{101, 201, 258, 42}));
  EXPECT_EQ(boxes[1].color, themeColor(30));
  EXPECT_EQ(boxes[1].bottom, themeColor(31));
  EXPECT_EQ(boxes[2].rect, (Rect{101, 245, 258, 42}));
  EXPECT_EQ(boxes[2].color, themeColor(23));  // the pressed entry
  EXPECT_EQ(boxes[2].bottom, themeColor(24));
  EXPECT_EQ(boxes[2].value, 0);

  const auto labels = canvas.callsOf(CanvasOp::drawTextFitted);
  ASSERT_EQ(labels.size(), 3u);
  const float offset = (44 - canvas.lineHeight()) / 2;
  EXPECT_EQ(labels[0].points[0], (Point{112, 200 + offset}));
  // The label keeps 12 units free on both sides, 260 - 24 = 236.
  EXPECT_FLOAT_EQ(labels[0].value, 236);
  // The three text colours stand for a plain, a pressed and a disabled entry, in this order.
  EXPECT_EQ(labels[0].color, themeColor(5));
  EXPECT_EQ(labels[1].color, themeColor(25));
  EXPECT_EQ(labels[2].color, themeColor(6));
  EXPECT_EQ(labels[2].points[0], (Point{112, 288 + offset}));
}

}  // namespace
}  // namespace vek::player_ui::sdl
