// Properties the settings and layout parsers must keep for any input bytes.
// Shared by the libFuzzer harnesses in this folder and by the test programs,
// which replay the fuzz corpus in every normal test run.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/files/settings_file.h"

namespace vek::fuzz {

using player_ui::sdl::Settings;
using player_ui::sdl::WindowLayout;

// What the writer can keep of a record: fields holding a tab or a line feed
// cannot be written and are left out.
inline Settings writablePart(Settings settings) {
  const auto writable = [](const std::string& text) { return text.find_first_of("\t\n") == std::string::npos; };
  if (!writable(settings.outputDevice)) settings.outputDevice.clear();
  std::erase_if(settings.controllerAssignments, [&](const auto& entry) {
    return entry.first.empty() || !writable(entry.first) || !writable(entry.second);
  });
  return settings;
}

// parseSettings never fails; what it reads is written and read back as the
// same record, and writing that again gives the same text.
inline bool settingsRoundTripHolds(std::string_view input) {
  const Settings read = player_ui::sdl::parseSettings(input);
  const std::string text = player_ui::sdl::formatSettings(read);
  const Settings again = player_ui::sdl::parseSettings(text);
  return again == writablePart(read) && player_ui::sdl::formatSettings(again) == text;
}

// Reads input bytes one after the other as the fields of a record, so the
// writer also meets values far outside the reader's limits.
class ByteSource {
 public:
  explicit ByteSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  bool flag() { return (byte() & 1) != 0; }
  std::int32_t number() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
    std::int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  player_ui::sdl::Placement placement() { return {number(), number(), number(), number()}; }
  std::optional<player_ui::sdl::Placement> maybePlacement() {
    if (!flag()) return std::nullopt;
    return placement();
  }

 private:
  std::string_view bytes_;
};

inline WindowLayout layoutFromBytes(std::string_view bytes) {
  ByteSource in(bytes);
  WindowLayout layout;
  const std::size_t decks = in.byte() % 40;
  for (std::size_t i = 0; i < decks; ++i) {
    layout.decks.push_back({in.placement(), in.byte(), in.flag(), in.flag()});
  }
  layout.library = in.placement();
  layout.mixer = {in.flag(), in.placement()};
  layout.playlist = {in.flag(), in.placement()};
  layout.beats = {in.flag(), in.placement()};
  layout.beatsVertical = in.flag();
  layout.mode = static_cast<player_ui::sdl::WindowMode>(in.byte() % 3);
  if (in.flag()) {
    player_ui::sdl::OneWindowLayout one;
    const std::size_t panes = in.byte() % 40;
    for (std::size_t i = 0; i < panes; ++i) one.deckSides.push_back(in.byte());
    const std::size_t flags = in.byte() % 40;
    for (std::size_t i = 0; i < flags; ++i) one.deckFlags.push_back({in.flag(), in.flag()});
    one.mixerOpen = in.flag();
    one.playlistOpen = in.flag();
    one.beatsOpen = in.flag();
    one.fullscreen = in.flag();
    one.maximized = in.flag();
    one.width = in.number();
    one.height = in.number();
    if (in.flag()) {
      player_ui::sdl::EditedPanes edited;
      edited.area = in.placement();
      const std::size_t placed = in.byte() % 40;
      for (std::size_t i = 0; i < placed; ++i) edited.decks.push_back(in.maybePlacement());
      edited.mixer = in.maybePlacement();
      edited.playlist = in.maybePlacement();
      edited.beats = in.maybePlacement();
      edited.library = in.placement();
      one.edited = edited;
    }
    layout.oneWindow = one;
  }
  return layout;
}

// A layout the reader accepts is written and read back as the same record,
// and writing that again gives the same text.
inline bool acceptedLayoutRoundTrips(std::string_view input) {
  const auto read = player_ui::sdl::parseLayout(input);
  if (!read) return true;
  const std::string text = player_ui::sdl::formatLayout(*read);
  const auto again = player_ui::sdl::parseLayout(text);
  return again && *again == *read && player_ui::sdl::formatLayout(*again) == text;
}

// The above for the input, and: whatever record the writer is given, the
// reader accepts its text (a record may lose what the format cannot hold,
// such as the size of a window that is neither maximized nor of known size).
inline bool layoutRoundTripHolds(std::string_view input) {
  if (!acceptedLayoutRoundTrips(input)) return false;
  const std::string written = player_ui::sdl::formatLayout(layoutFromBytes(input));
  return player_ui::sdl::parseLayout(written) && acceptedLayoutRoundTrips(written);
}

// A cheap stand-in for the fuzzer in the normal test run: a few random byte
// edits and token splices of a corpus input.
inline std::string mutated(std::string text, std::mt19937& random) {
  static constexpr std::string_view pieces[] = {
      " ", "\n", "\t", "\r", "-", "0", "9", "A", "B", "mdi ", "player ", "remaining", "cue-load",
      "vertical", "open", "closed", "100", "20001", "-80001", "2147483648", "controller ", "language ",
      "buffer-frames ", "colors daylight", "vek-layout 2\n", "vek-settings 1\n"};
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 4) {
      case 0:
        if (at < text.size()) text[at] = static_cast<char>(random());
        break;
      case 1:
        text.erase(at, random() % 12);
        break;
      case 2:
        text.insert(at, pieces[random() % std::size(pieces)]);
        break;
      default:
        if (!text.empty()) {
          const std::size_t from = random() % text.size();
          text.insert(at, text.substr(from, random() % 40));
        }
        break;
    }
  }
  return text;
}

}  // namespace vek::fuzz
