// Import of Mixxx MIDI mapping files (".midi.xml") into mapping files of
// this program.
//
// The XML is not parsed as XML: a small scanner looks for literal element
// tags. It drops <!-- comments --> first (a file with an unclosed one is
// refused), matches the option tags ignoring ASCII letter case, and decodes
// character references in the texts it takes over (mapping name, controller
// id). Only what this program's controls and
// lights can express is taken over; controls bound to scripts and controls
// without a counterpart are counted and left out.
//
// Main thread only; no state, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/controllers.h"
#include "core/control/mapping.h"

namespace vek::core::control {

enum class MixxxControlOutcome : std::uint8_t {
  taken = 0,
  scripted = 1,     // bound to a script
  unsupported = 2,  // nothing here matches it, or its numbers are bad
  skipped = 3,      // the low half of a 14-bit pair, or a second control on a key
};

struct MixxxControlRule {
  std::string_view group;  // "[Channel]" stands for every [ChannelN], N >= 1
  std::string_view key;
  ControlAction action;
};

// The highest [ChannelN] taken over: as many decks as a layout can hold.
// A deck number beyond it names no deck this program can have.
inline constexpr std::int64_t mixxxMaxDecks = 32;

// Looked up in this order; groups and keys match exactly.
inline constexpr std::array<MixxxControlRule, 14> mixxxControlRules{{
    {"[Channel]", "play", ControlAction::deckPlay},
    {"[Channel]", "cue_default", ControlAction::deckCue},
    {"[Channel]", "pfl", ControlAction::deckHeadphones},
    {"[Channel]", "keylock", ControlAction::deckKeylock},
    {"[Channel]", "LoadSelectedTrack", ControlAction::deckLoad},
    {"[Channel]", "rate_temp_down", ControlAction::deckBendDown},
    {"[Channel]", "rate_temp_up", ControlAction::deckBendUp},
    {"[Channel]", "volume", ControlAction::deckVolume},
    {"[Channel]", "rate", ControlAction::deckPitch},
    {"[Master]", "crossfader", ControlAction::mixerCrossfader},
    {"[Mixer]", "crossfader", ControlAction::mixerCrossfader},
    {"[Playlist]", "SelectTrackKnob", ControlAction::libraryMove},
    {"[Library]", "MoveVertical", ControlAction::libraryMove},
    {"[Channel]", "jog", ControlAction::deckJog},
}};

// The text between the first "<name>" and the next "</name>" after it, as a
// view into text; none when either tag is missing.
std::optional<std::string_view> xmlElementText(std::string_view text, std::string_view name);
// Decimal or "0x" hexadecimal, an optional "-" after the prefix, blanks
// around allowed; none unless it fits 32 bits.
std::optional<std::int32_t> parseMixxxInteger(std::string_view text);
// "[ChannelN]" with 1 <= N <= mixxxMaxDecks gives the deck index N - 1.
std::optional<std::int64_t> parseMixxxChannel(std::string_view group);
// Converts the text of one <control> element and appends it to the Mapping
// when it is taken. A control with the <diff/> option (an endless encoder
// sending steps) is taken only for an action that reads steps.
MixxxControlOutcome importMixxxControl(std::string_view element, Mapping& mapping);
// The text with every <!-- ... --> comment removed; an unclosed comment is
// an error ("line N: ...", the line where it opens).
std::expected<std::string, std::string> stripXmlComments(std::string_view text);
// The five predefined entities and numeric character references decoded as
// XML 1.0 reads them ("&#65;", "&#x41;" with a lower-case x, leading zeros
// allowed, only characters XML allows); anything that is not a valid
// reference stays as it is.
std::string decodeXmlText(std::string_view text);

struct MixxxConversion {
  Mapping mapping;
  api::MixxxImportResult result;
};

// The whole conversion of a file's text; errors without the file name. A
// name or controller id that is not valid UTF-8 is an error, as is an
// unclosed comment, and a text that ends inside an element, a tag or a
// comment (a file cut off): "line N: the file ends inside <controls>".
std::expected<MixxxConversion, std::string> convertMixxxMapping(std::string_view text);

// "My Ctl.midi.xml" -> "My Ctl (Mixxx).toml"; "ctl.xml" -> "ctl (Mixxx).toml".
std::filesystem::path mixxxTargetName(const std::filesystem::path& source);

// Reads and converts the file and writes the new mapping file into the folder
// as every replaced file is written (core/api/file_replacement.h: a failure
// or a kill keeps an earlier file, which stays the same file), checking that
// the written bytes read back before they take its place; takes away what a
// killed import left beside it. Does not reload anything.
std::expected<api::MixxxImportResult, std::string> importMixxxFile(const std::filesystem::path& source,
                                                                    const std::filesystem::path& folder);

}  // namespace vek::core::control
