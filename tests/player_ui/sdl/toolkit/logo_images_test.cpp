/*
 * Checks the logo drawings at three levels: the SVG text, the images rendered from it and the
 * textures cached for a renderer. Small text scanners pull element names, attribute values and
 * path data out of the documents, which are held to a narrow form of straight polygons and fixed
 * gradients. Rendered images are judged by which pixels are painted and by their colours, with
 * some slack at the edges. The cache tests look at texture identity and entry counts to tell a
 * reused texture from a new one.
 */
#include "player_ui/sdl/toolkit/logo_images.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

using test::surfacePixel;

// Surfaces must go back through SDL_DestroySurface, not delete. The unique_ptr calls this only for
// a non-null pointer, so a failed render needs no special care.
struct SurfaceCloser {
  void operator()(SDL_Surface* s) const { SDL_DestroySurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceCloser>;

bool rowIsClear(const SDL_Surface* s, int y) {
  for (int x = 0; x < s->w; ++x) {
    // Only alpha 0 counts as clear; a faint pixel on a smoothed edge already makes the row
    // painted.
    if (surfacePixel(s, x, y).alpha() != 0) return false;
  }
  return true;
}

bool columnIsClear(const SDL_Surface* s, int x) {
  for (int y = 0; y < s->h; ++y) {
    if (surfacePixel(s, x, y).alpha() != 0) return false;
  }
  return true;
}

// First and last rows (or columns) holding any painted pixel.
std::pair<int, int> paintedRows(const SDL_Surface* s) {
  // An image with nothing painted gives -1 for both. The upper limits on the first row would
  // accept that, but the lower limits on the last row reject it, so a blank image cannot pass.
  int first = -1, last = -1;
  for (int y = 0; y < s->h; ++y) {
    if (!rowIsClear(s, y)) {
      if (first < 0) first = y;
      last = y;
    }
  }
  return {first, last};
}

std::pair<int, int> paintedColumns(const SDL_Surface* s) {
  int first = -1, last = -1;
  for (int x = 0; x < s->w; ++x) {
    if (!columnIsClear(s, x)) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return {first, last};
}

// The element names of a document, in order.
std::vector<std::string> elements(std::string_view document) {
  // Only letters directly after '<' form a name. A closing tag such as "</svg>" has a slash there,
  // yields an empty name and is left out, so nesting does not show in the result.
  std::vector<std::string> out;
  for (std::size_t at = document.find('<'); at != std::string_view::npos; at = document.find('<', at + 1)) {
    std::size_t end = at + 1;
    while (end < document.size() && std::isalpha(static_cast<unsigned char>(document[end]))) ++end;
    if (end > at + 1) out.emplace_back(document.substr(at + 1, end - at - 1));
  }
  return out;
}

// Every value of an attribute, in document order.
std::vector<std::string> attributeValues(std::string_view document, std::string_view opening) {
  // The opening is given up to and including the first quote, such as ` d="`. Its leading space
  // keeps ` id="` from matching. The value runs to the next quote.
  std::vector<std::string> out;
  for (std::size_t at = document.find(opening); at != std::string_view::npos; at = document.find(opening, at + 1)) {
    const std::size_t from = at + opening.size();
    out.emplace_back(document.substr(from, document.find('"', from) - from));
  }
  return out;
}

// A number with at most one decimal, at the start of text; its length or 0.
std::size_t numberLength(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  if (n == 0) return 0;
  // The point is taken only with a digit after it. "12.5" gives 4, while "12.55" also gives 4 and
  // leaves a "5" that the caller then rejects. A minus sign or a leading point gives 0.
  if (n + 1 < text.size() && text[n] == '.' && std::isdigit(static_cast<unsigned char>(text[n + 1]))) n += 2;
  return n;
}

// Path data made only of straight-line polygons: (M x y (L x y)+ Z)+.
bool straightPolygons(std::string_view d) {
  std::size_t i = 0;
  // Reads "x y" with exactly one space and moves i past it. On failure i may stand in the middle,
  // which does no harm because the whole check then ends with false.
  auto point = [&]() {
    const std::size_t a = numberLength(d.substr(i));
    if (a == 0) return false;
    i += a;
    if (i >= d.size() || d[i] != ' ') return false;
    ++i;
    const std::size_t b = numberLength(d.substr(i));
    if (b == 0) return false;
    i += b;
    return true;
  };
  // Without this, empty data would skip the loop and count as valid.
  if (d.empty()) return false;
  while (i < d.size()) {
    if (d[i++] != 'M' || !point()) return false;
    int lines = 0;
    while (i < d.size() && d[i] == 'L') {
      ++i;
      if (!point()) return false;
      ++lines;
    }
    // The starting point and two lines make a triangle, the smallest polygon. "M0 0L5 0L5 5Z"
    // passes, and "M0 0L5 0Z" fails with one line. After Z the loop expects either the end or
    // another M.
    if (lines < 2 || i >= d.size() || d[i++] != 'Z') return false;
  }
  return true;
}

TEST(LogoDocuments, FixedViewBoxesGradientsAndElementOrder) {
  const std::string_view wide = logoDocument(LogoKind::wide);
  const std::string_view square = logoDocument(LogoKind::square);
  EXPECT_TRUE(logoDocument(static_cast<LogoKind>(2)).empty());
  EXPECT_NE(wide.find("viewBox=\"362 49 1455 550\""), std::string_view::npos);
  EXPECT_NE(square.find("viewBox=\"365 60 526 526\""), std::string_view::npos);
  for (const std::string_view doc : {wide, square}) {
    // No size of its own: the image is as large as its view box.
    const std::string_view svgTag = doc.substr(0, doc.find('>'));
    // Only the opening svg tag is searched, because the square logo's rect has a width and height
    // of its own.
    EXPECT_EQ(svgTag.find("width"), std::string_view::npos);
    EXPECT_EQ(svgTag.find("height"), std::string_view::npos);
    EXPECT_NE(doc.find("<linearGradient id=\"gold\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
                       "<stop offset=\"0\" stop-color=\"#FFE600\"/>"
                       "<stop offset=\"0.55\" stop-color=\"#FFC20E\"/>"
                       "<stop offset=\"1\" stop-color=\"#FFD400\"/></linearGradient>"),
              std::string_view::npos);
    EXPECT_NE(doc.find("<linearGradient id=\"green\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
                       "<stop offset=\"0\" stop-color=\"#D4F000\"/>"
                       "<stop offset=\"1\" stop-color=\"#3FB400\"/></linearGradient>"),
              std::string_view::npos);
    for (const char* banned : {"stroke", "transform", "<text"}) {
      EXPECT_EQ(doc.find(banned), std::string_view::npos) << banned;
    }
    // Straight-line polygons only, coordinates with at most one decimal.
    const auto paths = attributeValues(doc, " d=\"");
    // The loop below would pass without checking anything if no path were found.
    EXPECT_FALSE(paths.empty());
    for (const std::string& d : paths) EXPECT_TRUE(straightPolygons(d)) << d;
  }
  // The lists are exact, so an extra, missing or reordered element fails. Both documents share the
  // definitions and differ only in the shapes that follow.
  const std::vector<std::string> gradients{"linearGradient", "stop", "stop", "stop", "linearGradient", "stop", "stop"};
  std::vector<std::string> wideOrder{"svg", "defs"};
  wideOrder.insert(wideOrder.end(), gradients.begin(), gradients.end());
  std::vector<std::string> squareOrder = wideOrder;
  wideOrder.insert(wideOrder.end(), {"path", "path", "path", "path", "path"});
  squareOrder.insert(squareOrder.end(), {"rect", "path", "path"});
  EXPECT_EQ(elements(wide), wideOrder);
  EXPECT_EQ(elements(square), squareOrder);
  EXPECT_NE(square.find("<rect x=\"365\" y=\"60\" width=\"526\" height=\"526\" rx=\"95\" fill=\"#000\"/>"),
            std::string_view::npos);
  // Fills and fill rules in drawing order.
  auto fills = [](std::string_view doc) {
    std::vector<std::string> out;
    const std::string_view opening = "<path fill=\"";
    for (std::size_t at = doc.find(opening); at != std::string_view::npos; at = doc.find(opening, at + 1)) {
      const std::size_t from = at + opening.size();
      const std::size_t end = doc.find('"', from);
      std::string fill(doc.substr(from, end - from));
      // The fill rule is seen only directly after the fill's closing quote; elsewhere in the tag
      // it would be missed and the expected list would not match.
      if (doc.substr(end + 1).starts_with(" fill-rule=\"evenodd\"")) fill += " evenodd";
      out.push_back(fill);
    }
    return out;
  };
  EXPECT_EQ(fills(wide), (std::vector<std::string>{"url(#gold) evenodd", "#FFFFFF", "url(#green)", "url(#green)",
                                                   "#FFFFFF evenodd"}));
  EXPECT_EQ(fills(square), (std::vector<std::string>{"url(#gold) evenodd", "#FFFFFF"}));
}

TEST(RenderLogo, UnknownKindsAndSizesGiveNothing) {
  EXPECT_EQ(renderLogo(static_cast<LogoKind>(2), 10, 10), nullptr);
  EXPECT_EQ(renderLogo(LogoKind::wide, 0, 10), nullptr);
  EXPECT_EQ(renderLogo(LogoKind::wide, 10, -1), nullptr);
  // This would be 10,000,000,000 pixels, and the request has to end in null like the other
  // refusals.
  EXPECT_EQ(renderLogo(LogoKind::wide, 100000, 100000), nullptr);
}

TEST(RenderLogo, WideLogoFillsItsOwnAspectEdgeToEdge) {
  // At the size of the view box one unit is one pixel, so a document coordinate becomes a pixel by
  // subtracting the view box's origin, 362 and 49.
  Surface s{renderLogo(LogoKind::wide, 1455, 550)};
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 1455);
  EXPECT_EQ(s->h, 550);
  const auto [top, bottom] = paintedRows(s.get());
  const auto [left, right] = paintedColumns(s.get());
  EXPECT_LE(top, 15);
  EXPECT_GE(bottom, 535);
  EXPECT_LE(left, 15);
  EXPECT_GE(right, 1440);
  // The wordmark is gold: somewhere in the "v" the colour is yellow.
  const Color v = surfacePixel(s.get(), 880 - 362 + 40, 150 - 49 + 5);
  // The pixel is x 880 - 362 + 40 = 558 and y 150 - 49 + 5 = 106. Full alpha shows that it lies
  // inside the shape and not on a smoothed edge.
  EXPECT_EQ(v.alpha(), 255);
  EXPECT_GT(v.red(), 240);
  EXPECT_GT(v.green(), 180);
  EXPECT_LT(v.blue(), 60);
}

TEST(RenderLogo, WideLogoIsCentredInOtherShapes) {
  Surface tall{renderLogo(LogoKind::wide, 1455, 1000)};
  ASSERT_NE(tall, nullptr);
  // The logo keeps its height of 550 in 1000 rows. The remaining 450 are split evenly, leaving
  // rows 0 to 224 and 775 to 999 clear.
  for (int y = 0; y < 225; ++y) ASSERT_TRUE(rowIsClear(tall.get(), y)) << y;
  for (int y = 775; y < 1000; ++y) ASSERT_TRUE(rowIsClear(tall.get(), y)) << y;
  const auto [top, bottom] = paintedRows(tall.get());
  EXPECT_LE(top, 225 + 15);
  EXPECT_GE(bottom, 774 - 15);

  Surface small{renderLogo(LogoKind::wide, 200, 200)};
  ASSERT_NE(small, nullptr);
  // 200 wide and 75.6 high, from row 62.2 to 137.8.
  const auto [smallTop, smallBottom] = paintedRows(small.get());
  EXPECT_GE(smallTop, 62);
  EXPECT_LE(smallBottom, 138);
  EXPECT_LE(smallTop, 65);
  EXPECT_GE(smallBottom, 135);
  const auto [smallLeft, smallRight] = paintedColumns(small.get());
  EXPECT_LE(smallLeft, 3);
  EXPECT_GE(smallRight, 196);
}

TEST(RenderLogo, SquareIconIsABlackRoundedSquareWithGoldAndWhite) {
  Surface s{renderLogo(LogoKind::square, 256, 256)};
  ASSERT_NE(s, nullptr);
  // The corner radius of 95 in 526 units is about 46 pixels at this size, so even (4, 4) lies
  // outside the rounded corner. The points (8, 128) and (128, 8) lie at the middle of a side,
  // where the black reaches almost to the edge.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {255, 0}, {0, 255}, {255, 255}, {4, 4}}) {
    EXPECT_EQ(surfacePixel(s.get(), x, y).alpha(), 0) << x << "," << y;
  }
  EXPECT_EQ(surfacePixel(s.get(), 8, 128), rgba(0, 0, 0, 255));
  EXPECT_EQ(surfacePixel(s.get(), 128, 8), rgba(0, 0, 0, 255));
  int gold = 0, white = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const Color c = surfacePixel(s.get(), x, y);
      // Partly transparent pixels are left out of both counts, and black ones match neither colour
      // test.
      if (c.alpha() != 255) continue;
      if (c.red() > 240 && c.green() > 180 && c.blue() < 60) ++gold;
      if (c.red() == 255 && c.green() == 255 && c.blue() == 255) ++white;
    }
  }
  EXPECT_GT(gold, 2000);
  EXPECT_GT(white, 200);
}

class LogoCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(target.error(), ""); }
  // GoogleTest builds a new fixture for each test, so the cache starts without entries and the
  // counts below are exact.
  test::SoftwareRenderer target{64, 64};
};

TEST_F(LogoCacheTest, RendersOncePerSize) {
  LogoCache& cache = target.logoCache();
  SDL_Texture* first = cache.textureFor(LogoKind::wide, 300, 120);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.textureFor(LogoKind::wide, 300, 120), first);
  EXPECT_EQ(cache.entryCount(), 1u);
  float w = 0, h = 0;
  SDL_GetTextureSize(first, &w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 120);

  // A new size of the same kind takes the place of the old one, so the count stays at 1. After
  // this, the first pointer is compared but no longer used as a texture.
  SDL_Texture* resized = cache.textureFor(LogoKind::wide, 400, 150);
  ASSERT_NE(resized, nullptr);
  EXPECT_NE(resized, first);
  EXPECT_EQ(cache.entryCount(), 1u);
  EXPECT_EQ(cache.textureFor(LogoKind::wide, 400, 150), resized);

  // The other kind has its own entry and does not push out the wide logo.
  ASSERT_NE(cache.textureFor(LogoKind::square, 32, 32), nullptr);
  EXPECT_EQ(cache.entryCount(), 2u);
}

TEST_F(LogoCacheTest, AFailedSizeKeepsTheOlderTexture) {
  LogoCache& cache = target.logoCache();
  SDL_Texture* first = cache.textureFor(LogoKind::square, 40, 40);
  ASSERT_NE(first, nullptr);
  // The failed request must leave the stored texture alone. A cache that dropped the old entry
  // before the new one was ready would lose it here.
  EXPECT_EQ(cache.textureFor(LogoKind::square, 20000, 40), nullptr);
  EXPECT_EQ(cache.textureFor(LogoKind::square, 40, 40), first);
  EXPECT_EQ(cache.textureFor(static_cast<LogoKind>(9), 40, 40), nullptr);
  EXPECT_EQ(cache.entryCount(), 1u);
}

}  // namespace
}  // namespace vek::player_ui::sdl
