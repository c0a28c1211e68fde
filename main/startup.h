// Program start-up and shutdown.
//
// runProgram runs on the main thread, called before any other thread exists.
// It creates the parts of the program (settings, controllers; then, on
// threads of their own while the main thread starts SDL, which it then hands
// to the user interface, the UI font, the audio output with the runtime core
// and its first deck, the library and the start layout's further decks, see
// parallel_start.h; then the user interface, which takes those fonts and
// decks), runs the frame loop (frame_pacing.h) until asked to quit and
// destroys them again so that no thread outlives what it uses. Every start-up
// problem is written to standard error as "vek: " + message, in that order of
// parts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/api/controllers.h"
#include "core/audio_io/audio_config.h"
#include "main/command_line.h"
#include "player_ui/sdl/text/language.h"
#include "player_ui/sdl/files/settings_file.h"

namespace vek::app {

// The controller hub with the mappings of the program's and the user's
// mapping folders and the settings' port assignments applied. Problems are
// written to standard error; none of them stops the start-up.
std::unique_ptr<core::api::Controllers> createControllerHub(const player_ui::sdl::Settings& settings);

// The settings' language, else the first of the desktop's preferred locales
// that names a known language, else English.
player_ui::sdl::Language chooseLanguage(const player_ui::sdl::Settings& settings);

// The audio configuration start-up opens the output with: the settings'
// block size, device and key-lock engine; headphone mode from the settings or
// the command line, or when the settings name no device and a controller's
// mapping does (`controllerHint`), which then names the device.
core::audio_io::AudioConfig makeAudioConfig(const player_ui::sdl::Settings& settings, bool headphonesOption,
                                           const std::string& controllerHint);

// Start-up after a successful parse that did not ask for the version; the
// result is the exit status (0 normal end, 1 a necessary part failed).
int runProgram(const CommandLineOptions& options);

}  // namespace vek::app
