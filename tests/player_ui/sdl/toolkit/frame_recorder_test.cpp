/*
 * Drives a FrameRecorder through the Canvas interface and checks what it gives back, with
 * RecordingCanvas keeping a log of the calls that reach it. A recording begins with start(), which
 * takes the canvas that answers text measurements, then receives drawing calls, and is then
 * replayed, compared with another recording or asked for its changed areas and pixel work.
 * Expected results come from drawing the same calls straight onto a canvas, or from rectangles
 * worked out by hand. The last test replays into a canvas that also notes the holes left in
 * borders.
 */
#include "player_ui/sdl/toolkit/frame_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::RecordingCanvas;

// Every kind of call once, with the widths measured in between.
void drawEverything(Canvas& canvas, std::vector<float>& measured) {
  canvas.fillRect(Rect{1, 2, 3, 4}, rgba(1, 2, 3));
  canvas.fillTriangle(rgba(4, 5, 6), Point{1, 1}, Point{5, 1}, Point{3, 4});
  canvas.fillRoundedRect(Rect{5, 6, 70, 80}, rgba(7, 8, 9), rgba(9, 8, 7, 100), 6);
  // The same text is measured before and after the scale changes. A recorder that only stored the
  // scale for replay would give the old width the second time and no longer match direct drawing.
  measured.push_back(canvas.textWidth("abc"));
  canvas.setTextScale(1.5f);
  measured.push_back(canvas.textWidth("abc"));
  measured.push_back(canvas.lineHeight());
  canvas.drawText("plain", rgba(10, 11, 12), Point{3, 4});
  canvas.drawTextFitted("fitted text", rgba(13, 14, 15), Point{5, 6}, 42);
  measured.push_back(canvas.largeTextWidth("big"));
  measured.push_back(canvas.largeLineHeight());
  canvas.drawLargeText("big", rgba(16, 17, 18), Point{7, 8});
  canvas.setTextScale(1);
  canvas.drawLogo(LogoKind::square, Rect{9, 10, 11, 12}, 56);
  canvas.setClip(Rect{0, 0, 20, 20});
  canvas.drawText("", rgba(1, 1, 1), Point{});
  canvas.setClip(std::nullopt);
}

std::string describe(const std::vector<CanvasCall>& calls) {
  std::ostringstream out;
  // One line per call turns two logs into plain strings, so a failed comparison prints the calls
  // that differ.
  for (const CanvasCall& call : calls) out << call << "\n";
  return out.str();
}

TEST(FrameRecorderTest, ReplayMakesTheSameCallsAsDrawingDirectly) {
  // The direct run supplies the expected log and widths, so a call added to drawEverything is
  // checked without editing a list here.
  RecordingCanvas direct;
  std::vector<float> directWidths;
  drawEverything(direct, directWidths);

  RecordingCanvas measure;
  FrameRecorder recorder;
  recorder.start(measure);
  std::vector<float> recordedWidths;
  drawEverything(recorder, recordedWidths);
  // Metrics come from the measuring canvas, which follows the text scale at
  // once; nothing but the scale reached it while recording.
  EXPECT_EQ(recordedWidths, directWidths);
  // The two calls are setTextScale(1.5f) and setTextScale(1). Any fill, text, logo or clip passed
  // on during recording would raise the count.
  EXPECT_EQ(measure.calls.size(), 2u);

  RecordingCanvas replayed;
  recorder.replay(replayed);
  EXPECT_EQ(describe(replayed.calls), describe(direct.calls));

  // A new start forgets the frame.
  recorder.start(measure);
  EXPECT_TRUE(recorder.empty());
  replayed.clear();
  // Replaying an emptied recorder must be allowed and must draw nothing. The target was cleared
  // first, so calls left from the earlier replay cannot be mistaken for new ones.
  recorder.replay(replayed);
  EXPECT_TRUE(replayed.calls.empty());
}

TEST(FrameRecorderTest, FramesCompareEqualOnlyWhenEveryCallIsTheSame) {
  RecordingCanvas measure;
  // drawEverything needs somewhere to put its widths, but here only the recorded calls matter, so
  // they pile up unread.
  std::vector<float> ignored;
  FrameRecorder shown;
  shown.start(measure);
  drawEverything(shown, ignored);

  FrameRecorder same;
  same.start(measure);
  drawEverything(same, ignored);
  EXPECT_TRUE(shown == same);

  // Each change a view can make to what it shows: the frame ends with the
  // first call of a pair in one recording and the second in the other.
  using Draw = std::function<void(Canvas&)>;
  struct Case {
    const char* what;
    Draw first;
    Draw second;
  };
  // The two sides of a pair are kept as close as possible, so that leaving one argument out of the
  // comparison makes a case fail: a height of 4 against 5, or an alpha of 254 against the default.
  // Fitted text with width 0 must differ from plain text, so the kind of call counts as well as
  // its values. An empty clip must differ from no clip, so a removed clip cannot be stored as a
  // zero rectangle.
  const Case cases[] = {
      {"a moved rectangle", [](Canvas& c) { c.fillRect(Rect{1, 2, 3, 4}, rgba(1, 2, 3)); },
       [](Canvas& c) { c.fillRect(Rect{1, 2, 3, 5}, rgba(1, 2, 3)); }},
      {"a colour", [](Canvas& c) { c.fillRect(Rect{1, 2, 3, 4}, rgba(1, 2, 3)); },
       [](Canvas& c) { c.fillRect(Rect{1, 2, 3, 4}, rgba(1, 2, 4)); }},
      {"an alpha", [](Canvas& c) { c.fillRect(Rect{1, 2, 3, 4}, rgba(1, 2, 3)); },
       [](Canvas& c) { c.fillRect(Rect{1, 2, 3, 4}, rgba(1, 2, 3, 254)); }},
      {"a text", [](Canvas& c) { c.drawText("plain", rgba(10, 11, 12), Point{3, 4}); },
       [](Canvas& c) { c.drawText("plaiN", rgba(10, 11, 12), Point{3, 4}); }},
      {"a text's place", [](Canvas& c) { c.drawLargeText("big", rgba(10, 11, 12), Point{3, 4}); },
       [](Canvas& c) { c.drawLargeText("big", rgba(10, 11, 12), Point{3, 4.5f}); }},
      {"a fitting width", [](Canvas& c) { c.drawTextFitted("fit", rgba(13, 14, 15), Point{5, 6}, 42); },
       [](Canvas& c) { c.drawTextFitted("fit", rgba(13, 14, 15), Point{5, 6}, 41); }},
      {"plain and fitted text", [](Canvas& c) { c.drawText("fit", rgba(13, 14, 15), Point{5, 6}); },
       [](Canvas& c) { c.drawTextFitted("fit", rgba(13, 14, 15), Point{5, 6}, 0); }},
      {"a scale", [](Canvas& c) { c.setTextScale(1.5f); }, [](Canvas& c) { c.setTextScale(1.25f); }},
      {"a logo's alpha", [](Canvas& c) { c.drawLogo(LogoKind::square, Rect{9, 10, 11, 12}, 56); },
       [](Canvas& c) { c.drawLogo(LogoKind::square, Rect{9, 10, 11, 12}, 57); }},
      {"a logo's kind", [](Canvas& c) { c.drawLogo(LogoKind::square, Rect{9, 10, 11, 12}, 56); },
       [](Canvas& c) { c.drawLogo(LogoKind::wide, Rect{9, 10, 11, 12}, 56); }},
      {"a clip", [](Canvas& c) { c.setClip(Rect{0, 0, 20, 20}); }, [](Canvas& c) { c.setClip(Rect{0, 0, 20, 21}); }},
      {"a clip removed", [](Canvas& c) { c.setClip(Rect{0, 0, 0, 0}); }, [](Canvas& c) { c.setClip(std::nullopt); }},
      {"a gradient's bottom",
       [](Canvas& c) { c.fillRoundedRect(Rect{5, 6, 70, 80}, rgba(7, 8, 9), rgba(9, 8, 7, 100), 6); },
       [](Canvas& c) { c.fillRoundedRect(Rect{5, 6, 70, 80}, rgba(7, 8, 9), rgba(9, 8, 7), 6); }},
      {"a radius", [](Canvas& c) { c.fillRoundedRect(Rect{5, 6, 70, 80}, rgba(7, 8, 9), rgba(9, 8, 7), 6); },
       [](Canvas& c) { c.fillRoundedRect(Rect{5, 6, 70, 80}, rgba(7, 8, 9), rgba(9, 8, 7), 5); }},
      {"a triangle's corner", [](Canvas& c) { c.fillTriangle(rgba(4, 5, 6), Point{1, 1}, Point{5, 1}, Point{3, 4}); },
       [](Canvas& c) { c.fillTriangle(rgba(4, 5, 6), Point{1, 1}, Point{5, 1}, Point{3, 5}); }},
      {"one call more", [](Canvas&) {}, [](Canvas& c) { c.fillRect(Rect{0, 0, 1, 1}, rgba(0, 0, 0)); }},
  };
  for (const Case& c : cases) {
    FrameRecorder one;
    one.start(measure);
    drawEverything(one, ignored);
    // The differing call comes after the whole common drawing, so a comparison that stops early
    // would find the frames equal. In the "one call more" case this adds nothing, which makes the
    // first frame a pure beginning of the second.
    c.first(one);
    FrameRecorder other;
    other.start(measure);
    drawEverything(other, ignored);
    c.second(other);
    EXPECT_FALSE(one == other) << c.what;
    // A third recording repeats the first variant and must equal it. Without this, an equality
    // that is false for these calls whatever their arguments would pass the check above.
    FrameRecorder again;
    again.start(measure);
    drawEverything(again, ignored);
    c.first(again);
    EXPECT_TRUE(one == again) << c.what;
  }

  // The same texts split differently are different frames.
  FrameRecorder ab;
  // Joined together, the texts of both frames read "abc", and colours and positions agree too.
  // Only where one text ends and the next begins tells them apart, so text lengths must take part
  // in the comparison.
  ab.start(measure);
  ab.drawText("ab", rgba(1, 1, 1), Point{});
  ab.drawText("c", rgba(1, 1, 1), Point{});
  FrameRecorder a;
  a.start(measure);
  a.drawText("a", rgba(1, 1, 1), Point{});
  a.drawText("bc", rgba(1, 1, 1), Point{});
  EXPECT_FALSE(ab == a);
}

// Whether every point of `inner` lies in one of the areas.
bool covered(const std::vector<Rect>& areas, const Rect& inner) {
  // A single area has to hold the whole rectangle; shared edges count as inside. With areas
  // spanning x 0 to 10 and 10 to 20, a rectangle from 5 to 15 is not covered, although the two
  // together contain it. The tests are therefore stricter than a check of the union.
  for (const Rect& a : areas) {
    if (inner.x >= a.x && inner.y >= a.y && inner.x + inner.w <= a.x + a.w && inner.y + inner.h <= a.y + a.h) {
      return true;
    }
  }
  return false;
}

TEST(FrameRecorderTest, ChangedAreasHoldWhatEitherFrameDrewDifferently) {
  RecordingCanvas measure;  // 8 units a character, lines 20 units high
  // Both frames of a case start with this same large fill. It must not be reported as changed, or
  // the areas would reach into mustMiss.
  const auto panel = [](Canvas& c) { c.fillRoundedRect(Rect{0, 0, 400, 300}, rgba(9, 9, 9), rgba(1, 1, 1), 8); };
  struct Case {
    const char* what;
    std::function<void(Canvas&)> shown, next;
    std::vector<Rect> mustCover;  // what both frames drew differently
    Rect mustMiss;                // a place where they agree
  };
  // Text sizes follow from the measuring canvas: "0:02.5" is 6 characters of 8 units, so 48 by 20,
  // which also holds the shorter "0:01". At scale 2, "abc" takes 3 x 8 x 2 = 48 by 40. The falling
  // meter must cover the old bar from y 20 to 220, since the new one starts at 120 and the part
  // above has to be cleared. In the clip case the fill itself is identical, and only the clip in
  // force decides what it painted.
  const Case cases[] = {
      {"a meter falling",
       [&](Canvas& c) { panel(c), c.fillRect(Rect{350, 20, 10, 200}, rgba(0, 255, 0)); },
       [&](Canvas& c) { panel(c), c.fillRect(Rect{350, 120, 10, 100}, rgba(0, 255, 0)); },
       {Rect{350, 20, 10, 200}},
       Rect{10, 10, 100, 100}},
      {"a clock's text", [&](Canvas& c) { panel(c), c.drawText("0:01", rgba(255, 255, 255), Point{20, 20}); },
       [&](Canvas& c) { panel(c), c.drawText("0:02.5", rgba(255, 255, 255), Point{20, 20}); },
       {Rect{20, 20, 48, 20}},
       Rect{200, 200, 50, 50}},
      {"a clip moving over the same calls",
       [&](Canvas& c) { panel(c), c.setClip(Rect{0, 0, 100, 50}), c.fillRect(Rect{0, 0, 400, 50}, rgba(1, 2, 3)); },
       [&](Canvas& c) { panel(c), c.setClip(Rect{100, 0, 100, 50}), c.fillRect(Rect{0, 0, 400, 50}, rgba(1, 2, 3)); },
       {Rect{0, 0, 100, 50}, Rect{100, 0, 100, 50}},
       Rect{250, 100, 50, 50}},
      {"a text scale under the same call",
       [&](Canvas& c) { panel(c), c.setTextScale(1), c.drawText("abc", rgba(1, 1, 1), Point{300, 250}); },
       [&](Canvas& c) { panel(c), c.setTextScale(2), c.drawText("abc", rgba(1, 1, 1), Point{300, 250}); },
       {Rect{300, 250, 48, 40}},
       Rect{10, 10, 100, 100}},
      {"a row coming in the middle",
       [&](Canvas& c) { panel(c), c.fillRect(Rect{0, 280, 400, 20}, rgba(5, 5, 5)); },
       [&](Canvas& c) {
         panel(c), c.fillRect(Rect{10, 100, 50, 10}, rgba(7, 7, 7)), c.fillRect(Rect{0, 280, 400, 20}, rgba(5, 5, 5));
       },
       {Rect{10, 100, 50, 10}},
       Rect{200, 10, 100, 50}},
  };
  for (const Case& c : cases) {
    FrameRecorder shown, next;
    shown.start(measure);
    c.shown(shown);
    next.start(measure);
    c.next(next);
    // The newer frame is asked, with the one it replaces as argument. The last argument is the
    // largest number of areas it may return.
    const std::vector<Rect> areas = next.changedAreas(shown, measure, 4);
    EXPECT_LE(areas.size(), 4u) << c.what;
    for (const Rect& r : c.mustCover) EXPECT_TRUE(covered(areas, r)) << c.what;
    for (const Rect& a : areas) {
      // Two rectangles are apart when one ends at or before the start of the other on either axis,
      // so touching edges pass. For the meter, mustMiss ends at x 110 and an area starting at 350
      // satisfies the second test.
      const bool apart = a.x + a.w <= c.mustMiss.x || c.mustMiss.x + c.mustMiss.w <= a.x ||
                         a.y + a.h <= c.mustMiss.y || c.mustMiss.y + c.mustMiss.h <= a.y;
      EXPECT_TRUE(apart) << c.what << ": the steady part is redrawn";
    }
    // A frame compared with itself changes nothing.
    EXPECT_TRUE(next.changedAreas(next, measure, 4).empty()) << c.what;
  }

  // More changes than areas: the areas grow to hold them all.
  FrameRecorder shown, next;
  shown.start(measure);
  next.start(measure);
  // Ten squares 10 wide start at x 0, 40, up to 360, with gaps of 30 between them. With at most 3
  // areas, at least one must hold four or more squares, so merging cannot be avoided.
  for (int i = 0; i < 10; ++i) {
    shown.fillRect(Rect{40.0f * static_cast<float>(i), 0, 10, 10}, rgba(1, 1, 1));
    next.fillRect(Rect{40.0f * static_cast<float>(i), 0, 10, 10}, rgba(2, 2, 2));
  }
  const std::vector<Rect> areas = next.changedAreas(shown, measure, 3);
  EXPECT_LE(areas.size(), 3u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(covered(areas, Rect{40.0f * static_cast<float>(i), 0, 10, 10})) << i;
}

// Records which rounded rectangles were filled around a hole.
class HoleCanvas : public RecordingCanvas {
 public:
  void fillRoundedRectAround(const Rect& rect, Color top, Color bottom, float radius, const Rect& hole,
                             float holeRadius) override {
    // The hole is noted and the fill is then logged as an ordinary rounded rectangle. That keeps
    // the log comparable with a canvas that was never asked to leave a hole.
    holes.push_back(hole);
    (void)holeRadius;
    fillRoundedRect(rect, top, bottom, radius);
  }
  std::vector<Rect> holes;
};

// A border followed by the opaque face inside it is filled around the face;
// anything else is filled whole. The calls replayed stay those recorded.
TEST(FrameRecorderTest, ABorderIsFilledAroundTheOpaqueFaceThatFollowsIt) {
  const Rect outer{10, 10, 40, 20};
  struct Case {
    const char* what;
    std::function<void(Canvas&)> second;
    bool holed;
  };
  // The border spans x 10 to 50 and y 10 to 30. A face at 12 with width 36 ends at 48 and lies
  // inside; width 39 ends at 51 and does not. Equal bounds still count as inside. Making only the
  // bottom colour translucent, at 254, is enough to rule the hole out, because the border would
  // show through.
  const Case cases[] = {
      {"opaque face inside",
       [](Canvas& c) { c.fillRoundedRect(Rect{12, 12, 36, 16}, rgba(1, 1, 1), rgba(2, 2, 2), 3); }, true},
      {"face as large as the border",
       [&](Canvas& c) { c.fillRoundedRect(outer, rgba(1, 1, 1), rgba(2, 2, 2), 3); }, true},
      {"translucent face",
       [](Canvas& c) { c.fillRoundedRect(Rect{12, 12, 36, 16}, rgba(1, 1, 1), rgba(2, 2, 2, 254), 3); }, false},
      {"face reaching out",
       [](Canvas& c) { c.fillRoundedRect(Rect{12, 12, 39, 16}, rgba(1, 1, 1), rgba(2, 2, 2), 3); }, false},
      {"empty face", [](Canvas& c) { c.fillRoundedRect(Rect{12, 12, 0, 16}, rgba(1, 1, 1), rgba(2, 2, 2), 3); },
       false},
      {"a plain rectangle next", [](Canvas& c) { c.fillRect(Rect{12, 12, 36, 16}, rgba(1, 1, 1)); }, false},
      {"text next", [](Canvas& c) { c.drawText("x", rgba(1, 1, 1), Point{12, 12}); }, false},
  };
  for (const Case& c : cases) {
    RecordingCanvas direct;
    direct.fillRoundedRect(outer, rgba(9, 9, 9), rgba(9, 9, 9), 4);
    c.second(direct);

    RecordingCanvas measure;
    FrameRecorder recorder;
    recorder.start(measure);
    recorder.fillRoundedRect(outer, rgba(9, 9, 9), rgba(9, 9, 9), 4);
    c.second(recorder);

    // The first pass replays the whole frame, the second an area that contains all of it. Both
    // ways of replaying must come to the same decision about the hole.
    for (int pass = 0; pass < 2; ++pass) {
      HoleCanvas replayed;
      if (pass == 0) {
        recorder.replay(replayed);
      } else {
        recorder.replay(replayed, Rect{0, 0, 100, 100}, 1);
      }
      // (Replaying an area leaves out calls that draw nothing in it.)
      if (pass == 0) {
        EXPECT_EQ(describe(replayed.calls), describe(direct.calls)) << c.what;
      }
      EXPECT_EQ(replayed.holes.size(), c.holed ? 1u : 0u) << c.what << " pass " << pass;
    }
  }
  // Only a face that is drawn too covers what the border leaves out: a face
  // outside the area replayed leaves the border whole.
  RecordingCanvas measure;
  FrameRecorder recorder;
  recorder.start(measure);
  recorder.fillRoundedRect(Rect{0, 0, 100, 20}, rgba(9, 9, 9), rgba(9, 9, 9), 0);
  recorder.fillRoundedRect(Rect{60, 2, 38, 16}, rgba(1, 1, 1), rgba(1, 1, 1), 0);
  HoleCanvas replayed;
  // The area ends at x 50 and the face starts at 60, so the face is not drawn. Leaving a hole on
  // its account would be a decision based on a call that never reaches the canvas.
  recorder.replay(replayed, Rect{0, 0, 50, 20}, 1);
  EXPECT_TRUE(replayed.holes.empty());
  // The work counts the border's pixels less the face's.
  const DrawWork whole = recorder.work(Rect{0, 0, 100, 20}, 1);
  RecordingCanvas measureAlone;
  FrameRecorder alone;
  alone.start(measureAlone);
  alone.fillRoundedRect(Rect{0, 0, 100, 20}, rgba(9, 9, 9), rgba(9, 9, 9), 0);
  // With radius 0 the border has 100 x 20 = 2000 pixels and the face 38 x 16 = 608. The border
  // without the face is 1392, and adding the face gives 2000 again, the same as the border alone.
  // Counting the covered part twice would give 2608.
  EXPECT_EQ(whole.pixels, alone.work(Rect{0, 0, 100, 20}, 1).pixels);
}

}  // namespace
}  // namespace vek::player_ui::sdl
