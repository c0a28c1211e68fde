/*
 * Tests how the panes of one window get their rectangles: computed from the window size, scaled
 * from edited placements, or changed by pointer and keys while arranging. arrangePanes only
 * calculates, and placeAutomatically writes its result into a PaneList. For edited layouts,
 * rememberPanePlacement stores a move as whole numbers in the units of EditedPanes::area, and
 * applyEditedPanes scales the stored values to the current window and may write corrections back.
 * In arranging mode the PaneList reports accepted moves through callbacks, which the last test
 * joins to the edited placements. Expected rectangles are written out as numbers, so changing a
 * margin, default size or grid step means reworking them.
 */
#include "player_ui/sdl/shell/pane_arrangement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

// Smallest view the pane list accepts. It draws nothing, so in the overlay tests the recorded
// fills come from the list itself, and it keeps the last layout area and an input count, so a test
// can see what reached it.
class PlainView : public View {
 public:
  void layout(Rect area) override { laidOut = area; }
  void collectWidgets(std::vector<Widget*>& out) override { out.push_back(&button); }
  void update() override {}
  void draw(Canvas&) override {}
  void handleInput(const InputEvent&) override { ++inputs; }

  Rect laidOut{};
  TextButton button{"b"};
  int inputs = 0;
};

// Compares with a tolerance of 0.005 because the expected values are rounded to two decimals. The
// ASSERT leaves only this helper, so the calling test goes on after a missing rectangle; `what`
// tells which pane failed.
void expectRect(const std::optional<Rect>& actual, Rect expected, const char* what) {
  ASSERT_TRUE(actual.has_value()) << what;
  EXPECT_NEAR(actual->x, expected.x, 0.005) << what;
  EXPECT_NEAR(actual->y, expected.y, 0.005) << what;
  EXPECT_NEAR(actual->w, expected.w, 0.005) << what;
  EXPECT_NEAR(actual->h, expected.h, 0.005) << what;
}

// --- The automatic arrangement ---

TEST(ArrangePanes, TwoDecksMixerAndBeatsStripAboveTheLibrary) {
  // The ArrangeInput values are, in order: number of decks, mixer, playlist, library, beats, and
  // whether the beats stand vertically.
  const ArrangeResult r = arrangePanes(Rect{0, 0, 1920, 1080}, ArrangeInput{2, true, false, true, true, false});
  ASSERT_EQ(r.decks.size(), 2u);
  expectRect(r.beats, Rect{6, 6, 1908, 230}, "beats");
  // The strip ends at y 236, and the deck row gets half of the remaining 844 units, 422. Decks are
  // 380 x 544 and the mixer 440 x 544 at full size, all shrunk by this one factor. The row is then
  // 294.78 + 6 + 341.32 + 6 + 294.78 = 942.88 wide, and centring it gives (1920 - 942.88) / 2 =
  // 488.56 for deck 0.
  const float scale = 422.0f / 544.0f;
  expectRect(r.decks[0], Rect{488.56f, 242, 380 * scale, 422}, "deck 0");
  expectRect(r.mixer, Rect{789.34f, 242, 341.32f, 422}, "mixer");
  expectRect(r.decks[1], Rect{1136.66f, 242, 294.78f, 422}, "deck 1");
  expectRect(r.library, Rect{6, 670, 1908, 404}, "library");
  EXPECT_FALSE(r.playlist);
}

// Without a beats strip the row takes half the window height, 540, so the bottom starts at 6 + 540
// + 6 = 552. The playlist is 560 wide and the library gets the rest: 1920 - 560 - 3 * 6 = 1342.
TEST(ArrangePanes, LibraryAndPlaylistShareTheBottom) {
  const ArrangeResult r = arrangePanes(Rect{0, 0, 1920, 1080}, ArrangeInput{2, true, true, true, false, false});
  EXPECT_NEAR(r.decks[0].h, 540, 0.005);
  EXPECT_NEAR(r.decks[0].y, 6, 0.005);
  expectRect(r.library, Rect{6, 552, 1342, 522}, "library");
  expectRect(r.playlist, Rect{1354, 552, 560, 522}, "playlist");
  EXPECT_FALSE(r.beats);
}

// Vertical beats scale with the row as a deck does: the row is 360 high, so their width is 230 *
// 360 / 544 = 152.21.
TEST(ArrangePanes, VerticalBeatsStandInTheRow) {
  const ArrangeResult r = arrangePanes(Rect{0, 0, 1280, 720}, ArrangeInput{1, false, false, true, true, true});
  ASSERT_EQ(r.decks.size(), 1u);
  EXPECT_NEAR(r.decks[0].w, 251.47, 0.005);
  EXPECT_NEAR(r.decks[0].h, 360, 0.005);
  expectRect(r.beats, Rect{r.decks[0].x + r.decks[0].w + 6, 6, 152.21f, 360}, "beats");
  EXPECT_FALSE(r.mixer);
  ASSERT_TRUE(r.library);
  EXPECT_NEAR(r.library->y, 372, 0.005);

  // With the mixer open too, the beats sit above the mixer in the tool column.
  const ArrangeResult both = arrangePanes(Rect{0, 0, 1280, 720}, ArrangeInput{1, true, false, true, true, true});
  ASSERT_TRUE(both.mixer && both.beats);
  const float scale = both.decks[0].h / 544;
  // Sharing the column lowers the mixer's full-size height from 544 to 310, while its width stays
  // 440. The mixer keeps the bottom of the row, and the beats take what is left above it after a
  // 6-unit gap.
  EXPECT_NEAR(both.mixer->w, 440 * scale, 0.005);
  EXPECT_NEAR(both.mixer->h, 310 * scale, 0.005);
  EXPECT_NEAR(both.mixer->y + both.mixer->h, both.decks[0].y + both.decks[0].h, 0.005);
  EXPECT_NEAR(both.beats->h, both.decks[0].h - both.mixer->h - 6, 0.005);
}

// With no decks and no tool item the library gets the whole area inside the margins. With the
// mixer alone, 688 units of height are available, but it stops at its full 544 and is centred:
// (1000 - 440) / 2 = 280.
TEST(ArrangePanes, WithoutDecks) {
  const ArrangeResult onlyLibrary = arrangePanes(Rect{0, 0, 1000, 700}, ArrangeInput{0, false, false, true, false, false});
  EXPECT_TRUE(onlyLibrary.decks.empty());
  expectRect(onlyLibrary.library, Rect{6, 6, 988, 688}, "library");

  // The tool item alone makes the row, centred, at most at full size.
  const ArrangeResult onlyMixer = arrangePanes(Rect{0, 0, 1000, 700}, ArrangeInput{0, true, false, false, false, false});
  expectRect(onlyMixer.mixer, Rect{280, 6, 440, 544}, "mixer");
  EXPECT_FALSE(onlyMixer.library);

  const ArrangeResult nothing = arrangePanes(Rect{0, 0, 1000, 700}, ArrangeInput{});
  EXPECT_TRUE(nothing.decks.empty());
  EXPECT_FALSE(nothing.mixer || nothing.playlist || nothing.library || nothing.beats);
}

// Margins of 6 on both sides need 12 units, so an area 5 wide would leave -7 if nothing limited
// it. An area 14 high leaves just 2 units for rows that also need gaps. Three decks with every
// other pane open put the most pressure on the sizes, once for each direction of the beats.
TEST(ArrangePanes, TinyAreasGiveNoNegativeOrBrokenSizes) {
  const Rect areas[] = {{0, 0, 0, 0}, {0, 0, 5, 5}, {0, 0, 12, 12}, {0, 0, 11, 400}, {0, 0, 2000, 14}, {3, 4, 1, 1}};
  for (const Rect& a : areas) {
    for (bool vertical : {false, true}) {
      const ArrangeResult r = arrangePanes(a, ArrangeInput{3, true, true, true, true, vertical});
      std::vector<Rect> all(r.decks);
      for (const auto& o : {r.mixer, r.playlist, r.library, r.beats})
        if (o) all.push_back(*o);
      for (const Rect& x : all) {
        EXPECT_TRUE(std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.w) && std::isfinite(x.h));
        EXPECT_GE(x.w, 0) << a.w << "x" << a.h;
        EXPECT_GE(x.h, 0) << a.w << "x" << a.h;
      }
    }
  }
}

TEST(PlaceAutomatically, GivesEveryPaneItsRectangle) {
  PlainView d0, d1, mixer, library, playlistFrame;
  PaneList panes;
  for (View* v : {static_cast<View*>(&d0), static_cast<View*>(&d1), static_cast<View*>(&mixer),
                  static_cast<View*>(&library)})
    panes.add(*v);
  // This view is in the list but not named in `views`, so the automatic placement must leave its
  // rectangle alone.
  panes.add(playlistFrame, 0, Rect{1, 2, 3, 4});
  // OneWindowPanes takes the decks, library, mixer, playlist, beats and the vertical flag. This
  // order differs from ArrangeInput's, and since several members are plain View pointers, a swap
  // would still compile.
  OneWindowPanes views{{&d0, &d1}, &library, &mixer, nullptr, nullptr, false};
  placeAutomatically(panes, views, 1920, 1080);
  const ArrangeResult expected = arrangePanes(Rect{0, 0, 1920, 1080}, ArrangeInput{2, true, false, true, false, false});
  EXPECT_EQ(panes.find(d1)->placement, expected.decks[1]);
  EXPECT_EQ(panes.find(mixer)->placement, expected.mixer);
  EXPECT_EQ(panes.find(library)->placement, expected.library);
  EXPECT_EQ(panes.find(playlistFrame)->placement, (Rect{1, 2, 3, 4})) << "not one of the open panes";

  // A window without size keeps what it had.
  placeAutomatically(panes, views, 0, 1080);
  EXPECT_EQ(panes.find(d1)->placement, expected.decks[1]);
}

// --- Edited placements ---

class EditedPanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (View* v : {static_cast<View*>(&deck0), static_cast<View*>(&deck1), static_cast<View*>(&library),
                    static_cast<View*>(&mixer)})
      panes.add(*v);
  }

  // A listed pane without a placement gives a rectangle of -1 values, so a comparison fails with a
  // readable message instead of reading an empty optional. The view itself must be in the list.
  Rect placementOf(const View& v) { return panes.find(v)->placement.value_or(Rect{-1, -1, -1, -1}); }

  PlainView deck0, deck1, library, mixer;
  PaneList panes;
  EditedPanesMemo memo;
};

TEST_F(EditedPanesTest, EditsMadeAt1000x800DoubleAt2000x1600) {
  EditedPanes edited;
  edited.area = Placement{0, 0, 1000, 800};
  edited.decks = {Placement{10, 10, 380, 544}, Placement{400, 10, 380, 544}};
  edited.library = Placement{10, 560, 720, 230};
  edited.mixer = Placement{790, 10, 200, 300};
  const EditedPanes before = edited;
  OneWindowPanes views{{&deck0, &deck1}, &library, &mixer, nullptr, nullptr, false};

  // The window is twice the edited area on both axes, so each stored value doubles: deck 1 at x
  // 400 goes to 800, and its height 544 becomes 1088.
  applyEditedPanes(edited, panes, views, 2000, 1600, memo);
  EXPECT_EQ(placementOf(deck0), (Rect{20, 20, 760, 1088}));
  EXPECT_EQ(placementOf(deck1), (Rect{800, 20, 760, 1088}));
  EXPECT_EQ(placementOf(library), (Rect{20, 1120, 1440, 460}));
  EXPECT_EQ(placementOf(mixer), (Rect{1580, 20, 400, 600}));
  EXPECT_EQ(edited, before) << "placements that fit are kept as stored";
  EXPECT_FALSE(memo.valid);
}

TEST_F(EditedPanesTest, TheSecondOfTwoOverlappingPanesMovesToTheFirstFreePlace) {
  EditedPanes edited;
  edited.area = Placement{0, 0, 1000, 800};
  edited.decks = {Placement{0, 0, 500, 400}, Placement{400, 0, 300, 300}};
  edited.library = Placement{0, 400, 1000, 400};
  OneWindowPanes views{{&deck0, &deck1}, &library, nullptr, nullptr, nullptr, false};

  // Panes are checked after scaling, in window units: deck 0 covers x 0 to 1000 and deck 1 would
  // start at 800. Deck 1 gives up its stored size as well as its position and takes the default
  // 380 x 544 at x 1000. Divided by the scale of 2, that is stored as 500, 0, 190, 272.
  applyEditedPanes(edited, panes, views, 2000, 1600, memo);
  EXPECT_EQ(placementOf(deck0), (Rect{0, 0, 1000, 800}));
  EXPECT_EQ(placementOf(deck1), (Rect{1000, 0, 380, 544})) << "default size, first place on the grid";
  EXPECT_EQ(edited.decks[1], (Placement{500, 0, 190, 272})) << "stored in the edited area's units";
  EXPECT_EQ(placementOf(library), (Rect{0, 800, 2000, 800}));
}

TEST_F(EditedPanesTest, TheFirstFreePlaceIsTriedAtSmallerSizes) {
  // deck 0 fills the window from the left; what is left beside it takes deck 1
  // only at one of the smaller sizes (never below it: deck 0 is full height).
  struct Case {
    std::int32_t deck0Width;
    Rect deck1;
  };
  // Free places are tried in steps of 5 units. For a deck 0 width of 665, the full 380 would end
  // at 1045, past the window's 1000, while 87.5 % gives 665 + 332.5 = 997.5 and fits. For 713 the
  // next step is 715, and 715 + 285 ends exactly at 1000, which is still allowed.
  const Case cases[] = {
      {618, {620, 0, 380, 544}},      // 100 %
      {665, {665, 0, 332.5f, 476}},   // 87.5 %
      {713, {715, 0, 285, 408}},      // 75 %
      {760, {760, 0, 237.5f, 340}},   // 62.5 %
      {808, {810, 0, 190, 272}},      // 50 %
  };
  OneWindowPanes views{{&deck0, &deck1}, nullptr, nullptr, nullptr, nullptr, false};
  for (const Case& c : cases) {
    EditedPanes edited;
    edited.area = Placement{0, 0, 1000, 800};
    edited.decks = {Placement{0, 0, c.deck0Width, 800}, Placement{5, 5, 300, 300}};
    applyEditedPanes(edited, panes, views, 1000, 800, memo);
    EXPECT_EQ(placementOf(deck1), c.deck1) << "deck 0 width " << c.deck0Width;
    EXPECT_FALSE(memo.valid);
  }
}

TEST_F(EditedPanesTest, WithoutAnyPlaceThePaneGoesTopLeftAndTheSearchIsNotRepeated) {
  EditedPanes edited;
  edited.area = Placement{0, 0, 1000, 800};
  edited.decks = {Placement{0, 0, 900, 800}};  // deck 1 never had a placement
  OneWindowPanes views{{&deck0, &deck1}, nullptr, nullptr, nullptr, nullptr, false};
  // Only 100 units remain beside deck 0, less than the 190 of the smallest size tried, so the
  // search fails. Deck 1 then lies over deck 0 at its default size. That overlap is stored, so
  // without the memo the next call would find it again and repeat the whole search.
  applyEditedPanes(edited, panes, views, 1000, 800, memo);
  EXPECT_EQ(placementOf(deck1), (Rect{0, 0, 380, 544}));
  ASSERT_EQ(edited.decks.size(), 2u);
  EXPECT_EQ(edited.decks[1], (Placement{0, 0, 380, 544}));
  ASSERT_TRUE(memo.valid);

  // The same window, panes and placements: the kept result is used (marked
  // here so its use shows).
  memo.placements[1] = Rect{1, 1, 1, 1};
  // The first call wrote deck 1 into `edited`, so the memo has to match the placements as they
  // were left by that call, not as they came in.
  applyEditedPanes(edited, panes, views, 1000, 800, memo);
  EXPECT_EQ(placementOf(deck1), (Rect{1, 1, 1, 1}));

  // Any change computes again: the window size ...
  applyEditedPanes(edited, panes, views, 1000, 801, memo);
  EXPECT_EQ(placementOf(deck1), (Rect{0, 0, 380, 544}));
  EXPECT_EQ(memo.height, 801);
  // ... or an edited placement.
  memo.placements[1] = Rect{1, 1, 1, 1};
  edited.decks[0] = Placement{0, 0, 500, 800};
  applyEditedPanes(edited, panes, views, 1000, 801, memo);
  // With deck 0 cut to 500 units the search succeeds, and a successful result leaves the memo
  // invalid.
  EXPECT_EQ(placementOf(deck1), (Rect{500, 0, 380, 544}));
  EXPECT_FALSE(memo.valid);
}

TEST_F(EditedPanesTest, DeckListAreaAndDefaultsAreCompleted) {
  EditedPanes edited;  // area 0 x 0: made the window's
  edited.decks = {Placement{0, 0, 380, 544}, Placement{400, 0, 380, 544}, Placement{800, 0, 380, 544}};
  OneWindowPanes views{{&deck0}, &library, &mixer, nullptr, nullptr, false};
  // Decks without a view are dropped before anything is placed; otherwise the surplus entry at x
  // 400 would block the mixer. It lands at x 380, right against deck 0.
  applyEditedPanes(edited, panes, views, 1200, 900, memo);
  EXPECT_EQ(edited.area, (Placement{0, 0, 1200, 900}));
  EXPECT_EQ(edited.decks.size(), 1u) << "surplus deck entries dropped";
  // The library's stored placement {0, 0, 0, 0} overlaps nothing and stays;
  // the mixer had none and takes its default size at the first free place.
  EXPECT_EQ(placementOf(library), (Rect{0, 0, 0, 0}));
  EXPECT_EQ(placementOf(mixer), (Rect{380, 0, 440, 310}));
  EXPECT_EQ(edited.mixer, (Placement{380, 0, 440, 310}));
}

TEST_F(EditedPanesTest, VerticalBeatsHaveATallDefault) {
  PlainView beats;
  panes.add(beats);
  EditedPanes edited;
  edited.area = Placement{0, 0, 1000, 800};
  OneWindowPanes views{{}, nullptr, nullptr, nullptr, &beats, true};
  applyEditedPanes(edited, panes, views, 1000, 800, memo);
  EXPECT_EQ(placementOf(beats), (Rect{0, 0, 230, 760}));
}

TEST_F(EditedPanesTest, NothingHappensInAWindowWithoutSize) {
  EditedPanes edited;
  edited.decks = {Placement{0, 0, 380, 544}};
  const EditedPanes before = edited;
  OneWindowPanes views{{&deck0, &deck1}, nullptr, nullptr, nullptr, nullptr, false};
  // A height of 0.5 counts as no size, just like 0. Neither function may change its data then,
  // because scaling from or to such a window would spoil the stored placements.
  for (const auto& [w, h] : {std::pair{0.0f, 800.0f}, std::pair{1000.0f, 0.5f}}) {
    applyEditedPanes(edited, panes, views, w, h, memo);
    EXPECT_EQ(edited, before);
    EXPECT_FALSE(panes.find(deck0)->placement);

    std::optional<EditedPanes> remembered;
    rememberPanePlacement(remembered, panes, views, w, h, deck0, Rect{0, 0, 100, 100});
    EXPECT_FALSE(remembered);
  }
}

TEST_F(EditedPanesTest, TheFirstMoveMakesThePlacementsFromThePanesAsTheyAre) {
  panes.setPlacement(deck0, Rect{10.4f, 20.6f, 380, 544});
  panes.setPlacement(deck1, Rect{400, 0, 380, 544});
  panes.setPlacement(library, Rect{0, 560, 1000, 240});
  // The mixer has no placement of its own, so its rectangle exists only once a frame has laid it
  // out. That rectangle is what the first move records for it.
  panes.prepareFrame(Rect{0, 0, 1000, 800});
  OneWindowPanes views{{&deck0, &deck1}, &library, &mixer, nullptr, nullptr, false};
  PlainView notListed;
  views.playlist = &notListed;

  std::optional<EditedPanes> edited;
  // The moved pane is stored with the rectangle passed in, the others with their current ones, all
  // rounded to whole units: 10.4 gives 10 and 20.6 gives 21. The playlist view is named in `views`
  // but is not in the list, so it gets no entry.
  rememberPanePlacement(edited, panes, views, 1000, 800, deck1, Rect{500.4f, 100, 300, 400});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->area, (Placement{0, 0, 1000, 800}));
  ASSERT_EQ(edited->decks.size(), 2u);
  EXPECT_EQ(edited->decks[0], (Placement{10, 21, 380, 544}));
  EXPECT_EQ(edited->decks[1], (Placement{500, 100, 300, 400}));
  EXPECT_EQ(edited->library, (Placement{0, 560, 1000, 240}));
  EXPECT_EQ(edited->mixer, (Placement{0, 0, 1000, 800})) << "the mixer pane fills the window";
  EXPECT_FALSE(edited->playlist);
  EXPECT_FALSE(edited->beats);

  // Later moves are scaled back to the edited area.
  edited->area = Placement{0, 0, 500, 400};
  // The scale is now 500 / 1000, so y 101 becomes 50.5 and is rounded up to 51.
  rememberPanePlacement(edited, panes, views, 1000, 800, library, Rect{100, 101, 200, 200});
  EXPECT_EQ(edited->library, (Placement{50, 51, 100, 100}));
}

// --- Edit-layout mode ---

constexpr PointerId fingerId{3, 9};

// Two placed panes with 200 free units between them, and one pane without a placement, which
// cannot be selected or moved. The area is 800 high in a window of 850, so a limit taken from the
// window instead of the area shows up in the results.
class ArrangingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panes.area = Rect{0, 0, 1000, 800};
    panes.add(a, 0, Rect{0, 0, 400, 300});
    panes.add(b, 0, Rect{600, 0, 300, 300});
    panes.add(unplaced);
    panes.prepareFrame(Rect{0, 0, 1000, 850});
    panes.startArranging(ArrangeCallbacks{
        [this](const View& v, const Rect& r) { moves.push_back({&v, r}); }, [this] { ++dones; },
        [] { return std::string("Done"); }});
    panes.prepareFrame(Rect{0, 0, 1000, 850});
  }

  // With DragKind::move the pointer stays down, so the test can look at the live drag and must
  // continue or end it itself. The other kinds release the pointer, with `cancel` marking the
  // release as cancelled.
  void dragFrom(Point from, Point to, DragKind end = DragKind::up) {
    panes.pointerDown(mousePointer, from);
    panes.pointerMove(mousePointer, to);
    if (end != DragKind::move) panes.pointerUp(mousePointer, to, end == DragKind::cancel);
  }

  // Only for panes that have a placement; `unplaced` has none to read.
  Rect placed(const View& v) { return *panes.find(v)->placement; }

  PlainView a, b, unplaced;
  PaneList panes;
  std::vector<std::pair<const View*, Rect>> moves;
  int dones = 0;
};

TEST_F(ArrangingTest, StartSelectsTheFirstPlacedPaneAndShowsTheDoneButton) {
  EXPECT_TRUE(panes.isArranging());
  EXPECT_EQ(panes.selected, &a);
  EXPECT_EQ(panes.doneButton.bounds, (Rect{410, 12, 180, 48}));
  EXPECT_EQ(panes.doneButton.label, "Done");

  // Pointer input goes to the arrangement, not to widgets; text is dropped.
  a.button.bounds = Rect{10, 10, 50, 50};
  panes.pointerDown(fingerId, Point{20, 20});
  EXPECT_FALSE(a.button.held);
  panes.pointerUp(fingerId, Point{20, 20});
  panes.deliverInput(InputEvent{std::string("x")});
  EXPECT_EQ(a.inputs + b.inputs + unplaced.inputs, 0);
}

TEST_F(ArrangingTest, AMoveOnTheGridAndSnappedToANeighbour) {
  // The pointer moved by 43 and 27, which the grid rounds to 45 and 25.
  dragFrom(Point{100, 100}, Point{143, 127}, DragKind::move);
  EXPECT_EQ(panes.drag.liveRect, (Rect{45, 25, 400, 300})) << "5-unit grid";
  EXPECT_TRUE(panes.drag.fits);
  // The dragged pane follows the pointer.
  panes.prepareFrame(Rect{0, 0, 1000, 850});
  EXPECT_EQ(a.laidOut, (Rect{45, 25, 400, 300}));

  // The offset is measured from the press at 100, 100, not from the previous move, so rounding
  // does not add up. It gives x 190 and y 5; the right edge at 590 is pulled to 600 and the top to
  // 0.
  panes.pointerMove(mousePointer, Point{290, 105});  // x 190: right edge 10 from b's left
  EXPECT_EQ(panes.drag.liveRect, (Rect{200, 0, 400, 300})) << "snapped right edge to b and top to the area";
  EXPECT_TRUE(panes.drag.fits) << "touching is no overlap";
  panes.pointerUp(mousePointer, Point{290, 105});
  EXPECT_EQ(placed(a), (Rect{200, 0, 400, 300}));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].first, &a);
  EXPECT_EQ(moves[0].second, (Rect{200, 0, 400, 300}));
}

TEST_F(ArrangingTest, AMoveIsClampedIntoTheArea) {
  // The offset of -600 and 1900 is limited to x 0 and y 800 - 300 = 500, the lowest position
  // inside the area.
  dragFrom(Point{100, 100}, Point{-500, 2000});
  EXPECT_EQ(placed(a), (Rect{0, 500, 400, 300}));
}

TEST_F(ArrangingTest, AnOverlappingDropOrACancelLeavesThePane) {
  // Moved by 250, the pane would reach from 250 to 650 and cover b's first 50 units.
  dragFrom(Point{100, 100}, Point{350, 100}, DragKind::move);
  EXPECT_FALSE(panes.drag.fits);
  RecordingCanvas canvas;
  panes.drawArrangeOverlay(canvas);
  const auto triangles = canvas.callsOf(CanvasOp::fillTriangle);
  ASSERT_EQ(triangles.size(), 2u);
  EXPECT_EQ(triangles[0].color, rgba(230, 60, 50)) << "red: will not be placed";
  EXPECT_EQ(triangles[1].color, rgba(20, 130, 235));
  panes.pointerUp(mousePointer, Point{350, 100});
  EXPECT_EQ(placed(a), (Rect{0, 0, 400, 300}));

  // The target 50, 50 would fit, so it is the cancel alone that throws this move away.
  dragFrom(Point{100, 100}, Point{150, 150}, DragKind::cancel);
  EXPECT_EQ(placed(a), (Rect{0, 0, 400, 300}));
  EXPECT_TRUE(moves.empty());
  EXPECT_FALSE(panes.drag.active);
}

TEST_F(ArrangingTest, OnlyTheDraggingPointerMovesThePane) {
  panes.pointerDown(mousePointer, Point{100, 100});
  panes.pointerDown(fingerId, Point{700, 100});  // a drag is active: ignored
  panes.pointerMove(fingerId, Point{800, 300});
  EXPECT_EQ(panes.drag.liveRect, (Rect{0, 0, 400, 300}));
  panes.pointerUp(fingerId, Point{800, 300});
  EXPECT_TRUE(panes.drag.active);
  panes.pointerUp(mousePointer, Point{100, 100});
  EXPECT_FALSE(panes.drag.active);
  // The mouse was released where it was pressed, and the drop is still reported as a move.
  EXPECT_EQ(moves.size(), 1u);
}

TEST_F(ArrangingTest, TheCornerResizesWithinLimits) {
  // The bottom-right 32 x 32 corner resizes; the pane keeps its position.
  dragFrom(Point{390, 290}, Point{-110, -210}, DragKind::move);
  EXPECT_TRUE(panes.drag.resize);
  EXPECT_EQ(panes.drag.liveRect, (Rect{0, 0, 120, 100})) << "never below 120 x 100";
  // The press was 10 units inside the corner, and that distance is kept: the pointer at 583 puts
  // the right edge at 593. The height of 401 goes to 400 on the grid.
  panes.pointerMove(mousePointer, Point{583, 391});  // right 593: snaps to b's left edge at 600
  EXPECT_EQ(panes.drag.liveRect, (Rect{0, 0, 600, 400}));
  panes.pointerMove(mousePointer, Point{5000, 5000});
  EXPECT_EQ(panes.drag.liveRect, (Rect{0, 0, 1000, 800})) << "no farther than the area";
  EXPECT_FALSE(panes.drag.fits);
  panes.pointerUp(mousePointer, Point{5000, 5000});
  EXPECT_EQ(placed(a), (Rect{0, 0, 400, 300}));

  // A pane near the area's edge may stay narrower than the minimum.
  panes.setPlacement(b, Rect{950, 750, 50, 50});
  panes.prepareFrame(Rect{0, 0, 1000, 850});
  // The press lies in b's corner, which starts at 968, 768. The minimum of 120 x 100 would reach
  // past the area, where only 50 x 50 is left, so the limit set by the area wins over the minimum.
  dragFrom(Point{990, 790}, Point{0, 0});
  EXPECT_EQ(placed(b), (Rect{950, 750, 50, 50}));
}

TEST_F(ArrangingTest, TheDoneButtonEndsTheModeInTheNextFrame) {
  panes.pointerDown(mousePointer, Point{500, 30});
  EXPECT_TRUE(panes.donePressed);
  EXPECT_TRUE(panes.doneButton.held);
  panes.pointerDown(fingerId, Point{100, 100});  // the done button is pressed: ignored
  EXPECT_FALSE(panes.drag.active);
  panes.pointerUp(mousePointer, Point{500, 30});
  EXPECT_TRUE(panes.doneButton.clicked);
  EXPECT_EQ(dones, 0);
  // The release only marks the button as clicked; the next frame calls the callback and clears the
  // mark, so one click counts once.
  panes.prepareFrame(Rect{0, 0, 1000, 850});
  EXPECT_EQ(dones, 1);
  EXPECT_FALSE(panes.doneButton.clicked);

  // A cancelled press is no click.
  panes.pointerDown(mousePointer, Point{500, 30});
  panes.pointerUp(mousePointer, Point{500, 30}, true);
  panes.prepareFrame(Rect{0, 0, 1000, 850});
  EXPECT_EQ(dones, 1);
}

TEST_F(ArrangingTest, FinishingFromItsOwnCallbacksIsSafe) {
  // The done callback drops the callbacks it is part of, as the shell's
  // finishing does; the button and Escape both call it that way.
  panes.startArranging(ArrangeCallbacks{{}, [this] {
                                          ++dones;
                                          panes.finishArranging();
                                        },
                                        [] { return std::string("Done"); }});
  // SetUp already started the mode, so this start replaces the callbacks in use. The list must
  // keep a running callback alive until it returns, because finishArranging drops the stored one
  // in the middle of the call.
  panes.prepareFrame(Rect{0, 0, 1000, 850});
  panes.pointerDown(mousePointer, Point{500, 30});
  panes.pointerUp(mousePointer, Point{500, 30});
  panes.prepareFrame(Rect{0, 0, 1000, 850});
  EXPECT_EQ(dones, 1);
  EXPECT_FALSE(panes.isArranging());
  EXPECT_EQ(panes.doneButton.bounds, Rect{});

  panes.startArranging(ArrangeCallbacks{[this](const View&, const Rect&) { panes.finishArranging(); },
                                        [this] {
                                          ++dones;
                                          panes.finishArranging();
                                        },
                                        {}});
  panes.deliverInput(InputEvent{InputKey::escape});
  EXPECT_EQ(dones, 2);
  EXPECT_FALSE(panes.isArranging());

  // A move whose callback ends the mode.
  panes.startArranging(ArrangeCallbacks{[this](const View&, const Rect&) { panes.finishArranging(); }, {}, {}});
  panes.arrangeKey(InputKey::down);
  EXPECT_FALSE(panes.isArranging());
  // The step of one unit made by the key stays, although its callback ended the mode.
  EXPECT_EQ(placed(a), (Rect{0, 1, 400, 300}));
}

TEST_F(ArrangingTest, KeysSelectMoveAndResize) {
  panes.arrangeKey(InputKey::tab);
  EXPECT_EQ(panes.selected, &b);
  panes.arrangeKey(InputKey::tab);
  EXPECT_EQ(panes.selected, &a) << "wraps";
  panes.arrangeKey(InputKey::shiftTab);
  EXPECT_EQ(panes.selected, &b);
  panes.arrangeKey(InputKey::shiftTab);
  EXPECT_EQ(panes.selected, &a);

  // Shift moves by 10 units and a plain arrow by 1; with Ctrl the same keys change the size. No
  // frame runs in between, so each key has to build on the placement left by the one before.
  panes.arrangeKey(InputKey::shiftRight);
  panes.arrangeKey(InputKey::down);
  EXPECT_EQ(placed(a), (Rect{10, 1, 400, 300}));
  panes.arrangeKey(InputKey::ctrlShiftRight);
  panes.arrangeKey(InputKey::ctrlShiftDown);
  EXPECT_EQ(placed(a), (Rect{10, 1, 410, 310}));
  EXPECT_EQ(moves.size(), 4u);

  // Refused: leaving the area, overlapping b, below the minimum size.
  panes.arrangeKey(InputKey::shiftUp);
  panes.setPlacement(a, Rect{0, 0, 600, 300});
  // Unlike a drag, a key step that does not fit is refused, not limited. Here the right edge would
  // go from 600 to 601, over b. Setting a placement directly is not reported either, so the number
  // of moves stays at 4.
  panes.arrangeKey(InputKey::right);
  panes.setPlacement(a, Rect{0, 0, 120, 100});
  panes.arrangeKey(InputKey::ctrlLeft);
  panes.arrangeKey(InputKey::ctrlUp);
  panes.arrangeKey(InputKey::pageUp);
  EXPECT_EQ(placed(a), (Rect{0, 0, 120, 100}));
  EXPECT_EQ(moves.size(), 4u);

  // Escape calls the done callback at once, while a click on the button waits for the next frame.
  panes.arrangeKey(InputKey::escape);
  EXPECT_EQ(dones, 1);
}

TEST_F(ArrangingTest, OverlayMarksTheSelectedAndTheDraggedPane) {
  RecordingCanvas canvas;
  panes.drawContent(canvas);
  const auto rects = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_GT(rects.size(), 1u);
  EXPECT_EQ(rects[0].rect, (Rect{0, 0, 1000, 800}));
  EXPECT_EQ(rects[0].color, rgba(0, 0, 0, 110));
  int gridLines = 0;
  for (const CanvasCall& c : rects) gridLines += c.color == rgba(255, 255, 255, 22);
  // The drawn grid has a line every 20 units, counting both edges: 1000 / 20 + 1 and 800 / 20 + 1.
  // It is coarser than the 5-unit grid used for moving.
  EXPECT_EQ(gridLines, 51 + 41);
  // a is selected: a 4-unit outline; b 2 units; each with its corner.
  const auto outline = [&](Color c) {
    std::vector<Rect> found;
    for (const CanvasCall& call : rects)
      if (call.color == c) found.push_back(call.rect);
    return found;
  };
  // Top, bottom, left and right strips lie inside the pane, so the bottom one starts at 300 - 4 =
  // 296 and the right one at 400 - 4 = 396.
  const std::vector<Rect> selectedOutline{{0, 0, 400, 4}, {0, 296, 400, 4}, {0, 0, 4, 300}, {396, 0, 4, 300}};
  EXPECT_EQ(outline(rgba(120, 190, 255)), selectedOutline);
  EXPECT_EQ(outline(rgba(20, 130, 235)).size(), 4u);
  const auto triangles = canvas.callsOf(CanvasOp::fillTriangle);
  ASSERT_EQ(triangles.size(), 2u);
  // The triangle marks the 32-unit resize corner: 300 - 32 = 268 on the right edge and 400 - 32 =
  // 368 on the bottom edge.
  EXPECT_EQ(triangles[0].points[0], (Point{400, 268}));
  EXPECT_EQ(triangles[0].points[2], (Point{368, 300}));
  EXPECT_NE(canvas.findText("Done"), nullptr);

  // Dragging so that it fits: green.
  dragFrom(Point{100, 100}, Point{120, 200}, DragKind::move);
  canvas.clear();
  panes.drawArrangeOverlay(canvas);
  EXPECT_EQ(canvas.callsOf(CanvasOp::fillTriangle)[0].color, rgba(70, 200, 90));
}

TEST_F(ArrangingTest, NoTooltipWhileArrangingAndAfterwardsTheHoverStartsAgain) {
  std::int64_t now = 0;
  panes.clock = [&] { return now; };
  a.button.tip = "tip";
  a.button.bounds = Rect{10, 10, 50, 50};
  // The hover is set by hand because pointer motion goes to the arrangement in this mode. At two
  // seconds on the clock the delay has long passed, so only the mode itself can hold the tooltip
  // back.
  panes.hovered = &a.button;
  panes.lastHovered = &a.button;
  panes.pointer = Point{20, 20};
  now = 2'000'000'000;
  panes.prepareFrame(Rect{0, 0, 1000, 850});
  EXPECT_EQ(panes.lastHovered, nullptr);
  RecordingCanvas canvas;
  panes.drawContent(canvas);
  EXPECT_EQ(canvas.findText("tip"), nullptr);

  panes.finishArranging();
  panes.prepareFrame(Rect{0, 0, 1000, 850});
  EXPECT_EQ(panes.lastHovered, &a.button);
  // The time spent arranging does not count: the full delay has to pass after the first frame that
  // sees the hover again.
  now += PaneList::tooltipDelayNs;
  canvas.clear();
  panes.drawContent(canvas);
  EXPECT_NE(canvas.findText("tip"), nullptr);
}

TEST_F(ArrangingTest, MovesReachTheEditedPlacements) {
  // The shell's wiring: moves are remembered, the next frame places from them.
  std::optional<EditedPanes> edited;
  EditedPanesMemo memo;
  OneWindowPanes views{{&a, &b}, nullptr, nullptr, nullptr, nullptr, false};
  panes.startArranging(ArrangeCallbacks{[&](const View& v, const Rect& r) {
                                          rememberPanePlacement(edited, panes, views, 1000, 800, v, r);
                                        },
                                        {}, {}});
  // The offset of 30 and 300 takes b to 630, 300. This first move also creates `edited`, which is
  // why a gets an entry without having been touched.
  dragFrom(Point{700, 100}, Point{730, 400});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->decks[1], (Placement{630, 300, 300, 300}));
  EXPECT_EQ(edited->decks[0], (Placement{0, 0, 400, 300}));
  // The window is twice the remembered area, so b's 630 becomes 1260 and both panes double in size
  // without overlapping.
  applyEditedPanes(*edited, panes, views, 2000, 1600, memo);
  EXPECT_EQ(placed(b), (Rect{1260, 600, 600, 600}));
  EXPECT_EQ(placed(a), (Rect{0, 0, 800, 600}));
}

}  // namespace
}  // namespace vek::player_ui::sdl
