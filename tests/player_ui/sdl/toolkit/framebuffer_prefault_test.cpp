/*
 * Measures what FramebufferPrefault does to the page faults of a window's first frame. Two equal
 * windows are opened on a private X display, only one is prefaulted, and the faults of their first
 * clear and present are compared. A second test checks that a window without a renderer is left
 * without a framebuffer.
 */
#include "player_ui/sdl/toolkit/framebuffer_prefault.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/support/thread_page_faults.h"
#include "tests/support/x_desktop.h"

namespace vek::player_ui::sdl {
namespace {

using vek::test::XDesktop;

// Page faults of this thread while the window's renderer clears and presents.
std::int64_t faultsOfFirstFrame(SDL_Renderer* renderer) {
  // SDL may queue the clear until the present, so both lie between the two readings of the
  // counter.
  const std::int64_t before = vek::test::threadPageFaults();
  SDL_SetRenderDrawColor(renderer, 30, 30, 34, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  return vek::test::threadPageFaults() - before;
}

// Kernels before 5.14 refuse MADV_POPULATE_WRITE; the prefault then does
// nothing, as it should.
bool kernelPopulatesPages() {
  // Support is found by trying it on one anonymous page. A failed mapping counts as no support, so
  // the test is skipped.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* memory = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  const bool populated = madvise(memory, page, MADV_POPULATE_WRITE) == 0;
  munmap(memory, page);
  return populated;
}

TEST(FramebufferPrefaultTest, AnX11WindowsFramebufferIsFaultedInBeforeItsFirstFrame) {
  if (!vek::test::kCountsPageFaults) GTEST_SKIP() << "page faults do not count under AddressSanitizer";
  if (auto why = XDesktop::unavailable()) GTEST_SKIP() << *why << ": this test needs a private X display";
  if (!kernelPopulatesPages()) GTEST_SKIP() << "this kernel cannot fault pages in ahead (MADV_POPULATE_WRITE)";
  auto desktop = XDesktop::start(1024, 768);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  // SDL picks its video driver and display during SDL_Init, so both variables must be set before
  // it.
  setenv("DISPLAY", (*desktop)->display().c_str(), 1);
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  // As the program starts SDL: the software renderer draws into the window's
  // own (shared-memory) framebuffer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  {
    std::array<SDL_Window*, 2> windows{};
    std::array<SDL_Renderer*, 2> renderers{};
    // Both windows are made alike. The first is the control, and the prefault gets only the second
    // through subspan(1).
    for (std::size_t i = 0; i < windows.size(); ++i) {
      windows[i] = SDL_CreateWindow("prefault", 800, 600, 0);
      ASSERT_NE(windows[i], nullptr) << SDL_GetError();
      renderers[i] = SDL_CreateRenderer(windows[i], SDL_SOFTWARE_RENDERER);
      ASSERT_NE(renderers[i], nullptr) << SDL_GetError();
    }
    { const FramebufferPrefault prefault{std::span<SDL_Window* const>(windows).subspan(1)}; }

    // 800 x 600 pixels of 4 bytes are about 470 pages.
    const std::int64_t untouched = faultsOfFirstFrame(renderers[0]);
    const std::int64_t prefaulted = faultsOfFirstFrame(renderers[1]);
    // The lower bound shows that the control really faulted, without which the ratio would prove
    // little. With 470 faults there, the prefaulted window may have at most 117.
    EXPECT_GT(untouched, 300);
    EXPECT_LT(prefaulted, untouched / 4);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      SDL_DestroyRenderer(renderers[i]);
      SDL_DestroyWindow(windows[i]);
    }
  }
  SDL_Quit();
}

TEST(FramebufferPrefaultTest, AWindowWithoutTheSoftwareRendererGetsNoFramebuffer) {
  // The offscreen driver needs no X display.
  setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("no renderer", 320, 200, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  { const FramebufferPrefault prefault{std::span<SDL_Window* const>(&window, 1)}; }
  // Asking SDL for a window's surface creates one, so the prefault has to check for an existing
  // surface first.
  EXPECT_FALSE(SDL_WindowHasSurface(window));
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace vek::player_ui::sdl
