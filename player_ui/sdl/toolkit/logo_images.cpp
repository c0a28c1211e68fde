/*
 * Turns a logo kind and a pixel size into a drawable picture, in two layers. The lower one picks
 * the SVG text, parses it, rasterises it into a plain byte buffer and copies that into an SDL
 * surface, keeping nothing between calls. The upper one, the cache, turns the surface into a
 * texture and runs the lower layer again only when a kind is asked for at another size. A failure
 * at any step comes back as null with what was made on the way released.
 */
#include "player_ui/sdl/toolkit/logo_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#define NANOSVG_IMPLEMENTATION
#include <nanosvg/nanosvg.h>
#define NANOSVGRAST_IMPLEMENTATION
#include <nanosvg/nanosvgrast.h>

namespace vek::player_ui::sdl {
namespace {

// Both documents: a defs element with the "gold" (diagonal) and "green" (top
// to bottom) gradients, then only rect and path elements; straight-line
// polygons, no strokes, no transforms, no text. The wide logo: the emblem and
// the wordmark "vek" (gold, even-odd), the white play triangle, green level
// bars at the top right and along the bottom left, and a white waveform along
// the bottom (even-odd). The square icon: a black rounded square, the gold
// emblem (even-odd) and the white triangle.
constexpr char kWideLogo[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"362 49 1455 550\">"
    "<defs>"
    "<linearGradient id=\"gold\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
    "<stop offset=\"0\" stop-color=\"#FFE600\"/>"
    "<stop offset=\"0.55\" stop-color=\"#FFC20E\"/>"
    "<stop offset=\"1\" stop-color=\"#FFD400\"/>"
    "</linearGradient>"
    "<linearGradient id=\"green\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
    "<stop offset=\"0\" stop-color=\"#D4F000\"/>"
    "<stop offset=\"1\" stop-color=\"#3FB400\"/>"
    "</linearGradient>"
    "</defs>"
    "<path fill=\"url(#gold)\" fill-rule=\"evenodd\" d=\"M416 151.5L775 151.5L819 288L775 424.5L416 424.5L372 288Z"
    "M436.4 179.5L754.6 179.5L789.5 288L754.6 396.5L436.4 396.5L401.5 288Z"
    "M452 213.5L514 213.5L568 327.5L622 213.5L684 213.5L598 362.5L538 362.5Z"
    "M880 138L958 138L1015 345L1072 138L1150 138L1056 438L974 438Z"
    "M1230 138L1420 138L1455 173L1455 318L1275 318L1275 368L1455 368L1455 438L1230 438L1195 403L1195 173Z"
    "M1275 208L1375 208L1375 253L1275 253Z"
    "M1500 138L1578 138L1578 262L1676 138L1770 138L1648 286L1772 438L1678 438L1578 314L1578 438L1500 438Z"
    "\"/>"
    "<path fill=\"#FFFFFF\" d=\"M700 239.5L700 336.5L760 288Z"
    "\"/>"
    "<path fill=\"url(#green)\" d=\"M1597 108L1627 108L1627 128L1597 128Z"
    "M1642 96L1672 96L1672 128L1642 128Z"
    "M1687 84L1717 84L1717 128L1687 128Z"
    "M1732 72L1762 72L1762 128L1732 128Z"
    "M1777 60L1807 60L1807 128L1777 128Z"
    "\"/>"
    "<path fill=\"url(#green)\" d=\"M382 452L442 452L432 480L372 480Z"
    "M457.4 452L517.4 452L507.4 480L447.4 480Z"
    "M532.8 452L592.8 452L582.8 480L522.8 480Z"
    "M608.2 452L668.2 452L658.2 480L598.2 480Z"
    "M683.6 452L743.6 452L733.6 480L673.6 480Z"
    "M759 452L819 452L809 480L749 480Z"
    "\"/>"
    "<path fill=\"#FFFFFF\" fill-rule=\"evenodd\" d=\"M372 521.4L412 521.4L412 568.6L372 568.6Z"
    "M449.5 505.2L489.5 505.2L489.5 584.8L449.5 584.8Z"
    "M527 500.1L567 500.1L567 589.9L527 589.9Z"
    "M604.5 508L644.5 508L644.5 582L604.5 582Z"
    "M682 525.9L722 525.9L722 564.1L682 564.1Z"
    "M759.5 522.7L799.5 522.7L799.5 567.3L759.5 567.3Z"
    "M837 506L877 506L877 584L837 584Z"
    "M914.5 500L954.5 500L954.5 590L914.5 590Z"
    "M992 507.1L1032 507.1L1032 582.9L992 582.9Z"
    "M1069.5 524.6L1109.5 524.6L1109.5 565.4L1069.5 565.4Z"
    "M1147 524.1L1187 524.1L1187 565.9L1147 565.9Z"
    "M1224.5 506.8L1264.5 506.8L1264.5 583.2L1224.5 583.2Z"
    "M1302 500L1342 500L1342 590L1302 590Z"
    "M1379.5 506.2L1419.5 506.2L1419.5 583.8L1379.5 583.8Z"
    "M1457 523.2L1497 523.2L1497 566.8L1457 566.8Z"
    "M1534.5 525.5L1574.5 525.5L1574.5 564.5L1534.5 564.5Z"
    "M1612 507.7L1652 507.7L1652 582.3L1612 582.3Z"
    "M1689.5 500.1L1729.5 500.1L1729.5 589.9L1689.5 589.9Z"
    "M1767 505.4L1807 505.4L1807 584.6L1767 584.6Z"
    "\"/>"
    "</svg>";

constexpr char kSquareIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"365 60 526 526\">"
    "<defs>"
    "<linearGradient id=\"gold\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
    "<stop offset=\"0\" stop-color=\"#FFE600\"/>"
    "<stop offset=\"0.55\" stop-color=\"#FFC20E\"/>"
    "<stop offset=\"1\" stop-color=\"#FFD400\"/>"
    "</linearGradient>"
    "<linearGradient id=\"green\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
    "<stop offset=\"0\" stop-color=\"#D4F000\"/>"
    "<stop offset=\"1\" stop-color=\"#3FB400\"/>"
    "</linearGradient>"
    "</defs>"
    "<rect x=\"365\" y=\"60\" width=\"526\" height=\"526\" rx=\"95\" fill=\"#000\"/>"
    "<path fill=\"url(#gold)\" fill-rule=\"evenodd\" d=\"M448.5 186.5L807.5 186.5L851.5 323L807.5 459.5L448.5 459.5L404.5 323Z"
    "M468.9 214.5L787.1 214.5L822 323L787.1 431.5L468.9 431.5L434 323Z"
    "M484.5 248.5L546.5 248.5L600.5 362.5L654.5 248.5L716.5 248.5L630.5 397.5L570.5 397.5Z"
    "\"/>"
    "<path fill=\"#FFFFFF\" d=\"M732.5 274.5L732.5 371.5L792.5 323Z"
    "\"/>"
    "</svg>";

// At this limit a row is 65,536 bytes and the whole picture 2^30 bytes, which a 32-bit int still
// holds. The pixel buffer and the surface each take that much at the same time.
constexpr int kMaxLogoSide = 16384;

// nanosvg's objects must go back through its own delete functions; these deleters let every early
// return in `renderLogo` do so.
struct ImageDeleter {
  void operator()(NSVGimage* image) const noexcept { nsvgDelete(image); }
};
struct RasterizerDeleter {
  void operator()(NSVGrasterizer* r) const noexcept { nsvgDeleteRasterizer(r); }
};

}  // namespace

std::string_view logoDocument(LogoKind kind) {
  switch (kind) {
    case LogoKind::wide: return kWideLogo;
    case LogoKind::square: return kSquareIcon;
  }
  // Reached only by a value cast from outside the enumerators; `renderLogo` turns the empty view
  // into null. A new kind needs its own case above.
  return {};
}

SDL_Surface* renderLogo(LogoKind kind, int width, int height) {
  const std::string_view document = logoDocument(kind);
  if (document.empty()) return nullptr;
  // The size bound keeps width x height x 4 far from overflowing.
  if (width < 1 || height < 1 || width > kMaxLogoSide || height > kMaxLogoSide) return nullptr;

  // The parser writes into its input, so it gets a fresh copy each time.
  std::string copy(document);
  // The documents give no width or height, so nanosvg takes the size from the viewBox: 1455 x 550
  // for the wide logo, 526 x 526 for the square one.
  std::unique_ptr<NSVGimage, ImageDeleter> image{nsvgParse(copy.data(), "px", 96.0f)};
  // Written as negated comparisons so that NaN is refused along with zero; both sizes are divisors
  // below.
  if (!image || !(image->width > 0) || !(image->height > 0)) return nullptr;

  std::unique_ptr<NSVGrasterizer, RasterizerDeleter> rasterizer{nsvgCreateRasterizer()};
  if (!rasterizer) return nullptr;
  // The buffer's rows are packed without padding, so this is also the stride given to the
  // rasteriser.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  std::vector<unsigned char> pixels(rowBytes * static_cast<std::size_t>(height), 0);

  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // The smaller ratio makes the whole image fit, and the offsets centre what is left over. The
  // wide logo in 291 x 220 gets min(0.4, 0.2) = 0.2, is drawn 291 x 110, and so has tx 0 and ty
  // 55.
  const float scale = std::min(h / image->height, w / image->width);
  const float tx = (w - image->width * scale) * 0.5f;
  const float ty = (h - image->height * scale) * 0.5f;
  nsvgRasterize(rasterizer.get(), image.get(), tx, ty, scale, pixels.data(), width, height,
                static_cast<int>(rowBytes));

  // On a little-endian machine this packed format lies in memory as R, G, B, A, the byte order
  // nanosvg writes, so rows can be copied unconverted.
  SDL_Surface* surface = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_ABGR8888);
  if (surface == nullptr) return nullptr;
  auto* target = static_cast<unsigned char*>(surface->pixels);
  // Copied row by row because the surface's pitch may be larger than `rowBytes`.
  for (int row = 0; row < height; ++row) {
    std::memcpy(target + static_cast<std::size_t>(row) * static_cast<std::size_t>(surface->pitch),
                pixels.data() + static_cast<std::size_t>(row) * rowBytes, rowBytes);
  }
  return surface;
}

// SDL frees a renderer's textures together with it, so this has to run while the renderer still
// exists; `openWindowInto` resets the cache first when it fails.
LogoCache::~LogoCache() {
  for (LogoEntry& entry : entries_) {
    if (entry.texture != nullptr) SDL_DestroyTexture(entry.texture);
  }
}

// Each kind has one entry, replaced in place, so asking for one kind at two alternating sizes
// renders it anew on every call.
SDL_Texture* LogoCache::textureFor(LogoKind kind, int pixelWidth, int pixelHeight) {
  LogoEntry* entry = nullptr;
  for (LogoEntry& e : entries_) {
    if (e.kind == kind) {
      entry = &e;
      break;
    }
  }
  if (entry != nullptr && entry->texture != nullptr && entry->width == pixelWidth &&
      entry->height == pixelHeight) {
    return entry->texture;
  }

  // A failure here or below leaves the entry untouched and is not remembered: the next call for
  // this size tries again.
  SDL_Surface* surface = renderLogo(kind, pixelWidth, pixelHeight);
  if (surface == nullptr) return nullptr;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
  // The texture has its own copy of the pixels, so the surface goes before the null check and is
  // released either way.
  SDL_DestroySurface(surface);
  if (texture == nullptr) return nullptr;
  // Blending lets the background show through the transparent margins and the soft edges.
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);

  if (entry == nullptr) entry = &entries_.emplace_back(LogoEntry{kind, 0, 0, nullptr});
  // The old texture goes only once its replacement exists; pointers handed out earlier for this
  // kind end here.
  if (entry->texture != nullptr) SDL_DestroyTexture(entry->texture);
  entry->width = pixelWidth;
  entry->height = pixelHeight;
  entry->texture = texture;
  return texture;
}

}  // namespace vek::player_ui::sdl
