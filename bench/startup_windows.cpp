// What opening the first start's five windows costs: a minimal SDL program
// that creates the windows with renderers and presents one cleared frame in
// each (the floor for any program with these windows), against the same
// windows opened as vek opens them (SDL started by the shell's own start with
// its hints, the UI font opened once, a text engine per window; vek gives the
// icons after the first frame) and drawn with a line of text. Each iteration
// starts SDL from nothing and shuts it down, as a program's start does. Run
// with --first-frame, it is the minimal program alone, for timing from exec
// to its first frames as vek is timed: it says so and then waits to be ended
// (SIGTERM), as vek does once ready. Needs a display: run it under Xvfb with
// SDL_VIDEO_DRIVER=x11 (scripts/measure_startup.sh does).
#include <SDL3/SDL.h>
#include <SDL3_ttf/SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "player_ui/sdl/shell/sdl_app.h"
#include "player_ui/sdl/toolkit/open_window.h"
#include "player_ui/sdl/toolkit/sdl_canvas.h"

namespace {

struct Size {
  int w, h;
};
// The first start's windows: two decks, the mixer, the beat view, the library.
constexpr std::array<Size, 5> kWindows{{{380, 514}, {380, 514}, {440, 280}, {440, 186}, {1224, 506}}};

std::string fontPath() {
  const char* base = SDL_GetBasePath();
  return std::string(base != nullptr ? base : "") + "../fonts/NotoSans-Regular.ttf";
}

void presentCleared(SDL_Renderer* renderer) {
  SDL_SetRenderDrawColor(renderer, 20, 20, 20, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
}

using OpenedWindows = std::vector<std::pair<SDL_Window*, SDL_Renderer*>>;

// The minimal program's whole work: SDL started, the five windows with
// renderers, one cleared frame presented in each. An error text on failure.
std::string openMinimalWindows(OpenedWindows& opened) {
  // As vek does: a software renderer draws straight into the window, not
  // through a second, OpenGL-backed framebuffer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!SDL_Init(SDL_INIT_VIDEO)) return SDL_GetError();
  for (const Size& size : kWindows) {
    SDL_Window* window = SDL_CreateWindow("bench", size.w, size.h, SDL_WINDOW_RESIZABLE);
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, nullptr) : nullptr;
    if (renderer == nullptr) return SDL_GetError();
    opened.emplace_back(window, renderer);
  }
  for (auto& [window, renderer] : opened) presentCleared(renderer);
  return {};
}

void closeMinimalWindows(OpenedWindows& opened) {
  for (auto& [window, renderer] : opened) {
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
  }
  opened.clear();
  SDL_Quit();
}

void BM_MinimalSdlFiveWindows(benchmark::State& state) {
  for (auto _ : state) {
    OpenedWindows opened;
    if (const std::string error = openMinimalWindows(opened); !error.empty()) {
      state.SkipWithError(error.c_str());
      closeMinimalWindows(opened);
      return;
    }
    state.SetLabel(SDL_GetRendererName(opened.front().second));
    closeMinimalWindows(opened);
  }
}
BENCHMARK(BM_MinimalSdlFiveWindows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VekFiveWindows(benchmark::State& state) {
  using namespace vek::player_ui::sdl;
  for (auto _ : state) {
    SdlSession session;
    startSdl(session);
    if (!session.sdlReady || !session.ttfReady) {
      state.SkipWithError(SDL_GetError());
      return;
    }
    auto fonts = openUiFonts(fontPath());
    if (!fonts) {
      state.SkipWithError(fonts.error().c_str());
      return;
    }
    {
      std::vector<std::unique_ptr<SdlWindow>> opened;
      for (const Size& size : kWindows) {
        auto window = openWindow(WindowSpec{"bench", size.w, size.h, false, false, false}, *fonts);
        if (!window) {
          state.SkipWithError(window.error().c_str());
          break;
        }
        opened.push_back(std::move(*window));
      }
      for (auto& window : opened) {
        SDL_Renderer* r = window->renderer.get();
        SDL_SetRenderDrawColor(r, 20, 20, 20, 255);
        SDL_RenderClear(r);
        SdlCanvas canvas(r, window->textCache.get(), window->logoCache.get(), 1.0f);
        canvas.drawText("vek", rgba(232, 232, 235), Point{8, 8});
        SDL_RenderPresent(r);
      }
    }
    fonts->reset();
  }
}
BENCHMARK(BM_VekFiveWindows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// With --first-frame the program is the minimal program itself, to be timed
// from its start as vek is: it says "minimal: ready" once the five frames are
// presented and then ends.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--first-frame") {
    OpenedWindows opened;
    const std::string error = openMinimalWindows(opened);
    std::fputs(error.empty() ? "minimal: ready\n" : ("minimal: " + error + "\n").c_str(), stderr);
    // SDL turns SIGTERM and SIGINT into a quit event.
    SDL_Event event;
    while (error.empty() && SDL_WaitEvent(&event) && event.type != SDL_EVENT_QUIT) {
    }
    closeMinimalWindows(opened);
    return error.empty() ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
