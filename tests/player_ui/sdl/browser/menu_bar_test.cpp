/*
 * Exercises the menu bar without a window: pointer input goes in as press and release points, and
 * drawing goes to a canvas that records its calls. The fixture places a bar 800 wide and 40 high
 * over an area 800 by 600. Interaction tests compare the bar's open, chosen and pressed state
 * after each step, while drawing tests compare recorded rectangles, colours and text positions.
 * The two meet in the measured title widths: draw stores them, and title cells, hit testing and
 * the drop-down's position follow from them.
 */
#include "player_ui/sdl/browser/menu_bar.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

// The label is taken by value and moved into the entry. Separator, check mark and shortcut stay at
// their defaults, so a test that needs them sets them on its own copy of the menus.
MenuEntry entry(std::int32_t id, std::string label, bool enabled = true) {
  MenuEntry e;
  e.id = id;
  e.label = std::move(label);
  e.enabled = enabled;
  return e;
}

// Expected numbers elsewhere rest on this data. The lists hold 3, 2 and 1 entries, so at 44 per
// entry they are 132, 88 and 44 high. Each title has four characters, 32 wide at 8 per character.
// Ids differ from positions, so a mix-up of the two shows.
std::vector<Menu> sampleMenus() {
  Menu file{"File", {entry(1, "Add folder"), entry(2, "Import", false), entry(3, "Quit")}};
  Menu view{"View", {entry(10, "Daylight colours"), entry(11, "Full screen")}};
  Menu help{"Help", {entry(20, "About")}};
  return {file, view, help};
}

// The start value must be a float: with a plain 0, accumulate would add in int and drop fractions
// at each step.
float sum(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0f); }

TEST(ShrinkTitleWidths, NarrowCellsKeepTheirWidthTheOthersShareTheRest) {
  // An even share is 400 / 4 = 100. The 64 cell is below that and stays, leaving 336 for three
  // cells, 112 each.
  EXPECT_EQ(shrinkTitleWidths({64, 128, 128, 200}, 400), (std::vector<float>{64, 112, 112, 112}));
  // The order of the cells is kept.
  EXPECT_EQ(shrinkTitleWidths({200, 64, 128, 128}, 400), (std::vector<float>{112, 64, 112, 112}));
  // Cells that fit are left alone.
  EXPECT_EQ(shrinkTitleWidths({64, 128, 128, 200}, 520), (std::vector<float>{64, 128, 128, 200}));
  // When even the narrow cells do not fit, they give way too: 100 / 2 = 50 each.
  EXPECT_EQ(shrinkTitleWidths({64, 64}, 100), (std::vector<float>{50, 50}));
  // A negative space gives zero widths, not negative ones.
  EXPECT_EQ(shrinkTitleWidths({64, 64}, -5), (std::vector<float>{0, 0}));
  EXPECT_TRUE(shrinkTitleWidths({}, 0).empty());
}

class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The theme flag is not a member of the fixture, so a value set by another test would outlast
    // it. The bar and canvas are built anew for each test.
    daylightTheme = false;
    bar.menus = sampleMenus();
    bar.place(Rect{0, 0, 800, 40}, Rect{0, 0, 800, 600});
  }
  // Both halves land on the same point, so the release finds the target that the press recorded,
  // which is the condition for a click to act.
  void click(Point p) {
    bar.press(p);
    bar.release(p);
  }
  // Centre of entry j of the open menu.
  Point entryPoint(std::size_t j) const {
    // Uses the open menu's index, so a menu must be open for the point to mean anything. With the
    // first menu open, entry 2 is at y = 40 + 88 + 22 = 150.
    const Rect d = bar.dropDownRect(bar.openIndex);
    return Point{d.x + 20, d.y + 44 * static_cast<float>(j) + 22};
  }

  MenuBar bar;
  RecordingCanvas canvas;
};

TEST_F(MenuBarTest, CellsAreSixtyFourWideBeforeTheFirstDraw) {
  // With nothing measured yet, each cell falls back to the 64 minimum, so the bar can already be
  // clicked.
  EXPECT_EQ(bar.titleWidths(), (std::vector<float>{64, 64, 64}));
  EXPECT_EQ(bar.titleRect(2), (Rect{128, 0, 64, 40}));
  click(Point{130, 20});
  EXPECT_TRUE(bar.open);
  EXPECT_EQ(bar.openIndex, 2u);
}

TEST_F(MenuBarTest, CellsFollowTheMeasuredTitles) {
  bar.menus[0].title = "abc";             // 24 wide: the 64 minimum
  bar.menus[1].title = std::string(12, 'x') + "yz";  // 112 wide: 140
  canvas.charWidth = 8;
  bar.draw(canvas);
  // Drawing is what stores the text widths. A cell is the text plus 28, at least 64: 24 + 28 = 52
  // becomes 64, and 112 + 28 = 140 stays.
  EXPECT_EQ(bar.measuredTitleWidths, (std::vector<float>{24, 112, 32}));
  EXPECT_EQ(bar.titleWidths(), (std::vector<float>{64, 140, 64}));
  EXPECT_EQ(bar.titleRect(1), (Rect{64, 0, 140, 40}));
  EXPECT_EQ(bar.titleRect(2), (Rect{204, 0, 64, 40}));

  // Set by hand, one value for each of the four menus. No draw follows, as that would measure the
  // real titles and replace these.
  bar.measuredTitleWidths = {20, 100, 100, 172};
  bar.menus.push_back(Menu{"More", {}});
  EXPECT_EQ(bar.titleWidths(), (std::vector<float>{64, 128, 128, 200}));
  // The cells are worked out again on each call, so changing the bar's width alone is enough to
  // shrink them.
  bar.barRect.w = 400;
  EXPECT_EQ(bar.titleWidths(), (std::vector<float>{64, 112, 112, 112}));
  EXPECT_EQ(bar.titleRect(3), (Rect{288, 0, 112, 40}));
}

TEST_F(MenuBarTest, TitlesAreCentredAndFittedInTheirCells) {
  bar.openMenu(1);
  bar.draw(canvas);
  const auto titles = canvas.callsOf(CanvasOp::drawTextFitted);
  // Entries of the open menu are drawn with the same operation, so there may be more than three
  // calls. The titles come first, and this guards the indexing below.
  ASSERT_GE(titles.size(), 3u);
  const float textY = (40 - canvas.lineHeight()) / 2;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(titles[i].text, bar.menus[i].title);
    // The 32 wide text leaves 16 on each side of its 64 cell, so the second title starts at 64 +
    // 16 = 80.
    EXPECT_FLOAT_EQ(titles[i].points[0].x, 64 * static_cast<float>(i) + (64 - 32) / 2.0f);
    EXPECT_FLOAT_EQ(titles[i].points[0].y, textY);
    EXPECT_FLOAT_EQ(titles[i].value, 64 - 28);
    EXPECT_EQ(titles[i].color, themeColor(i == 1 ? 25 : 5));
  }
  // The bar, its edge line, and the open title's cell.
  const auto gradients = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_GE(gradients.size(), 2u);
  EXPECT_EQ(gradients[0].rect, bar.barRect);
  EXPECT_EQ(gradients[0].color, themeColor(26));
  EXPECT_EQ(gradients[0].bottom, themeColor(27));
  EXPECT_EQ(gradients[1].rect, (Rect{64, 0, 64, 40}));
  EXPECT_EQ(gradients[1].color, themeColor(23));
  const auto lines = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rect, (Rect{0, 39, 800, 1}));
  EXPECT_EQ(lines[0].color, themeColor(32));
}

TEST_F(MenuBarTest, VersionTextOnlyWhenThereIsRoom) {
  bar.versionText = "1.0.0-dev.175";  // 13 characters: 104 wide
  bar.draw(canvas);
  const CanvasCall* version = canvas.findText("1.0.0-dev.175");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->op, CanvasOp::drawText);
  EXPECT_EQ(version->color, themeColor(6));
  // The text ends 14 short of the bar's right edge: 800 - 14 - 104 = 682.
  EXPECT_FLOAT_EQ(version->points[0].x, 800 - 14 - 104);

  // Titles 192 + 104 + 28 = 324: shown at exactly that width, hidden below.
  for (float width : {324.0f, 323.9f}) {
    bar.place(Rect{0, 0, width, 40}, Rect{0, 0, width, 600});
    // Without clearing, findText could still find the version text recorded by an earlier draw.
    canvas.clear();
    bar.draw(canvas);
    EXPECT_EQ(canvas.findText("1.0.0-dev.175") != nullptr, width >= 324) << width;
  }
  // Shrunk titles always hide it.
  bar.place(Rect{0, 0, 150, 40}, Rect{0, 0, 150, 600});
  canvas.clear();
  bar.draw(canvas);
  EXPECT_EQ(canvas.findText("1.0.0-dev.175"), nullptr);
  EXPECT_FLOAT_EQ(sum(bar.titleWidths()), 150);
}

TEST_F(MenuBarTest, ZeroSizedBarDrawsNothingAndMeasuresNothing) {
  // Values that no measurement of the sample titles would give, so any overwrite shows. The strips
  // below cover zero width, zero height and negative width.
  bar.measuredTitleWidths = {1, 2, 3};
  for (Rect strip : {Rect{0, 0, 0, 40}, Rect{0, 0, 800, 0}, Rect{0, 0, -4, 40}}) {
    bar.place(strip, Rect{0, 0, 800, 600});
    bar.draw(canvas);
    EXPECT_TRUE(canvas.calls.empty());
    EXPECT_EQ(bar.measuredTitleWidths, (std::vector<float>{1, 2, 3}));
  }
}

TEST_F(MenuBarTest, DropDownStaysInTheArea) {
  bar.measuredTitleWidths = {100, 100, 100};  // cells of 128
  EXPECT_EQ(bar.dropDownRect(1), (Rect{128, 40, 340, 88}));
  // Under the third title it would cross the right edge of a 500-wide area.
  bar.place(Rect{0, 0, 500, 40}, Rect{0, 0, 500, 600});
  // The third title starts at 256, and 256 + 340 = 596 passes 500, so the list moves left to 500 -
  // 340 = 160.
  EXPECT_EQ(bar.dropDownRect(2), (Rect{160, 40, 340, 44}));
  // A narrow area: the whole width, from the left edge.
  bar.place(Rect{50, 10, 300, 40}, Rect{50, 10, 300, 600});
  EXPECT_EQ(bar.dropDownRect(0), (Rect{50, 50, 300, 132}));
  EXPECT_EQ(bar.dropDownRect(2).x, 50);
  // Not cut to the area's height.
  bar.place(Rect{0, 0, 800, 40}, Rect{0, 0, 800, 60});
  EXPECT_EQ(bar.dropDownRect(0).h, 132);
}

TEST_F(MenuBarTest, HitTest) {
  EXPECT_EQ(bar.hitTest(Point{10, 10}), (MenuHit{MenuHit::title, 0}));
  // Left and top edges belong to a cell, right and bottom edges do not: x = 64 is already the
  // second title, and y = 40 is below the bar.
  EXPECT_EQ(bar.hitTest(Point{64, 39.5f}), (MenuHit{MenuHit::title, 1}));
  EXPECT_EQ(bar.hitTest(Point{64, 40}), MenuHit{});
  EXPECT_EQ(bar.hitTest(Point{500, 10}), MenuHit{});
  bar.openMenu(0);
  EXPECT_EQ(bar.hitTest(Point{130, 20}), (MenuHit{MenuHit::title, 2}));  // titles still count
  EXPECT_EQ(bar.hitTest(Point{0, 40}), (MenuHit{MenuHit::entry, 0}));
  // The list spans x from 0 to 340 and y from 40 to 172. Here (84 - 40) / 44 = 1, exactly the top
  // of the second entry.
  EXPECT_EQ(bar.hitTest(Point{339, 84}), (MenuHit{MenuHit::entry, 1}));
  EXPECT_EQ(bar.hitTest(Point{10, 171.9f}), (MenuHit{MenuHit::entry, 2}));
  EXPECT_EQ(bar.hitTest(Point{340, 50}), (MenuHit{MenuHit::elsewhere, 0}));
  EXPECT_EQ(bar.hitTest(Point{10, 172}), (MenuHit{MenuHit::elsewhere, 0}));
  // The same point gave an empty hit while closed. With a menu open it counts as elsewhere, which
  // lets a click there close the menu.
  EXPECT_EQ(bar.hitTest(Point{500, 10}), (MenuHit{MenuHit::elsewhere, 0}));
}

TEST_F(MenuBarTest, TitlesOpenSwitchAndCloseMenus) {
  click(Point{10, 20});
  ASSERT_TRUE(bar.open);
  EXPECT_EQ(bar.openIndex, 0u);
  // The bounds grow from the strip to the whole area while a menu is open, and return to the strip
  // when it closes.
  EXPECT_EQ(bar.bounds, bar.areaRect);
  click(Point{70, 20});
  EXPECT_TRUE(bar.open);
  EXPECT_EQ(bar.openIndex, 1u);
  click(Point{70, 20});
  EXPECT_FALSE(bar.open);
  EXPECT_EQ(bar.bounds, bar.barRect);

  // A press on one title and a release on another does nothing.
  bar.press(Point{10, 20});
  bar.release(Point{70, 20});
  EXPECT_FALSE(bar.open);
  // The release forgets the pressed target even when it did nothing, so a later release cannot act
  // on it.
  EXPECT_EQ(bar.pressedHit, MenuHit{});
  // Nor does a press and release on the empty part of a closed bar.
  click(Point{600, 20});
  EXPECT_FALSE(bar.open);
}

TEST_F(MenuBarTest, ReleaseActsOnlyOnThePressedEntry) {
  click(Point{10, 20});
  bar.press(entryPoint(0));
  bar.release(entryPoint(2));
  EXPECT_FALSE(bar.chosen);
  EXPECT_TRUE(bar.open);

  // Pressed on an entry, dragged off the list.
  bar.press(entryPoint(2));
  bar.release(Point{700, 500});
  EXPECT_FALSE(bar.chosen);
  EXPECT_TRUE(bar.open);

  // A disabled entry reports nothing and the menu stays.
  click(entryPoint(1));
  EXPECT_FALSE(bar.chosen);
  EXPECT_TRUE(bar.open);

  click(entryPoint(2));
  EXPECT_TRUE(bar.chosen);
  // The id of the entry is reported, here 3, not its position in the list, which is 2.
  EXPECT_EQ(bar.chosenId, 3);
  EXPECT_FALSE(bar.open);
  EXPECT_EQ(bar.bounds, bar.barRect);
  EXPECT_EQ(bar.pressedHit, MenuHit{});
}

TEST_F(MenuBarTest, PressAndReleaseOutsideTheListClose) {
  click(Point{70, 20});
  ASSERT_TRUE(bar.open);
  bar.press(Point{700, 500});
  EXPECT_EQ(bar.pressedHit, (MenuHit{MenuHit::elsewhere, 0}));
  bar.release(Point{700, 500});
  EXPECT_FALSE(bar.open);
  EXPECT_FALSE(bar.chosen);

  // Pressed outside, released on an entry: nothing.
  click(Point{70, 20});
  bar.press(Point{700, 500});
  bar.release(entryPoint(0));
  EXPECT_TRUE(bar.open);
  EXPECT_FALSE(bar.chosen);
}

TEST_F(MenuBarTest, ShorterMenuListClosesTheOpenMenu) {
  click(Point{130, 20});
  ASSERT_EQ(bar.openIndex, 2u);
  std::vector<Menu> same = sampleMenus();
  bar.setMenus(same);
  EXPECT_TRUE(bar.open);
  same.pop_back();
  bar.setMenus(same);
  // The open index 2 is past the end once two menus remain, so the menu closes. A list of the same
  // length above left it open.
  EXPECT_FALSE(bar.open);
  EXPECT_EQ(bar.bounds, bar.barRect);
}

TEST_F(MenuBarTest, DrawsTheOpenDropDown) {
  std::vector<Menu> menus = sampleMenus();
  menus[0].entries[0].separatorBefore = true;  // on the first entry: nothing
  menus[0].entries[0].checked = true;
  menus[0].entries[2].separatorBefore = true;
  menus[0].entries[2].shortcut = "Ctrl+Q";
  bar.setMenus(menus);
  bar.openMenu(0);
  bar.draw(canvas);
  const Rect d{0, 40, 340, 132};

  const auto gradients = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(gradients.size(), 4u);  // bar, open title, outline, panel
  // The outline is the list's rectangle grown by 1 on each side and is drawn before the panel,
  // which then covers all but the rim.
  EXPECT_EQ(gradients[2].rect, (Rect{-1, 39, 342, 134}));
  EXPECT_EQ(gradients[2].color, themeColor(4));
  EXPECT_EQ(gradients[2].bottom, themeColor(4));
  EXPECT_EQ(gradients[2].value, 4);
  EXPECT_EQ(gradients[3].rect, d);
  EXPECT_EQ(gradients[3].color, themeColor(28));
  EXPECT_EQ(gradients[3].bottom, themeColor(29));
  EXPECT_EQ(gradients[3].value, 3);

  // The bar's edge, one separator (before entry 2) and the line under the list.
  const auto lines = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_EQ(lines.size(), 3u);
  // Inset by 14 on both sides, 340 - 28 = 312, at the top of the third entry.
  EXPECT_EQ(lines[1].rect, (Rect{14, 40 + 88, 312, 1}));
  EXPECT_EQ(lines[1].color, themeColor(32));
  EXPECT_EQ(lines[2].rect, (Rect{0, 172, 340, 1}));

  // The check mark: two strokes of two triangles each in the entry's colour.
  const auto strokes = canvas.callsOf(CanvasOp::fillTriangle);
  ASSERT_EQ(strokes.size(), 4u);
  for (const CanvasCall& t : strokes) {
    EXPECT_EQ(t.color, themeColor(5));
    for (const Point& p : t.points) {
      // The mark's box is 14 square and centred in the 44 high row: 40 + (44 - 14) / 2 = 55. The
      // extra 1 allows for the strokes' thickness.
      EXPECT_GE(p.x, 14 - 1);
      EXPECT_LE(p.x, 28 + 1);
      EXPECT_GE(p.y, 55 - 1);
      EXPECT_LE(p.y, 69 + 1);
    }
  }

  const float textTop = (44 - canvas.lineHeight()) / 2;
  const CanvasCall* shortcut = canvas.findText("Ctrl+Q");
  ASSERT_NE(shortcut, nullptr);
  EXPECT_EQ(shortcut->color, themeColor(6));
  EXPECT_EQ(shortcut->points[0], (Point{340 - 14 - 48, 40 + 88 + textTop}));
  const CanvasCall* quit = canvas.findText("Quit");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->op, CanvasOp::drawTextFitted);
  EXPECT_EQ(quit->points[0], (Point{38, 40 + 88 + textTop}));
  // Text starts at 38 and stops 14 before the right edge, which takes 52. A shortcut takes its own
  // width, 48, and a further 14, leaving 226.
  EXPECT_FLOAT_EQ(quit->value, 340 - 52 - 48 - 14);
  EXPECT_EQ(quit->color, themeColor(5));
  const CanvasCall* import = canvas.findText("Import");
  ASSERT_NE(import, nullptr);
  EXPECT_EQ(import->color, themeColor(6));  // disabled
  EXPECT_FLOAT_EQ(import->value, 340 - 52);
}

}  // namespace
}  // namespace vek::player_ui::sdl
