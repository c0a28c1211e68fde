#include "player_ui/sdl/toolkit/open_window.h"

#include <gtest/gtest.h>

#include <SDL3_ttf/SDL_ttf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/software_renderer.h"
#include "tests/support/temp_folder.h"

namespace vek::player_ui::sdl {
namespace {

int openWindowCount() {
  int count = 0;
  SDL_Window** windows = SDL_GetWindows(&count);
  SDL_free(windows);
  return count;
}

class OpenWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Tests run with the offscreen video driver; nothing needs a display.
    if (SDL_getenv("SDL_VIDEO_DRIVER") == nullptr) SDL_setenv_unsafe("SDL_VIDEO_DRIVER", "offscreen", 1);
    ready = SDL_Init(SDL_INIT_VIDEO) && TTF_Init();
    // The offscreen driver renders through Mesa's EGL, which leaves memory
    // behind each time its library is unloaded (with every last GL window, and
    // at SDL_Quit). Holding the GL library for the whole run, and leaving SDL
    // running at exit, keeps that out of the leak checker's report.
    if (ready) SDL_GL_LoadLibrary(nullptr);
  }
  static void TearDownTestSuite() { TTF_Quit(); }
  void SetUp() override { ASSERT_TRUE(ready) << SDL_GetError(); }
  static inline bool ready = false;
};

TEST(WindowFlags, FullscreenWinsOverMaximized) {
  EXPECT_EQ(windowFlagsFor(WindowSpec{"t", 10, 10, false, true, true}), SDL_WindowFlags{0x2021});
  EXPECT_EQ(windowFlagsFor(WindowSpec{"t", 10, 10, false, false, true}), SDL_WindowFlags{0x20A0});
  EXPECT_EQ(windowFlagsFor(WindowSpec{"t", 10, 10, true, false, false}), SDL_WindowFlags{0x2020});
}

TEST(ProcessorRasteriser, TellsMesasSoftwareRasterisersFromGraphicsChips) {
  struct Case {
    const char* renderer;
    bool onProcessor;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"Software Rasterizer", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon Graphics (radeonsi, renoir, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce GTX 1050/PCIe/SSE2", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isProcessorRasteriser(c.renderer), c.onProcessor) << c.renderer;
}

TEST_F(OpenWindowTest, OpensAWindowWithRendererCachesAndFonts) {
  auto opened = openWindow(WindowSpec{"vek – Deck 01", 640, 360, false, false, false}, test::uiFontPath());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  SdlWindow& w = **opened;
  ASSERT_TRUE(w.window && w.renderer && w.logoCache && w.textCache);
  EXPECT_STREQ(SDL_GetWindowTitle(w.window.get()), "vek – Deck 01");
  EXPECT_EQ(SDL_GetRenderer(w.window.get()), w.renderer.get());
  const SDL_WindowFlags flags = SDL_GetWindowFlags(w.window.get());
  EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
  EXPECT_TRUE(flags & SDL_WINDOW_HIGH_PIXEL_DENSITY);
  EXPECT_FALSE(flags & SDL_WINDOW_FULLSCREEN);
  int width = 0, height = 0;
  SDL_GetWindowSize(w.window.get(), &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 360);

  // Vsync not asked: none set, and the record says so.
  EXPECT_FALSE(w.vsync);
  int vsync = -1;
  ASSERT_TRUE(SDL_GetRenderVSync(w.renderer.get(), &vsync));
  EXPECT_EQ(vsync, 0);

  EXPECT_EQ(w.logoCache->entryCount(), 0u);
  TextCache& cache = *w.textCache;
  EXPECT_EQ(cache.sizeKey(), 20);
  EXPECT_EQ(cache.pixelScale(), 1.0f);
  ASSERT_NE(cache.current(), nullptr);
  EXPECT_EQ(TTF_GetFontSize(cache.current()->normal.font), 16.0f);
  EXPECT_EQ(TTF_GetFontSize(cache.current()->large.font), 40.0f);
  cache.setPixelScale(2.0f);
  EXPECT_EQ(TTF_GetFontSize(cache.current()->normal.font), 32.0f);
  EXPECT_EQ(TTF_GetFontSize(cache.current()->large.font), 80.0f);

  // It draws: text and a logo through a canvas over the window.
  SdlCanvas canvas(w.renderer.get(), w.textCache.get(), w.logoCache.get(), 2.0f);
  SDL_SetRenderDrawBlendMode(w.renderer.get(), SDL_BLENDMODE_BLEND);
  canvas.drawText("Cue", rgba(255, 255, 255), Point{10, 10});
  canvas.drawLogo(LogoKind::wide, Rect{0, 0, 100, 40}, 56);
  EXPECT_EQ(w.logoCache->entryCount(), 1u);
  EXPECT_TRUE(SDL_RenderPresent(w.renderer.get()));

  opened->reset();
  EXPECT_EQ(openWindowCount(), 0);
}

// Windows opened over the program's fonts copy from them and open none of
// their own; the fonts stay while a window still copies from them.
TEST_F(OpenWindowTest, WindowsShareTheProgramsFonts) {
  auto fonts = openUiFonts(test::uiFontPath());
  ASSERT_TRUE(fonts.has_value()) << fonts.error();
  std::shared_ptr<UiFonts> shared = std::move(*fonts);
  auto one = openWindow(WindowSpec{"one", 320, 200, false, false, false}, shared);
  auto two = openWindow(WindowSpec{"two", 320, 200, false, false, false}, shared);
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_EQ((*one)->textCache->baseFonts(), shared);
  EXPECT_EQ((*two)->textCache->baseFonts(), shared);
  const std::weak_ptr<UiFonts> watched = shared;
  shared.reset();
  one->reset();
  ASSERT_FALSE(watched.expired());
  // The remaining window still makes fonts at a new size from them.
  (*two)->textCache->setSizeKey(30);
  ASSERT_NE((*two)->textCache->currentFont(false), nullptr);
  EXPECT_EQ(TTF_GetFontSize((*two)->textCache->currentFont(false)), 24.0f);
  // Hinted lightly, as the fonts were opened.
  EXPECT_EQ(TTF_GetFontHinting((*two)->textCache->currentFont(false)), TTF_HINTING_LIGHT);
  EXPECT_EQ(TTF_GetFontHinting((*two)->textCache->currentFont(true)), TTF_HINTING_LIGHT);
  two->reset();
  EXPECT_TRUE(watched.expired());
}

// The window's text engine packs its glyphs into atlases of its own size;
// text drawn through it, over as many glyphs as fill several of them, looks
// exactly as it does through an engine with SDL3_ttf's default atlas.
TEST_F(OpenWindowTest, TextLooksTheSameWhateverTheGlyphAtlasSize) {
  auto opened = openWindow(WindowSpec{"glyphs", 900, 700, false, false, false}, test::uiFontPath());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  SDL_Renderer* renderer = (*opened)->renderer.get();
  TTF_TextEngine* engine = TTF_CreateRendererTextEngine(renderer);
  ASSERT_TRUE(engine != nullptr) << SDL_GetError();
  TextCache defaultAtlas(engine, (*opened)->textCache->baseFonts());

  const char* const lines[] = {
      "ABCDEFGHIJKLM", "NOPQRSTUVWXYZ", "abcdefghijklm", "nopqrstuvwxyz", "0123456789 +-.:%",
      "ÄÖÜßàéèêçñ ÅØÆ", "Deck 01 · 128.00 BPM", "«Cue» – Sync … €",
  };
  const auto picture = [&](TextCache& cache) {
    cache.setPixelScale(2.0f);
    SDL_SetRenderDrawColor(renderer, 20, 30, 40, 255);
    SDL_RenderClear(renderer);
    float y = 0;
    for (const char* line : lines) {
      cache.drawText(line, rgba(250, 240, 200), true, Point{4, y});
      cache.drawText(line, rgba(180, 220, 255), false, Point{600, y + 20});
      y += 86;
    }
    SDL_Surface* surface = SDL_RenderReadPixels(renderer, nullptr);
    SDL_Surface* converted = surface != nullptr ? SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGBA32) : nullptr;
    SDL_DestroySurface(surface);
    std::vector<Uint8> pixels;
    if (converted != nullptr) {
      for (int row = 0; row < converted->h; ++row) {
        const auto* start = static_cast<const Uint8*>(converted->pixels) + row * converted->pitch;
        pixels.insert(pixels.end(), start, start + converted->w * 4);
      }
    }
    SDL_DestroySurface(converted);
    return pixels;
  };
  const std::vector<Uint8> expected = picture(defaultAtlas);
  const std::vector<Uint8> drawn = picture(*(*opened)->textCache);
  ASSERT_FALSE(expected.empty()) << SDL_GetError();
  ASSERT_EQ(drawn.size(), expected.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] != expected[i] ? 1 : 0;
  EXPECT_EQ(differing, 0u);
}

TEST_F(OpenWindowTest, VsyncFlagSaysWhatTheRendererAccepted) {
  auto opened = openWindow(WindowSpec{"vsync", 320, 200, true, false, false}, test::uiFontPath());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  int vsync = 0;
  ASSERT_TRUE(SDL_GetRenderVSync((*opened)->renderer.get(), &vsync));
  EXPECT_EQ((*opened)->vsync, vsync == 1);
}

TEST_F(OpenWindowTest, FullscreenAndMaximizedOpensFullscreen) {
  auto opened = openWindow(WindowSpec{"full", 320, 200, false, true, true}, test::uiFontPath());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const SDL_WindowFlags flags = SDL_GetWindowFlags((*opened)->window.get());
  EXPECT_TRUE(flags & SDL_WINDOW_FULLSCREEN);
  EXPECT_FALSE(flags & SDL_WINDOW_MAXIMIZED);
}

TEST_F(OpenWindowTest, AFontThatCannotBeOpenedLeavesNothingOpen) {
  const test::TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  const std::string notAFont = (folder / "not-a-font.ttf").string();
  std::ofstream(notAFont) << "this is no font";
  const std::string missing = (folder / "missing.ttf").string();

  for (const std::string& path : {missing, notAFont, folder.string()}) {
    auto opened = openWindow(WindowSpec{"broken", 320, 200, true, false, false}, path);
    ASSERT_FALSE(opened.has_value());
    const std::string prefix = "cannot open font " + path + ": ";
    EXPECT_EQ(opened.error().substr(0, prefix.size()), prefix) << opened.error();
    EXPECT_GT(opened.error().size(), prefix.size()) << "SDL's error text is missing";
    EXPECT_EQ(openWindowCount(), 0);
  }

  // The next window opens as usual.
  auto opened = openWindow(WindowSpec{"after", 320, 200, false, false, false}, test::uiFontPath());
  EXPECT_TRUE(opened.has_value());
}

}  // namespace
}  // namespace vek::player_ui::sdl
