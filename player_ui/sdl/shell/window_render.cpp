#include "player_ui/sdl/shell/window_render.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "player_ui/sdl/shell/app_window.h"
#include "player_ui/sdl/toolkit/sdl_canvas.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

ScanLine ScanLineGenerator::next() {
  seed_ = seed_ * 1103515245u + 12345u;
  return ScanLine{static_cast<std::uint8_t>((seed_ & (1u << 24)) != 0 ? 255 : 0),
                  static_cast<std::uint8_t>((seed_ >> 16) % 9u)};
}

void drawScanLines(SDL_Renderer* renderer, int width, int height, float density) {
  if (width <= 0 || height <= 0) return;
  const int count = (height + 2) / 3;
  ScanLineGenerator lines;
  for (int i = 0; i < count; ++i) {
    const ScanLine line = lines.next();
    // A line of alpha 0 blends to nothing; the generator still advances.
    if (line.alpha == 0) continue;
    SDL_SetRenderDrawColor(renderer, line.gray, line.gray, line.gray, line.alpha);
    const SDL_FRect r{0, 3.0f * static_cast<float>(i) * density, static_cast<float>(width) * density, density};
    SDL_RenderFillRect(renderer, &r);
  }
}

DisplayQuery sdlDisplayQuery() {
  DisplayQuery q;
  q.displayForPoint = [](int x, int y) {
    const SDL_Point p{x, y};
    return SDL_GetDisplayForPoint(&p);
  };
  q.primaryDisplay = [] { return SDL_GetPrimaryDisplay(); };
  q.usableBounds = [](SDL_DisplayID display) -> std::optional<Placement> {
    SDL_Rect r{};
    if (!SDL_GetDisplayUsableBounds(display, &r)) return std::nullopt;
    return Placement{r.x, r.y, r.w, r.h};
  };
  return q;
}

Placement clampToDisplay(const Placement& placement) { return clampToDisplay(placement, sdlDisplayQuery()); }

Placement clampToDisplay(const Placement& p, const DisplayQuery& displays) {
  // 64-bit arithmetic: a placement may come from anywhere.
  auto toInt = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  const std::int64_t cx = std::int64_t{p.x} + p.w / 2;
  const std::int64_t cy = std::int64_t{p.y} + p.h / 2;
  SDL_DisplayID display = displays.displayForPoint ? displays.displayForPoint(toInt(cx), toInt(cy)) : 0;
  if (display == 0 && displays.primaryDisplay) display = displays.primaryDisplay();
  if (display == 0 || !displays.usableBounds) return p;
  const std::optional<Placement> bounds = displays.usableBounds(display);
  if (!bounds || bounds->w <= 0 || bounds->h <= 0) return p;
  const Placement& b = *bounds;
  const std::int64_t w = std::min<std::int64_t>(p.w, b.w);
  const std::int64_t h = std::min<std::int64_t>(p.h, b.h);
  const std::int64_t x = std::min<std::int64_t>(std::max<std::int64_t>(p.x, b.x),
                                                std::max<std::int64_t>(b.x, std::int64_t{b.x} + b.w - w));
  const std::int64_t y = std::min<std::int64_t>(std::max<std::int64_t>(p.y, b.y),
                                                std::max<std::int64_t>(b.y, std::int64_t{b.y} + b.h - h));
  return Placement{toInt(x), toInt(y), toInt(w), toInt(h)};
}

void AppWindow::render() {
  if (!window) return;
  renderAt(SDL_GetWindowPixelDensity(window.get()));
}

void AppWindow::renderAt(float pixelDensity) {
  if (!window || !renderer || !textCache || !logoCache) return;
  SDL_Window* win = window.get();
  SDL_Renderer* r = renderer.get();

  int w = 0, h = 0;
  SDL_GetWindowSize(win, &w, &h);
  panes.prepareFrame(Rect{0, 0, static_cast<float>(w), static_cast<float>(h)});
  syncTextInput();

  // A density SDL cannot tell draws at 1 rather than not at all.
  const float scale = pixelDensity > 0 ? pixelDensity : 1.0f;
  if (pixelDensity > 0 && pixelDensity != textCache->pixelScale()) textCache->setPixelScale(pixelDensity);
  textCache->setSizeKey(TextCache::baseSizeKey);
  SdlCanvas canvas(r, textCache.get(), logoCache.get(), scale);

  // The panes draw into a recording first; a frame that draws what is on
  // screen already is not drawn again.
  nextFrame.start(canvas);
  panes.drawContent(nextFrame);
  int outputWidth = 0, outputHeight = 0;
  SDL_GetCurrentRenderOutputSize(r, &outputWidth, &outputHeight);
  const FrameLook look{{w, h, scale, outputWidth, outputHeight}, themeColor(0), themeColor(1), themeColor(2)};
  if (redrawNeeded || look.size != shownLook.size) unsettledFrames = settlingFrames;
  if (unsettledFrames == 0 && look == shownLook && nextFrame == shownFrame) return;

  const Color clear = look.clear;
  SDL_SetRenderDrawColor(r, clear.red(), clear.green(), clear.blue(), clear.alpha());
  SDL_RenderClear(r);
  textCache->setSizeKey(TextCache::baseSizeKey);
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
  // A clip a view left behind in the last frame would cut the background.
  canvas.setClip(std::nullopt);
  canvas.fillRoundedRect(Rect{0, 0, static_cast<float>(w), static_cast<float>(h)}, look.top, look.bottom, 0);
  drawScanLines(r, w, h, scale);
  nextFrame.replay(canvas);

  SDL_RenderPresent(r);
  std::swap(shownFrame, nextFrame);
  shownLook = look;
  redrawNeeded = false;
  if (unsettledFrames > 0) --unsettledFrames;
  ++presentedFrames;
}

void AppWindow::syncTextInput() {
  if (!window) return;
  const View* focused = panes.isArranging() ? nullptr : panes.focusedView();
  const bool wanted = focused != nullptr && focused->wantsTextInput();
  if (wanted && !textInputOn) {
    textInputOn = true;
    SDL_StartTextInput(window.get());
  } else if (!wanted && textInputOn) {
    textInputOn = false;
    SDL_StopTextInput(window.get());
  }
}

void AppWindow::applyPlacement(const Placement& placement) const {
  if (!window) return;
  SDL_SetWindowSize(window.get(), placement.w, placement.h);
  SDL_SetWindowPosition(window.get(), placement.x, placement.y);
}

void AppWindow::placeRightOf(const AppWindow& other) const {
  if (!window || !other.window) return;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(other.window.get(), &x, &y);
  SDL_GetWindowSize(other.window.get(), &w, &h);
  SDL_SetWindowPosition(window.get(), x + w + 16, y);
}

}  // namespace vek::player_ui::sdl
