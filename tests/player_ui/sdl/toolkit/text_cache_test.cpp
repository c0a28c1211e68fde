#include "player_ui/sdl/toolkit/text_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "player_ui/sdl/toolkit/open_window.h"
#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

using test::SoftwareRenderer;

class TextCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(target.error(), ""); }
  TextCache& cache() { return target.textCache(); }
  static float points(TTF_Font* font) { return TTF_GetFontSize(font); }
  SoftwareRenderer target{200, 100};
};

TEST_F(TextCacheTest, StartsWithTheBaseSizesAtKey20) {
  EXPECT_EQ(cache().sizeKey(), 20);
  EXPECT_EQ(cache().pixelScale(), 1.0f);
  ASSERT_NE(cache().current(), nullptr);
  EXPECT_EQ(cache().fontSetCount(), 1u);
  EXPECT_EQ(points(cache().current()->normal.font), 16.0f);
  EXPECT_EQ(points(cache().current()->large.font), 40.0f);
}

TEST_F(TextCacheTest, EmptyTextMakesNothing) {
  cache().drawText("", rgba(255, 255, 255), false, Point{1, 1});
  EXPECT_EQ(cache().measureText("", false), 0);
  EXPECT_TRUE(cache().current()->normal.texts.empty());
  EXPECT_TRUE(cache().current()->normal.widths.empty());
}

TEST_F(TextCacheTest, OneTextObjectServesEveryColour) {
  cache().drawText("Cue", rgba(255, 0, 0), false, Point{});
  TTF_Text* first = cache().current()->normal.texts.at("Cue").get();
  cache().drawText("Cue", rgba(0, 255, 0), false, Point{});
  EXPECT_EQ(cache().current()->normal.texts.size(), 1u);
  EXPECT_EQ(cache().current()->normal.texts.at("Cue").get(), first);
  cache().drawText("Cue", rgba(0, 255, 0), true, Point{});
  EXPECT_EQ(cache().current()->large.texts.size(), 1u);
}

TEST_F(TextCacheTest, MeasuresInLogicalUnits) {
  const float atOne = cache().measureText("Headphones", false);
  EXPECT_GT(atOne, 40);
  EXPECT_EQ(cache().current()->normal.widths.at("Headphones"), atOne);
  EXPECT_GT(cache().measureText("Headphones", true), 2 * atOne);
  cache().setPixelScale(2.0f);
  EXPECT_NEAR(cache().measureText("Headphones", false), atOne, 1.0f);
}

TEST_F(TextCacheTest, The4097thDistinctTextEmptiesTheMap) {
  SizedFont& font = cache().current()->normal;
  cache().measureText("kept width", false);
  for (int i = 0; i < 4096; ++i) cache().drawText(std::to_string(i), rgba(255, 255, 255), false, Point{});
  EXPECT_EQ(font.texts.size(), 4096u);
  EXPECT_EQ(font.widths.size(), 1u);
  // Drawing a text already there changes nothing.
  cache().drawText("17", rgba(255, 255, 255), false, Point{});
  EXPECT_EQ(font.texts.size(), 4096u);
  cache().drawText("one more", rgba(255, 255, 255), false, Point{});
  EXPECT_EQ(font.texts.size(), 1u);
  EXPECT_TRUE(font.texts.contains("one more"));
  EXPECT_TRUE(font.widths.empty());
}

TEST_F(TextCacheTest, WidthsStopBeingStoredAt4096) {
  SizedFont& font = cache().current()->normal;
  for (int i = 0; i < 4096; ++i) cache().measureText(std::to_string(i), false);
  EXPECT_EQ(font.widths.size(), 4096u);
  const float w = cache().measureText("Headphones", false);
  EXPECT_GT(w, 40);
  EXPECT_EQ(font.widths.size(), 4096u);
  EXPECT_FALSE(font.widths.contains("Headphones"));
  EXPECT_EQ(cache().measureText("Headphones", false), w);
}

TEST_F(TextCacheTest, ANinthSizeEvictsTheOldestOtherThanTheCurrent) {
  // Key 20 (made first) stays current while 21..27 are made.
  for (int key = 21; key <= 27; ++key) cache().fontForSize(key);
  EXPECT_EQ(cache().fontSetCount(), 8u);
  cache().fontForSize(21);  // use does not refresh age
  cache().fontForSize(28);
  EXPECT_EQ(cache().fontSetCount(), 8u);
  EXPECT_TRUE(cache().hasFontSet(20));
  EXPECT_FALSE(cache().hasFontSet(21));
  EXPECT_EQ(cache().creationOrder(), (std::vector<int>{20, 22, 23, 24, 25, 26, 27, 28}));

  // Changing the size through setSizeKey: the set in use while the new key is
  // asked for is kept, so the oldest (20) goes now.
  cache().setSizeKey(27);
  cache().setSizeKey(29);
  EXPECT_FALSE(cache().hasFontSet(20));
  EXPECT_TRUE(cache().hasFontSet(27));
  EXPECT_EQ(cache().sizeKey(), 29);
  EXPECT_EQ(cache().creationOrder().back(), 29);
  EXPECT_EQ(points(cache().current()->normal.font), 16.0f * 29 / 20);
}

TEST_F(TextCacheTest, PixelDensityRemakesTheFonts) {
  cache().drawText("x", rgba(255, 255, 255), false, Point{});
  cache().fontForSize(30);
  FontSet* before = cache().current();
  cache().setPixelScale(0);
  cache().setPixelScale(-1);
  cache().setPixelScale(1.0f);
  EXPECT_EQ(cache().current(), before);
  EXPECT_EQ(cache().fontSetCount(), 2u);

  cache().setPixelScale(2.0f);
  EXPECT_EQ(cache().fontSetCount(), 1u);
  EXPECT_EQ(cache().sizeKey(), 20);
  EXPECT_TRUE(cache().current()->normal.texts.empty());
  EXPECT_EQ(points(cache().current()->normal.font), 32.0f);
  EXPECT_EQ(points(cache().current()->large.font), 80.0f);

  cache().setPixelScale(1.5f);
  cache().setSizeKey(30);
  EXPECT_EQ(points(cache().current()->normal.font), 36.0f);
  EXPECT_EQ(points(cache().current()->large.font), 90.0f);
}

// Whether two renderers' surfaces hold the same pixels.
bool samePixels(const SoftwareRenderer& a, const SoftwareRenderer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
    }
  }
  return true;
}

// The same normal and large text drawn through two caches, each onto its
// own cleared renderer.
void drawInBoth(SoftwareRenderer& one, TextCache& oneCache, SoftwareRenderer& two, TextCache& twoCache,
                std::string_view normal, std::string_view large) {
  for (SoftwareRenderer* r : {&one, &two}) r->clear(rgba(0, 0, 0));
  for (TextCache* c : {&oneCache, &twoCache}) {
    c->drawText(normal, rgba(255, 255, 255), false, Point{2, 2});
    c->drawText(large, rgba(255, 200, 0), true, Point{2, 30});
  }
  for (SoftwareRenderer* r : {&one, &two}) r->flush();
}

// Caches of several windows over the same program fonts use one font per
// size, so its glyphs are rasterised once; each still draws through its own
// engine, the same picture, and a size stays open while any cache uses it.
TEST_F(TextCacheTest, CachesOverTheSameFontsShareOneFontPerSize) {
  SoftwareRenderer second{200, 100};
  ASSERT_EQ(second.error(), "");
  const std::shared_ptr<UiFonts> fonts = cache().baseFonts();
  auto other = std::make_unique<TextCache>(TTF_CreateRendererTextEngine(second.renderer()), fonts);
  ASSERT_NE(other->current(), nullptr);
  EXPECT_EQ(other->current()->normal.font, cache().current()->normal.font);
  EXPECT_EQ(other->current()->large.font, cache().current()->large.font);
  EXPECT_NE(other->current()->normal.font, fonts->normal);
  EXPECT_NE(other->fontForSize(30)->normal.font, other->fontForSize(31)->normal.font);
  EXPECT_EQ(other->fontForSize(30)->large.font, cache().fontForSize(30)->large.font);
  EXPECT_EQ(fonts->sizedCount(), 6u);

  const auto drawBoth = [&] { drawInBoth(target, cache(), second, *other, "Headphones", "Cue"); };
  drawBoth();
  EXPECT_TRUE(target.anyPixelOtherThan(SDL_Rect{0, 0, 200, 100}, rgba(0, 0, 0)));
  EXPECT_TRUE(samePixels(target, second));

  // This cache lets go of its sizes and makes them again: the other cache's
  // fonts stayed open and both still draw alike.
  TTF_Font* const shared = other->current()->normal.font;
  cache().clear();
  cache().setSizeKey(20);
  EXPECT_EQ(cache().current()->normal.font, shared);
  drawBoth();
  EXPECT_TRUE(samePixels(target, second));

  cache().clear();
  other.reset();
  EXPECT_EQ(fonts->sizedCount(), 0u);
}

// Where the glyphs of a text drawn at a point start, in pixels.
SDL_Rect inkOf(SoftwareRenderer& target, float density, Point origin) {
  target.clear(rgba(0, 0, 0));
  target.textCache().setPixelScale(density);
  target.textCache().drawText("H", rgba(255, 255, 255), false, origin);
  target.flush();
  return target.boundsOfPixelsOtherThan(rgba(0, 0, 0));
}

TEST_F(TextCacheTest, TextOriginsSnapToWholePixels) {
  const SDL_Rect base = inkOf(target, 1, Point{0, 0});
  ASSERT_GT(base.w, 0);
  const SDL_Rect moved = inkOf(target, 1, Point{10.5f, 3.25f});
  EXPECT_EQ(moved.x, base.x + 11);
  EXPECT_EQ(moved.y, base.y + 3);
  EXPECT_EQ(moved.w, base.w);

  const SDL_Rect base2 = inkOf(target, 2, Point{0, 0});
  const SDL_Rect moved2 = inkOf(target, 2, Point{10.5f, 3.25f});
  EXPECT_EQ(moved2.x, base2.x + 21);
  EXPECT_EQ(moved2.y, base2.y + 7);
  EXPECT_GT(base2.h, base.h);
}

// Fonts warmed up on another thread and handed over are the copies a cache
// takes at its base size, stay open without one, and draw what fonts that
// were never warmed up draw.
TEST_F(TextCacheTest, FontsWarmedUpElsewhereAreTheCachesAndDrawAlike) {
  std::shared_ptr<UiFonts> warmed;
  std::thread([&warmed] {
    auto opened = openUiFonts(test::uiFontPath());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const int keys[] = {TextCache::baseSizeKey, 17};
    (*opened)->warmUp("Headphones \xE2\x80\xA6 \xCE\xA9", keys, "0123456789:");
    warmed = std::move(*opened);
  }).join();
  ASSERT_TRUE(warmed);
  EXPECT_EQ(warmed->sizedCount(), 3u);

  SoftwareRenderer second{200, 100};
  ASSERT_EQ(second.error(), "");
  auto other = std::make_unique<TextCache>(TTF_CreateRendererTextEngine(second.renderer()), warmed);
  ASSERT_NE(other->current(), nullptr);
  EXPECT_EQ(other->current()->normal.font, warmed->sized(false, 16.0f).get());
  EXPECT_EQ(other->current()->large.font, warmed->sized(true, 40.0f).get());
  EXPECT_EQ(other->fontForSize(17)->normal.font, warmed->sized(false, TextCache::pointsFor(16, 1, 17)).get());
  // Key 17's large font is the one copy not warmed up.
  EXPECT_EQ(warmed->sizedCount(), 4u);

  drawInBoth(target, cache(), second, *other, "Headphones \xE2\x80\xA6", "01:23");
  EXPECT_TRUE(target.anyPixelOtherThan(SDL_Rect{0, 0, 200, 100}, rgba(0, 0, 0)));
  EXPECT_TRUE(samePixels(target, second));

  other.reset();
  EXPECT_EQ(warmed->sizedCount(), 3u);
}

}  // namespace
}  // namespace vek::player_ui::sdl
