/*
 * Drives the small controls by hand and checks what they keep and what they draw. A test sets a
 * control's bounds, sends it points through press, drag and release, and then reads its public
 * state and event flags. Drawing goes to a recording canvas, whose calls are compared by position,
 * so the order of drawing is part of what is checked. Expected colours depend on the global
 * daylightTheme flag, which has to be set before both the drawing and the themeColor calls that
 * give the expected values.
 */
#include "player_ui/sdl/toolkit/simple_controls.h"

#include <gtest/gtest.h>

#include <climits>

#include "player_ui/sdl/toolkit/theme.h"
#include "player_ui/sdl/toolkit/view.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

// The rectangle spans x 10 to 40 and y 20 to 60, with the far edges excluded, so neighbours that
// share an edge never both claim a point.
TEST(Geometry, LeftAndTopEdgesAreInsideRightAndBottomOutside) {
  const Rect r{10, 20, 30, 40};
  EXPECT_TRUE(r.contains(Point{10, 20}));
  EXPECT_TRUE(r.contains(Point{39.9f, 59.9f}));
  EXPECT_FALSE(r.contains(Point{40, 30}));
  EXPECT_FALSE(r.contains(Point{20, 60}));
  EXPECT_FALSE(r.contains(Point{9.9f, 30}));
  // With no width or a negative height, a coordinate cannot be at or past the near edge and also
  // before the far one, so nothing is inside.
  EXPECT_FALSE((Rect{0, 0, 0, 10}.contains(Point{0, 5})));
  EXPECT_FALSE((Rect{0, 0, 10, -1}.contains(Point{5, 0})));
  // Red sits in the lowest byte and alpha in the highest: 255, 225, 0, 255 become FF, E1, 00, FF
  // read from the right.
  EXPECT_EQ(rgba(255, 225, 0, 255).value, 0xFF00E1FFu);
}

// Overrides just enough to be instantiable, so the calls in the next test reach View's own
// implementations.
class QuietView : public View {
 public:
  void layout(Rect) override {}
  void collectWidgets(std::vector<Widget*>&) override {}
  void update() override {}
  void draw(Canvas&) override {}
};

TEST(ViewBase, OptionalOperationsDoNothing) {
  QuietView view;
  EXPECT_FALSE(view.wantsTextInput());
  view.handleInput(InputEvent{std::string("text")});
  view.handleInput(InputEvent{InputKey::enter});
  view.handleInput(InputEvent{DeckAction{DeckActionCode::cue, 1}});
  view.scroll(Point{1, 1}, 3);
  view.contextClick(Point{1, 1});
  // Pins the order of the event's alternatives, keys at index 1 and deck actions at 2; reordering
  // them would change what index() means.
  EXPECT_EQ(InputEvent{DeckAction{}}.index(), 2u);
  EXPECT_EQ(InputEvent{InputKey::backspace}.index(), 1u);
}

class TextButtonTest : public ::testing::Test {
 protected:
  // The theme flag outlives a single test, so it is set here to make themeColor read the dark
  // table. The 100 by 40 bounds are the base of the positions worked out in the drawing tests.
  void SetUp() override {
    daylightTheme = false;
    button.bounds = Rect{0, 0, 100, 40};
  }
  TextButton button{"Play"};
  RecordingCanvas canvas;
};

TEST_F(TextButtonTest, ClickNeedsPressAndReleaseInside) {
  button.press(Point{10, 10});
  EXPECT_TRUE(button.held);
  EXPECT_TRUE(button.pressedEvent);
  button.release(Point{20, 20});
  EXPECT_TRUE(button.clicked);
  EXPECT_TRUE(button.releasedEvent);
  EXPECT_FALSE(button.held);

  // A second button starts with clear flags. Its press is accepted, but the pointer leaves before
  // the release, so the release is reported without a click.
  TextButton other{"x"};
  other.bounds = button.bounds;
  other.press(Point{10, 10});
  other.drag(Point{200, 10});
  other.release(Point{200, 10});
  EXPECT_FALSE(other.clicked);
  EXPECT_TRUE(other.releasedEvent);
}

// Whether the button is enabled matters at the press, not at the release. A refused press leaves
// nothing held, so its release reports nothing, while a press accepted earlier still completes
// after the button is disabled.
TEST_F(TextButtonTest, DisabledButtonIgnoresPressesButKeepsAnAcceptedOne) {
  button.enabled = false;
  button.press(Point{10, 10});
  button.release(Point{10, 10});
  EXPECT_FALSE(button.pressedEvent);
  EXPECT_FALSE(button.clicked);
  EXPECT_FALSE(button.releasedEvent);

  button.enabled = true;
  button.press(Point{10, 10});
  button.enabled = false;
  button.release(Point{10, 10});
  EXPECT_TRUE(button.clicked);
}

// The second release lands at x 500, outside the button, and has to overwrite the true left by the
// first click. Setting the flag only on success would leave a stale click behind.
TEST_F(TextButtonTest, ClickIsAssignedNotAccumulated) {
  button.press(Point{1, 1});
  button.release(Point{1, 1});
  ASSERT_TRUE(button.clicked);
  button.press(Point{1, 1});
  button.release(Point{500, 1});
  EXPECT_FALSE(button.clicked);
}

TEST_F(TextButtonTest, FaceAndLabelColoursByState) {
  // Each row sets the state and the optional colours, then names the face's top colour and the
  // label's colour. A raised face is 28 lighter at the top, a held one 32 darker. Active swaps
  // slot 9 for slot 10, and custom colours replace the theme's. The last row shows that disabled
  // wins over active, held and custom colours alike.
  struct Case {
    bool enabled, active, held;
    std::optional<Color> face, text;
    Color expectFaceTop, expectLabel;
  };
  const Color custom = rgba(100, 50, 20);
  const Case cases[] = {
      {true, false, false, {}, {}, shade(themeColor(9), 28), themeColor(5)},
      {true, true, false, {}, {}, shade(themeColor(10), 28), themeColor(5)},
      {true, true, true, {}, {}, shade(themeColor(10), -32), themeColor(5)},
      {true, false, false, custom, custom, shade(custom, 28), custom},
      {false, true, true, custom, custom, shade(themeColor(11), 28), themeColor(12)},
  };
  for (const Case& c : cases) {
    // The checks below index from the start of the recording, so each case needs an empty one.
    canvas.clear();
    button.enabled = c.enabled;
    button.active = c.active;
    button.held = c.held;
    button.faceColor = c.face;
    button.textColor = c.text;
    button.draw(canvas);
    ASSERT_GE(canvas.calls.size(), 2u);
    // Call 0 is the outline and call 1 the face, whose color member is the top of the gradient.
    EXPECT_EQ(canvas.calls[1].color, c.expectFaceTop);
    const CanvasCall* label = canvas.findText("Play");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->color, c.expectLabel);
  }
}

TEST_F(TextButtonTest, LabelIsCentredAndFitted) {
  button.draw(canvas);
  const CanvasCall* label = canvas.findText("Play");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->op, CanvasOp::drawTextFitted);
  // Text 32 wide, room 84: block centred at (100 - 32) / 2.
  EXPECT_EQ(label->points[0], (Point{34, 10}));
  // The room is the width less 8 on each side: 100 - 16 = 84. The height works the same way as the
  // centring above: (40 - 20) / 2 = 10.
  EXPECT_EQ(label->value, 84);

  canvas.clear();
  // 36 characters of 8 units make 288, more than the room of 84, so the text starts at the left
  // margin instead of at a negative centred position.
  button.label = "A label much too long for the button";
  button.draw(canvas);
  const auto fitted = canvas.callsOf(CanvasOp::drawTextFitted);
  ASSERT_EQ(fitted.size(), 1u);
  EXPECT_EQ(fitted[0].points[0].x, 8);
  EXPECT_EQ(fitted[0].value, 84);
}

TEST_F(TextButtonTest, IconAndLabelShareTheBlock) {
  button.icon = IconKind::stackedBars;
  button.bounds = Rect{0, 0, 200, 40};
  button.draw(canvas);
  // Icon 24 (h - 16), gap 10, text 32: block 66 starting at 67.
  const auto bars = canvas.callsOf(CanvasOp::fillRoundedRect);
  // The first two rounded rectangles are the button's outline and face, so the icon's bars begin
  // at index 2.
  ASSERT_GE(bars.size(), 4u);
  EXPECT_EQ(bars[2].rect, (Rect{67, 8 + 0.12f * 24, 24, 0.32f * 24}));
  EXPECT_EQ(bars[2].color, themeColor(5));
  const CanvasCall* label = canvas.findText("Play");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->points[0].x, 67 + 24 + 10);

  canvas.clear();
  button.icon = IconKind::clearFilters;
  button.label.clear();
  // Height less 16 would give an icon of 44, which is past the cap. With no label there is neither
  // gap nor text, so the icon is centred alone at (60 - 26) / 2 = 17.
  button.bounds = Rect{0, 0, 60, 60};
  button.draw(canvas);
  // Icon capped at 26; funnel triangle, stem, two strokes of two triangles.
  EXPECT_EQ(canvas.callsOf(CanvasOp::fillTriangle).size(), 5u);
  EXPECT_TRUE(canvas.texts().empty());
  const auto funnel = canvas.callsOf(CanvasOp::fillTriangle)[0];
  EXPECT_FLOAT_EQ(funnel.points[0].x, 17);
  EXPECT_FLOAT_EQ(funnel.points[0].y, 17 + 0.08f * 26);
}

TEST_F(TextButtonTest, LedPlacement) {
  button.hasLed = true;
  button.ledLit = true;
  button.draw(canvas);
  // The LED strip {0, 2.4, 100, 12.8}: a centred square of 12.8.
  const auto rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  // Index 2 is the first LED shape, after the outline and face. Its x is (100 - 12.8) / 2 = 43.6.
  ASSERT_GE(rounded.size(), 4u);
  EXPECT_FLOAT_EQ(rounded[2].rect.x, 43.6f);
  EXPECT_FLOAT_EQ(rounded[2].rect.y, 0.06f * 40);
  EXPECT_FLOAT_EQ(rounded[2].rect.w, 0.32f * 40);
  const CanvasCall* label = canvas.findText("Play");
  ASSERT_NE(label, nullptr);
  // The label is centred in what lies below the top 38 percent: 15.2 + (24.8 - 20) / 2 = 17.6.
  EXPECT_FLOAT_EQ(label->points[0].y, 0.38f * 40 + (40 - 0.38f * 40 - 20) / 2);

  // Without label and icon the LED fills the button inset by a fifth of the
  // height on every side.
  canvas.clear();
  button.label.clear();
  button.draw(canvas);
  const auto onlyLed = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(onlyLed.size(), 4u);
  // LED rectangle {8, 8, 84, 24}: square of side 24 centred.
  EXPECT_EQ(onlyLed[2].rect, (Rect{38, 8, 24, 24}));
  EXPECT_TRUE(canvas.texts().empty());
}

// The first release is outside, so it ends the hold without toggling. The second lands at x 150,
// far from the pressed point but still inside the bounds, and that is enough.
TEST(CheckBoxTest, TogglesOnlyWhenReleasedInside) {
  CheckBox box{"Key lock"};
  box.bounds = Rect{0, 0, 200, 30};
  box.press(Point{5, 5});
  box.release(Point{300, 5});
  EXPECT_FALSE(box.checked);
  EXPECT_FALSE(box.changed);
  EXPECT_FALSE(box.held);
  box.press(Point{5, 5});
  box.release(Point{150, 5});
  EXPECT_TRUE(box.checked);
  EXPECT_TRUE(box.changed);
  box.release(Point{150, 5});  // a release without press does nothing
  EXPECT_TRUE(box.checked);
}

TEST(CheckBoxTest, DrawsBoxMarkAndLabel) {
  daylightTheme = true;
  CheckBox box{"Key lock"};
  box.bounds = Rect{10, 0, 200, 30};
  box.checked = true;
  RecordingCanvas canvas;
  box.draw(canvas);
  const auto rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(rounded.size(), 3u);
  // The 22 unit box is centred in the height of 30, hence y 4, and the mark is inset by 5 on each
  // side. The label begins 8 past the box, at 10 + 22 + 8 = 40, and has the rest up to 210, which
  // is 170.
  EXPECT_EQ(rounded[0].rect, (Rect{10, 4, 22, 22}));
  EXPECT_EQ(rounded[1].color, rgba(255, 255, 255));  // daylight slot 13
  EXPECT_EQ(rounded[2].rect, (Rect{15, 9, 12, 12}));
  EXPECT_EQ(rounded[2].color, rgba(0, 190, 90));
  const CanvasCall* label = canvas.findText("Key lock");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->points[0], (Point{40, 5}));
  EXPECT_EQ(label->value, 170);
  EXPECT_EQ(label->color, rgba(12, 12, 14));
  // The flag is shared with the tests that follow, and this test has no fixture to put it back.
  daylightTheme = false;
}

TEST(SliderTest, ValueFollowsThePointerWithinTheKnobTravel) {
  Slider slider;
  slider.bounds = Rect{0, 0, 118, 20};  // travel 100 from x 9
  // The knob's centre runs from 9 to 109, so x 59 gives (59 - 9) / 100 = 0.5.
  slider.press(Point{59, 10});
  EXPECT_TRUE(slider.dragging);
  EXPECT_FLOAT_EQ(slider.value, 0.5f);
  EXPECT_TRUE(slider.changed);
  slider.changed = false;
  slider.drag(Point{-50, 10});
  EXPECT_EQ(slider.value, 0);
  EXPECT_TRUE(slider.changed);
  slider.changed = false;
  // The value is already 0 after clamping, so moving further out is no change and must not raise
  // the flag.
  slider.drag(Point{-60, 10});
  EXPECT_FALSE(slider.changed);
  slider.drag(Point{500, 10});
  EXPECT_EQ(slider.value, 1);
  slider.release(Point{500, 10});
  EXPECT_FALSE(slider.dragging);

  // The knob is as wide as the slider, which leaves no travel to divide by. The value has to stay
  // as it was.
  Slider narrow;
  narrow.bounds = Rect{0, 0, 18, 20};
  narrow.value = 0.3f;
  narrow.press(Point{17, 1});
  narrow.drag(Point{0, 1});
  EXPECT_FLOAT_EQ(narrow.value, 0.3f);
  EXPECT_FALSE(narrow.changed);
}

TEST(SliderTest, DrawsGrooveFillAndKnob) {
  Slider slider;
  slider.bounds = Rect{0, 0, 118, 30};
  slider.value = 0.5f;
  RecordingCanvas canvas;
  slider.draw(canvas);
  auto rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(rounded.size(), 4u);  // groove (2), knob (2), no fill
  // The groove is the middle third of the height, and the knob's left edge is at half of the 100
  // travel.
  EXPECT_EQ(rounded[0].rect, (Rect{0, 10, 118, 10}));
  EXPECT_EQ(rounded[2].rect, (Rect{50, 0, 18, 30}));

  canvas.clear();
  slider.fillColor = rgba(100, 100, 100);
  slider.draw(canvas);
  rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(rounded.size(), 5u);
  // The fill comes between groove and knob. It reaches the knob's centre, 9 + 50 = 59 of 118,
  // scaled to the groove's inner width of 118 - 4 = 114, which gives 57.
  EXPECT_FLOAT_EQ(rounded[2].rect.w, 114 * 59.0f / 118);
}

TEST(StepperTest, StepsOnlyWhenReleasedOnThePressedPart) {
  Stepper stepper;
  stepper.bounds = Rect{0, 0, 90, 20};  // parts 20 wide
  stepper.minimum = 1;
  stepper.maximum = 3;
  stepper.value = 2;

  // The increase part covers x 70 up to but not including 90, so 70 is its first position and 89,
  // used below, lies near its end.
  stepper.press(Point{70, 5});
  EXPECT_EQ(stepper.pressedPart, Stepper::increasePart);
  stepper.release(Point{75, 5});
  EXPECT_EQ(stepper.value, 3);
  EXPECT_TRUE(stepper.changed);
  EXPECT_EQ(stepper.pressedPart, Stepper::noPart);

  stepper.changed = false;
  stepper.press(Point{89, 5});
  stepper.release(Point{89, 5});
  EXPECT_EQ(stepper.value, 3);  // at the maximum
  EXPECT_FALSE(stepper.changed);

  // Press and release must hit the same part. Sliding from one sign to the other steps in neither
  // direction.
  stepper.press(Point{5, 5});
  EXPECT_EQ(stepper.pressedPart, Stepper::decreasePart);
  stepper.release(Point{80, 5});  // released over the increase part
  EXPECT_EQ(stepper.value, 3);
  EXPECT_FALSE(stepper.changed);

  stepper.press(Point{45, 5});  // the middle is no part
  EXPECT_EQ(stepper.pressedPart, Stepper::noPart);
  stepper.release(Point{45, 5});
  EXPECT_EQ(stepper.value, 3);

  stepper.press(Point{5, 5});
  stepper.release(Point{5, 5});
  EXPECT_EQ(stepper.value, 2);
  EXPECT_TRUE(stepper.changed);
}

// Adding 1 to INT32_MAX in 32 bits would be signed overflow, which is undefined, so the limit has
// to hold without that sum being formed.
TEST(StepperTest, ClampsWithoutOverflow) {
  Stepper stepper;
  stepper.bounds = Rect{0, 0, 90, 20};
  stepper.minimum = INT32_MIN;
  stepper.maximum = INT32_MAX;
  stepper.value = INT32_MAX;
  stepper.press(Point{80, 5});
  stepper.release(Point{80, 5});
  EXPECT_EQ(stepper.value, INT32_MAX);
  EXPECT_FALSE(stepper.changed);
}

TEST(StepperTest, GreysTheSignAtTheLimit) {
  Stepper stepper;
  stepper.bounds = Rect{0, 0, 90, 20};
  stepper.minimum = 1;
  stepper.maximum = 3;
  stepper.value = 3;
  // Set directly, without a press, because drawing depends on the state alone.
  stepper.pressedPart = Stepper::decreasePart;
  RecordingCanvas canvas;
  stepper.draw(canvas);
  const CanvasCall* plus = canvas.findText("+");
  const CanvasCall* minus = canvas.findText("-");
  const CanvasCall* value = canvas.findText("3");
  ASSERT_TRUE(plus && minus && value);
  EXPECT_EQ(plus->color, themeColor(12));
  EXPECT_EQ(minus->color, themeColor(5));
  // Signs are 8 wide and centred in their parts: (20 - 8) / 2 = 6 and 70 + 6 = 76. The value is
  // centred in the 50 between them: 20 + (50 - 8) / 2 = 41.
  EXPECT_EQ(minus->points[0], (Point{6, 0}));
  EXPECT_EQ(plus->points[0], (Point{76, 0}));
  EXPECT_EQ(value->points[0], (Point{41, 0}));
  // Box outline and fill, then the two parts: the decrease part pressed.
  const auto rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(rounded.size(), 6u);
  // Each part is an outline then a face, so 3 and 5 are the two faces. The increase part keeps its
  // raised face at the limit; only its sign is greyed.
  EXPECT_EQ(rounded[3].color, shade(themeColor(9), -32));
  EXPECT_EQ(rounded[5].color, shade(themeColor(9), 28));
}

// The pointer calls only have to return; the check is that drawing records no call.
TEST(BlockerTest, SwallowsEverythingAndDrawsNothing) {
  Blocker blocker;
  blocker.bounds = Rect{0, 0, 100, 100};
  blocker.press(Point{1, 1});
  blocker.drag(Point{2, 2});
  blocker.release(Point{3, 3});
  RecordingCanvas canvas;
  blocker.draw(canvas);
  EXPECT_TRUE(canvas.calls.empty());
}

}  // namespace
}  // namespace vek::player_ui::sdl
