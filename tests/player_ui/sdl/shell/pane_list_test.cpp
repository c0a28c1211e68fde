#include "player_ui/sdl/shell/pane_list.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

// A widget that counts what reaches it.
class ProbeWidget : public Widget {
 public:
  void press(Point p) override {
    ++presses;
    last = p;
  }
  void drag(Point p) override {
    ++drags;
    last = p;
  }
  void release(Point p) override {
    ++releases;
    last = p;
  }
  void draw(Canvas&) override {}

  int presses = 0;
  int drags = 0;
  int releases = 0;
  Point last{};
};

// A view with two widgets that records the calls of the window.
class ProbeView : public View {
 public:
  explicit ProbeView(Color colour = rgba(1, 2, 3)) : colour_(colour) {}

  void layout(Rect area) override { laidOut.push_back(area); }
  void collectWidgets(std::vector<Widget*>& out) override {
    ++collections;
    for (ProbeWidget& w : widgets) out.push_back(&w);
  }
  void update() override { ++updates; }
  void draw(Canvas& canvas) override { canvas.fillRect(laidOut.empty() ? Rect{} : laidOut.back(), colour_); }
  bool wantsTextInput() const override { return wantsText; }
  void handleInput(const InputEvent& event) override { inputs.push_back(event); }
  void scroll(Point, float amount) override { scrolled += amount; }
  void contextClick(Point) override { ++contextClicks; }

  std::array<ProbeWidget, 2> widgets;
  std::vector<Rect> laidOut;
  int collections = 0;
  int updates = 0;
  bool wantsText = false;
  std::vector<InputEvent> inputs;
  float scrolled = 0;
  int contextClicks = 0;

 private:
  Color colour_;
};

constexpr PointerId finger{7, 1};

class PaneListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panes.clock = [this] { return now; };
    left.widgets[0].bounds = Rect{10, 10, 100, 40};
    left.widgets[1].bounds = Rect{10, 60, 100, 40};
    right.widgets[0].bounds = Rect{410, 10, 100, 40};
    right.widgets[1].bounds = Rect{410, 10, 50, 20};  // over widgets[0]: collected later, on top
    panes.add(left, 0, Rect{0, 0, 400, 600});
    panes.add(right, 0, Rect{400, 0, 400, 600});
    panes.prepareFrame(Rect{0, 0, 800, 600});
  }

  PaneList panes;
  std::int64_t now = 1'000'000'000;
  ProbeView left{rgba(10, 0, 0)};
  ProbeView right{rgba(20, 0, 0)};
};

TEST_F(PaneListTest, AddingAListedViewChangesNothing) {
  panes.pointerDown(mousePointer, Point{20, 20});
  ASSERT_EQ(panes.captures.size(), 1u);
  const int collections = left.collections;
  panes.add(left, 1, std::nullopt);
  EXPECT_EQ(panes.entries.size(), 2u);
  EXPECT_EQ(panes.entries[0].layer, 0);
  EXPECT_EQ(panes.captures.size(), 1u) << "the capture survives";
  EXPECT_EQ(left.collections, collections) << "nothing collected again";
}

TEST_F(PaneListTest, WidgetsAreCollectedInDrawOrderWithDialogsOnTop) {
  ProbeView dialog;
  panes.add(dialog, 1);
  ProbeView later;
  panes.add(later, 0);
  const std::vector<Widget*> expected{&left.widgets[0],  &left.widgets[1],  &right.widgets[0], &right.widgets[1],
                                      &later.widgets[0], &later.widgets[1], &dialog.widgets[0], &dialog.widgets[1]};
  EXPECT_EQ(panes.widgets, expected);
  const std::vector<PaneEntry*> order = panes.drawOrder();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[2]->view, &later);
  EXPECT_EQ(order[3]->view, &dialog);
}

TEST_F(PaneListTest, TwoPointersEachKeepTheirOwnWidget) {
  // The mouse takes the top-most widget under it.
  panes.pointerDown(mousePointer, Point{420, 15});
  EXPECT_EQ(right.widgets[1].presses, 1);
  EXPECT_EQ(right.widgets[0].presses, 0);
  EXPECT_EQ(panes.active, &right);

  // A finger on the same widget is dropped while the mouse holds it.
  panes.pointerDown(finger, Point{430, 20});
  EXPECT_EQ(right.widgets[1].presses, 1);
  EXPECT_FALSE(panes.captures.contains(finger));

  // A finger elsewhere gets its own widget; motion goes to each pointer's own.
  panes.pointerDown(finger, Point{20, 70});
  EXPECT_EQ(left.widgets[1].presses, 1);
  EXPECT_EQ(panes.active, &left);
  panes.pointerMove(mousePointer, Point{600, 300});
  panes.pointerMove(finger, Point{30, 80});
  EXPECT_EQ(right.widgets[1].drags, 1);
  EXPECT_EQ(right.widgets[1].last, (Point{600, 300}));
  EXPECT_EQ(left.widgets[1].drags, 1);

  // Releases reach the pressed widget even far outside it; then nothing.
  panes.pointerUp(mousePointer, Point{790, 590});
  EXPECT_EQ(right.widgets[1].releases, 1);
  EXPECT_EQ(right.widgets[1].last, (Point{790, 590}));
  panes.pointerUp(finger, Point{0, 0}, true);
  EXPECT_EQ(left.widgets[1].releases, 1);
  panes.pointerUp(finger, Point{0, 0});
  EXPECT_EQ(left.widgets[1].releases, 1);
  EXPECT_TRUE(panes.captures.empty());

  // Now the finger may take the widget the mouse let go.
  panes.pointerDown(finger, Point{430, 20});
  EXPECT_EQ(right.widgets[1].presses, 2);
}

TEST_F(PaneListTest, MotionWithoutCaptureMovesTheHoverAndAPressClearsIt) {
  panes.pointerMove(mousePointer, Point{20, 70});
  EXPECT_EQ(panes.hovered, &left.widgets[1]);
  EXPECT_EQ(panes.pointer, (Point{20, 70}));
  panes.pointerMove(mousePointer, Point{200, 300});
  EXPECT_EQ(panes.hovered, nullptr);
  panes.pointerMove(mousePointer, Point{20, 70});
  panes.pointerDown(mousePointer, Point{20, 70});
  EXPECT_EQ(panes.hovered, nullptr);
  panes.pointerMove(mousePointer, Point{20, 20});
  EXPECT_EQ(left.widgets[1].drags, 1) << "a captured pointer drags, it does not hover";
  EXPECT_EQ(panes.hovered, nullptr);
  panes.pointerUp(mousePointer, Point{20, 20});
  panes.pointerMove(mousePointer, Point{20, 20});
  EXPECT_EQ(panes.hovered, &left.widgets[0]);
  panes.pointerLeft();
  EXPECT_EQ(panes.hovered, nullptr);
}

TEST_F(PaneListTest, KeysGoToTheActiveViewElseTheFirstPane) {
  panes.deliverInput(InputEvent{InputKey::enter});
  ASSERT_EQ(left.inputs.size(), 1u);
  panes.pointerDown(mousePointer, Point{600, 500});  // no widget there, but the pane becomes active
  panes.deliverInput(InputEvent{std::string("a")});
  ASSERT_EQ(right.inputs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(right.inputs[0]), "a");

  // Removing the active pane makes the first remaining pane take the keys.
  panes.remove(right);
  EXPECT_EQ(panes.active, nullptr);
  EXPECT_EQ(panes.focusedView(), &left);
  panes.deliverInput(InputEvent{DeckAction{DeckActionCode::load, 1}});
  EXPECT_EQ(left.inputs.size(), 2u);

  panes.remove(left);
  EXPECT_EQ(panes.focusedView(), nullptr);
  panes.deliverInput(InputEvent{InputKey::enter});  // dropped
  EXPECT_TRUE(panes.widgets.empty());
}

TEST_F(PaneListTest, WheelAndContextClickGoToTheTopMostPaneUnderThePoint) {
  ProbeView dialog;
  panes.add(dialog, 1);
  panes.prepareFrame(Rect{0, 0, 800, 600});
  panes.scroll(Point{100, 100}, 2);
  panes.contextClick(Point{500, 100});
  EXPECT_EQ(dialog.scrolled, 2);
  EXPECT_EQ(dialog.contextClicks, 1);
  EXPECT_EQ(left.scrolled, 0);
  panes.remove(dialog);
  panes.scroll(Point{500, 100}, -1);
  EXPECT_EQ(right.scrolled, -1);
  panes.scroll(Point{900, 100}, -1);  // outside every pane
  EXPECT_EQ(right.scrolled, -1);
}

TEST_F(PaneListTest, ChangesForgetCapturesHoverAndTheViewsThatWent) {
  panes.pointerMove(mousePointer, Point{420, 15});
  panes.prepareFrame(Rect{0, 0, 800, 600});
  ASSERT_EQ(panes.lastHovered, &right.widgets[1]);
  panes.pointerDown(finger, Point{20, 20});
  panes.selected = &right;
  panes.drag = DragState{mousePointer, &right, Rect{}, Point{}, false, Rect{}, true, true};

  panes.remove(right);
  EXPECT_TRUE(panes.captures.empty());
  EXPECT_EQ(panes.hovered, nullptr);
  EXPECT_EQ(panes.lastHovered, nullptr) << "no dangling hover";
  EXPECT_EQ(panes.selected, nullptr);
  EXPECT_FALSE(panes.drag.active);
  EXPECT_EQ(panes.drag.view, nullptr) << "no dangling drag";
  const std::vector<Widget*> expected{&left.widgets[0], &left.widgets[1]};
  EXPECT_EQ(panes.widgets, expected);

  // The widget the finger held was let go at the change, far outside it;
  // the finger's own lift afterwards reaches nothing.
  EXPECT_EQ(left.widgets[0].releases, 1);
  EXPECT_LT(left.widgets[0].last.x, -1000.0f);
  panes.pointerUp(finger, Point{20, 20});
  EXPECT_EQ(left.widgets[0].releases, 1);
  panes.remove(right);  // absent: nothing
  EXPECT_EQ(panes.entries.size(), 1u);
}

TEST_F(PaneListTest, EachFrameLaysOutUpdatesAndPlacesThePanes) {
  ProbeView whole;
  panes.add(whole, 0);
  left.laidOut.clear();
  panes.prepareFrame(Rect{0, 0, 1000, 700});
  EXPECT_EQ(left.laidOut, std::vector<Rect>{(Rect{0, 0, 400, 600})});
  EXPECT_EQ(whole.laidOut.back(), (Rect{0, 0, 1000, 700})) << "no placement: the whole window";
  EXPECT_EQ(panes.entries[2].rect, (Rect{0, 0, 1000, 700}));
  EXPECT_EQ(whole.updates, 1);
  EXPECT_EQ(left.updates, 2);
}

// --- Tooltips ---

TEST_F(PaneListTest, TooltipAfterHalfASecondOfRestOnOneWidget) {
  left.widgets[0].tip = "Play";
  left.widgets[1].tip = "Cue";
  auto tooltipText = [&] {
    RecordingCanvas canvas;
    panes.drawTooltip(canvas);
    return canvas.texts();
  };
  panes.pointerMove(mousePointer, Point{20, 20});
  panes.prepareFrame(Rect{0, 0, 800, 600});
  now += 499'999'999;
  EXPECT_TRUE(tooltipText().empty());
  now += 1;
  EXPECT_EQ(tooltipText(), std::vector<std::string>{"Play"});

  // Another widget starts the delay again.
  panes.pointerMove(mousePointer, Point{20, 70});
  EXPECT_TRUE(tooltipText().empty()) << "not before the next frame saw the new widget";
  panes.prepareFrame(Rect{0, 0, 800, 600});
  now += 400'000'000;
  EXPECT_TRUE(tooltipText().empty());
  now += 100'000'000;
  EXPECT_EQ(tooltipText(), std::vector<std::string>{"Cue"});

  // A press clears the hover; an empty tip shows nothing.
  panes.pointerDown(mousePointer, Point{20, 70});
  EXPECT_TRUE(tooltipText().empty());
  panes.pointerUp(mousePointer, Point{20, 70});
  left.widgets[1].tip.clear();
  panes.pointerMove(mousePointer, Point{21, 70});
  panes.prepareFrame(Rect{0, 0, 800, 600});
  now += 600'000'000;
  EXPECT_TRUE(tooltipText().empty());
}

TEST_F(PaneListTest, TooltipBoxStaysInsideTheWindow) {
  // Recording canvas: 8 units per character, lines 20 high; box = text + 12,
  // line + 12, so "Tip!" gives a 44 x 32 box.
  struct Case {
    Point pointer;
    Point box;
  };
  const Case cases[] = {
      {{100, 100}, {112, 120}},  // right of and below the pointer
      {{780, 100}, {756, 120}},  // near the right edge: moved left
      {{100, 590}, {112, 554}},  // near the bottom: above the pointer
      {{790, 595}, {756, 559}},  // both
      {{5, 10}, {17, 30}},
  };
  left.widgets[0].tip = "Tip!";
  for (const Case& c : cases) {
    panes.hovered = &left.widgets[0];
    panes.lastHovered = &left.widgets[0];
    panes.hoverStart = now - PaneList::tooltipDelayNs;
    panes.pointer = c.pointer;
    RecordingCanvas canvas;
    panes.drawTooltip(canvas);
    const auto rects = canvas.callsOf(CanvasOp::fillRect);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].rect, (Rect{c.box.x, c.box.y, 44, 32})) << c.pointer.x << "," << c.pointer.y;
    EXPECT_EQ(rects[0].color, themeColor(6));
    EXPECT_EQ(rects[1].rect, (Rect{c.box.x + 1, c.box.y + 1, 42, 30}));
    EXPECT_EQ(rects[1].color, themeColor(37));
    const auto* text = canvas.findText("Tip!");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->points[0], (Point{c.box.x + 6, c.box.y + 6}));
    EXPECT_EQ(text->color, themeColor(5));
  }
  // A box wider than the window starts at its left edge.
  left.widgets[0].tip = std::string(120, 'x');
  RecordingCanvas canvas;
  panes.drawTooltip(canvas);
  EXPECT_EQ(canvas.callsOf(CanvasOp::fillRect)[0].rect.x, 0);
}

// --- Drawing ---

std::vector<Color> fillColours(const RecordingCanvas& canvas) {
  std::vector<Color> colours;
  for (const CanvasCall& c : canvas.callsOf(CanvasOp::fillRect)) colours.push_back(c.color);
  return colours;
}

TEST_F(PaneListTest, FocusFrameLiesAboveThePanesAndBelowTheDialogs) {
  const Color focus = themeColor(36);
  panes.pointerDown(mousePointer, Point{600, 300});  // right becomes active
  RecordingCanvas canvas;
  panes.drawPanes(canvas);
  std::vector<Color> expected{rgba(10, 0, 0), rgba(20, 0, 0), focus, focus, focus, focus};
  EXPECT_EQ(fillColours(canvas), expected);
  const auto frame = canvas.callsOf(CanvasOp::fillRect);
  EXPECT_EQ(frame[2].rect, (Rect{400, 0, 400, 2}));
  EXPECT_EQ(frame[5].rect, (Rect{798, 0, 2, 600}));

  ProbeView dialog{rgba(30, 0, 0)};
  panes.add(dialog, 1);
  panes.prepareFrame(Rect{0, 0, 800, 600});
  canvas.clear();
  panes.drawPanes(canvas);
  expected = {rgba(10, 0, 0), rgba(20, 0, 0), focus, focus, focus, focus, rgba(30, 0, 0)};
  EXPECT_EQ(fillColours(canvas), expected);
  // The text scale goes back to 1 before every pane and after the last.
  EXPECT_EQ(canvas.callsOf(CanvasOp::setTextScale).size(), 4u);

  // The dialog is active now: no frame (it is not a placed pane).
  panes.active = &dialog;
  canvas.clear();
  panes.drawPanes(canvas);
  EXPECT_EQ(fillColours(canvas), (std::vector<Color>{rgba(10, 0, 0), rgba(20, 0, 0), rgba(30, 0, 0)}));
}

TEST_F(PaneListTest, NoFocusFrameWithOnePlacedPaneOrWhileArranging) {
  RecordingCanvas canvas;
  panes.drawFocusFrame(canvas);
  EXPECT_EQ(canvas.calls.size(), 4u) << "no active view: the first pane";

  panes.startArranging(ArrangeCallbacks{});
  canvas.clear();
  panes.drawFocusFrame(canvas);
  EXPECT_TRUE(canvas.calls.empty());
  panes.finishArranging();

  panes.setPlacement(right, std::nullopt);
  canvas.clear();
  panes.drawFocusFrame(canvas);
  EXPECT_TRUE(canvas.calls.empty());
}

TEST_F(PaneListTest, LogoGoesWhereNoPaneIs) {
  PaneList list;
  ProbeView half;
  list.add(half, 0, Rect{0, 0, 600, 800});
  list.prepareFrame(Rect{0, 0, 1200, 800});
  ASSERT_TRUE(list.logoVisible);
  EXPECT_FLOAT_EQ(list.logoRect.x, 624);
  EXPECT_FLOAT_EQ(list.logoRect.w, 552);
  EXPECT_NEAR(list.logoRect.h, 208.66f, 0.01f);
  EXPECT_NEAR(list.logoRect.y, (800 - 208.66f) / 2, 0.01f);
  RecordingCanvas canvas;
  list.drawContent(canvas);
  ASSERT_FALSE(canvas.calls.empty());
  EXPECT_EQ(canvas.calls[0].op, CanvasOp::drawLogo);
  EXPECT_EQ(canvas.calls[0].alpha, 56);
  EXPECT_EQ(canvas.calls[0].rect, list.logoRect);

  // The area of the one window counts, not the window.
  list.area = Rect{0, 0, 780, 800};
  list.prepareFrame(Rect{0, 0, 1200, 800});
  EXPECT_FALSE(list.logoVisible) << "180 units left: the logo would be 132 wide";

  // A pane that moves or goes takes the logo along, frame by frame.
  list.area.reset();
  list.setPlacement(half, Rect{600, 0, 600, 800});
  list.prepareFrame(Rect{0, 0, 1200, 800});
  ASSERT_TRUE(list.logoVisible);
  EXPECT_FLOAT_EQ(list.logoRect.x, 24);
  list.setPlacement(half, std::nullopt);
  list.prepareFrame(Rect{0, 0, 1200, 800});
  EXPECT_FALSE(list.logoVisible);

  // Panes without a placement never show it.
  PaneList separate;
  separate.add(half);
  separate.prepareFrame(Rect{0, 0, 1200, 800});
  EXPECT_FALSE(separate.logoVisible);
}

TEST(LogoPlacement, LargestFreeCellsAndItsLimits) {
  // Touched cells count as occupied: a pane ending at 600.5 takes column 60.
  auto r = logoPlacement(Rect{0, 0, 1200, 800}, {Rect{0, 0, 600.5f, 800}});
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->x, 610 + (590 - 542) / 2.0f);
  EXPECT_FLOAT_EQ(r->w, 542);

  // Width capped at 560.
  r = logoPlacement(Rect{100, 50, 2000, 2000}, {Rect{100, 50, 10, 10}});
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->w, 560);

  // The tallest free strip wins when it holds more cells; ties go to the
  // first found (from the top).
  r = logoPlacement(Rect{0, 0, 1000, 1000}, {Rect{0, 400, 1000, 200}});
  ASSERT_TRUE(r);
  EXPECT_LT(r->y, 400) << "the upper of two equal free bands";

  EXPECT_FALSE(logoPlacement(Rect{0, 0, 1200, 800}, {Rect{-10, -10, 1300, 900}}));
  EXPECT_FALSE(logoPlacement(Rect{0, 0, 9, 800}, {}));
  EXPECT_FALSE(logoPlacement(Rect{0, 0, 208, 800}, {}));  // 160 minimum: 208 - 48
  EXPECT_TRUE(logoPlacement(Rect{0, 0, 210, 800}, {}));
}

// The free-cell grid is one byte per 10 x 10 units: an absurd area (no
// display comes near it) must give no logo rather than a grid of ten
// thousand million cells.
TEST(LogoPlacement, AnAbsurdAreaGetsNoLogoAndNoHugeGrid) {
  EXPECT_FALSE(logoPlacement(Rect{0, 0, 999'999, 999'999}, {Rect{0, 0, 10, 10}}));
  EXPECT_FALSE(logoPlacement(Rect{0, 0, 1.0e9f, 20}, {Rect{0, 0, 10, 10}}));
  // The largest area a layout can hold still gets its logo.
  EXPECT_TRUE(logoPlacement(Rect{0, 0, 20000, 20000}, {Rect{0, 0, 10, 10}}));
}

}  // namespace
}  // namespace vek::player_ui::sdl
