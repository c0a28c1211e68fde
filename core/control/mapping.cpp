// The mapping file reader. This is the one translation unit that includes
// toml++: header-only and without exceptions, so that a malformed file comes
// back as a parse result, never as a throw.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <cmath>
#include <optional>
#include <utility>

#include "core/control/mapping.h"
#include "core/control/midi_translation.h"

namespace vek::core::control {

namespace {

// The order has to follow ControlMode: readControl casts the index to the enum, and modeName uses
// the enum as the index.
constexpr std::array<std::string_view, 4> modeNames{"button", "absolute", "absolute14", "relative"};
// Tied to the order of LightKind in the same way, by readLight and lightName.
constexpr std::array<std::string_view, 3> lightNames{"deck.playing", "deck.cue", "deck.headphones"};

std::string linePrefix(const toml::node& node) {
  return "line " + std::to_string(node.source().begin.line);
}

// The integer rule: integers as they are, whole finite floats within 64 bits,
// booleans as 0 or 1; anything else (or no node) is absent.
std::optional<std::int64_t> readInteger(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  if (const auto* i = node->as_integer()) return i->get();
  if (const auto* b = node->as_boolean()) return b->get() ? 1 : 0;
  if (const auto* f = node->as_floating_point()) {
    const double v = f->get();
    // -2^63 is exact as a double; 2^63 is the first value out of range.
    constexpr double limit = 9223372036854775808.0;
    // The range is checked before the cast, since converting a double that does not fit is
    // undefined. So 3.0 reads as 3, while 3.5, 1e19 and NaN count as absent.
    if (!std::isfinite(v) || std::trunc(v) != v || v < -limit || v >= limit) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

// Only a TOML string counts as text.
std::optional<std::string_view> readText(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  // The view points into the parsed document, so whatever outlives parsing has to be copied into a
  // string, as parseMapping does.
  if (const auto* s = node->as_string()) return std::string_view{s->get()};
  return std::nullopt;
}

// The flag rule: booleans as they are, integers true when not 0, else false.
bool readFlag(const toml::node* node) {
  if (node == nullptr) return false;
  if (const auto* b = node->as_boolean()) return b->get();
  if (const auto* i = node->as_integer()) return i->get() != 0;
  return false;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

std::expected<MidiKey, std::string> readMidiKey(const toml::table& entry, std::string_view kind) {
  const toml::table* midi = entry.get_as<toml::table>("midi");
  // Null both when `midi` is missing and when it is something other than a table.
  if (midi == nullptr) {
    return std::unexpected(linePrefix(entry) + ": a " + std::string(kind) + " needs midi = { type, channel, number }");
  }
  const auto type = readText(midi->get("type"));
  const auto channel = readInteger(midi->get("channel"));
  const auto number = readInteger(midi->get("number"));
  const bool typeOk = type && (*type == "note" || *type == "cc");
  // Checked at 64 bits, before the casts below narrow the values: a number of 300 would otherwise
  // turn into 44 in eight bits. The channel stays 1 to 16 here and is lowered to MIDI's 0 to 15
  // only when a message is built.
  if (!typeOk || !channel || *channel < 1 || *channel > 16 || !number || *number < 0 || *number > 127) {
    return std::unexpected(linePrefix(*midi) +
                           ": midi needs type \"note\" or \"cc\", channel 1 to 16 and number 0 to 127");
  }
  return MidiKey{*type == "cc", static_cast<std::int32_t>(*channel), static_cast<std::uint8_t>(*number)};
}

// Reads one [[control]] entry and stops at the first thing wrong, with the line in the message.
// The order matters: the checks for absolute14 and deck.scratch need the mode and action already
// settled.
std::expected<MappingControl, std::string> readControl(const toml::table& entry) {
  auto key = readMidiKey(entry, "control");
  if (!key) return std::unexpected(std::move(key.error()));
  MappingControl control;
  control.cc = key->cc;
  control.channel = key->channel;
  control.number = key->number;

  const std::string_view actionText = readText(entry.get("action")).value_or("");
  // The whole row is kept, not just the action, because its name decides further down whether a
  // deck is needed.
  const ActionName* action = nullptr;
  for (const auto& row : actionNames) {
    if (row.name == actionText) action = &row;
  }
  if (action == nullptr) return std::unexpected(linePrefix(entry) + ": unknown action " + quoted(actionText));
  control.action = action->action;

  // Optional: without a text here the control keeps the default mode of MappingControl. A text
  // that names no mode is an error.
  if (const auto modeText = readText(entry.get("mode"))) {
    bool found = false;
    for (std::size_t i = 0; i < modeNames.size(); ++i) {
      if (modeNames[i] == *modeText) {
        control.mode = static_cast<ControlMode>(i);
        found = true;
      }
    }
    if (!found) return std::unexpected(linePrefix(entry) + ": unknown mode " + quoted(*modeText));
  }
  // A 14-bit control spans two controller numbers, so number 31 pairs with 63, and 32 is refused
  // because it belongs to the low parts.
  if (control.mode == ControlMode::absolute14 && (!control.cc || control.number > 31)) {
    return std::unexpected(linePrefix(entry) + ": absolute14 needs a cc below 32 (the low part is number + 32)");
  }

  // The prefix in the action's name is what makes a deck compulsory. For other actions a `deck`
  // key is not read and hasDeck keeps its default.
  if (action->name.starts_with("deck.")) {
    const auto deck = readInteger(entry.get("deck"));
    if (!deck || *deck < 1) {
      return std::unexpected(linePrefix(entry) + ": " + quoted(action->name) + " needs the player, deck = 1 or more");
    }
    // Files count players from 1 and the program from 0, so deck = 1 is stored as 0.
    control.deck = *deck - 1;
    control.hasDeck = true;
  }

  control.shift = readFlag(entry.get("shift"));
  control.invert = readFlag(entry.get("invert"));

  // Scratching turns wheel steps into turns, so it needs relative steps and their number per turn.
  // The upper bound also keeps the value within 32 bits for the cast below. For other actions
  // ticks_per_turn is not read.
  if (control.action == ControlAction::deckScratch) {
    const auto ticks = readInteger(entry.get("ticks_per_turn"));
    if (control.mode != ControlMode::relative || !ticks || *ticks < 1 || *ticks > 100000) {
      return std::unexpected(linePrefix(entry) +
                             ": deck.scratch needs mode = \"relative\" and ticks_per_turn, the steps of one turn "
                             "of the wheel");
    }
    control.ticksPerTurn = static_cast<std::int32_t>(*ticks);
  }
  return control;
}

// Reads one [[light]] entry. Unlike a control, every light needs a deck. How many decks exist is
// not known here, so a high number is accepted, and the hub keeps such a light off.
std::expected<MappingLight, std::string> readLight(const toml::table& entry) {
  auto key = readMidiKey(entry, "light");
  if (!key) return std::unexpected(std::move(key.error()));
  MappingLight light;
  light.cc = key->cc;
  light.channel = key->channel;
  light.number = key->number;

  const std::string_view what = readText(entry.get("what")).value_or("");
  bool found = false;
  for (std::size_t i = 0; i < lightNames.size(); ++i) {
    if (lightNames[i] == what) {
      light.what = static_cast<LightKind>(i);
      found = true;
    }
  }
  if (!found) return std::unexpected(linePrefix(entry) + ": unknown light " + quoted(what));

  const auto deck = readInteger(entry.get("deck"));
  if (!deck || *deck < 1) return std::unexpected(linePrefix(entry) + ": a light needs the player, deck = 1 or more");
  light.deck = *deck - 1;

  // The defaults apply when a key is missing and also when its value does not read as an integer.
  // A boolean reads as 0 or 1, so on = true sends 1, not 127.
  const std::int64_t on = readInteger(entry.get("on")).value_or(127);
  const std::int64_t off = readInteger(entry.get("off")).value_or(0);
  // MIDI data bytes have seven bits; the check comes before the casts to eight bits, which would
  // hide a larger value.
  if (on < 0 || on > 127 || off < 0 || off > 127) {
    return std::unexpected(linePrefix(entry) + ": on and off are 0 to 127");
  }
  light.on = static_cast<std::uint8_t>(on);
  light.off = static_cast<std::uint8_t>(off);
  return light;
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string foldAscii(std::string_view text) {
  std::string out(text);
  // Only the letters A to Z change, so the bytes of multi-byte UTF-8 characters stay intact. The
  // hub's matching folds the same way, and the two have to agree on which entries match.
  for (char& c : out) c = foldAscii(c);
  return out;
}

}  // namespace

// Uses the enum value as the row index, so the rows of actionNames must stand in the order of
// ControlAction. A value past the table gives an empty view.
std::string_view actionName(ControlAction action) {
  const auto i = static_cast<std::size_t>(action);
  return i < actionNames.size() ? actionNames[i].name : std::string_view{};
}

// The reverse of the lookup in readControl; a value past the table gives an empty view.
std::string_view modeName(ControlMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < modeNames.size() ? modeNames[i] : std::string_view{};
}

std::string_view lightName(LightKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < lightNames.size() ? lightNames[i] : std::string_view{};
}

// Answers only whether some entry occurs in the port name. Which of several matching mappings
// serves a port is decided by bestMatchingMapping.
bool Mapping::matches(std::string_view portName) const {
  const std::string port = foldAscii(portName);
  for (const auto& entry : match) {
    if (entry.empty()) continue;
    if (port.find(foldAscii(entry)) != std::string::npos) return true;
  }
  return false;
}

// All or nothing: the first error ends the reading and is returned as text, so a caller never gets
// a mapping with part of its entries.
std::expected<Mapping, std::string> parseMapping(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const auto& error = parsed.error();
    return std::unexpected("line " + std::to_string(error.source().begin.line) + ": " +
                           std::string(error.description()));
  }
  // A reference into `parsed`, which has to live until the end of the function, because the nodes
  // and text views below all point into it.
  const toml::table& root = parsed.table();

  const toml::table* device = root.get_as<toml::table>("device");
  if (device == nullptr) return std::unexpected(std::string("a mapping needs a [device] with name and match"));

  Mapping mapping;
  mapping.name = std::string(readText(device->get("name")).value_or(""));
  mapping.audio = std::string(readText(device->get("audio")).value_or(""));
  if (const toml::array* match = device->get_as<toml::array>("match")) {
    for (const toml::node& item : *match) {
      // Items that are not strings are skipped without an error: match = [1, "DJ"] keeps "DJ". A
      // list with no string at all ends up empty and is refused below.
      if (const auto text = readText(&item)) mapping.match.emplace_back(*text);
    }
  }
  if (mapping.name.empty() || mapping.match.empty()) {
    return std::unexpected(linePrefix(*device) + ": [device] needs a name and match = [\"part of the port name\"]");
  }

  // Controls and lights are both optional; a mapping without either is still valid. Controls keep
  // their file order, which matters because held buttons refer to them by index.
  if (const toml::array* controls = root.get_as<toml::array>("control")) {
    for (const toml::node& item : *controls) {
      const toml::table* entry = item.as_table();
      if (entry == nullptr) return std::unexpected(linePrefix(item) + ": [[control]] entries must be tables");
      auto control = readControl(*entry);
      if (!control) return std::unexpected(std::move(control.error()));
      mapping.controls.push_back(*control);
    }
  }
  if (const toml::array* lights = root.get_as<toml::array>("light")) {
    for (const toml::node& item : *lights) {
      const toml::table* entry = item.as_table();
      if (entry == nullptr) return std::unexpected(linePrefix(item) + ": [[light]] entries must be tables");
      auto light = readLight(*entry);
      if (!light) return std::unexpected(std::move(light.error()));
      mapping.lights.push_back(*light);
    }
  }
  return mapping;
}

}  // namespace vek::core::control
