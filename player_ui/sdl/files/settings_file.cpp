/*
 * Turns the settings text into a Settings record and back. Reading checks the first line, then
 * hands each further line to applyLine, which sets at most one field or one controller entry in a
 * record that began with the defaults; writing builds the whole text afresh from the record.
 * updateSettings chains the two around the caller's change, so a line the reader did not accept is
 * not carried over into the new file. No state is held between calls: each update reads the file
 * again.
 */
#include "player_ui/sdl/files/settings_file.h"

#include <limits>
#include <utility>

#include "player_ui/sdl/files/text_file.h"

namespace vek::player_ui::sdl {
namespace {

// Takes plain digits only, so a sign, a blank or a trailing carriage return makes the whole value
// fail. Leading zeros pass: "0256" gives 256.
std::optional<std::uint32_t> parseDecimal32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. After 429496729
    // a 5 is taken (4294967295), while a 6 is refused: (4294967295 - 6) / 10 is 429496728.
    if (value > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A line feed inside a value would begin a new line on the next read, and a tab inside a port name
// would move the place where applyLine splits port from mapping.
bool writable(std::string_view text) { return text.find_first_of("\t\n") == std::string_view::npos; }

// The value after "key " when the line starts with it.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  // The size test comes first to keep line[key.size()] in range. The blank stops a key from
  // matching a longer word: "colorset x" is not "colors". "language " with nothing behind the
  // blank gives an empty value, not nullopt.
  if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

void applyLine(Settings& settings, std::string_view line) {
  if (const auto frameCount = valueOf(line, "buffer-frames")) {
    if (const auto frames = parseDecimal32(*frameCount);
        frames && (*frames == 128 || *frames == 256 || *frames == 512 || *frames == 1024)) {
      settings.bufferFrames = *frames;
    }
  } else if (const auto device = valueOf(line, "output-device")) {
    settings.outputDevice = std::string(*device);
  } else if (const auto channels = valueOf(line, "output-channels")) {
    settings.fourChannels = *channels == "4";
  } else if (const auto keylock = valueOf(line, "keylock")) {
    if (*keylock == "vocoder") {
      settings.keylockEngine = core::api::StretcherKind::vocoder;
    } else if (*keylock == "soundtouch") {
      settings.keylockEngine = core::api::StretcherKind::soundTouch;
    }
  } else if (const auto colors = valueOf(line, "colors")) {
    settings.daylightColors = *colors == "daylight";
  } else if (const auto code = valueOf(line, "language")) {
    settings.language = parseLanguageCode(*code);
  } else if (const auto assignment = valueOf(line, "controller")) {
    const auto tab = assignment->find('\t');
    // The port name must not be empty, but the mapping may be: "controller Pad" with a tab at its
    // end stores an empty mapping, which is a choice of its own and not the same as having no
    // entry.
    if (tab == std::string_view::npos || tab == 0) return;
    // The last line for a port wins. The split is at the first tab, so later tabs would stay in
    // the mapping name.
    settings.controllerAssignments.insert_or_assign(std::string(assignment->substr(0, tab)),
                                                    std::string(assignment->substr(tab + 1)));
  }
}

}  // namespace

Settings parseSettings(std::string_view text) {
  Settings settings;
  const auto firstEnd = text.find('\n');
  // The first line must match in full and end in a line feed. This has to be settled before
  // firstEnd + 1 is used, as that sum wraps to 0 for npos.
  if (text.substr(0, firstEnd) != settingsMagicLine || firstEnd == std::string_view::npos) {
    return settings;
  }
  std::string_view rest = text.substr(firstEnd + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    applyLine(settings, rest.substr(0, end));
    // A last line without a line feed has been applied by now. Without the break, end + 1 would
    // wrap to 0, nothing would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return settings;
}

std::string formatSettings(const Settings& settings) {
  std::string text;
  text += settingsMagicLine;
  text += "\nbuffer-frames ";
  text += std::to_string(settings.bufferFrames);
  text += '\n';
  if (!settings.outputDevice.empty() && writable(settings.outputDevice)) {
    text += "output-device ";
    text += settings.outputDevice;
    text += '\n';
  }
  text += settings.fourChannels ? "output-channels 4\n" : "output-channels 2\n";
  text += settings.keylockEngine == core::api::StretcherKind::vocoder ? "keylock vocoder\n" : "keylock soundtouch\n";
  text += settings.daylightColors ? "colors daylight\n" : "colors dark\n";
  if (settings.language) {
    text += "language ";
    text += languageCode(*settings.language);
    text += '\n';
  }
  for (const auto& [port, mapping] : settings.controllerAssignments) {
    // Leaves out just this one assignment; the others are still written. An empty mapping passes,
    // since the reader accepts it too.
    if (port.empty() || !writable(port) || !writable(mapping)) continue;
    text += "controller ";
    text += port;
    text += '\t';
    text += mapping;
    text += '\n';
  }
  return text;
}

Settings loadSettings(const std::filesystem::path& path) {
  const auto file = readTextFile(path);
  return file.status == TextFileStatus::read ? parseSettings(file.text) : Settings{};
}

std::optional<Settings> loadSettingsForUpdate(const std::filesystem::path& path) {
  const auto file = readTextFile(path);
  switch (file.status) {
    case TextFileStatus::read:
      return parseSettings(file.text);
    case TextFileStatus::missing:
      return Settings{};
    case TextFileStatus::unreadable:
      break;
  }
  return std::nullopt;
}

std::expected<void, std::string> saveSettings(const std::filesystem::path& path, const Settings& settings) {
  return replaceTextFile(path, formatSettings(settings));
}

std::expected<void, SettingsUpdateFailure> updateSettings(const std::filesystem::path& path,
                                                          const std::function<void(Settings&)>& change) {
  using Kind = SettingsUpdateFailure::Kind;
  // Tested here because readTextFile reports an empty path as missing, which would otherwise look
  // like a new file to be started from the defaults.
  if (path.empty()) return std::unexpected(SettingsUpdateFailure{Kind::noPath, "no file name"});
  auto settings = loadSettingsForUpdate(path);
  if (!settings) return std::unexpected(SettingsUpdateFailure{Kind::unreadable, "the file there cannot be read"});
  // Calling an empty std::function would throw. Without a change the record is simply written
  // back.
  if (change) change(*settings);
  auto written = saveSettings(path, *settings);
  if (!written) return std::unexpected(SettingsUpdateFailure{Kind::writeFailed, std::move(written.error())});
  return {};
}

void saveLanguage(const std::filesystem::path& path, Language language) {
  updateSettings(path, [language](Settings& settings) { settings.language = language; });
}

}  // namespace vek::player_ui::sdl
