/*
 * Asks SDL for the folders, copies its text into paths and turns a null answer into an empty
 * optional.
 */
#include "player_ui/sdl/shell/app_folders.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>

namespace vek::player_ui::sdl {

std::optional<std::filesystem::path> preferenceFolder() {
  char* text = SDL_GetPrefPath("", "vek");
  if (text == nullptr) return std::nullopt;
  std::filesystem::path folder(text);
  // The path holds its own copy by now, and SDL leaves freeing this string to the caller.
  SDL_free(text);
  return folder;
}

std::optional<std::filesystem::path> programFolder() {
  const char* text = SDL_GetBasePath();  // owned by SDL
  if (text == nullptr) return std::nullopt;
  return std::filesystem::path(text);
}

std::filesystem::path uiFontFile() {
  return programFolder().value_or(std::filesystem::path()) / "fonts" / "NotoSans-Regular.ttf";
}

}  // namespace vek::player_ui::sdl
