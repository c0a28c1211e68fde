/*
 * Checks what SdlCanvas puts on a software-rendered target: fitted text, text scales, clips,
 * filled shapes, blending and logos. The fixture holds a 400 by 120 target and clears it to black,
 * so a test finds a drawing by looking for pixels of another colour. Canvases of different
 * densities are made from that one target and work on its text and logo caches. Pixels are read
 * only after flush(), while fitted text is judged by the strings left in the text cache rather
 * than by its pixels.
 */
#include "player_ui/sdl/toolkit/sdl_canvas.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

using test::SoftwareRenderer;

// Three bytes long in UTF-8, so tests strip kEllipsis.size() bytes, not one, to get the text in
// front of it.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Tells whether a string was cut between characters rather than inside one. It looks only at the
// pattern of lead and continuation bytes; an empty string passes.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A continuation byte in this place matches nothing and gives 0. The second half
    // of the check below catches a character that the end of the string cuts short.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// GoogleTest builds a new fixture for each test, so the target and its caches start fresh. A
// failed ASSERT in SetUp() skips the test body, which could not draw without a working target.
class SdlCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(target.error(), "");
    target.clear(rgba(0, 0, 0));
  }
  // The texts the cache holds for the normal font: what has been drawn.
  std::vector<std::string> drawnTexts() {
    // Copies the strings, so the result stays valid after forgetTexts() empties the cache.
    std::vector<std::string> out;
    for (const auto& [text, object] : target.textCache().current()->normal.texts) out.push_back(text);
    return out;
  }
  void forgetTexts() { TextCache::clearTexts(target.textCache().current()->normal); }
  // What one drawTextFitted call drew (empty: nothing).
  std::string fitted(SdlCanvas& canvas, std::string_view text, float maxWidth) {
    // Emptying the cache first means that whatever it holds afterwards came from this one call.
    // The limit of one text also shows that trying out shorter prefixes leaves no entries behind.
    forgetTexts();
    canvas.drawTextFitted(text, rgba(255, 255, 255), Point{0, 0}, maxWidth);
    const auto texts = drawnTexts();
    EXPECT_LE(texts.size(), 1u);
    return texts.empty() ? std::string() : texts.front();
  }
  SoftwareRenderer target{400, 120};
};

TEST_F(SdlCanvasTest, FittedTextIsWholeWithinHalfAPixel) {
  for (const float density : {1.0f, 2.0f}) {
    SdlCanvas canvas = target.canvas(density);
    const float w = canvas.textWidth("Headphones");
    ASSERT_GT(w, 0);
    EXPECT_EQ(fitted(canvas, "Headphones", w), "Headphones");
    // The tolerance is counted in output pixels, not in canvas units: at density 2 a lack of 0.25
    // units still shows the whole word, and a lack of 0.3 units cuts it.
    EXPECT_EQ(fitted(canvas, "Headphones", w - 0.5f / density), "Headphones");
    const std::string cut = fitted(canvas, "Headphones", w - 0.6f / density);
    // Without this check the subtraction below could wrap round on a text shorter than the
    // ellipsis.
    ASSERT_GE(cut.size(), kEllipsis.size());
    EXPECT_TRUE(cut.ends_with(kEllipsis)) << cut;
    EXPECT_TRUE(std::string_view("Headphones").starts_with(cut.substr(0, cut.size() - kEllipsis.size())));
  }
}

TEST_F(SdlCanvasTest, FittedTextShowsOnlyTheEllipsisOrNothingWhenRoomIsShort) {
  SdlCanvas canvas = target.canvas(1);
  const float e = canvas.textWidth(kEllipsis);
  ASSERT_GT(e, 0);
  // Room for exactly the ellipsis is not enough to draw it; there must be something left beside
  // it.
  EXPECT_EQ(fitted(canvas, "Headphones", e), "");
  EXPECT_EQ(fitted(canvas, "Headphones", e - 3), "");
  EXPECT_EQ(fitted(canvas, "Headphones", e + 0.9f), kEllipsis);  // less than one whole pixel beside it
  EXPECT_EQ(fitted(canvas, "", 0), "");
}

TEST_F(SdlCanvasTest, FittedTextFitsAndKeepsWholeCharacters) {
  SdlCanvas canvas = target.canvas(1);
  // Letters of two and three bytes, the last text mixed with single bytes, so that cutting at a
  // byte count would soon split a character.
  const std::string texts[] = {"Ελληνικά τραγούδια", "Ünïcödé wörds", "Русский трек", "a€b€c€d€"};
  for (const std::string& text : texts) {
    const float full = canvas.textWidth(text);
    // Starts one unit above the ellipsis width, where something must be drawn, and stays below the
    // full width, where the text would no longer be cut.
    for (float m = canvas.textWidth(kEllipsis) + 1; m < full; m += 3) {
      const std::string drawn = fitted(canvas, text, m);
      ASSERT_FALSE(drawn.empty()) << m;
      ASSERT_TRUE(drawn.ends_with(kEllipsis)) << drawn;
      const std::string_view prefix = std::string_view(drawn).substr(0, drawn.size() - kEllipsis.size());
      EXPECT_TRUE(validUtf8(prefix)) << text << " at " << m;
      EXPECT_TRUE(std::string_view(text).starts_with(prefix));
      // The prefix fits beside the ellipsis (one pixel of kerning allowed).
      EXPECT_LE(canvas.textWidth(prefix), m - canvas.textWidth(kEllipsis) + 1) << drawn;
    }
  }
}

TEST_F(SdlCanvasTest, TextScaleKeysAndLineHeights) {
  SdlCanvas canvas = target.canvas(1);
  // The expected keys follow from scale * 20, rounded and held between 5 and 2000: 1.02 gives 20.4
  // and so 20, while 0.1 gives 2 and is raised to 5. Not-a-number must end at the lower limit too.
  EXPECT_EQ(SdlCanvas::sizeKeyForScale(0.1f), 5);
  EXPECT_EQ(SdlCanvas::sizeKeyForScale(1.02f), 20);
  EXPECT_EQ(SdlCanvas::sizeKeyForScale(1.5f), 30);
  EXPECT_EQ(SdlCanvas::sizeKeyForScale(0.0f / 0.0f), 5);
  EXPECT_EQ(SdlCanvas::sizeKeyForScale(1e30f), 2000);

  const float normal = canvas.lineHeight();
  const float large = canvas.largeLineHeight();
  EXPECT_GT(normal, 15);
  EXPECT_GT(large, 2 * normal);
  FontSet* base = target.textCache().current();
  // Scales that round to the same key share one font set, so a slight change of scale opens no new
  // fonts.
  canvas.setTextScale(1.02f);
  EXPECT_EQ(target.textCache().current(), base);
  EXPECT_EQ(target.textCache().fontSetCount(), 1u);
  canvas.setTextScale(0.1f);
  EXPECT_EQ(target.textCache().sizeKey(), 5);
  // Key 5 is a quarter of the normal 20, so the line height is about a quarter as well; the
  // tolerance covers the rounding of font metrics.
  EXPECT_NEAR(canvas.lineHeight(), normal / 4, 1.5f);
  FontSet* small = target.textCache().current();
  // 0.2 * 20 is 4, raised to 5, so the set made for 0.1 serves again and the count stays at two.
  canvas.setTextScale(0.2f);  // the same key again
  EXPECT_EQ(target.textCache().current(), small);
  EXPECT_EQ(target.textCache().fontSetCount(), 2u);

  // Back to the normal size before the comparison. Line heights are given in canvas units, so
  // doubling the density must leave them the same except for rounding.
  canvas.setTextScale(1);
  SdlCanvas dense = target.canvas(2);
  EXPECT_NEAR(dense.lineHeight(), normal, 1.0f);
}

TEST_F(SdlCanvasTest, ClipIsWidenedToWholePixels) {
  SdlCanvas canvas = target.canvas(1);
  // The origin rounds down and the size rounds up: 10.6 becomes 10 and 5.2 becomes 6.
  canvas.setClip(Rect{10.6f, 0, 5.2f, 8});
  SDL_Rect clip{};
  ASSERT_TRUE(SDL_GetRenderClipRect(target.renderer(), &clip));
  EXPECT_EQ(clip.x, 10);
  EXPECT_EQ(clip.y, 0);
  EXPECT_EQ(clip.w, 6);
  EXPECT_EQ(clip.h, 8);
  EXPECT_TRUE(SDL_RenderClipEnabled(target.renderer()));

  // Fills the whole target, so the width of what shows is the width the clip let through.
  canvas.fillRect(Rect{0, 0, 400, 120}, rgba(255, 255, 255));
  target.flush();
  EXPECT_EQ(target.boundsOfPixelsOtherThan(rgba(0, 0, 0)).w, 6);
  canvas.setClip(std::nullopt);
  EXPECT_FALSE(SDL_RenderClipEnabled(target.renderer()));

  SdlCanvas dense = target.canvas(2);
  // Scaling comes before rounding: x 21.2 becomes 21 and width 10.4 becomes 11. Origin and size
  // round separately, so y 0.6 becomes 0 while the height stays at exactly 16.
  dense.setClip(Rect{10.6f, 0.3f, 5.2f, 8});
  ASSERT_TRUE(SDL_GetRenderClipRect(target.renderer(), &clip));
  EXPECT_EQ(clip.x, 21);
  EXPECT_EQ(clip.y, 0);
  EXPECT_EQ(clip.w, 11);
  EXPECT_EQ(clip.h, 16);
}

TEST_F(SdlCanvasTest, RectanglesAndTrianglesScaleWithTheDensity) {
  SdlCanvas canvas = target.canvas(2);
  canvas.fillRect(Rect{10, 5, 20, 10}, rgba(255, 0, 0));
  target.flush();
  const SDL_Rect r = target.boundsOfPixelsOtherThan(rgba(0, 0, 0));
  EXPECT_EQ(r.x, 20);
  EXPECT_EQ(r.y, 10);
  EXPECT_EQ(r.w, 40);
  EXPECT_EQ(r.h, 20);
  EXPECT_EQ(target.pixel(30, 15), rgba(255, 0, 0));

  target.clear(rgba(0, 0, 0));
  // At density 2 the short sides are 80 pixels long, so a pixel is inside while x + y stays below
  // about 80. The point (60, 5) would lie outside an unscaled triangle, which makes it the one
  // that proves the scaling.
  canvas.fillTriangle(rgba(0, 255, 0), Point{0, 0}, Point{40, 0}, Point{0, 40});
  target.flush();
  EXPECT_EQ(target.pixel(10, 10), rgba(0, 255, 0));
  EXPECT_EQ(target.pixel(75, 75), rgba(0, 0, 0));
  EXPECT_EQ(target.pixel(60, 5), rgba(0, 255, 0));
}

TEST_F(SdlCanvasTest, RoundedRectangleGradientAndCorners) {
  SdlCanvas canvas = target.canvas(1);
  // A width of zero or a negative height draws nothing, whatever the radius.
  canvas.fillRoundedRect(Rect{0, 0, 0, 50}, rgba(255, 0, 0), rgba(0, 0, 255), 4);
  canvas.fillRoundedRect(Rect{0, 0, 50, -1}, rgba(255, 0, 0), rgba(0, 0, 255), 4);
  target.flush();
  EXPECT_EQ(target.boundsOfPixelsOtherThan(rgba(0, 0, 0)).w, 0);

  canvas.fillRoundedRect(Rect{100, 0, 100, 100}, rgba(255, 0, 0), rgba(0, 0, 255), 10);
  target.flush();
  // Sampled at the middle column, away from the rounded corners. The colour runs from top to
  // bottom over 100 rows, so row 50 is about half red and half blue, near 127 each.
  const Color top = target.pixel(150, 0);
  const Color bottom = target.pixel(150, 99);
  const Color middle = target.pixel(150, 50);
  EXPECT_GE(top.red(), 250);
  EXPECT_LE(top.blue(), 5);
  EXPECT_GE(bottom.blue(), 250);
  EXPECT_LE(bottom.red(), 5);
  EXPECT_NEAR(middle.red(), 127, 4);
  EXPECT_NEAR(middle.blue(), 127, 4);
  EXPECT_EQ(target.pixel(100, 0), rgba(0, 0, 0));  // the corner is rounded off

  // A negative radius gives square corners; a huge one fully round ends.
  target.clear(rgba(0, 0, 0));
  canvas.fillRoundedRect(Rect{0, 0, 100, 40}, rgba(255, 255, 255), rgba(255, 255, 255), -5);
  canvas.fillRoundedRect(Rect{200, 0, 100, 40}, rgba(255, 255, 255), rgba(255, 255, 255), 1000);
  target.flush();
  EXPECT_EQ(target.pixel(0, 0), rgba(255, 255, 255));
  EXPECT_EQ(target.pixel(99, 39), rgba(255, 255, 255));
  // The radius is limited to half the shorter side, here 20, so the left end is an arc around
  // (220, 20). Pixel (203, 3) has its centre 16.5 away both ways, about 23.3 in all, and stays
  // black; (200, 20) is about 19.5 away and is filled.
  EXPECT_EQ(target.pixel(203, 3), rgba(0, 0, 0));
  EXPECT_EQ(target.pixel(200, 20), rgba(255, 255, 255));
  // About 21.3 from the arc's centre, so just outside. With a smaller radius such as 16 this pixel
  // would be filled.
  EXPECT_EQ(target.pixel(206, 3), rgba(0, 0, 0));
  EXPECT_EQ(target.pixel(250, 0), rgba(255, 255, 255));
}

// A shape fills the pixels whose centres lie inside it, as a rasteriser
// fills a triangle: none beside an edge that does not reach a centre.
TEST_F(SdlCanvasTest, RoundedRectangleFillsThePixelsWhoseCentresItCovers) {
  struct Case {
    Rect rect;
    float density;
    SDL_Rect pixels;
  };
  // In the first case x runs from 10.3 to 30.4 and covers the centres 10.5 to 29.5, which is 20
  // columns from 10. In the last one the edges fall on centres, 8.5 and 28.5: the left one counts
  // and the right one does not, so again 20 columns, from 8 to 27.
  const Case cases[] = {
      {{10.3f, 5.7f, 20.1f, 9.6f}, 1, {10, 6, 20, 9}},
      {{10.6f, 5.4f, 0.8f, 0.2f}, 1, {10, 5, 1, 0}},  // no centre inside
      {{10.4f, 5.4f, 0.2f, 0.7f}, 1, {10, 5, 1, 1}},
      {{4.25f, 2.5f, 10, 5}, 2, {8, 5, 20, 10}},
  };
  for (const Case& c : cases) {
    target.clear(rgba(0, 0, 0));
    SdlCanvas canvas = target.canvas(c.density);
    canvas.fillRoundedRect(c.rect, rgba(200, 0, 0), rgba(0, 0, 200), 0);
    target.flush();
    const SDL_Rect drawn = target.boundsOfPixelsOtherThan(rgba(0, 0, 0));
    // A zero size in the table means that nothing may be drawn; the position then has no meaning
    // and is not compared.
    if (c.pixels.w == 0 || c.pixels.h == 0) {
      EXPECT_EQ(drawn.w, 0) << c.rect.x << "," << c.rect.y;
      continue;
    }
    EXPECT_EQ(drawn.x, c.pixels.x) << c.rect.x;
    EXPECT_EQ(drawn.y, c.pixels.y) << c.rect.y;
    EXPECT_EQ(drawn.w, c.pixels.w) << c.rect.w;
    EXPECT_EQ(drawn.h, c.pixels.h) << c.rect.h;
  }
}

TEST_F(SdlCanvasTest, RoundedRectangleStaysInsideTheClipWhateverItsSize) {
  SdlCanvas canvas = target.canvas(1);
  canvas.setClip(Rect{20, 10, 30, 40});
  // Far larger than any output: only the clip's rows and columns are filled.
  canvas.fillRoundedRect(Rect{-1.0e9f, -1.0e9f, 3.0e9f, 3.0e9f}, rgba(255, 255, 255), rgba(255, 255, 255), 1.0e8f);
  canvas.setClip(std::nullopt);
  // Lies wholly to the right of the target. It is drawn without a clip, so a stray pixel outside
  // the earlier clip area would widen the bounds checked at the end.
  canvas.fillRoundedRect(Rect{1.0e9f, 0, 1.0e9f, 1.0e9f}, rgba(255, 255, 255), rgba(255, 255, 255), 4);
  // Edges that are not numbers fill nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Puts not-a-number into x, y, width and height in turn, because comparisons with it are false
  // and could slip past a plain size check.
  for (const Rect& odd : {Rect{nan, 0, 10, 10}, Rect{0, nan, 10, 10}, Rect{0, 0, nan, 10}, Rect{0, 0, 10, nan}}) {
    canvas.fillRoundedRect(odd, rgba(255, 255, 255), rgba(255, 255, 255), 4);
  }
  target.flush();
  const SDL_Rect drawn = target.boundsOfPixelsOtherThan(rgba(0, 0, 0));
  EXPECT_EQ(drawn.x, 20);
  EXPECT_EQ(drawn.y, 10);
  EXPECT_EQ(drawn.w, 30);
  EXPECT_EQ(drawn.h, 40);
}

TEST_F(SdlCanvasTest, OpaqueGradientsCoverTranslucentOnesBlendAndTheBlendModeStays) {
  SdlCanvas canvas = target.canvas(1);
  target.clear(rgba(0, 0, 200));
  // Set to a known mode first, so that the check at the end can tell whether filling a gradient
  // left it as it was.
  SDL_SetRenderDrawBlendMode(target.renderer(), SDL_BLENDMODE_BLEND);
  canvas.fillRoundedRect(Rect{0, 0, 50, 50}, rgba(100, 100, 100), rgba(100, 100, 100), 0);
  canvas.fillRoundedRect(Rect{100, 0, 50, 50}, rgba(255, 255, 255, 128), rgba(255, 255, 255, 128), 0);
  target.flush();
  EXPECT_EQ(target.pixel(25, 25), rgba(100, 100, 100));
  const Color blended = target.pixel(125, 25);
  // White at alpha 128 over blue 200: red becomes 128, and blue 128 + 200 * 127 / 255, about 228.
  EXPECT_NEAR(blended.red(), 128, 2);
  EXPECT_NEAR(blended.blue(), 228, 2);
  SDL_BlendMode mode = SDL_BLENDMODE_NONE;
  ASSERT_TRUE(SDL_GetRenderDrawBlendMode(target.renderer(), &mode));
  EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
}

// A border filled around the face inside it, then the face: the same pixels
// as the border filled whole and the face over it.
TEST_F(SdlCanvasTest, RoundedRectangleAroundAHoleGivesThePixelsOfTheWholeOneCoveredByTheHole) {
  struct Case {
    Rect outer;
    float radius;
    Rect hole;
    float holeRadius;
    float density;
    Color top, bottom;
    std::optional<Rect> clip;
  };
  const Color grey = rgba(90, 90, 90), red = rgba(200, 20, 20), clear = rgba(255, 255, 255, 120);
  const Case cases[] = {
      {{10, 10, 60, 30}, 6, {12, 12, 56, 26}, 5, 1, grey, grey, {}},
      {{10.3f, 9.6f, 60.2f, 30.7f}, 6.5f, {11.4f, 10.8f, 58.1f, 28.2f}, 5.2f, 1, grey, red, {}},
      {{10.3f, 9.6f, 60.2f, 30.7f}, 6.5f, {11.4f, 10.8f, 58.1f, 28.2f}, 5.2f, 1.25f, grey, red, {}},
      {{5, 5, 80, 40}, 12, {6, 6, 78, 38}, 11, 2, red, grey, {}},
      {{5, 5, 80, 40}, 0, {5, 15, 80, 10}, 0, 1, grey, red, {}},       // the hole touches the sides
      {{5, 5, 80, 40}, 8, {5, 5, 80, 40}, 8, 1, grey, red, {}},        // the hole is the whole shape
      {{5, 5, 80, 40}, 20, {40, 5, 10, 40}, 0, 1, grey, red, {}},      // square hole through round ends
      {{5, 5, 80, 40}, 8, {7, 7, 76, 36}, 7, 1, clear, clear, {}},     // translucent border
      {{5, 5, 80, 40}, 8, {7, 7, 76, 36}, 7, 1.25f, grey, red, Rect{30.5f, 0, 40, 30}},
      {{-30, -10, 480, 140}, 30, {-28, -8, 476, 136}, 28, 1, grey, red, {}},  // past the output
  };
  // Reads the target row by row, so index i stands for x = i % 400 and y = i / 400; the failure
  // message relies on this order.
  const auto pixels = [this] {
    target.flush();
    std::vector<Color> out;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 400; ++x) out.push_back(target.pixel(x, y));
    }
    return out;
  };
  for (const Case& c : cases) {
    // Both passes draw the same face last, so they can differ only where the border differs. A gap
    // beside the face shows the blue background, and a translucent border pixel filled twice comes
    // out too light.
    const auto draw = [&](bool around) {
      target.clear(rgba(0, 0, 120));
      SdlCanvas canvas = target.canvas(c.density);
      // An empty optional means no clip. The clip is taken off again after drawing, so it cannot
      // carry over into the next pass.
      canvas.setClip(c.clip);
      if (around) {
        canvas.fillRoundedRectAround(c.outer, c.top, c.bottom, c.radius, c.hole, c.holeRadius);
      } else {
        canvas.fillRoundedRect(c.outer, c.top, c.bottom, c.radius);
      }
      canvas.fillRoundedRect(c.hole, rgba(20, 160, 20), rgba(20, 20, 160), c.holeRadius);
      canvas.setClip(std::nullopt);
      return pixels();
    };
    const std::vector<Color> whole = draw(false);
    const std::vector<Color> ring = draw(true);
    // The total says how far off the result is, and the first index, where to look: index 810
    // would be x 10, y 2.
    std::size_t differing = 0, first = whole.size();
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (whole[i] != ring[i]) {
        ++differing;
        first = std::min(first, i);
      }
    }
    EXPECT_EQ(differing, 0u) << "outer " << c.outer.x << "," << c.outer.y << " density " << c.density
                             << "; first at " << first % 400 << "," << first / 400;
  }
  // The hole is left out, not filled and covered.
  target.clear(rgba(0, 0, 120));
  // The comparison above cannot show this, since the face hides the hole in both passes. Here no
  // face is drawn: (40, 25) lies in the hole and keeps the background, while (11, 25) lies in the
  // two pixel strip on its left.
  target.canvas(1).fillRoundedRectAround(Rect{10, 10, 60, 30}, grey, grey, 6, Rect{12, 12, 56, 26}, 5);
  target.flush();
  EXPECT_EQ(target.pixel(40, 25), rgba(0, 0, 120));
  EXPECT_EQ(target.pixel(11, 25), grey);
}

TEST_F(SdlCanvasTest, TranslucentColoursBlend) {
  SdlCanvas canvas = target.canvas(1);
  canvas.fillRect(Rect{0, 0, 10, 10}, rgba(255, 255, 255, 128));
  target.flush();
  // White at alpha 128 over the black from SetUp() gives about 128; the tolerance allows for
  // rounding in the blend.
  EXPECT_NEAR(target.pixel(5, 5).red(), 128, 2);
}

TEST_F(SdlCanvasTest, LogosNeedHalfAPixelAndACache) {
  SdlCanvas canvas = target.canvas(1);
  // A side below half a pixel stops the logo before the cache is asked, so no entry is made for
  // it.
  canvas.drawLogo(LogoKind::wide, Rect{0, 0, 0.4f, 50}, 255);
  canvas.drawLogo(LogoKind::wide, Rect{0, 0, 50, 0.49f}, 255);
  EXPECT_EQ(target.logoCache().entryCount(), 0u);
  canvas.drawLogo(LogoKind::square, Rect{0, 0, 100, 100}, 255);
  // A value outside the known kinds. The count of one below is the square logo's, so this call
  // adds no entry.
  canvas.drawLogo(static_cast<LogoKind>(7), Rect{0, 0, 100, 100}, 255);
  EXPECT_EQ(target.logoCache().entryCount(), 1u);
  target.flush();
  EXPECT_EQ(target.pixel(50, 10).alpha(), 255);
  EXPECT_EQ(target.pixel(50, 10).red(), 0);  // the black square

  // A canvas may be built without a logo cache; drawing a logo is then a call without effect. The
  // area starts at x 200, clear of the logos drawn above.
  SdlCanvas noLogos(target.renderer(), &target.textCache(), nullptr, 1);
  noLogos.drawLogo(LogoKind::wide, Rect{200, 0, 100, 50}, 255);
  target.flush();
  EXPECT_FALSE(target.anyPixelOtherThan(SDL_Rect{200, 0, 100, 50}, rgba(0, 0, 0)));
}

}  // namespace
}  // namespace vek::player_ui::sdl
