// Window placement on the desktop. SDL's offscreen driver cannot move
// windows, so these run on its dummy driver, which can.
#include <gtest/gtest.h>

#include <SDL3_ttf/SDL_ttf.h>

#include "player_ui/sdl/shell/app_window.h"
#include "player_ui/sdl/toolkit/open_window.h"
#include "player_ui/sdl/shell/window_render.h"
#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

// Starts SDL video and SDL_ttf once for the suite and keeps the outcome in ready, which SetUp
// asserts before each test. The tests hold their windows in local variables, so these are
// destroyed before the suite shuts SDL down.
class WindowPlacementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The hint must be set before SDL_Init picks a driver; override priority makes it win over an
    // environment variable.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
    ready = SDL_Init(SDL_INIT_VIDEO) && TTF_Init();
  }
  static void TearDownTestSuite() {
    TTF_Quit();
    SDL_Quit();
  }
  void SetUp() override { ASSERT_TRUE(ready) << SDL_GetError(); }

  // Records a failure and returns null if the window cannot be opened, so callers have to check
  // before they use it.
  static std::unique_ptr<AppWindow> open(const char* title, int w, int h) {
    auto opened = openWindow<AppWindow>(WindowSpec{title, w, h, false, false, false}, test::uiFontPath());
    EXPECT_TRUE(opened.has_value()) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  static inline bool ready = false;
};

TEST_F(WindowPlacementTest, ApplyPlacementSetsSizeAndPosition) {
  auto window = open("deck", 380, 514);
  ASSERT_TRUE(window);
  window->applyPlacement(Placement{120, 80, 500, 300});
  // SDL may carry out moves and resizes later; syncing waits for them, so the values read next are
  // current.
  SDL_SyncWindow(window->window.get());
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowSize(window->window.get(), &w, &h);
  SDL_GetWindowPosition(window->window.get(), &x, &y);
  EXPECT_EQ((Placement{x, y, w, h}), (Placement{120, 80, 500, 300}));
}

TEST_F(WindowPlacementTest, PlaceRightOfLeavesSixteenUnitsBetween) {
  auto deck = open("deck", 380, 514);
  auto library = open("library", 720, 640);
  ASSERT_TRUE(deck && library);
  deck->applyPlacement(Placement{40, 30, 380, 514});
  SDL_SyncWindow(deck->window.get());
  library->placeRightOf(*deck);
  SDL_SyncWindow(library->window.get());
  int x = 0, y = 0;
  SDL_GetWindowPosition(library->window.get(), &x, &y);
  // The library starts at 436, the deck's left edge plus its width plus the gap, with the top
  // edges level.
  EXPECT_EQ(x, 40 + 380 + 16);
  EXPECT_EQ(y, 30);
}

TEST_F(WindowPlacementTest, ClampToTheDesktopsDisplay) {
  SDL_Rect usable{};
  ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable)) << SDL_GetError();
  // Leaves room for the 100 x 100 placement below, which starts 10 units in.
  ASSERT_GT(usable.w, 200);
  ASSERT_GT(usable.h, 200);
  // A placement far off every display lands on the primary one, shrunk to it.
  EXPECT_EQ(clampToDisplay(Placement{50000, 50000, 30000, 20000}),
            (Placement{usable.x, usable.y, usable.w, usable.h}));
  const Placement inside{usable.x + 10, usable.y + 10, 100, 100};
  EXPECT_EQ(clampToDisplay(inside), inside);
}

}  // namespace
}  // namespace vek::player_ui::sdl
