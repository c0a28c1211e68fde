/*
 * Drives a TrackList with made-up pointer gestures, keys, row changes and draw calls, then checks
 * its state fields and the calls it makes on a canvas. The fixture hands the list a fake clock, so
 * a gesture's timing comes from how far a test advances that clock between press, drag and
 * release. A fast release only starts a fling; the tests then play the owner and call stepFling
 * with a time for each frame. Taps leave a pending activation that waits in the list until it is
 * taken or its row goes. The drawing tests read a recorded call list, where order and index matter
 * as much as content.
 */
#include "player_ui/sdl/browser/track_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::LibraryTrack;
using test::CanvasCall;
using test::CanvasOp;
using test::FakeClock;
using test::RecordingCanvas;

// Clock units in one millisecond: the fake clock counts nanoseconds, so 400 * ms + 1 is a single
// nanosecond past 400 ms.
constexpr std::int64_t ms = 1'000'000;

// Ids are the row index plus one, so a shorter list made here holds the same tracks as the start
// of a longer one. Tests that keep state across setRows rely on this: row 8 has id 9 and is gone
// from makeRows(5), while row 1 has id 2 and survives.
std::vector<LibraryTrack> makeRows(std::size_t count) {
  std::vector<LibraryTrack> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows[i].id = static_cast<std::int64_t>(i) + 1;
    rows[i].artist = "Artist " + std::to_string(i);
    rows[i].title = "Title " + std::to_string(i);
  }
  return rows;
}

// A list 400 high (ten rows of 40) starting at y 100.
class TrackListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The theme flag is a global that outlives a test, so it is put back before each one that uses
    // this fixture.
    daylightTheme = false;
    list.bounds = Rect{0, 100, 600, 400};
    list.setRows(makeRows(100), false);
  }

  // Centre of a row while the list is not scrolled.
  static Point rowPoint(std::size_t row) { return Point{50, 100 + 40 * static_cast<float>(row) + 20}; }

  // No time passes here, so two calls in a row on the same row are 0 ns apart and count as a
  // double tap.
  void tap(Point p) {
    list.press(p);
    list.release(p);
  }

  // A quick upward drag of `distance` units in `steps` moves, 10 ms apart,
  // released right after the last move.
  void flick(float fromY, float distance, int steps) {
    // The last drag already reaches the release point, so the release adds no movement and no
    // time. The clock moves before each drag, which gives the samples distinct times.
    list.press(Point{50, fromY});
    for (int i = 1; i <= steps; ++i) {
      clock.advanceMilliseconds(10);
      list.drag(Point{50, fromY - distance * static_cast<float>(i) / static_cast<float>(steps)});
    }
    list.release(Point{50, fromY - distance});
  }

  // Must stay declared before the list: members are initialised in declaration order, and the list
  // is built from this clock's function.
  FakeClock clock;
  TrackList list{clock.function()};
};

// Only vertical travel counts toward the threshold, and the 8 units themselves still belong to a
// tap. The 250 units sideways change nothing.
TEST_F(TrackListTest, EightUnitsIsATapAndMoreStartsADrag) {
  list.scroll = 200;
  list.press(Point{50, 300});
  list.drag(Point{300, 308});  // any sideways movement and 8 units down
  EXPECT_FALSE(list.dragging);
  EXPECT_EQ(list.scroll, 200);
  list.release(Point{300, 308});
  // A tap on the row under the release point: (308 - 100 + 200) / 40 = 10.
  EXPECT_EQ(list.selected, 10u);

  list.press(Point{50, 300});
  // 8.5 units up passes the threshold, and the whole distance is applied, not just the part beyond
  // 8: 200 + (300 - 291.5) = 208.5.
  list.drag(Point{50, 291.5f});
  EXPECT_TRUE(list.dragging);
  EXPECT_FLOAT_EQ(list.scroll, 208.5f);
  // Once dragging, the content follows the pointer, also back inside 8 units.
  list.drag(Point{50, 296});
  // Measured from the press again: 200 + (300 - 296) = 204. The dragging flag stays set although
  // the pointer is only 4 units away.
  EXPECT_FLOAT_EQ(list.scroll, 204);
  list.release(Point{50, 296});
  EXPECT_FALSE(list.held);
  EXPECT_FALSE(list.dragging);
  EXPECT_TRUE(list.samples.empty());
  EXPECT_EQ(list.selected, 10u);  // a drag selects nothing
}

// The pointer asks for offsets of -150 and then 10,300; both are cut to the range 0 to 3600.
TEST_F(TrackListTest, DragKeepsTheOffsetInRange) {
  list.press(Point{50, 300});
  list.drag(Point{50, 450});  // pulling down at the top
  EXPECT_EQ(list.scroll, 0);
  list.drag(Point{50, -10'000});
  EXPECT_EQ(list.scroll, list.maxScroll());
  EXPECT_EQ(list.maxScroll(), 100 * 40 - 400);
}

TEST_F(TrackListTest, PressStartsAFreshGesture) {
  // Leftovers of an earlier gesture are planted by hand, so that the checks below show press
  // clearing them rather than finding them clear.
  list.flinging = true;
  list.longPressFired = true;
  list.samples.push_back(ScrollSample{1, 2});
  list.scroll = 120;
  list.press(Point{20, 150});
  EXPECT_FALSE(list.flinging);
  EXPECT_FALSE(list.longPressFired);
  EXPECT_TRUE(list.samples.empty());
  EXPECT_TRUE(list.held);
  EXPECT_TRUE(list.pressedEvent);
  EXPECT_EQ(list.pressPoint, (Point{20, 150}));
  EXPECT_EQ(list.pressTime, clock.now);
  // Drags add their distance to this offset, so it has to be taken at the press and not at the
  // first move.
  EXPECT_EQ(list.scrollAtPress, 120);
}

// A pause between two taps on one row, in nanoseconds, and whether the second tap then activates
// the row.
struct TapGap {
  std::int64_t gap;
  bool activates;
};

class DoubleTapTest : public TrackListTest, public ::testing::WithParamInterface<TapGap> {};

// The first tap selects at once, without waiting to see whether a second one follows. An
// activating tap also clears lastTap, while a late one replaces it and can itself be the first
// half of a pair.
TEST_P(DoubleTapTest, SecondTapWithinTheWindowActivates) {
  tap(rowPoint(3));
  EXPECT_EQ(list.selected, 3u);
  EXPECT_FALSE(list.activated);
  clock.advance(GetParam().gap);
  tap(rowPoint(3));
  EXPECT_EQ(list.selected, 3u);
  if (GetParam().activates) {
    EXPECT_EQ(list.activated, 3u);
    EXPECT_FALSE(list.lastTap);
  } else {
    EXPECT_FALSE(list.activated);
    ASSERT_TRUE(list.lastTap);
    EXPECT_EQ(list.lastTap->time, clock.now);  // the second tap is a new first tap
  }
}

// The window includes its end: exactly 400 ms still activates, one nanosecond more does not.
INSTANTIATE_TEST_SUITE_P(Gaps, DoubleTapTest,
                         ::testing::Values(TapGap{0, true}, TapGap{400 * ms, true},
                                           TapGap{400 * ms + 1, false}, TapGap{401 * ms, false}));

// Four taps 100 ms apart make two pairs, not three. The third tap is well within 400 ms of the
// second, but finds no lastTap to pair with.
TEST_F(TrackListTest, ThirdQuickTapStartsANewPair) {
  tap(rowPoint(2));
  clock.advanceMilliseconds(100);
  tap(rowPoint(2));
  ASSERT_EQ(list.activated, 2u);
  // Stands in for the owner taking the activation, so a value seen after the next tap can only be
  // a new one.
  list.activated.reset();
  clock.advanceMilliseconds(100);
  tap(rowPoint(2));
  EXPECT_FALSE(list.activated);
  clock.advanceMilliseconds(100);
  tap(rowPoint(2));
  EXPECT_EQ(list.activated, 2u);
}

// The two taps on row 1 are just 100 ms apart, inside the window. They still do not pair, because
// the list remembers a single tap and row 4 took its place.
TEST_F(TrackListTest, QuickTapsOnDifferentRowsOnlyMoveTheSelection) {
  tap(rowPoint(1));
  clock.advanceMilliseconds(50);
  tap(rowPoint(4));
  EXPECT_EQ(list.selected, 4u);
  EXPECT_FALSE(list.activated);
  // The first tap was replaced: row 1 needs two taps again.
  clock.advanceMilliseconds(50);
  tap(rowPoint(1));
  EXPECT_FALSE(list.activated);
}

TEST_F(TrackListTest, TapBelowTheLastRowKeepsTheSelection) {
  list.setRows(makeRows(3), false);
  tap(rowPoint(1));
  // Three rows end at y 220 and this point is at y 320: inside the list's bounds but on no row.
  // Such a tap leaves the remembered tap on row 1 as well.
  tap(rowPoint(5));
  EXPECT_EQ(list.selected, 1u);
  EXPECT_FALSE(list.activated);
  EXPECT_EQ(list.lastTap->row, 1u);
}

TEST_F(TrackListTest, ReleaseAfterALongPressNeitherSelectsNorTaps) {
  tap(rowPoint(6));
  // Moved away from row 6 by hand, so a release that wrongly selected the row under it would show.
  list.selected = 2;
  clock.advanceMilliseconds(50);
  list.press(rowPoint(6));
  clock.advanceMilliseconds(600);
  // Has to come after press, which clears this flag.
  list.longPressFired = true;  // what the owner does once the press outlasted 500 ms
  list.release(rowPoint(6));
  EXPECT_EQ(list.selected, 2u);
  EXPECT_FALSE(list.activated);
  ASSERT_TRUE(list.lastTap);
  EXPECT_EQ(list.lastTap->time, clock.now - 650 * ms);  // the earlier tap, untouched
  EXPECT_FALSE(list.held);
}

// The list covers x 0 up to but not including 600, and y 100 up to but not including 500. At the
// full offset, y 499 gives (499 - 100 + 3600) / 40 = 99.975, the last row.
TEST_F(TrackListTest, RowAtUsesHalfOpenBoundsAndTheScrollOffset) {
  EXPECT_EQ(list.rowAt(Point{0, 100}), 0u);
  EXPECT_EQ(list.rowAt(Point{599, 139.9f}), 0u);
  EXPECT_EQ(list.rowAt(Point{599, 140}), 1u);
  EXPECT_FALSE(list.rowAt(Point{600, 120}));
  EXPECT_FALSE(list.rowAt(Point{10, 500}));
  EXPECT_FALSE(list.rowAt(Point{10, 99}));
  list.scroll = 3600;
  EXPECT_EQ(list.rowAt(Point{10, 499}), 99u);
  list.rowScale = 0.5f;
  list.scroll = 0;
  // At half scale a row is 20 high: (145 - 100) / 20 = 2.25, row 2.
  EXPECT_EQ(list.rowAt(Point{10, 145}), 2u);
}

TEST_F(TrackListTest, FastFlickFlingsAndStopsExactlyAtTheEnd) {
  list.scroll = 3300;
  flick(400, 100, 5);  // 100 units in 40 ms of samples: 2,000 units per second
  ASSERT_TRUE(list.flinging);
  // The first move is itself the first sample, so the samples run from offset 3320 to 3400: 80
  // units in 40 ms. Moving the pointer up gives a positive velocity.
  EXPECT_NEAR(list.flingVelocity, 2000, 1e-6);
  EXPECT_EQ(list.flingStartScroll, 3400);
  EXPECT_EQ(list.flingStartTime, clock.now);

  float previous = list.scroll;
  int frames = 0;
  // The frame limit keeps the test from hanging if a fling does not end.
  while (list.flinging && frames < 1000) {
    clock.advanceMilliseconds(16);
    list.stepFling(clock.now);
    EXPECT_GE(list.scroll, previous);
    EXPECT_LE(list.scroll, list.maxScroll());
    previous = list.scroll;
    ++frames;
  }
  EXPECT_FALSE(list.flinging);
  EXPECT_EQ(list.scroll, list.maxScroll());
  // The glide covers 650 (1 - e^(-t / 0.325)) units. That passes 200 after about 0.12 s, in the
  // eighth frame of 16 ms.
  EXPECT_LT(frames, 20);  // 650 units of reach, 200 of room: the end comes early
}

TEST_F(TrackListTest, FlingTowardTheTopStopsAtZero) {
  list.scroll = 100;
  list.press(Point{50, 200});
  clock.advanceMilliseconds(10);
  list.drag(Point{50, 230});
  clock.advanceMilliseconds(10);
  list.drag(Point{50, 260});
  list.release(Point{50, 260});
  ASSERT_TRUE(list.flinging);
  // The offset goes from 70 to 40 between the two samples, 10 ms apart: -3,000 units per second.
  // Only 40 units are left, so the fling ends at the top edge long before it gets slow.
  EXPECT_LT(list.flingVelocity, 0);
  for (int i = 0; i < 100 && list.flinging; ++i) {
    clock.advanceMilliseconds(16);
    list.stepFling(clock.now);
    EXPECT_GE(list.scroll, 0);
  }
  EXPECT_FALSE(list.flinging);
  EXPECT_EQ(list.scroll, 0);
}

// The fling state is set by hand and the times are passed straight to stepFling, so neither the
// gesture nor the clock matters here. One call 800 ms after the start must land on the formula's
// position without any frames in between.
TEST_F(TrackListTest, FlingGlidesAndEndsWhenItIsSlow) {
  list.scroll = 1000;
  list.flinging = true;
  list.flingStartTime = clock.now;
  list.flingStartScroll = 1000;
  list.flingVelocity = 200;
  // The speed 200 e^(-t / 0.325) falls below 15 after 0.325 ln(200 / 15) = 0.842 s.
  list.stepFling(clock.now + 800 * ms);
  EXPECT_TRUE(list.flinging);
  EXPECT_NEAR(list.scroll, 1000 + 0.325 * 200 * (1 - std::exp(-0.8 / 0.325)), 1e-3);
  list.stepFling(clock.now + 850 * ms);
  EXPECT_FALSE(list.flinging);
  const float stopped = list.scroll;
  list.stepFling(clock.now + 2000 * ms);
  EXPECT_EQ(list.scroll, stopped);  // an ended fling moves nothing
}

TEST_F(TrackListTest, SlowOrRestedDragsStartNoFling) {
  list.scroll = 1000;
  // 50 units per second.
  list.press(Point{50, 300});
  for (int i = 1; i <= 20; ++i) {
    clock.advanceMilliseconds(10);
    // The first move goes to 290.5 and so passes the 8 units at once; each later one adds 0.5
    // units in 10 ms. That speed is above the 15 at which a running fling ends, so starting one
    // takes more than keeping it going.
    list.drag(Point{50, 291 - 0.5f * static_cast<float>(i)});
  }
  list.release(Point{50, 281});
  EXPECT_FALSE(list.flinging);

  // Fast, then resting for more than 100 ms before the release.
  list.press(Point{50, 300});
  clock.advanceMilliseconds(10);
  // 50 units in 10 ms is 5,000 units per second, so it is the rest before the release, not the
  // speed, that prevents the fling.
  list.drag(Point{50, 250});
  clock.advanceMilliseconds(10);
  list.drag(Point{50, 200});
  clock.advanceMilliseconds(101);
  list.release(Point{50, 200});
  EXPECT_FALSE(list.flinging);

  // One sample only (a single move) gives no speed either.
  list.press(Point{50, 300});
  clock.advanceMilliseconds(10);
  list.drag(Point{50, 200});
  list.release(Point{50, 200});
  EXPECT_FALSE(list.flinging);
}

// The moves span 290 ms, so the oldest samples must have been dropped. A sample exactly 100 ms old
// is kept: from -100 ms to 0 in steps of 10 makes 11.
TEST_F(TrackListTest, SamplesCoverTheLastHundredMilliseconds) {
  list.scroll = 1000;
  list.press(Point{50, 300});
  for (int i = 1; i <= 30; ++i) {
    clock.advanceMilliseconds(10);
    list.drag(Point{50, 300 - static_cast<float>(i)});
  }
  ASSERT_FALSE(list.samples.empty());
  EXPECT_EQ(list.samples.front().time, clock.now - 100 * ms);
  EXPECT_EQ(list.samples.size(), 11u);
}

// A selection before the move, if there is one, the rows to move by, and the row expected in a
// list of 30.
struct SelectionMove {
  std::optional<std::size_t> from;
  std::int64_t delta;
  std::size_t to;
};

class MoveSelectionTest : public TrackListTest, public ::testing::WithParamInterface<SelectionMove> {};

TEST_P(MoveSelectionTest, MovesAndClamps) {
  list.setRows(makeRows(30), false);
  list.selected = GetParam().from;
  list.moveSelection(GetParam().delta);
  EXPECT_EQ(list.selected, GetParam().to);
}

// The extreme deltas show that clamping copes with values that would overflow a plain sum, such as
// 29 + huge.
constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t hugeNegative = std::numeric_limits<std::int64_t>::min();

// With nothing selected, a positive delta counts from just before the first row, so 5 gives row 4.
// Zero or a negative one counts from just past the last row, so -3 gives 30 - 3 = 27 and 0 is
// clamped from 30 to 29.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveSelectionTest,
    ::testing::Values(SelectionMove{std::nullopt, 1, 0}, SelectionMove{std::nullopt, -1, 29},
                      SelectionMove{std::nullopt, 5, 4}, SelectionMove{std::nullopt, 0, 29},
                      SelectionMove{std::nullopt, -3, 27}, SelectionMove{std::nullopt, huge, 29},
                      SelectionMove{std::nullopt, hugeNegative, 0}, SelectionMove{4, 1, 5},
                      SelectionMove{4, -10, 0}, SelectionMove{4, 100, 29}, SelectionMove{29, huge, 29},
                      SelectionMove{0, hugeNegative, 0}));

// Even with no row to go to, the move stops a running fling.
TEST_F(TrackListTest, MoveSelectionOnAnEmptyListSelectsNothing) {
  list.setRows({}, false);
  list.flinging = true;
  list.moveSelection(1);
  EXPECT_FALSE(list.selected);
  EXPECT_FALSE(list.flinging);
  EXPECT_EQ(list.scroll, 0);
}

// The list scrolls no further than needed: a row below the view ends up at its bottom, a row above
// it at its top, and a visible row moves nothing.
TEST_F(TrackListTest, MoveSelectionScrollsTheRowIntoView) {
  list.flinging = true;
  list.selected = 9;
  list.moveSelection(11);  // row 20: its bottom 840 must reach the visible end
  EXPECT_FALSE(list.flinging);
  EXPECT_EQ(list.scroll, 20 * 40 + 40 - 400);
  list.moveSelection(-1);  // row 19 is still visible: no scrolling
  EXPECT_EQ(list.scroll, 440);
  list.moveSelection(-14);  // row 5 above the top edge: it becomes the top row
  EXPECT_EQ(list.scroll, 200);
  list.moveSelection(hugeNegative);
  EXPECT_EQ(list.scroll, 0);
  // Row 99 after clamping: 99 * 40 + 40 - 400 = 3600, the largest offset.
  list.moveSelection(huge);
  EXPECT_EQ(list.scroll, list.maxScroll());
}

// Shift and ctrl do not change the step: the four variants of a key move one row each. A page is
// the number of whole rows that fit, but at least one.
TEST_F(TrackListTest, KeysMoveTheSelection) {
  list.selected = 50;
  list.scroll = 1800;
  for (InputKey key : {InputKey::down, InputKey::shiftDown, InputKey::ctrlDown, InputKey::ctrlShiftDown}) {
    EXPECT_TRUE(list.handleKey(key));
  }
  EXPECT_EQ(list.selected, 54u);
  for (InputKey key : {InputKey::up, InputKey::shiftUp, InputKey::ctrlUp, InputKey::ctrlShiftUp}) {
    EXPECT_TRUE(list.handleKey(key));
  }
  EXPECT_EQ(list.selected, 50u);
  EXPECT_TRUE(list.handleKey(InputKey::pageDown));  // ten rows fit
  EXPECT_EQ(list.selected, 60u);
  EXPECT_TRUE(list.handleKey(InputKey::pageUp));
  EXPECT_EQ(list.selected, 50u);

  list.bounds.h = 415;  // 10.4 rows still make a page of 10
  EXPECT_TRUE(list.handleKey(InputKey::pageDown));
  EXPECT_EQ(list.selected, 60u);

  list.bounds.h = 30;  // shorter than one row: a page is one row
  EXPECT_TRUE(list.handleKey(InputKey::pageDown));
  EXPECT_EQ(list.selected, 61u);

  // Keys the list does not use return false and change neither selection nor offset. Enter is one
  // of them, so it does not activate the selected row here.
  const float scroll = list.scroll;
  for (InputKey key : {InputKey::left, InputKey::right, InputKey::enter, InputKey::escape, InputKey::tab,
                       InputKey::backspace, InputKey::shiftLeft, InputKey::ctrlShiftRight}) {
    EXPECT_FALSE(list.handleKey(key));
  }
  EXPECT_EQ(list.selected, 61u);
  EXPECT_EQ(list.scroll, scroll);
}

// Keeping state still means fitting it to the new rows. Row 8 held id 9, which is gone, while the
// tapped row 1 held id 2, which is still there.
TEST_F(TrackListTest, SetRowsKeepingDropsWhatNoLongerExists) {
  tap(rowPoint(1));
  list.selected = 8;
  list.scroll = list.maxScroll();
  list.flinging = true;
  list.setRows(makeRows(5), true);
  EXPECT_FALSE(list.selected);
  // 5 * 40 - 400 is negative, so the largest offset is 0, not -200.
  EXPECT_EQ(list.scroll, 0);  // five rows fit
  EXPECT_TRUE(list.lastTap);

  list.setRows(makeRows(40), false);
  list.selected = 3;
  list.scroll = 1200;
  list.flinging = true;
  list.setRows(makeRows(20), true);
  EXPECT_EQ(list.selected, 3u);
  EXPECT_EQ(list.scroll, 400);  // 20 rows: at most 800 - 400
  EXPECT_TRUE(list.flinging);   // a kept list glides on
  EXPECT_EQ(list.rows.size(), 20u);
}

// The new rows hold the same ids at the same places, so it is the false argument alone that drops
// the state.
TEST_F(TrackListTest, SetRowsWithoutKeepingStartsAfresh) {
  tap(rowPoint(4));
  list.scroll = 300;
  list.flinging = true;
  list.setRows(makeRows(50), false);
  EXPECT_FALSE(list.selected);
  EXPECT_FALSE(list.lastTap);
  EXPECT_FALSE(list.flinging);
  EXPECT_EQ(list.scroll, 0);
  // The old first tap no longer pairs with a tap on the new rows.
  tap(rowPoint(4));
  // Both taps happen at the same clock time, so a surviving lastTap would have made them a pair.
  EXPECT_FALSE(list.activated);
}

// A double tap and a change of rows in the same frame: the owner must never
// be handed a row that is gone (or, after a reset, a row of other tracks).
TEST_F(TrackListTest, ActivationDoesNotOutliveItsRows) {
  // Row 7 held id 8, which the five new rows lack, so the pending activation goes with it.
  tap(rowPoint(7));
  tap(rowPoint(7));
  ASSERT_EQ(list.activated, 7u);
  list.setRows(makeRows(5), true);
  EXPECT_FALSE(list.activated);
  EXPECT_FALSE(list.takeActivated());

  tap(rowPoint(2));
  tap(rowPoint(2));
  ASSERT_EQ(list.activated, 2u);
  list.setRows(makeRows(5), true);  // still a row: it waits for the owner
  // Taking the activation also empties it, so the owner gets it once.
  EXPECT_EQ(list.takeActivated(), 2u);
  EXPECT_FALSE(list.activated);

  tap(rowPoint(2));
  tap(rowPoint(2));
  list.setRows(makeRows(50), false);
  EXPECT_FALSE(list.takeActivated());

  // An owner that replaced the rows itself still gets no stale index.
  list.activated = 3;
  // This bypasses setRows, so takeActivated itself has to compare the index with the current
  // number of rows.
  list.rows.clear();
  EXPECT_FALSE(list.takeActivated());
  EXPECT_FALSE(list.activated);
}

// Rows replaced under the user (a refresh of the same search, a playlist
// read again): the selection, a pending double tap and the last single tap
// stay with their tracks, wherever those now stand, and go with them.
struct FollowCase {
  // Becomes part of the test's name once its spaces are replaced, so it must differ from the
  // others.
  const char* name;
  std::vector<std::int64_t> before;  // track ids, in row order
  std::size_t row;                   // selected, tapped and activated
  std::vector<std::int64_t> after;
  std::optional<std::size_t> expected;
};

class RowsChangeTest : public TrackListTest, public ::testing::WithParamInterface<FollowCase> {};

// Only ids are filled in, because rows are matched by id across a change. The same id may occur
// more than once.
std::vector<LibraryTrack> rowsOf(const std::vector<std::int64_t>& ids) {
  std::vector<LibraryTrack> rows;
  for (std::int64_t id : ids) {
    LibraryTrack t;
    t.id = id;
    rows.push_back(t);
  }
  return rows;
}

TEST_P(RowsChangeTest, SelectionActivationAndTapFollowTheTrack) {
  const FollowCase& c = GetParam();
  list.setRows(rowsOf(c.before), false);
  tap(rowPoint(c.row));
  clock.advanceMilliseconds(100);
  tap(rowPoint(c.row));  // a double tap the owner has not taken yet
  tap(rowPoint(c.row));  // and the first tap of the next pair
  // The third tap did not pair with the second, so three things now point at the same row: the
  // selection, the activation and the remembered tap.
  ASSERT_EQ(list.activated, c.row);
  list.setRows(rowsOf(c.after), true);
  EXPECT_EQ(list.selected, c.expected);
  // Emptying the activation here means that the last check below can only see the pair completed
  // after the change.
  EXPECT_EQ(list.takeActivated(), c.expected);
  if (c.expected) {
    ASSERT_TRUE(list.lastTap);
    EXPECT_EQ(list.lastTap->row, *c.expected);
    // The second tap of the pair now lands on the track's new row.
    tap(rowPoint(*c.expected));
    EXPECT_EQ(list.activated, c.expected);
  } else {
    EXPECT_FALSE(list.lastTap);
  }
}

// For a repeated track the occurrence counts too: row 2 of 5, 7, 5, 8 is the second 5, found again
// at row 4 of 7, 8, 5, 6, 5. When fewer are left, as in 7, 5, the remaining one at row 1 is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowsChangeTest,
    ::testing::Values(FollowCase{"unchanged", {1, 2, 3, 4}, 2, {1, 2, 3, 4}, 2},
                      FollowCase{"a row added before it", {1, 2, 3, 4}, 2, {9, 1, 2, 3, 4}, 3},
                      FollowCase{"a row before it removed", {1, 2, 3, 4}, 2, {2, 3, 4}, 1},
                      FollowCase{"the order reversed", {1, 2, 3, 4}, 1, {4, 3, 2, 1}, 2},
                      FollowCase{"its track gone", {1, 2, 3, 4}, 2, {1, 2, 4}, std::nullopt},
                      FollowCase{"the second of a repeated track", {5, 7, 5, 8}, 2, {7, 8, 5, 6, 5}, 4},
                      FollowCase{"a repeated track with one left", {5, 7, 5}, 2, {7, 5}, 1}),
    [](const ::testing::TestParamInfo<FollowCase>& row) {
      // GoogleTest does not accept spaces in the names of parameterised tests.
      std::string name = row.param.name;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

struct CellCase {
  const char* name;
  LibraryTrack track;
  TrackColumn column;
  std::string text;
};

// Builds a complete track and lets the caller alter it through a reference, so each case states
// only what differs. The duration and bpm have fractions to make rounding visible.
LibraryTrack trackWith(auto change) {
  LibraryTrack t;
  t.id = 1;
  t.artist = "Ärtist";
  t.title = "Song";
  t.genre = "House";
  t.year = 1999;
  t.duration = 187.2;
  t.bpm = 128.456;
  change(t);
  return t;
}

// A missing bpm is blank but a bpm of 0 is shown, while year 0 is blank. Time is rounded to whole
// seconds before it is split, so 59.5 gives 1:00 and not 0:60. Minutes run past 59 without hours:
// 7500 / 60 = 125. Negative and NaN durations show as 0:00.
TEST(TrackCellText, ShowsEachColumn) {
  const auto same = [](LibraryTrack&) {};
  const std::vector<CellCase> cases{
      {"artist", trackWith(same), TrackColumn::artist, "Ärtist"},
      {"title", trackWith(same), TrackColumn::title, "Song"},
      {"genre", trackWith(same), TrackColumn::genre, "House"},
      {"year", trackWith(same), TrackColumn::year, "1999"},
      {"year 0", trackWith([](LibraryTrack& t) { t.year = 0; }), TrackColumn::year, ""},
      {"bpm", trackWith(same), TrackColumn::bpm, "128.46"},
      {"no bpm", trackWith([](LibraryTrack& t) { t.bpm.reset(); }), TrackColumn::bpm, ""},
      {"bpm 0", trackWith([](LibraryTrack& t) { t.bpm = 0.0; }), TrackColumn::bpm, "0.00"},
      {"time", trackWith(same), TrackColumn::time, "3:07"},
      {"time 12:45", trackWith([](LibraryTrack& t) { t.duration = 765; }), TrackColumn::time, "12:45"},
      {"time 125:00", trackWith([](LibraryTrack& t) { t.duration = 7500; }), TrackColumn::time, "125:00"},
      {"time 59.5", trackWith([](LibraryTrack& t) { t.duration = 59.5; }), TrackColumn::time, "1:00"},
      {"time 0", trackWith([](LibraryTrack& t) { t.duration = 0; }), TrackColumn::time, "0:00"},
      {"time negative", trackWith([](LibraryTrack& t) { t.duration = -4; }), TrackColumn::time, "0:00"},
      {"time nan", trackWith([](LibraryTrack& t) { t.duration = std::nan(""); }), TrackColumn::time, "0:00"},
  };
  for (const CellCase& c : cases) EXPECT_EQ(trackCellText(c.track, c.column), c.text) << c.name;
}

// Each drawn row adds six text calls in display order, blank cells included, so cell c of row r is
// at index 6 * r + c when drawing starts at row 0.
class TrackListDrawTest : public TrackListTest {
 protected:
  std::vector<CanvasCall> cellTexts() const { return canvas.callsOf(CanvasOp::drawTextFitted); }
  RecordingCanvas canvas;
};

// The clip is removed even when there was nothing to draw; otherwise it would still limit whatever
// is drawn on the canvas next.
TEST_F(TrackListDrawTest, EmptyListOnlySetsAndRemovesItsClip) {
  list.setRows({}, false);
  list.draw(canvas);
  ASSERT_EQ(canvas.calls.size(), 2u);
  EXPECT_EQ(canvas.calls[0].op, CanvasOp::setClip);
  EXPECT_TRUE(canvas.calls[0].hasClip);
  EXPECT_EQ(canvas.calls[0].rect, list.bounds);
  EXPECT_EQ(canvas.calls[1].op, CanvasOp::setClip);
  EXPECT_FALSE(canvas.calls[1].hasClip);
}

TEST_F(TrackListDrawTest, CellsInDisplayOrderAtTheirColumns) {
  std::vector<LibraryTrack> rows{trackWith([](LibraryTrack& t) { t.year = 0; })};
  // A left edge of 10 rather than 0 shows that the columns move with the list.
  list.bounds = Rect{10, 100, 1000, 400};
  list.setRows(std::move(rows), false);
  list.draw(canvas);
  const auto texts = cellTexts();
  ASSERT_EQ(texts.size(), 6u);
  const std::vector<std::string> expected{"Ärtist", "Song", "House", "", "128.46", "3:07"};
  const Rect table{10, 100, 1000, 40};
  const float textTop = 100 + (40 - canvas.lineHeight()) / 2;
  for (std::size_t i = 0; i < 6; ++i) {
    const Rect column = columnRect(table, displayColumns[i]);
    EXPECT_EQ(texts[i].text, expected[i]) << i;
    EXPECT_FLOAT_EQ(texts[i].points[0].x, column.x + 10) << i;
    EXPECT_FLOAT_EQ(texts[i].points[0].y, textTop) << i;
    // The width that the text must fit is the column less a margin of 10 on both sides.
    EXPECT_FLOAT_EQ(texts[i].value, column.w - 20) << i;
  }
  // Artist and title in the text colour, the rest in the secondary colour.
  EXPECT_EQ(texts[0].color, themeColor(5));
  EXPECT_EQ(texts[1].color, themeColor(5));
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(texts[i].color, themeColor(21)) << i;
}

// Plain fills alternate by row index, 19 for even and 20 for odd. The selected row 2 gets a
// gradient instead, which leaves three fills for four rows, the third belonging to row 3.
TEST_F(TrackListDrawTest, RowBackgroundsSelectionAndMissingTracks) {
  std::vector<LibraryTrack> rows = makeRows(4);
  rows[1].missing = true;
  rows[2].missing = true;
  list.setRows(std::move(rows), false);
  list.selected = 2;
  list.draw(canvas);

  const auto fills = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].color, themeColor(19));
  EXPECT_EQ(fills[1].color, themeColor(20));
  EXPECT_EQ(fills[2].color, themeColor(20));  // row 3
  EXPECT_EQ(fills[2].rect, (Rect{0, 220, 600, 40}));
  const auto gradients = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(gradients.size(), 1u);
  EXPECT_EQ(gradients[0].rect, (Rect{0, 180, 600, 40}));
  EXPECT_EQ(gradients[0].color, themeColor(23));
  EXPECT_EQ(gradients[0].bottom, themeColor(24));
  EXPECT_EQ(gradients[0].value, 0);

  const auto texts = cellTexts();
  ASSERT_EQ(texts.size(), 24u);
  // Cells 6 to 17 are rows 1 and 2, the missing tracks.
  for (std::size_t c = 6; c < 18; ++c) EXPECT_EQ(texts[c].color, themeColor(22)) << c;  // red, selected or not
  daylightTheme = true;
  // Drops the first drawing's calls, so the cell indices below start from 0 again.
  canvas.clear();
  list.selected = 3;
  list.draw(canvas);
  const auto daylight = cellTexts();
  for (std::size_t c = 18; c < 24; ++c) EXPECT_EQ(daylight[c].color, themeColor(25)) << c;
  // Row 2 is no longer selected but still missing, so it takes the missing colour, now from the
  // daylight palette.
  for (std::size_t c = 12; c < 18; ++c) EXPECT_EQ(daylight[c].color, daylightPalette()[22]) << c;
  daylightTheme = false;
}

// The first row is 430 / 40 = 10.75, so 10, and the last is (430 + 400) / 40 = 20.75, so 20:
// eleven rows. Row 10 starts at y 70, above the list's top at 100, which is why the clip is
// needed.
TEST_F(TrackListDrawTest, DrawsOnlyTheVisibleRows) {
  list.scroll = 430;  // row 10 is cut at the top, row 20 at the bottom
  list.draw(canvas);
  const auto fills = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_EQ(fills.size(), 11u);
  EXPECT_FLOAT_EQ(fills.front().rect.y, 100 + 400 - 430);
  EXPECT_FLOAT_EQ(fills.back().rect.y, 100 + 800 - 430);
  EXPECT_EQ(cellTexts().front().text, "Artist 10");
  EXPECT_EQ(canvas.calls.back().op, CanvasOp::setClip);
  EXPECT_FALSE(canvas.calls.back().hasClip);
}

// Rows are 40 * 1.5 = 60 high, so two fill the 120 exactly and the third, starting right at the
// bottom edge, is not drawn. Margins grow to 15, which takes 30 from the artist column's 250.
TEST_F(TrackListDrawTest, RowScaleSizesRowsAndMargins) {
  list.rowScale = 1.5f;
  list.bounds = Rect{0, 0, 1000, 120};
  list.draw(canvas);
  const auto fills = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1].rect, (Rect{0, 60, 1000, 60}));
  const auto texts = cellTexts();
  EXPECT_FLOAT_EQ(texts[0].points[0].x, 15);
  EXPECT_FLOAT_EQ(texts[0].value, 250 - 30);
  EXPECT_FLOAT_EQ(texts[0].points[0].y, (60 - canvas.lineHeight()) / 2);
}

}  // namespace
}  // namespace vek::player_ui::sdl
