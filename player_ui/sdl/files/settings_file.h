// The settings file: the user's choices kept across restarts (audio block
// size, output device, headphone mode, key-lock engine, colour theme,
// language, the controller mapping of each MIDI input port).
//
// Format: a text file of lines ended by a line feed; the first line is
// exactly "vek-settings 1"; every further line is a key, one blank and a
// value (the whole rest of the line, nothing trimmed). A missing, unreadable
// or foreign file gives the defaults; a line with an unknown key or a value
// that is not accepted is skipped and the field keeps its earlier value.
//
// Every writer reads the current file, changes its own fields and writes the
// whole record back, so changes made by others are kept. Writing replaces the
// file atomically (text_file.h): a failed write leaves the old file as it was.
//
// Threads: main thread (plain functions without shared state; file I/O).
// Nothing throws.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/stretcher_kind.h"
#include "player_ui/sdl/text/language.h"

namespace vek::player_ui::sdl {

struct Settings {
  std::uint32_t bufferFrames = 256;  // the reader accepts 128, 256, 512 and 1024
  std::string outputDevice;          // empty: the system's default device
  bool fourChannels = false;         // headphone mode (master 1/2, headphones 3/4)
  core::api::StretcherKind keylockEngine = core::api::StretcherKind::vocoder;
  bool daylightColors = false;
  // Input port name -> mapping name (an empty mapping: never open the port).
  // std::string orders byte-wise, as the file does.
  std::map<std::string, std::string> controllerAssignments;
  std::optional<Language> language;
  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view settingsMagicLine = "vek-settings 1";

Settings parseSettings(std::string_view text);

// Always "vek-settings 1", "buffer-frames", "output-channels", "keylock" and
// "colors"; "output-device", "language" and the "controller" lines only when
// there is something writable (a device or assignment holding a tab or a
// line feed cannot be written and is left out).
std::string formatSettings(const Settings& settings);

// The defaults when the file is missing, unreadable or foreign.
Settings loadSettings(const std::filesystem::path& path);

// The record a read-modify-write starts from: the file's record, the
// defaults when there is no file, and nothing when a file exists that cannot
// be read (not a regular file, larger than 1 MiB, a read error), which must
// then not be overwritten.
std::optional<Settings> loadSettingsForUpdate(const std::filesystem::path& path);

// Writes the whole record; succeeds when it is completely on disk, else the
// reason (replaceTextFile's).
std::expected<void, std::string> saveSettings(const std::filesystem::path& path, const Settings& settings);

// Why a read-modify-write did not write: `kind` for the caller to act on,
// `reason` the text to log.
struct SettingsUpdateFailure {
  enum class Kind : std::uint8_t {
    noPath,      // "no file name"
    unreadable,  // "the file there cannot be read": a file stands there and is left alone
    writeFailed  // the write's reason (replaceTextFile's); the old file is unchanged
  };
  Kind kind;
  std::string reason;
  bool operator==(const SettingsUpdateFailure&) const = default;
};

// Read, change, write: fails (and leaves the file untouched) when the path
// is empty, the existing file cannot be read, or the write fails. Every
// writer of the running program goes through here.
std::expected<void, SettingsUpdateFailure> updateSettings(const std::filesystem::path& path,
                                                          const std::function<void(Settings&)>& change);

// Stores a new language, keeping every other field of the file. Nothing
// happens for an empty path; a failure is silent.
void saveLanguage(const std::filesystem::path& path, Language language);

}  // namespace vek::player_ui::sdl
