// What the running program writes into the settings file, and what the
// settings dialogs are opened with.
//
// Four writers touch the file while the program runs: the daylight command,
// a language change and the sound and devices dialogs. Each reads the file
// when it writes, changes only its own fields (the dialogs: the ones the
// dialog edits) and writes the whole record back, so whatever the file holds
// stays, controller lines included. Every write replaces the file
// atomically (text_file.h). A file that exists but cannot be read is left
// alone rather than overwritten with defaults (the dialogs opened with the
// defaults then); that and a write that does not reach the disk are logged
// as "cannot write the settings to <path>: <reason>" and reported as such,
// never as success. Only the colour theme, the language and the controller
// assignments change the running program; every other setting waits for the
// next start.
//
// The Mixxx mapping import runs here too: the hub converts the file, the
// controllers are opened again with the settings' assignments, and the
// devices dialog that reopens afterwards shows the outcome once.
//
// Threads: main thread (file I/O, the controller hub's main-thread calls,
// SDL's log). Nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/controllers.h"
#include "core/api/core.h"
#include "player_ui/sdl/dialogs/devices_dialog.h"
#include "player_ui/sdl/text/language.h"
#include "player_ui/sdl/files/settings_file.h"
#include "player_ui/sdl/text/translator.h"

namespace vek::player_ui::sdl {

enum class SettingsWrite : std::uint8_t {
  skipped,     // no settings path: nothing to write, nothing logged
  written,     // the whole record is on disk
  failed,      // logged; the old file is unchanged
  unreadable,  // logged; the file there cannot be read and was left alone
};

// "cannot write the settings to " and the path, then ": " and the reason
// (the system's, such as "No space left on device") unless it is empty: the
// logged failure.
std::string settingsWriteFailure(const std::filesystem::path& path, std::string_view reason);

// The daylight command: the file's record with "colors" changed.
SettingsWrite storeDaylight(const std::filesystem::path& path, bool daylight);

// A language change: the file's record with "language" changed.
SettingsWrite storeLanguage(const std::filesystem::path& path, Language language);

// A confirmed sound dialog: the file's record with its key-lock engine.
SettingsWrite storeSoundSettings(const std::filesystem::path& path, const Settings& chosen);

// A confirmed devices dialog: the file's record with its output device,
// channels, buffer size and controller assignments.
SettingsWrite storeDevicesSettings(const std::filesystem::path& path, const Settings& chosen);

// What the sound and devices dialogs start from: the file's record, the
// defaults when it is missing, unreadable or foreign.
Settings settingsForDialog(const std::filesystem::path& path);

// The devices dialog's lists besides the settings, in the dialog's order.
struct DevicesDialogInputs {
  std::vector<std::string> outputs;    // playback device names, in the back end's order
  std::vector<std::string> ports;      // controller input ports (cleaned names)
  std::vector<std::string> mappings;   // loaded mapping names
  std::vector<std::string> proposals;  // per port: the mapping the hub would pick, or empty
  std::string message;                 // shown once
};

// Without a hub the three controller lists are empty. Every port gets its
// proposal; the dialog itself keeps only the first four ports.
DevicesDialogInputs devicesDialogInputs(std::vector<std::string> outputs, core::api::Controllers* controllers,
                                        std::string message);

// What the devices dialog's latency rows show: the latency heard with each
// choice on the core's output, as the output was granted it, and none for a
// choice it cannot tell about while it tells about another (the sound server
// decides that choice's queue); one period of every choice at the core's
// rate (0 counting as 1) where the output tells nothing at all (it is lost,
// or cannot tell).
LatencyFigures dialogLatencies(core::api::Core& core);

// Imports a Mixxx mapping through the hub. On success the controllers are
// configured again with the settings file's assignments (each message the
// hub returns is logged) and the text is "dialog.devices.imported" with the
// new mapping's name, the controls taken over and those left out (bound to
// a script or unsupported); on failure "dialog.devices.import_failed" with
// the error.
std::string importMapping(core::api::Controllers& controllers, const std::filesystem::path& mappingFile,
                          const std::filesystem::path& settingsPath, const Translator& translator);

}  // namespace vek::player_ui::sdl
