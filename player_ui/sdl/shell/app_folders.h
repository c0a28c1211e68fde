// The program's folders as SDL reports them.
//
// Main thread. Neither call needs SDL to be initialised; both copy SDL's text
// and free or keep it as SDL requires.
#pragma once

#include <filesystem>
#include <optional>

namespace vek::player_ui::sdl {

// The per-user data folder (SDL's preference path with an empty organisation
// and the application name "vek"; SDL creates it). None when SDL cannot tell
// or create it; SDL_GetError then says why.
std::optional<std::filesystem::path> preferenceFolder();

// The folder of the executable (SDL's base path), holding "fonts" and
// "mappings"; none when SDL cannot tell.
std::optional<std::filesystem::path> programFolder();

// The UI font: "NotoSans-Regular.ttf" in the program folder's "fonts" (a
// relative path when SDL cannot tell the program folder).
std::filesystem::path uiFontFile();

}  // namespace vek::player_ui::sdl
