#include "player_ui/sdl/toolkit/framebuffer_prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/api/thread_name.h"

namespace vek::player_ui::sdl {
namespace {

struct PixelRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// Pieces of this size keep the kernel's hold on the address space short, so
// the main thread's own mappings meanwhile do not wait long for it.
constexpr std::uintptr_t kPiece = 256 * 1024;

bool drawnBySoftware(SDL_Window* window) {
  SDL_Renderer* renderer = SDL_GetRenderer(window);
  const char* name = renderer != nullptr ? SDL_GetRendererName(renderer) : nullptr;
  return name != nullptr && std::string_view(name) == SDL_SOFTWARE_RENDERER;
}

}  // namespace

FramebufferPrefault::FramebufferPrefault(std::span<SDL_Window* const> windows) {
  // Every frame but the first few passes no window.
  if (windows.empty()) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::vector<PixelRange> ranges;
  for (SDL_Window* window : windows) {
    if (window == nullptr || !drawnBySoftware(window)) continue;
    // The renderer's own framebuffer: the software renderer made it with the
    // window, and this gives the same one back.
    const SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr || surface->pixels == nullptr || surface->pitch <= 0 || surface->h <= 0) continue;
    const auto first = reinterpret_cast<std::uintptr_t>(surface->pixels);
    const auto bytes = static_cast<std::uintptr_t>(surface->pitch) * static_cast<std::uintptr_t>(surface->h);
    ranges.push_back(PixelRange{first & ~(page - 1), first + bytes});
  }
  if (ranges.empty()) return;
  // Without a thread the pages fault in as they are drawn, as without this.
  try {
    thread_ = std::thread([ranges = std::move(ranges)] {
      core::api::nameThisThread("vek-prefault");
      for (const PixelRange& range : ranges) {
        for (std::uintptr_t at = range.begin; at < range.end; at += kPiece) {
          // A kernel without MADV_POPULATE_WRITE refuses it: the pages then
          // fault in as they are drawn, as without this.
          if (madvise(reinterpret_cast<void*>(at), std::min(kPiece, range.end - at), MADV_POPULATE_WRITE) != 0) return;
        }
      }
    });
  } catch (const std::system_error&) {
  }
}

FramebufferPrefault::~FramebufferPrefault() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vek::player_ui::sdl
