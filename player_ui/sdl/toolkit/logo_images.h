// The program's two built-in vector images (a wide logo and a square icon),
// compiled in as SVG text and rasterised with nanosvg at exactly the pixel size
// asked for, and the per-window cache of their textures.
//
// Threads: main thread only. Failures (unknown kind, a document that does not
// parse, a surface or texture not made) give none and are not logged.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "player_ui/sdl/toolkit/logo_kind.h"

namespace vek::player_ui::sdl {

// The SVG document of a kind; empty for a value that names no image.
std::string_view logoDocument(LogoKind kind);

// A new surface of exactly width x height pixels (RGBA bytes, straight alpha)
// with the image fitted and centred, the rest transparent; null on failure.
// Sizes below 1 or above 16384 give null. The caller destroys the surface.
SDL_Surface* renderLogo(LogoKind kind, int width, int height);

// One texture per kind, at the pixel size last asked for. Textures belong to
// the renderer: the cache must be destroyed before it.
class LogoCache {
 public:
  explicit LogoCache(SDL_Renderer* renderer) : renderer_(renderer) {}
  ~LogoCache();
  LogoCache(const LogoCache&) = delete;
  LogoCache& operator=(const LogoCache&) = delete;

  // The texture of that kind at that size, rendered when the size changed;
  // owned by the cache and valid until the next call for the same kind. Null
  // when it cannot be made (an older texture then stays for its old size).
  SDL_Texture* textureFor(LogoKind kind, int pixelWidth, int pixelHeight);

  std::size_t entryCount() const { return entries_.size(); }

 private:
  struct LogoEntry {
    LogoKind kind;
    int width = 0;
    int height = 0;
    SDL_Texture* texture = nullptr;
  };

  SDL_Renderer* renderer_;
  std::vector<LogoEntry> entries_;
};

}  // namespace vek::player_ui::sdl
