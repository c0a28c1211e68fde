// Controller mapping files: the records a mapping file is read into and the
// reader of the TOML format.
//
// A mapping file says which MIDI ports a kind of controller is found on,
// which of its Note and Control Change messages drive which ControlAction,
// and which of its lights show which deck state. The reader is lenient about
// TOML value types (a whole-number float or a boolean serves as an integer,
// unknown keys are ignored) and strict about ranges and names; it reports the
// first problem of a file only, as "line N: ...".
//
// Everything here is pure: no state, no locks, no files. Mappings are plain
// values; every user holds its own copy or a const list.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/control_event.h"

namespace vek::core::control {

using api::ControlAction;

// How a control's MIDI value is read.
enum class ControlMode : std::uint8_t {
  button = 0,      // press and release
  absolute = 1,    // a 7-bit position
  absolute14 = 2,  // 14-bit position: the number carries the high 7 bits, number + 32 the low 7
  relative = 3,    // signed steps, two's complement: 1 is +1, 127 is -1
  relative64 = 4,  // signed steps centred on 64: 65 is +1, 63 is -1
};

// Which flag of a deck's DeckLights a light shows (the order of DeckLights).
enum class LightKind : std::uint8_t {
  deckPlaying = 0,
  deckCue = 1,
  deckHeadphones = 2,
};

struct ActionName {
  ControlAction action;
  std::string_view name;
};

// One row per action in value order: the names mapping files use.
inline constexpr std::array<ActionName, api::controlActionCount> actionNames{{
    {ControlAction::shift, "shift"},
    {ControlAction::deckPlay, "deck.play"},
    {ControlAction::deckCue, "deck.cue"},
    {ControlAction::deckLoad, "deck.load"},
    {ControlAction::deckKeylock, "deck.keylock"},
    {ControlAction::deckHeadphones, "deck.headphones"},
    {ControlAction::deckBendDown, "deck.bend_down"},
    {ControlAction::deckBendUp, "deck.bend_up"},
    {ControlAction::deckPitch, "deck.pitch"},
    {ControlAction::deckVolume, "deck.volume"},
    {ControlAction::deckHeadphoneLevel, "deck.headphone_level"},
    {ControlAction::deckSeek, "deck.seek"},
    {ControlAction::deckJog, "deck.jog"},
    {ControlAction::deckScratchTouch, "deck.scratch_touch"},
    {ControlAction::deckScratch, "deck.scratch"},
    {ControlAction::mixerCrossfader, "mixer.crossfader"},
    {ControlAction::libraryMove, "library.move"},
}};

// Names as written in mapping files; "" for a value outside the enumeration.
std::string_view actionName(ControlAction action);
std::string_view modeName(ControlMode mode);
std::string_view lightName(LightKind kind);

// One [[control]] entry. Invariants of a read record: channel 1..16, number
// 0..127; hasDeck exactly for the "deck." actions (deck >= 0, else 0); an
// absolute14 control is a cc below 32; deck.scratch is relative with
// 1..100000 ticks per turn, every other action has 0.
struct MappingControl {
  bool cc = false;  // Control Change, else Note On/Off
  std::int32_t channel = 1;
  std::uint8_t number = 0;
  ControlAction action = ControlAction::shift;
  std::int64_t deck = 0;  // 0-based
  bool hasDeck = false;
  ControlMode mode = ControlMode::button;
  bool shift = false;  // belongs to the shift layer
  bool invert = false;
  std::int32_t ticksPerTurn = 0;

  friend bool operator==(const MappingControl&, const MappingControl&) = default;
};

// One [[light]] entry.
struct MappingLight {
  LightKind what = LightKind::deckPlaying;
  std::int64_t deck = 0;  // 0-based
  bool cc = false;        // Control Change, else Note On
  std::int32_t channel = 1;
  std::uint8_t number = 0;
  std::uint8_t on = 127;
  std::uint8_t off = 0;

  friend bool operator==(const MappingLight&, const MappingLight&) = default;
};

// One mapping file.
struct Mapping {
  std::string name;                // never empty
  std::vector<std::string> match;  // parts of port names served; at least one
  std::string audio;               // audio output device hint, may be empty
  std::vector<MappingControl> controls;
  std::filesystem::path file;  // empty as parsed; set by loadMappings
  std::vector<MappingLight> lights;

  // True when a non-empty match entry occurs in the port name, ASCII letter
  // case ignored.
  bool matches(std::string_view portName) const;

  friend bool operator==(const Mapping&, const Mapping&) = default;
};

// Reads the whole text of one mapping file: the Mapping (file left empty) or
// the first problem as one message.
std::expected<Mapping, std::string> parseMapping(std::string_view text);

}  // namespace vek::core::control
