/*
 * Checks how placements are fitted onto displays, how the background is composed and what a whole
 * window puts on the screen. The first tests call plain functions with made-up displays or compare
 * background runs with a picture drawn by SDL's software renderer. The window tests draw an
 * AppWindow into a texture, read the pixels back and count presented frames while changing its
 * panes. Panes get their rectangles when a frame is rendered, so pointer input comes after a first
 * frame, and a new window presents some settling frames before it skips unchanged ones. Steps that
 * switch the global daylightTheme have to switch it back.
 */
#include "player_ui/sdl/shell/window_render.h"

#include <gtest/gtest.h>

#include <SDL3_ttf/SDL_ttf.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player_ui/sdl/shell/app_window.h"
#include "player_ui/sdl/toolkit/open_window.h"
#include "player_ui/sdl/toolkit/theme.h"
#include "player_ui/sdl/toolkit/sdl_canvas.h"
#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

// --- Fitting placements onto displays ---

struct FakeDisplays {
  // A display with no usable area stands for one whose bounds cannot be told.
  struct Display {
    SDL_DisplayID id;
    std::optional<Placement> usable;  // also the display's whole area here
  };
  std::vector<Display> displays;
  SDL_DisplayID primary = 0;
  // Records the points looked up, so a test can see which centre was computed.
  std::vector<SDL_Point> asked;

  // The callbacks capture this object, so it must outlive the query; displays changed afterwards
  // are seen by a query made earlier.
  DisplayQuery query() {
    DisplayQuery q;
    q.displayForPoint = [this](int x, int y) -> SDL_DisplayID {
      asked.push_back(SDL_Point{x, y});
      for (const Display& d : displays) {
        // A point never hits a display without bounds; such a display can be reached just as the
        // primary one.
        if (!d.usable) continue;
        const Placement& b = *d.usable;
        // The right and bottom edges are excluded, so neighbouring displays do not overlap: with
        // the two displays of the next test, x = 1920 belongs to the second.
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return d.id;
      }
      // Zero is SDL's invalid display ID and sends the caller to the primary display.
      return 0;
    };
    q.primaryDisplay = [this] { return primary; };
    q.usableBounds = [this](SDL_DisplayID id) -> std::optional<Placement> {
      for (const Display& d : displays)
        if (d.id == id) return d.usable;
      return std::nullopt;
    };
    return q;
  }
};

TEST(ClampToDisplay, MovesAndShrinksIntoTheDisplayUnderTheCentre) {
  FakeDisplays fake;
  // The second display stands right of the first and starts 200 units higher, covering y from -200
  // up to 824.
  fake.displays = {{1, Placement{0, 0, 1920, 1080}}, {2, Placement{1920, -200, 1280, 1024}}};
  fake.primary = 1;
  const DisplayQuery q = fake.query();
  struct Case {
    Placement in;
    Placement out;
  };
  // In the third row the centre (1900, 1050) is on display 1; the right edge would be 2100, so x
  // becomes 1920 - 400 = 1520, and y becomes 1080 - 300 = 780. In the fifth the centre (2900, 600)
  // is on display 2, whose right edge is 3200, so x becomes 3200 - 800 = 2400 and y 824 - 600 =
  // 224.
  const Case cases[] = {
      {{0, 0, 3000, 2000}, {0, 0, 1920, 1080}},         // too large: the usable area
      {{100, 100, 800, 600}, {100, 100, 800, 600}},     // fits: unchanged
      {{1700, 900, 400, 300}, {1520, 780, 400, 300}},   // over the edges: moved back
      {{-300, -50, 400, 300}, {0, 0, 400, 300}},        // centre off every display: the primary
      {{2500, 300, 800, 600}, {2400, 224, 800, 600}},   // on display 2, its own bounds
      {{9000, 9000, 500, 400}, {1420, 680, 500, 400}},  // on no display: the primary
  };
  for (const Case& c : cases) {
    const Placement r = clampToDisplay(c.in, q);
    EXPECT_EQ(r, c.out) << c.in.x << "," << c.in.y << " " << c.in.w << "x" << c.in.h;
  }

  // The centre's halves are truncated toward zero.
  fake.asked.clear();
  // Half of 3 is 1 and half of -3 is -1, giving -101 + 1 = -100 and 7 - 1 = 6. Rounding down would
  // give 5 for y.
  clampToDisplay(Placement{-101, 7, 3, -3}, q);
  ASSERT_EQ(fake.asked.size(), 1u);
  EXPECT_EQ(fake.asked[0].x, -100);
  EXPECT_EQ(fake.asked[0].y, 6);
}

TEST(ClampToDisplay, UnknownDisplaysLeaveThePlacement) {
  const Placement p{5000, -4000, 3000, 2000};
  FakeDisplays none;
  // With no displays and 0 as the primary there is nothing to fit to.
  EXPECT_EQ(clampToDisplay(p, none.query()), p);

  FakeDisplays noBounds;  // the primary has no usable area to tell
  noBounds.displays = {{1, std::nullopt}};
  noBounds.primary = 1;
  EXPECT_EQ(clampToDisplay(p, noBounds.query()), p);

  FakeDisplays empty;
  // A usable area of zero width counts as unknown; fitting to it would shrink the window to
  // nothing.
  empty.displays = {{1, Placement{0, 0, 0, 1080}}};
  empty.primary = 1;
  EXPECT_EQ(clampToDisplay(p, empty.query()), p);

  // A default query has no callbacks set, and the clamp has to cope with that too.
  EXPECT_EQ(clampToDisplay(p, DisplayQuery{}), p);

  // Extreme values do not overflow.
  FakeDisplays one;
  one.displays = {{1, Placement{0, 0, 1920, 1080}}};
  one.primary = 1;
  // The centre's x is 2147483647 + 1073741823, more than 32 bits can hold, so the sum needs a
  // wider type. The result is still the primary display's whole area.
  const Placement far{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(clampToDisplay(far, one.query()), (Placement{0, 0, 1920, 1080}));
}

TEST(ScanLines, ThePatternStartsTheSameEveryTime) {
  const ScanLine expected[] = {{255, 2}, {255, 6}, {0, 3}, {255, 6}, {0, 6}, {0, 7}};
  for (int round = 0; round < 2; ++round) {
    // The state lives in the generator, so a new one restarts the pattern. Frames can look alike
    // from one to the next because of this.
    ScanLineGenerator lines;
    for (const ScanLine& e : expected) {
      const ScanLine got = lines.next();
      EXPECT_EQ(got.gray, e.gray);
      EXPECT_EQ(got.alpha, e.alpha);
    }
  }
  ScanLineGenerator lines;
  // Over a long run the lines stay faint: alpha 8 of 255 is about 3 percent.
  for (int i = 0; i < 10000; ++i) EXPECT_LE(lines.next().alpha, 8);
}

// --- The background ---

TEST(Background, RunsGiveThePixelsOfTheGradientWithTheScanLinesBlendedOver) {
  // The runs hold each pixel of the area inside the output once, and drawn
  // they give exactly what SDL's software renderer draws when it clears,
  // fills the gradient and blends every scan line over it, at whole and
  // fractional densities, with the gradient short of the output and for a
  // part of the window.
  struct Case {
    // Pixels per logical unit.
    float density;
    int width, height;              // the window, in logical units
    int outputWidth, outputHeight;  // its pixels
    SDL_Rect area;
  };
  // Larger than the outputs used here, so cutting it to the output leaves the whole output.
  const SDL_Rect all{0, 0, 1 << 20, 1 << 20};
  // Fractional densities make the output round up: 160 * 1.33 = 212.8 gives 213 pixels, and 61 *
  // 1.5 = 91.5 gives 92. The 190 x 110 window leaves a strip of its 200 x 120 output without
  // gradient. The last area sticks out of the output and is cut to 50 x 20.
  const Case cases[] = {
      {1.0f, 200, 120, 200, 120, all},           {1.0f, 201, 125, 201, 125, all},
      {1.25f, 160, 100, 200, 125, all},          {1.33f, 160, 100, 213, 133, all},
      {2.0f, 100, 60, 200, 120, all},            {1.5f, 100, 61, 150, 92, all},
      {1.0f, 190, 110, 200, 120, all},           {0.75f, 200, 120, 150, 90, all},
      {1.25f, 160, 100, 200, 125, {37, 11, 90, 53}}, {1.0f, 200, 120, 200, 120, {150, 100, 80, 80}},
  };
  // Magenta is far from the background's colours, so a pixel that was not drawn stands out.
  const Color magenta = rgba(255, 0, 255);
  const Color clear = rgba(20, 20, 20), top = rgba(40, 42, 46), bottom = rgba(24, 25, 28);
  for (const Case& c : cases) {
    SCOPED_TRACE("density " + std::to_string(c.density) + ", " + std::to_string(c.width) + " x " +
                 std::to_string(c.height) + ", area at " + std::to_string(c.area.x) + ", " + std::to_string(c.area.y));
    SDL_Rect inside{};
    const SDL_Rect output{0, 0, c.outputWidth, c.outputHeight};
    ASSERT_TRUE(SDL_GetRectIntersection(&c.area, &output, &inside));

    test::SoftwareRenderer reference(c.outputWidth, c.outputHeight);
    ASSERT_EQ(reference.error(), "");
    SDL_Renderer* r = reference.renderer();
    reference.clear(magenta);
    // Outside the area the reference stays magenta, just like the picture drawn from the runs, so
    // the two can be compared over the whole output.
    SDL_SetRenderClipRect(r, &inside);
    // The clear colour replaces what is there; blending is switched on afterwards for the scan
    // lines.
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, clear.red(), clear.green(), clear.blue(), 255);
    const SDL_FRect whole{0, 0, static_cast<float>(c.outputWidth), static_cast<float>(c.outputHeight)};
    SDL_RenderFillRect(r, &whole);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    SdlCanvas canvas = reference.canvas(c.density);
    canvas.fillRoundedRect(Rect{0, 0, static_cast<float>(c.width), static_cast<float>(c.height)}, top, bottom, 0);
    ScanLineGenerator lines;
    // One scan line starts every 3 units, and adding 2 rounds the count up: a height of 125 gives
    // 42 lines, the last at 123.
    for (int i = 0; i < (c.height + 2) / 3; ++i) {
      const ScanLine line = lines.next();
      SDL_SetRenderDrawColor(r, line.gray, line.gray, line.gray, line.alpha);
      // A line is one logical unit high. At a fractional density its edges fall between pixels,
      // and the runs must choose the same rows as SDL does.
      const SDL_FRect band{0, 3.0f * static_cast<float>(i) * c.density, static_cast<float>(c.width) * c.density,
                           c.density};
      SDL_RenderFillRect(r, &band);
    }
    reference.flush();

    const std::vector<BackgroundRun> runs = backgroundRuns(
        FrameLook{{c.width, c.height, c.density, c.outputWidth, c.outputHeight}, clear, top, bottom}, c.area);
    // Counts how often the runs cover each pixel, which reveals a gap as 0 and an overlap as 2.
    std::vector<int> covered(static_cast<std::size_t>(c.outputWidth) * static_cast<std::size_t>(c.outputHeight));
    test::SoftwareRenderer drawn(c.outputWidth, c.outputHeight);
    ASSERT_EQ(drawn.error(), "");
    drawn.clear(magenta);
    // The run colours already include the blended scan lines, so they are written as they are.
    SDL_SetRenderDrawBlendMode(drawn.renderer(), SDL_BLENDMODE_NONE);
    for (const BackgroundRun& run : runs) {
      for (int y = run.pixels.y; y < run.pixels.y + run.pixels.h; ++y) {
        for (int x = run.pixels.x; x < run.pixels.x + run.pixels.w; ++x) {
          // Has to stop the test: a pixel outside the output would index past the end of the
          // counters.
          ASSERT_TRUE(x >= 0 && y >= 0 && x < c.outputWidth && y < c.outputHeight) << x << ", " << y;
          ++covered[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.outputWidth) + static_cast<std::size_t>(x)];
        }
      }
      SDL_SetRenderDrawColor(drawn.renderer(), run.color.red(), run.color.green(), run.color.blue(), 255);
      const SDL_FRect pixels{static_cast<float>(run.pixels.x), static_cast<float>(run.pixels.y),
                             static_cast<float>(run.pixels.w), static_cast<float>(run.pixels.h)};
      SDL_RenderFillRect(drawn.renderer(), &pixels);
    }
    drawn.flush();

    int wrong = 0;
    for (int y = 0; y < c.outputHeight; ++y) {
      for (int x = 0; x < c.outputWidth; ++x) {
        const SDL_Point at{x, y};
        // Inside the area a pixel must be covered once, outside it not at all.
        const int want = SDL_PointInRect(&at, &inside) ? 1 : 0;
        const int times = covered[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.outputWidth) +
                                  static_cast<std::size_t>(x)];
        const Color got = drawn.pixel(x, y), expected = reference.pixel(x, y);
        if (times != want || got.red() != expected.red() || got.green() != expected.green() ||
            got.blue() != expected.blue()) {
          // Just the first wrong pixel is described; the final count tells how many there were.
          if (wrong++ == 0) {
            ADD_FAILURE() << "pixel " << x << ", " << y << ": covered " << times << " times, drawn "
                          << int{got.red()} << " " << int{got.green()} << " " << int{got.blue()} << ", expected "
                          << int{expected.red()} << " " << int{expected.green()} << " " << int{expected.blue()};
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// --- Rendering a window ---

// A pane that fills its area with its colour, with one widget holding a tip.
class ColourView : public View {
 public:
  explicit ColourView(Color c) : colour(c) {}
  // Keeps the area for draw and sets the button 10 units in. For a pane at the origin the button
  // spans x 10 to 70 and y 10 to 40, so the point (20, 20) used by the tests rests on it.
  void layout(Rect area) override {
    laidOut = area;
    button.bounds = Rect{area.x + 10, area.y + 10, 60, 30};
  }
  void collectWidgets(std::vector<Widget*>& out) override { out.push_back(&button); }
  // Lets a test see that a frame was worked through even when it was not presented.
  void update() override { ++updates; }
  void draw(Canvas& canvas) override {
    canvas.setTextScale(1.5f);  // the render sets it back for the next pane
    canvas.fillRect(laidOut, colour);
  }
  bool wantsTextInput() const override { return wantsText; }

  Color colour;
  Rect laidOut{};
  TextButton button{"ok"};
  int updates = 0;
  bool wantsText = false;
};

// Runs its tests once per renderer name; an empty name leaves the choice to SDL. The fixture opens
// a window for each test, holds two panes to put into it and drives the time the panes see.
class WindowRenderTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    // A driver already chosen in the environment is respected; otherwise the tests run without a
    // screen.
    if (SDL_getenv("SDL_VIDEO_DRIVER") == nullptr) SDL_setenv_unsafe("SDL_VIDEO_DRIVER", "offscreen", 1);
    ready = SDL_Init(SDL_INIT_VIDEO) && TTF_Init();
    // Mesa's EGL leaks each time SDL unloads its GL library: hold it for the
    // whole run and leave SDL running at exit.
    if (ready) SDL_GL_LoadLibrary(nullptr);
  }
  static void TearDownTestSuite() { TTF_Quit(); }

  void SetUp() override {
    ASSERT_TRUE(ready) << SDL_GetError();
    // SDL reads the hint when the renderer is created, so it is set just around the opening and
    // reset at once to keep it from reaching later windows.
    if (*GetParam() != '\0') SDL_SetHint(SDL_HINT_RENDER_DRIVER, GetParam());
    auto opened = openWindow<AppWindow>(WindowSpec{"render", 640, 400, false, false, false}, test::uiFontPath());
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = std::move(*opened);
    if (*GetParam() != '\0') {
      // Makes sure that the tests really run on the renderer they are named after.
      EXPECT_STREQ(SDL_GetRendererName(window->renderer.get()), GetParam());
    }
    // The panes take their time from the fixture, so a rest of the pointer lasts exactly as long
    // as a test says.
    window->panes.clock = [this] { return now; };
  }

  void TearDown() override {
    // The texture belongs to the window's renderer and has to go first; the window is destroyed
    // with the fixture, after this.
    if (target) SDL_DestroyTexture(target);
  }

  // Renders one frame into a texture of width x height pixels and reads it
  // back (what the render presents is not readable afterwards).
  SDL_Surface* renderFrame(float density = 0, int width = 640, int height = 400) {
    return renderFrameOf(*window, target, density, width, height);
  }
  // Draws one frame of the given window into the given texture, making the texture on first use.
  // Density 0 calls render, a positive one calls renderAt with it. Returns null on failure;
  // otherwise the surface stays owned by the fixture.
  SDL_Surface* renderFrameOf(AppWindow& of, SDL_Texture*& into, float density = 0, int width = 640,
                             int height = 400) {
    SDL_Renderer* r = of.renderer.get();
    // The texture is replaced only when the size changes. Keeping it matters: a skipped frame
    // draws nothing, and the read must then return the picture of the frame before.
    if (into == nullptr || into->w != width || into->h != height) {
      if (into) SDL_DestroyTexture(into);
      into = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, width, height);
    }
    if (into == nullptr || !SDL_SetRenderTarget(r, into)) return nullptr;
    if (density > 0) {
      of.renderAt(density);
    } else {
      of.render();
    }
    // Reads the current target, so it must come before the target is set back to the window.
    SDL_Surface* read = SDL_RenderReadPixels(r, nullptr);
    SDL_SetRenderTarget(r, nullptr);
    if (read == nullptr) return nullptr;
    // Renderers may read back in different formats; converting gives the pixel checks a single
    // one.
    SDL_Surface* rgba = SDL_ConvertSurface(read, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(read);
    // The surfaces live as long as the fixture, so a test can compare an earlier frame with a
    // later one.
    frames.emplace_back(rgba, SDL_DestroySurface);
    return rgba;
  }

  static inline bool ready = false;
  std::unique_ptr<AppWindow> window;
  SDL_Texture* target = nullptr;
  std::vector<std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>> frames;
  std::int64_t now = 5'000'000'000;
  ColourView left{rgba(200, 30, 30)};
  ColourView corner{rgba(30, 200, 30)};
};

// Compares channel by channel, so the tolerance holds for red, green and blue separately; 0 asks
// for an exact match.
void expectNear(Color actual, Color expected, int tolerance, const char* what) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
  EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

// The colour expected when a gray of the given alpha lies over another colour. Adding 127 before
// dividing rounds to the nearest value: 40 under white at alpha 6 gives (9960 + 1530 + 127) / 255
// = 45.
Color blend(Color under, std::uint8_t gray, std::uint8_t alpha) {
  auto mix = [&](std::uint8_t c) {
    return static_cast<std::uint8_t>((c * (255 - alpha) + gray * alpha + 127) / 255);
  };
  return rgba(mix(under.red()), mix(under.green()), mix(under.blue()));
}

TEST_P(WindowRenderTest, DrawsBackgroundScanLinesLogoPanesAndFocusFrame) {
  window->panes.add(left, 0, Rect{0, 0, 320, 400});
  window->panes.add(corner, 0, Rect{560, 0, 80, 60});
  SDL_Surface* frame = renderFrame();
  ASSERT_NE(frame, nullptr) << SDL_GetError();
  auto px = [&](int x, int y) { return test::surfacePixel(frame, x, y); };

  EXPECT_EQ(left.laidOut, (Rect{0, 0, 320, 400}));
  EXPECT_EQ(left.updates, 1);

  // The panes, and the focus frame inside the first one (no view is active).
  expectNear(px(160, 200), left.colour, 0, "left pane");
  expectNear(px(600, 30), corner.colour, 0, "corner pane");
  // The frame is 2 units thick and lies inside the pane: columns 0 and 319 show it, column 2 shows
  // the pane again.
  expectNear(px(0, 200), themeColor(36), 0, "focus frame, left edge");
  expectNear(px(319, 200), themeColor(36), 0, "focus frame, right edge");
  expectNear(px(2, 200), left.colour, 0, "inside the frame");

  // The background: the gradient's top colour, with the first scan lines
  // (white at alpha 2, white at 6, black at 3) on rows 0, 3 and 6.
  const Color top = themeColor(1);
  expectNear(px(400, 1), top, 2, "background near the top");
  // The row below serves as the unblended background. The gradient hardly changes from one row to
  // the next, so this needs no formula for it, just a tolerance of 1.
  expectNear(px(400, 0), blend(px(400, 1), 255, 2), 1, "scan line 0");
  expectNear(px(400, 3), blend(px(400, 4), 255, 6), 1, "scan line 1");
  expectNear(px(400, 6), blend(px(400, 7), 0, 3), 1, "scan line 2");
  expectNear(px(400, 397), themeColor(2), 2, "background near the bottom");

  // The logo, faint, in the largest free place (x 320 to 640 below the
  // corner pane): 272 units wide, centred.
  ASSERT_TRUE(window->panes.logoVisible);
  const Rect logo = window->panes.logoRect;
  // The free place is 320 wide, so (320 - 272) / 2 = 24 units remain on each side, and the logo
  // starts at 320 + 24.
  EXPECT_FLOAT_EQ(logo.x, 344);
  EXPECT_FLOAT_EQ(logo.w, 272);
  int logoPixels = 0;
  for (int y = static_cast<int>(logo.y); y < static_cast<int>(logo.y + logo.h); ++y) {
    // Gradient and scan lines are the same along a row, so a difference from a pixel beside the
    // logo comes from the logo itself.
    const int beside = px(static_cast<int>(logo.x) - 5, y).red();  // the background of this row
    for (int x = static_cast<int>(logo.x); x < static_cast<int>(logo.x + logo.w); ++x)
      logoPixels += std::abs(px(x, y).red() - beside) > 12;
  }
  // Enough pixels must differ for a logo to be there, but not the whole rectangle, which would be
  // a filled box.
  EXPECT_GT(logoPixels, 500);
  EXPECT_LT(logoPixels, static_cast<int>(logo.w * logo.h));

  // The next frame is the same: nothing moves.
  SDL_Surface* again = renderFrame();
  ASSERT_NE(again, nullptr);
  // Samples a grid rather than reading each pixel; the first frame is still alive because the
  // fixture holds it.
  for (int y = 0; y < 400; y += 7)
    for (int x = 0; x < 640; x += 5) ASSERT_EQ(test::surfacePixel(again, x, y), px(x, y)) << x << "," << y;
}

TEST_P(WindowRenderTest, TheActivePaneGetsTheFrameAndDialogsLieAboveIt) {
  window->panes.add(left, 0, Rect{0, 0, 320, 400});
  window->panes.add(corner, 0, Rect{560, 0, 80, 60});
  ASSERT_NE(renderFrame(), nullptr);  // the panes have their rectangles from now on
  // The point lies in the corner pane, which spans x 560 to 640 and y 0 to 60, so pressing there
  // makes it the active one.
  window->panes.pointerDown(mousePointer, Point{600, 50});
  EXPECT_EQ(window->panes.active, &corner);
  ColourView dialog{rgba(30, 30, 200)};
  // Layer 1 lies above the panes of layer 0. The dialog covers rows 20 to 39 of the corner pane,
  // so column 560 shows the dialog at row 30 and still the focus frame at row 50.
  window->panes.add(dialog, 1, Rect{550, 20, 90, 20});
  SDL_Surface* frame = renderFrame();
  ASSERT_NE(frame, nullptr) << SDL_GetError();
  auto px = [&](int x, int y) { return test::surfacePixel(frame, x, y); };
  expectNear(px(0, 200), left.colour, 0, "no frame on the left pane");
  expectNear(px(560, 50), themeColor(36), 0, "frame on the active pane");
  expectNear(px(560, 30), dialog.colour, 0, "the dialog over the frame");
}

TEST_P(WindowRenderTest, TooltipAfterRestAndOverlayWhileArranging) {
  EXPECT_FALSE(window->textInputOn);  // a new window starts without text input
  window->panes.add(left, 0, Rect{0, 0, 320, 400});
  window->panes.add(corner, 0, Rect{560, 0, 80, 60});
  left.button.tip = "Tooltip";
  ASSERT_NE(renderFrame(), nullptr);  // lays out the button
  window->panes.pointerMove(mousePointer, Point{20, 20});
  ASSERT_NE(renderFrame(), nullptr);  // the rest begins
  now += 600'000'000;
  SDL_Surface* frame = renderFrame();
  ASSERT_NE(frame, nullptr);
  // The first probe is 12 units right of the pointer and 20 below it, on the border; the second is
  // 2 further in both directions, on the face.
  expectNear(test::surfacePixel(frame, 32, 40), themeColor(6), 0, "tooltip border");
  expectNear(test::surfacePixel(frame, 34, 42), themeColor(37), 0, "tooltip face");

  // Arranging: the overlay darkens everything, there is no tooltip, and text
  // input is off even though the focused view wants it.
  left.wantsText = true;
  ASSERT_NE(renderFrame(), nullptr);
  // Both the window's own flag and SDL's state are checked, as the two have to agree.
  EXPECT_TRUE(window->textInputOn);
  EXPECT_TRUE(SDL_TextInputActive(window->window.get()));
  window->panes.startArranging(ArrangeCallbacks{{}, {}, [] { return std::string("Done"); }});
  frame = renderFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(window->textInputOn);
  EXPECT_FALSE(SDL_TextInputActive(window->window.get()));
  // This is the pixel where the tooltip's face was, so it also shows that the tooltip is gone.
  // Black at alpha 110 takes the red from 200 to 114.
  expectNear(test::surfacePixel(frame, 34, 42), blend(left.colour, 0, 110), 2, "overlay over the pane");
  // The button is centred: (640 - 180) / 2 = 230.
  EXPECT_EQ(window->panes.doneButton.bounds, (Rect{230, 12, 180, 48}));

  window->panes.finishArranging();
  ASSERT_NE(renderFrame(), nullptr);
  // The view still wants text, so the end of arranging alone switches the input on again.
  EXPECT_TRUE(window->textInputOn);
  // The pane left over does not want text, so the input has to stop with the removal.
  window->panes.remove(left);
  ASSERT_NE(renderFrame(), nullptr);
  EXPECT_FALSE(window->textInputOn);
}

TEST_P(WindowRenderTest, AFrameLikeTheOneShownIsNotPresentedAgain) {
  window->panes.add(left, 0, Rect{0, 0, 320, 400});
  left.button.tip = "Tooltip";
  // A new window's first frames all present (see the settling test below).
  for (int i = 0; i < AppWindow::settlingFrames; ++i) ASSERT_NE(renderFrame(), nullptr);
  const auto settled = static_cast<std::uint64_t>(AppWindow::settlingFrames);
  EXPECT_EQ(window->presentedFrames, settled);
  EXPECT_EQ(left.updates, AppWindow::settlingFrames);

  // Nothing changed: the views are laid out and updated, nothing is presented
  // and the picture stays.
  SDL_Surface* frame = renderFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(window->presentedFrames, settled);
  // A skipped frame still updates its views, since they may have something new to show.
  EXPECT_EQ(left.updates, AppWindow::settlingFrames + 1);
  expectNear(test::surfacePixel(frame, 160, 200), left.colour, 0, "the picture stays");

  // Each visible change presents exactly one new frame.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool presents;
  };
  // The steps build on one another, and the flag tells whether the picture differs from the step
  // before. Resting on the button changes nothing visible until the tooltip is due, and more time
  // with the tooltip shown changes nothing either. The last step restores the theme for the tests
  // that follow.
  const Step steps[] = {
      {"a pane's colour", [&] { left.colour = rgba(10, 20, 200); }, true},
      {"nothing", [] {}, false},
      {"the pointer resting on the button", [&] { window->panes.pointerMove(mousePointer, Point{20, 20}); }, false},
      {"the rest long enough for the tooltip", [&] { now += 600'000'000; }, true},
      {"the tooltip still shown", [&] { now += 600'000'000; }, false},
      {"the pointer gone", [&] { window->panes.pointerLeft(); }, true},
      {"the other theme", [&] { daylightTheme = true; }, true},
      {"the theme back", [&] { daylightTheme = false; }, true},
  };
  std::uint64_t presented = window->presentedFrames;
  for (const Step& step : steps) {
    step.change();
    frame = renderFrame();
    ASSERT_NE(frame, nullptr);
    // Checks for exactly one new frame or none, so presenting too often fails as well as
    // presenting too rarely.
    EXPECT_EQ(window->presentedFrames, presented + (step.presents ? 1 : 0)) << step.what;
    presented = window->presentedFrames;
  }
  expectNear(test::surfacePixel(frame, 160, 200), left.colour, 0, "the new colour");

  // A new pixel density draws anew.
  frame = renderFrame(2.0f, 1280, 800);
  ASSERT_NE(frame, nullptr);
  EXPECT_GT(window->presentedFrames, presented);
  expectNear(test::surfacePixel(frame, 320, 400), left.colour, 0, "at twice the size");
}

TEST_P(WindowRenderTest, AfterARedrawRequestOrANewSizeTheNextFramesAllPresent) {
  window->panes.add(left, 0, Rect{0, 0, 320, 400});
  // The first frames of a new window present although nothing changes.
  for (int i = 0; i < AppWindow::settlingFrames; ++i) ASSERT_NE(renderFrame(), nullptr);
  EXPECT_EQ(window->presentedFrames, static_cast<std::uint64_t>(AppWindow::settlingFrames));
  ASSERT_NE(renderFrame(), nullptr);
  EXPECT_EQ(window->presentedFrames, static_cast<std::uint64_t>(AppWindow::settlingFrames)) << "a steady frame";

  struct Trigger {
    const char* what;
    std::function<void()> change;
    // The second trigger changes just these, while the window keeps reporting 640 x 400; the third
    // keeps the pixels and changes the window. Both have to start the settling anew.
    int width, height;  // of the pixels drawn into from then on
  };
  const Trigger triggers[] = {
      {"a redraw asked for (exposed, restored, another display)", [&] { window->redrawNeeded = true; }, 640, 400},
      // The desktop resizes what the renderer draws into before the window
      // reports its new size, or after it.
      {"the drawable's new size", [] {}, 720, 640},
      {"the window's new size", [&] { SDL_SetWindowSize(window->window.get(), 720, 640); }, 720, 640},
  };
  for (const Trigger& t : triggers) {
    t.change();
    // Taken after the change but before its first frame, so the difference counts just the frames
    // this trigger caused.
    const std::uint64_t before = window->presentedFrames;
    for (int i = 0; i < AppWindow::settlingFrames; ++i) ASSERT_NE(renderFrame(0, t.width, t.height), nullptr);
    EXPECT_EQ(window->presentedFrames - before, static_cast<std::uint64_t>(AppWindow::settlingFrames)) << t.what;
    // Then steady frames are skipped again.
    ASSERT_NE(renderFrame(0, t.width, t.height), nullptr);
    ASSERT_NE(renderFrame(0, t.width, t.height), nullptr);
    // Two more frames add nothing: a trigger buys a fixed number of frames and does not leave the
    // window presenting for good.
    EXPECT_EQ(window->presentedFrames - before, static_cast<std::uint64_t>(AppWindow::settlingFrames)) << t.what;
  }
}

// A pane with what a deck shows: a panel with labels, a clock, a level meter
// and a waveform under a clip, a position marker, a logo, a translucent
// overlay, and a row that comes and goes.
class ChangingView : public View {
 public:
  // Drawing uses fixed coordinates and nothing but the fields below, so layout and update have no
  // work. The same fields give the same picture in whichever window the view is drawn.
  void layout(Rect) override {}
  void collectWidgets(std::vector<Widget*>&) override {}
  void update() override {}
  void draw(Canvas& c) override {
    c.fillRoundedRect(Rect{10, 10, 300, 200}, rgba(96, 98, 104), rgba(40, 42, 46), 8);
    c.drawText("Label", rgba(232, 232, 235), Point{20, 20});
    c.setTextScale(textScale);
    c.drawLargeText(clock, rgba(255, 225, 0), Point{20, 44});
    c.setTextScale(1);
    c.setClip(clip);
    for (int i = 0; i < 40; ++i) {
      // Bar heights run from 4 to 26, and a new phase moves them: bar 0 is 4 high at phase 0 and 9
      // at phase 5.
      const float height = 4 + static_cast<float>((i * 7 + phase) % 23);
      c.fillRect(Rect{20 + 7.5f * static_cast<float>(i), 170 - height, 6, height}, rgba(60, 160, 255));
    }
    // Ends the clip, so the meter, the marker and the text below are drawn in full.
    c.setClip(std::nullopt);
    c.fillRect(Rect{330, 20, 12, meter}, rgba(60, 210, 80));
    c.fillTriangle(rgba(255, 255, 255, 200), Point{marker, 170}, Point{marker - 6, 182}, Point{marker + 6, 182});
    if (extraRow) c.drawTextFitted("a row that comes and goes", rgba(160, 160, 160), Point{20, 186}, 150);
    c.drawLogo(LogoKind::square, Rect{400, 100, 64, 64}, logoAlpha);
    // Covers the logo's lowest 14 units and is translucent. When the logo changes, a partial
    // redraw has to restore what lies beneath and blend the overlay exactly once, or the colours
    // there come out wrong.
    c.fillRoundedRect(Rect{380, 150, 200, 80}, rgba(200, 30, 30, 128), rgba(30, 30, 200, 90), 12);
    c.drawTextFitted(status, rgba(232, 232, 235), Point{20, 360}, 590);
  }

  std::string clock = "0:00.0";
  std::string status = "2 tracks";
  float textScale = 1;
  int phase = 0;
  float meter = 50;
  float marker = 100;
  bool extraRow = false;
  // Ends at x = 298.5, half way through a pixel, while the bars reach 318.5, so the clip cuts
  // through a bar at a fractional edge.
  std::optional<Rect> clip = Rect{18, 100, 280.5f, 72};
  std::uint8_t logoAlpha = 56;
};

TEST_P(WindowRenderTest, RedrawingWhatChangedShowsWhatAWholeRedrawShows) {
  // A second window of the same size and renderer redraws its whole picture
  // every frame.
  if (*GetParam() != '\0') SDL_SetHint(SDL_HINT_RENDER_DRIVER, GetParam());
  // The renderer is chosen just as in the fixture, because two renderers could differ in single
  // pixels.
  auto opened = openWindow<AppWindow>(WindowSpec{"whole", 640, 400, false, false, false}, test::uiFontPath());
  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  std::unique_ptr<AppWindow> whole = std::move(*opened);
  SDL_Texture* wholeTarget = nullptr;
  ChangingView view;
  // One view serves both windows, so a change made by a step reaches both pictures.
  window->panes.add(view, 0, std::nullopt);
  whole->panes.add(view, 0, std::nullopt);
  // A window's first frame goes straight onto the screen; the whole-redraw
  // window has shown one already, so from the first step on it draws
  // through its kept picture.
  ASSERT_NE(renderFrameOf(*whole, wholeTarget), nullptr);
  ASSERT_NE(whole->presentedFrames, 0u);

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps are cumulative. They cover small and large changes, things that appear, vanish or
  // overlap, clips that widen or go away, and text that changes size or gets cut. The theme is put
  // back at the end.
  const Step steps[] = {
      {"the first frame", [] {}},
      {"nothing", [] {}},
      {"the clock", [&] { view.clock = "0:00.1"; }},
      {"the waveform moving under its clip", [&] { view.phase = 5; }},
      {"the meter falling", [&] { view.meter = 20; }},
      {"the meter rising over the overlay's height", [&] { view.meter = 300; }},
      {"the marker moving by a fraction", [&] { view.marker = 100.4f; }},
      {"the marker moving far", [&] { view.marker = 290; }},
      {"a row coming", [&] { view.extraRow = true; }},
      {"the clock and the meter together", [&] { view.clock = "0:01.7", view.meter = 120; }},
      {"the row going", [&] { view.extraRow = false; }},
      {"a wider clip", [&] { view.clip = Rect{18, 90, 300, 90}; }},
      {"no clip", [&] { view.clip = std::nullopt; }},
      {"a larger clock", [&] { view.textScale = 1.3f; }},
      {"the logo fading", [&] { view.logoAlpha = 200; }},
      {"a longer status cut to its width",
       [&] { view.status = "a status line far too long to fit in the space it has at the bottom of the pane"; }},
      {"the other theme", [&] { daylightTheme = true; }},
      {"the clock in the other theme", [&] { view.clock = "0:02.0"; }},
      {"the theme back", [&] { daylightTheme = false; }},
  };
  for (const Step& step : steps) {
    step.change();
    // Set before each step, so this window draws its whole picture while the other one works out
    // what changed.
    whole->redrawNeeded = true;
    SDL_Surface* a = renderFrame();
    SDL_Surface* b = renderFrameOf(*whole, wholeTarget);
    ASSERT_NE(a, nullptr) << step.what;
    ASSERT_NE(b, nullptr) << step.what;
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < a->h; ++y) {
      for (int x = 0; x < a->w; ++x) {
        if (test::surfacePixel(a, x, y) == test::surfacePixel(b, x, y)) continue;
        // Remembers the first differing pixel for the message.
        if (differing++ == 0) firstX = x, firstY = y;
      }
    }
    EXPECT_EQ(differing, 0) << step.what << ": first at " << firstX << "," << firstY;
  }
  // The steady frames after the first ones drew only what changed.
  EXPECT_LT(window->drawn.pixels, whole->drawn.pixels / 2);
  // The view is a local variable that goes before either window does, so both have to let go of it
  // here.
  window->panes.remove(view);
  whole->panes.remove(view);
  // The texture belongs to the second window's renderer, which is destroyed when this test
  // returns.
  if (wholeTarget) SDL_DestroyTexture(wholeTarget);
}

TEST_P(WindowRenderTest, AWindowWithoutPanesShowsOnlyItsBackground) {
  SDL_Surface* frame = renderFrame();
  ASSERT_NE(frame, nullptr);
  // The logo fills free space between panes; with no pane it stays hidden.
  EXPECT_FALSE(window->panes.logoVisible);
  // Half way down, the gradient lies between its two end colours, and the pixel has to be within
  // 12 of both.
  expectNear(test::surfacePixel(frame, 320, 199), themeColor(1), 12, "background");
  expectNear(test::surfacePixel(frame, 320, 199), themeColor(2), 12, "background");
}

TEST_P(WindowRenderTest, TheBackgroundReachesEveryPixelAtAnyDensity) {
  // A pixel the gradient does not reach shows the clear colour, never what
  // lay there before (magenta here), on the first frame and on a whole redraw
  // through the kept background.
  struct Case {
    float density;
    int width, height;  // the output's pixels
  };
  // The lowest and highest value of each channel over the gradient's two ends; the gradient itself
  // stays between them.
  const Color lowest = rgba(std::min(themeColor(1).red(), themeColor(2).red()),
                            std::min(themeColor(1).green(), themeColor(2).green()),
                            std::min(themeColor(1).blue(), themeColor(2).blue()));
  const Color highest = rgba(std::max(themeColor(1).red(), themeColor(2).red()),
                             std::max(themeColor(1).green(), themeColor(2).green()),
                             std::max(themeColor(1).blue(), themeColor(2).blue()));
  // The slack of 12 leaves room for the scan lines, which at alpha 8 shift a channel by no more
  // than 8.
  const auto near = [](int value, int low, int high) { return value >= low - 12 && value <= high + 12; };
  // The second case has an output larger than the 640 x 400 window, and 640 * 1.33 = 851.2 leaves
  // the last of 852 columns partly covered. These are the edges where old pixels could show
  // through.
  for (const Case& c : {Case{1.0f, 640, 400}, Case{1.0f, 641, 403}, Case{1.25f, 800, 500}, Case{1.33f, 852, 532},
                        Case{2.0f, 1280, 800}}) {
    SCOPED_TRACE("density " + std::to_string(c.density) + ", " + std::to_string(c.width) + " x " +
                 std::to_string(c.height) + " pixels");
    // Each case needs a new window, because the first frame takes another path than the later
    // ones.
    auto opened = openWindow<AppWindow>(WindowSpec{"cover", 640, 400, false, false, false}, test::uiFontPath());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    AppWindow& fresh = **opened;
    SDL_Renderer* r = fresh.renderer.get();
    SDL_Texture* into = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, c.width, c.height);
    ASSERT_NE(into, nullptr) << SDL_GetError();
    for (int frame = 0; frame < 2; ++frame) {
      SCOPED_TRACE(frame == 0 ? "first frame" : "whole redraw");
      // The target is set again for each pass, since it is reset to the window after reading.
      ASSERT_TRUE(SDL_SetRenderTarget(r, into));
      SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
      SDL_SetRenderDrawColor(r, 255, 0, 255, 255);
      SDL_RenderClear(r);
      // Without the request the second pass could be skipped as unchanged and leave the magenta in
      // place.
      fresh.redrawNeeded = frame > 0;
      fresh.renderAt(c.density);
      SDL_Surface* read = SDL_RenderReadPixels(r, nullptr);
      SDL_SetRenderTarget(r, nullptr);
      ASSERT_NE(read, nullptr) << SDL_GetError();
      // Owned by a smart pointer, so the surface is freed even when an assertion leaves the test
      // early.
      std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> rgbaFrame(SDL_ConvertSurface(read, SDL_PIXELFORMAT_RGBA32),
                                                                     SDL_DestroySurface);
      SDL_DestroySurface(read);
      ASSERT_NE(rgbaFrame, nullptr);
      int strays = 0;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const Color p = test::surfacePixel(rgbaFrame.get(), x, y);
          const Color clear = themeColor(0);
          const bool isClear = p.red() == clear.red() && p.green() == clear.green() && p.blue() == clear.blue();
          // A pixel passes as the exact clear colour or with its three channels inside the
          // gradient's range.
          if (!isClear && !(near(p.red(), lowest.red(), highest.red()) &&
                            near(p.green(), lowest.green(), highest.green()) &&
                            near(p.blue(), lowest.blue(), highest.blue()))) {
            if (strays++ == 0) ADD_FAILURE() << "pixel " << x << ", " << y << " is not background";
          }
        }
      }
      EXPECT_EQ(strays, 0);
    }
    // Has to go while the window still holds the renderer that made it.
    SDL_DestroyTexture(into);
  }
}

TEST_P(WindowRenderTest, ANewPixelDensityRebuildsTheFontsBeforeDrawing) {
  window->panes.add(left, 0, Rect{0, 0, 320, 400});
  window->panes.add(corner, 0, Rect{560, 0, 80, 60});
  SDL_Surface* frame = renderFrame(2.0f, 1280, 800);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(window->textCache->pixelScale(), 2.0f);
  // The size key stays at its base value: density goes into the pixel scale and does not count as
  // another text size.
  EXPECT_EQ(window->textCache->sizeKey(), TextCache::baseSizeKey);
  // The font is opened at its size in pixels, so 32 at scale 2 corresponds to 16 at scale 1.
  EXPECT_EQ(TTF_GetFontSize(window->textCache->current()->normal.font), 32.0f);
  // Pixel (1200, 60) is the logical point (600, 30), in the middle of the corner pane.
  expectNear(test::surfacePixel(frame, 1200, 60), corner.colour, 0, "corner pane at twice the size");
  expectNear(test::surfacePixel(frame, 3, 400), themeColor(36), 0, "focus frame, 4 pixels thick");
  expectNear(test::surfacePixel(frame, 4, 400), left.colour, 0, "inside the frame");
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowRenderTest, ::testing::Values("", "software"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           // Googletest does not accept an empty name for a parameter, so the
                           // renderer left to SDL is called Default.
                           return std::string(*row.param == '\0' ? "Default" : row.param);
                         });

}  // namespace
}  // namespace vek::player_ui::sdl
