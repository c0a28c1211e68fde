#include "player_ui/sdl/shell/window_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "player_ui/sdl/shell/app_window.h"
#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/toolkit/sdl_canvas.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

ScanLine ScanLineGenerator::next() {
  seed_ = seed_ * 1103515245u + 12345u;
  return ScanLine{static_cast<std::uint8_t>((seed_ & (1u << 24)) != 0 ? 255 : 0),
                  static_cast<std::uint8_t>((seed_ >> 16) % 9u)};
}

namespace {

// A colour blended over an opaque pixel as SDL's software renderer blends a
// filled rectangle: the colour premultiplied by its alpha, the pixel by the
// rest, each product divided by 255 and truncated.
Color blendedOver(Color below, const ScanLine& line) {
  const unsigned alpha = line.alpha;
  const unsigned source = (unsigned{line.gray} * alpha) / 255u;
  const auto channel = [&](std::uint8_t value) {
    return static_cast<std::uint8_t>((unsigned{value} * (255u - alpha)) / 255u + source);
  };
  return rgba(channel(below.red()), channel(below.green()), channel(below.blue()));
}

}  // namespace

std::vector<BackgroundRun> backgroundRuns(const FrameLook& look, const SDL_Rect& area) {
  std::vector<BackgroundRun> runs;
  SDL_Rect inside{};
  const SDL_Rect output{0, 0, look.size.outputWidth, look.size.outputHeight};
  if (!SDL_GetRectIntersection(&area, &output, &inside)) return runs;
  const int x0 = inside.x, x1 = inside.x + inside.w, y0 = inside.y, y1 = inside.y + inside.h;

  // The gradient's pixels, as the canvas fills a rectangle at the density.
  const double scale = look.size.scale;
  const double lower = double{static_cast<float>(look.size.height)} * scale;
  const int gradientRows = firstPixelCentreFrom(lower, 0, look.size.outputHeight);
  const int gradientColumns =
      firstPixelCentreFrom(double{static_cast<float>(look.size.width)} * scale, 0, look.size.outputWidth);

  // The scan lines' pixels as the software renderer places a rectangle: its
  // corner and size truncated, at least one pixel wide and high.
  struct Line {
    int top = 0;
    ScanLine look;
  };
  std::vector<Line> lines;
  if (look.size.width > 0 && look.size.height > 0) {
    ScanLineGenerator generator;
    const int count = (look.size.height + 2) / 3;
    for (int i = 0; i < count; ++i) {
      const ScanLine line = generator.next();
      // A line of alpha 0 blends to nothing; the generator still advances.
      if (line.alpha != 0) lines.push_back(Line{static_cast<int>(3.0f * static_cast<float>(i) * look.size.scale), line});
    }
  }
  const int lineRows = std::max(static_cast<int>(look.size.scale), 1);
  const int lineColumns = std::max(static_cast<int>(static_cast<float>(look.size.width) * look.size.scale), 1);

  // Each row in pieces of one colour: at most three, split where the
  // gradient and the scan lines end.
  const auto toRuns = [&runs](const SDL_Rect& pixels, Color color) { runs.push_back(BackgroundRun{pixels, color}); };
  RowRuns<3, decltype(toRuns)> rows(toRuns);
  using Piece = decltype(rows)::Piece;
  std::array<Piece, 3> pieces{};
  std::size_t nextLine = 0;
  for (int y = y0; y < y1; ++y) {
    // Lines start in row order, so those over this row are a window of them.
    while (nextLine < lines.size() && lines[nextLine].top + lineRows <= y) ++nextLine;
    const Color gradient = y < gradientRows
                               ? gradientColorAt(look.top, look.bottom,
                                                 std::clamp((y + 0.5) / lower, 0.0, 1.0))
                               : look.clear;
    const int bounds[] = {x0, std::clamp(std::min(gradientColumns, lineColumns), x0, x1),
                          std::clamp(std::max(gradientColumns, lineColumns), x0, x1), x1};
    std::size_t count = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      if (bounds[k] >= bounds[k + 1]) continue;
      const int x = bounds[k];
      Color color = x < gradientColumns ? gradient : look.clear;
      if (x < lineColumns) {
        for (std::size_t l = nextLine; l < lines.size() && lines[l].top <= y; ++l) {
          color = blendedOver(color, lines[l].look);
        }
      }
      if (count > 0 && pieces[count - 1].color == color) {
        pieces[count - 1].to = bounds[k + 1];
      } else {
        pieces[count++] = Piece{x, bounds[k + 1], color};
      }
    }
    rows.add(y, std::span(pieces).first(count));
  }
  rows.finish(y1);
  return runs;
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

WindowSpec placedAt(WindowSpec spec, const std::optional<Placement>& placement) {
  if (placement && placement->w > 0 && placement->h > 0) {
    spec.width = placement->w;
    spec.height = placement->h;
    spec.position = SDL_Point{placement->x, placement->y};
  }
  return spec;
}

void AppWindow::render() {
  if (!window) return;
  renderAt(SDL_GetWindowPixelDensity(window.get()));
}

namespace {

// Beyond this share of the window, one redraw of the whole is cheaper than
// several of its parts.
constexpr float kWholeWindowShare = 0.6f;
// Separate places redrawn in one frame at most.
constexpr std::size_t kMostAreas = 6;

// The pixels a logical area covers, grown by one pixel on each side (SDL's
// rasterisers may reach the pixel beside an edge) and cut to the output.
SDL_Rect pixelsOf(const Rect& area, float scale, int width, int height) {
  const auto edge = [](float v) { return static_cast<int>(std::clamp(v, -1.0e6f, 1.0e6f)); };
  const int x0 = std::max(0, edge(std::floor(area.x * scale)) - 1);
  const int y0 = std::max(0, edge(std::floor(area.y * scale)) - 1);
  const int x1 = std::min(width, edge(std::ceil((area.x + area.w) * scale)) + 1);
  const int y1 = std::min(height, edge(std::ceil((area.y + area.h) * scale)) + 1);
  return SDL_Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

bool drawWorkLogged() {
  static const bool wanted = SDL_getenv("VEK_DRAW_WORK_LOG") != nullptr;
  return wanted;
}

// A window-sized texture to draw into and copy out of as it stands.
SDL_Texture* makeTargetTexture(SDL_Renderer* renderer, int width, int height) {
  SDL_Texture* texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
  if (texture != nullptr) {
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
  }
  return texture;
}

// The runs go to the renderer a colour at a time, two triangles each.
DrawWork backgroundWork(const std::vector<BackgroundRun>& runs) {
  DrawWork work;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (k == 0 || runs[k].color != runs[k - 1].color) ++work.calls;
    work.triangles += 2;
    work.pixels += static_cast<std::uint64_t>(runs[k].pixels.w) * static_cast<std::uint64_t>(runs[k].pixels.h);
  }
  return work;
}

DrawWork fillBackground(SDL_Renderer* r, const std::vector<BackgroundRun>& runs) {
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
  RectBatch batch(r);
  for (const BackgroundRun& run : runs) batch.add(run.pixels, run.color);
  batch.send();
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
  return backgroundWork(runs);
}

}  // namespace

bool AppWindow::keepPicture(int width, int height) {
  if (picture && picture->w == width && picture->h == height) return false;
  picture.reset();
  if (width <= 0 || height <= 0) return false;
  picture.reset(makeTargetTexture(renderer.get(), width, height));
  return true;
}

void AppWindow::drawBackground(const FrameLook& look, const SDL_Rect& pixels) {
  SDL_Renderer* r = renderer.get();
  SDL_Texture* into = SDL_GetRenderTarget(r);
  const auto fillArea = [&](const SDL_Rect& area) { drawn += fillBackground(r, backgroundRuns(look, area)); };

  // The background is drawn once per size and theme into a texture of its
  // own, and each redrawn area copies its part. A window's first frame draws
  // it straight away: making the texture is part of what a first frame would
  // wait for.
  if (backdrop && backdropLook != look) backdrop.reset();
  if (into != nullptr && !backdrop && presentedFrames > 0) {
    backdrop.reset(makeTargetTexture(r, look.size.outputWidth, look.size.outputHeight));
    // A fresh target has a clip of its own, none; the screen's stays set.
    if (backdrop && SDL_SetRenderTarget(r, backdrop.get())) {
      fillArea(SDL_Rect{0, 0, look.size.outputWidth, look.size.outputHeight});
      SDL_SetRenderTarget(r, into);
      backdropLook = look;
    } else {
      backdrop.reset();
    }
  }
  if (into == nullptr || !backdrop) {
    fillArea(pixels);
    return;
  }
  const SDL_FRect area{static_cast<float>(pixels.x), static_cast<float>(pixels.y), static_cast<float>(pixels.w),
                       static_cast<float>(pixels.h)};
  SDL_RenderTexture(r, backdrop.get(), &area, &area);
  drawn += DrawWork{1, 2, static_cast<std::uint64_t>(pixels.w) * static_cast<std::uint64_t>(pixels.h)};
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
  ++renderedFrames;
  int outputWidth = 0, outputHeight = 0;
  SDL_GetCurrentRenderOutputSize(r, &outputWidth, &outputHeight);
  const FrameLook look{{w, h, scale, outputWidth, outputHeight}, themeColor(0), themeColor(1), themeColor(2)};
  const bool sizeChanged = look.size != shownLook.size;
  if (redrawNeeded || sizeChanged) unsettledFrames = settlingFrames;
  const bool sameFrame = look == shownLook && nextFrame == shownFrame;
  if (unsettledFrames == 0 && sameFrame) return;

  // The window's picture is kept in a texture and drawn again only where
  // the frame changed; the screen gets a copy of it. The first frame goes
  // straight onto the screen, as start-up waits for it: the texture is made
  // by the next frame that changes, which then draws it whole.
  SDL_Texture* screen = SDL_GetRenderTarget(r);
  const bool newPicture = presentedFrames > 0 && keepPicture(outputWidth, outputHeight);
  const bool whole = newPicture || redrawNeeded || look != shownLook;
  // A redraw request may mean the renderer lost its textures' contents.
  if (redrawNeeded) backdrop.reset();
  std::vector<SDL_Rect> redrawn;
  if (whole) {
    redrawn.push_back(SDL_Rect{0, 0, outputWidth, outputHeight});
  } else if (!sameFrame) {
    float share = 0;
    for (const Rect& area : nextFrame.changedAreas(shownFrame, canvas, kMostAreas)) {
      const SDL_Rect pixels = pixelsOf(area, scale, outputWidth, outputHeight);
      if (pixels.w <= 0 || pixels.h <= 0) continue;
      redrawn.push_back(pixels);
      share += static_cast<float>(pixels.w) * static_cast<float>(pixels.h);
    }
    if (share > kWholeWindowShare * static_cast<float>(outputWidth) * static_cast<float>(outputHeight)) {
      redrawn.assign(1, SDL_Rect{0, 0, outputWidth, outputHeight});
    }
  }
  if (!picture) {
    // No texture to keep: the whole frame straight onto the screen.
    redrawn.assign(1, SDL_Rect{0, 0, outputWidth, outputHeight});
  } else {
    SDL_SetRenderTarget(r, picture.get());
  }

  for (const SDL_Rect& pixels : redrawn) {
    // A clip a view left behind in the last frame would cut the background.
    canvas.limitTo(pixels);
    textCache->setSizeKey(TextCache::baseSizeKey);
    drawBackground(look, pixels);
    const Rect area{static_cast<float>(pixels.x) / scale, static_cast<float>(pixels.y) / scale,
                    static_cast<float>(pixels.w) / scale, static_cast<float>(pixels.h) / scale};
    drawn += nextFrame.replay(canvas, area, scale);
  }
  canvas.limitTo(std::nullopt);

  if (picture) {
    SDL_SetRenderTarget(r, screen);
    SDL_RenderTexture(r, picture.get(), nullptr, nullptr);
  }
  SDL_RenderPresent(r);
  std::swap(shownFrame, nextFrame);
  shownLook = look;
  redrawNeeded = false;
  if (unsettledFrames > 0) --unsettledFrames;
  ++presentedFrames;
  if (drawWorkLogged()) {
    // What whole redraws would have cost, for the log only: it walks the frame again.
    const SDL_Rect all{0, 0, outputWidth, outputHeight};
    wholeFrames += backgroundWork(backgroundRuns(look, all));
    wholeFrames += shownFrame.work(Rect{0, 0, static_cast<float>(w), static_cast<float>(h)}, scale);
    reportDrawWork();
  }
}

void AppWindow::reportDrawWork() {
  constexpr std::int64_t kEvery = 5'000'000'000;
  const std::int64_t now = steadyClock();
  if (lastReport == 0) lastReport = now;
  if (now - lastReport < kEvery || renderedFrames == 0) return;
  const char* title = window ? SDL_GetWindowTitle(window.get()) : "";
  const auto perFrame = [this](std::uint64_t v) { return static_cast<double>(v) / static_cast<double>(renderedFrames); };
  char line[512];
  SDL_snprintf(line, sizeof line,
               "draw work of \"%s\" per frame over %llu frames (%llu presented): %.1f calls, %.0f triangles, "
               "%.0f pixels; whole redraws: %.1f calls, %.0f triangles, %.0f pixels",
               title, static_cast<unsigned long long>(renderedFrames),
               static_cast<unsigned long long>(presentedFrames - reportedPresents), perFrame(drawn.calls),
               perFrame(drawn.triangles), perFrame(drawn.pixels), perFrame(wholeFrames.calls),
               perFrame(wholeFrames.triangles), perFrame(wholeFrames.pixels));
  logMessage(line);
  lastReport = now;
  renderedFrames = 0;
  reportedPresents = presentedFrames;
  drawn = {};
  wholeFrames = {};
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
