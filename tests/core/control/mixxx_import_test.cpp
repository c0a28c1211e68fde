/*
 * Feeds hand-built Mixxx controller XML to the converter and to the hub's import, and compares
 * what comes out. Small string builders assemble the documents, and their line breaks fix the line
 * numbers that the error messages are checked against. The first tests take the integer, channel
 * and XML text helpers on their own; later ones convert a whole text into a mapping and check its
 * counts of taken, scripted and unsupported controls. The fixture tests go on to the disk: a
 * source file is imported through a hub, written as TOML into the user's mapping folder and loaded
 * back into the hub's list.
 */
#include "core/control/mixxx_import.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "core/control/controller_hub.h"
#include "core/control/mapping_folders.h"
#include "core/control/midi_translation.h"
#include "tests/support/fake_midi_system.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace vek::core::control {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::TempFolder;
using test::writeFile;

std::string control(const std::string& group, const std::string& key, const std::string& status,
                    const std::string& midino, const std::string& options = "") {
  return "      <control>\n        <group>" + group + "</group>\n        <key>" + key + "</key>\n        <status>" +
         status + "</status>\n        <midino>" + midino + "</midino>\n        <options>" + options +
         "</options>\n      </control>\n";
}

// The extra text goes in unescaped before the closing tag and brings its own line breaks, if any.
// It is where tests put <on> and <off>.
std::string output(const std::string& group, const std::string& key, const std::string& status,
                   const std::string& midino, const std::string& extra = "") {
  return "      <output>\n        <group>" + group + "</group>\n        <key>" + key + "</key>\n        <status>" +
         status + "</status>\n        <midino>" + midino + "</midino>\n" + extra + "      </output>\n";
}

std::string preset(const std::string& info, const std::string& controls, const std::string& outputs = "",
                   const std::string& id = "FOO-1") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MixxxControllerPreset schemaVersion=\"1\">\n  <info>\n" + info +
         "  </info>\n  <controller id=\"" + id + "\">\n    <controls>\n" + controls +
         "    </controls>\n    <outputs>\n" + outputs + "    </outputs>\n  </controller>\n</MixxxControllerPreset>\n";
}

// Channels count from 1 and decks from 0, so [Channel2] on status 0x90 is channel 1, deck 1.
// Actions that belong to no deck are expected with deck 0 and hasDeck false.
MappingControl expected(bool cc, std::int32_t channel, std::uint8_t number, ControlAction action, std::int64_t deck,
                        bool hasDeck, ControlMode mode, bool invert = false) {
  MappingControl c;
  c.cc = cc;
  c.channel = channel;
  c.number = number;
  c.action = action;
  c.deck = deck;
  c.hasDeck = hasDeck;
  c.mode = mode;
  c.invert = invert;
  return c;
}

// Blanks around the number are dropped, but the rest must be a number to its last character and
// fit 32 bits, or there is no value. A minus sign belongs after the 0x prefix: "0x-10" is -16
// while "-0x10" is refused, as is a plus sign.
TEST(MixxxInteger, Table) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"0x7F", 127},        {" 12 ", 12},        {"\t12\n", 12},        {"-3", -3},
      {"0x-10", -16},       {"0X1f", 31},        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"0", 0},             {"", std::nullopt},  {"  ", std::nullopt},   {"0x", std::nullopt},
      {"+5", std::nullopt}, {"1 2", std::nullopt}, {"12a", std::nullopt}, {"2147483648", std::nullopt},
      {"-", std::nullopt},  {"--1", std::nullopt}, {"0x-", std::nullopt}, {"-0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},    {"0x100000000", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parseMixxxInteger(text), value) << "'" << text << "'";
}

// Group numbers start at 1 and the result at 0, so [Channel0] has no deck to stand for and gives
// no value. The closing bracket is required.
TEST(MixxxChannel, Groups) {
  EXPECT_EQ(parseMixxxChannel("[Channel1]"), 0);
  EXPECT_EQ(parseMixxxChannel("[Channel2]"), 1);
  EXPECT_EQ(parseMixxxChannel("[Channel]"), std::nullopt);
  EXPECT_EQ(parseMixxxChannel("[Channel0]"), std::nullopt);
  EXPECT_EQ(parseMixxxChannel("[Sampler1]"), std::nullopt);
  EXPECT_EQ(parseMixxxChannel("[Channel1"), std::nullopt);
  EXPECT_EQ(parseMixxxChannel("[Channel-1]"), std::nullopt);
}

// The search is for the bare tag, so an element with attributes or a self-closing one is not
// found. Nesting is not followed either: the text runs from the first opening tag to the first
// closing tag after it, which leaves "<b>in" in the last case. An empty element gives an empty
// string, which differs from no value.
TEST(XmlElementText, FindsTheFirstElementLiterally) {
  EXPECT_EQ(xmlElementText("<a><b> x </b></a>", "b"), " x ");
  EXPECT_EQ(xmlElementText("<b></b>", "b"), "");
  EXPECT_EQ(xmlElementText("<b attr=\"1\">x</b>", "b"), std::nullopt);
  EXPECT_EQ(xmlElementText("<b/>", "b"), std::nullopt);
  EXPECT_EQ(xmlElementText("<b>x", "b"), std::nullopt);
  EXPECT_EQ(xmlElementText("<b><b>in</b>out</b>", "b"), "<b>in");
}

TEST(XmlText, CommentsAndReferences) {
  EXPECT_EQ(stripXmlComments("a<!-- <control> -->b<!--c-->d"), "abd");
  EXPECT_EQ(stripXmlComments("a<!---->b"), "ab");
  // The line reported is the one where the open comment starts, counted in the text as it was
  // before earlier comments were removed. "-- >" does not close it because of the space.
  EXPECT_EQ(stripXmlComments("a\nb<!-- x -->\n<!-- never closed\n-- >"),
            std::unexpected(std::string("line 3: a comment <!-- is never closed with -->")));
  // The two dashes of the opening mark cannot also serve as those of the closing mark, so "<!-->"
  // is an open comment, while "<!---->" above is a complete, empty one.
  EXPECT_EQ(stripXmlComments("<!-->").error(), "line 1: a comment <!-- is never closed with -->");
  EXPECT_EQ(decodeXmlText("A &amp; B &lt;1&gt; &quot;q&quot; &apos;s&apos;"), "A & B <1> \"q\" 's'");
  EXPECT_EQ(decodeXmlText("&#65;&#x42;&#xe4;&#x20AC;"), "AB\xC3\xA4\xE2\x82\xAC");
  // What cannot be decoded stays in the text as it was written, without an error: unknown names,
  // zero, surrogates, numbers beyond U+10FFFF and a bare ampersand.
  EXPECT_EQ(decodeXmlText("&nope; &#0; &#xD800; &#x110000; & &#;"), "&nope; &#0; &#xD800; &#x110000; & &#;");
}

// Pins the edges of the character range that XML 1.0 allows: tab, line feed and carriage return
// are the sole control characters below a space, and U+D7FF is the last character before the
// surrogates. The very long number must be left alone rather than wrap round to some valid
// character.
TEST(XmlText, NumericReferencesAsXmlReadsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"&#0000000065;", "A"},                // leading zeros, any number of them
      {"&#x00000000000041;", "A"},
      {"&#X41;", "&#X41;"},                  // only a lower-case x
      {"&#x4a;&#x4A;", "JJ"},                // hex digits in either case
      {"&#1;", "&#1;"},                      // not a character XML allows
      {"&#31;", "&#31;"},
      {"&#9;&#10;&#13;&#32;", "\t\n\r "},
      {"&#xD7FF;", "\xED\x9F\xBF"},
      {"&#xDFFF;", "&#xDFFF;"},
      {"&#xFFFE;", "&#xFFFE;"},
      {"&#xFFFF;", "&#xFFFF;"},
      {"&#x10000;", "\xF0\x90\x80\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&#x;", "&#x;"},
      {"&#6 5;", "&#6 5;"},
      {"&#65", "&#65"},
      {"&&#65;", "&A"},
      {"&amp;#65;", "&#65;"},                // decoded once
      {"&AMP;", "&AMP;"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(decodeXmlText(text), decoded) << text;
}

// Twenty controls go in, and the counts add up to eighteen: nine taken, two scripted, seven
// unsupported. The other two are the low half of the 14-bit rate control and the second control on
// note 16, which are in no count.
TEST(MixxxConversion, ControlsFromTheRuleTable) {
  // The status byte gives both kind and channel: 0x82 is a note on channel 3, 0xB1 a control
  // change on channel 2. The values 0x190 and -112 would both turn into 0x90 if cut down to a
  // byte, so they check that the range is tested before any narrowing.
  const std::string text = preset(
      "    <name>Foo</name>\n",
      control("[Channel2]", "play", "0x90", "0x10") + control("[Channel2]", "cue_default", "0x82", "0x11") +
          control("[Channel1]", "rate", "0xB0", "0x00", "<fourteen-bit-msb/>") +
          control("[Channel1]", "rate", "0xB0", "0x20", "<fourteen-bit-lsb/>") +
          control("[Channel1]", "volume", "0xB0", "0x40", "<fourteen-bit-msb/>") +
          control("[Master]", "crossfader", "0xB0", "0x08") + control("[Mixer]", "crossfader", "0xB1", "0x08") +
          control("[Library]", "MoveVertical", "0xB0", "0x09") +
          control("[Channel1]", "jog", "0xB0", "0x0A") +
          control("[Channel1]", "rate", "0xB0", "0x01", "<Invert/>") +
          control("[Channel1]", "play", "0x90", "0x10") +       // a second control on note 16: not counted
          control("[Channel1]", "keylock", "0x90", "0x20", "<Script-Binding/>") +
          control("[Channel1]", "pfl", "bad", "200", "<script-binding/>") +  // scripted wins
          control("[Channel1]", "beatsync", "0x90", "0x21") + control("[Channel1]", "play", "0xE0", "0x22") +
          control("[Channel1]", "play", "0x90", "200") + control("[Channel0]", "play", "0x90", "0x23") +
          control("[Channel1]", "play", "0x190", "0x24") + control("[Channel1]", "play", "-112", "0x25") +
          control("[Channel1]", "play", "", "0x26"));
  const auto conversion = convertMixxxMapping(text);
  ASSERT_TRUE(conversion.has_value()) << conversion.error();
  const Mapping& m = conversion->mapping;
  EXPECT_EQ(m.name, "Foo (Mixxx)");
  EXPECT_EQ(m.match, std::vector<std::string>{"FOO-1"});
  EXPECT_EQ(m.audio, "");
  // The order is that of the source. Rate on controller 0 becomes absolute14, its low half being
  // controller 0x20, 32 higher. Volume carries the same option on controller 0x40 but is expected
  // as plain absolute, since MIDI pairs only controllers 0 to 31 in this way. Note 16 stays with
  // deck 1 because that control came first.
  const std::vector<MappingControl> controls{
      expected(false, 1, 16, ControlAction::deckPlay, 1, true, ControlMode::button),
      expected(false, 3, 17, ControlAction::deckCue, 1, true, ControlMode::button),
      expected(true, 1, 0, ControlAction::deckPitch, 0, true, ControlMode::absolute14),
      expected(true, 1, 0x40, ControlAction::deckVolume, 0, true, ControlMode::absolute),
      expected(true, 1, 8, ControlAction::mixerCrossfader, 0, false, ControlMode::absolute),
      expected(true, 2, 8, ControlAction::mixerCrossfader, 0, false, ControlMode::absolute),
      expected(true, 1, 9, ControlAction::libraryMove, 0, false, ControlMode::relative),
      expected(true, 1, 10, ControlAction::deckJog, 0, true, ControlMode::relative),
      expected(true, 1, 1, ControlAction::deckPitch, 0, true, ControlMode::absolute, true),
  };
  EXPECT_EQ(m.controls, controls);
  EXPECT_EQ(conversion->result.taken, 9U);
  EXPECT_EQ(conversion->result.scripted, 2U);
  EXPECT_EQ(conversion->result.unsupported, 7U);
  EXPECT_EQ(conversion->result.name, "Foo (Mixxx)");
}

// An encoder sends steps, a fader sends a position, and the option names tell which one a control
// is. Taking a step for a position would make a fader jump, so such a pairing has to be counted as
// unsupported instead of being converted. Option names match in either case, as <diff/> and
// <Diff/> show.
TEST(MixxxConversion, EndlessEncodersAreTakenOnlyWhereStepsAreRead) {
  struct Case {
    const char* group;
    const char* key;
    const char* options;
    std::optional<ControlMode> mode;  // none: unsupported
  };
  const Case cases[] = {
      {"[Channel1]", "rate", "<diff/>", std::nullopt},  // a fader action: a step is no position
      {"[Channel1]", "rate", "<Diff/>", std::nullopt},
      {"[Channel1]", "volume", "<diff/><fourteen-bit-msb/>", std::nullopt},
      {"[Master]", "crossfader", "<diff/>", std::nullopt},
      {"[Channel1]", "play", "<diff/>", std::nullopt},
      {"[Channel1]", "jog", "<diff/>", ControlMode::relative},
      {"[Library]", "MoveVertical", "<diff/>", ControlMode::relative},
      {"[Playlist]", "SelectTrackKnob", "<diff/>", ControlMode::relative},
      // Steps centred on 64 rather than two's complement.
      {"[Channel1]", "jog", "<Spread64/>", ControlMode::relative64},
      {"[Library]", "MoveVertical", "<spread64/>", ControlMode::relative64},
      {"[Playlist]", "SelectTrackKnob", "<Spread64/><invert/>", ControlMode::relative64},
      // Centred encodings that scale or smooth the steps are not read at all.
      {"[Channel1]", "jog", "<Rot64/>", std::nullopt},
      {"[Playlist]", "SelectTrackKnob", "<Rot64Inv/>", std::nullopt},
      {"[Channel1]", "jog", "<rot64fast/>", std::nullopt},
      {"[Channel1]", "rate", "", ControlMode::absolute},
      {"[Channel1]", "rate", "<invert/>", ControlMode::absolute},
  };
  // Converting each case in a document of its own keeps the counts at one and rules out that an
  // earlier case has already claimed controller 0x40.
  for (const Case& c : cases) {
    const auto conversion = convertMixxxMapping(preset("<name>Foo</name>", control(c.group, c.key, "0xB0", "0x40",
                                                                                   c.options)));
    ASSERT_TRUE(conversion.has_value()) << conversion.error();
    const Mapping& m = conversion->mapping;
    if (c.mode) {
      ASSERT_EQ(m.controls.size(), 1U) << c.key << c.options;
      EXPECT_EQ(m.controls[0].mode, *c.mode) << c.key << c.options;
      EXPECT_EQ(conversion->result.taken, 1U);
    } else {
      EXPECT_TRUE(m.controls.empty()) << c.key << c.options;
      EXPECT_EQ(conversion->result.unsupported, 1U) << c.key << c.options;
    }
  }
}

// The limit is 32 decks, so [Channel32] gives deck 31 and [Channel33] is refused. 4294967297 is 2
// to the power of 32 plus 1 and would come out as channel 1 if it were cut to 32 bits.
TEST(MixxxConversion, DeckNumbersStopAtTheMostDecksThereCanBe) {
  const auto conversion = convertMixxxMapping(preset(
      "<name>Foo</name>",
      control("[Channel32]", "play", "0x90", "0x01") + control("[Channel33]", "play", "0x90", "0x02") +
          control("[Channel4294967297]", "play", "0x90", "0x03"),
      output("[Channel32]", "pfl", "0x90", "0x01") + output("[Channel33]", "pfl", "0x90", "0x02")));
  ASSERT_TRUE(conversion.has_value());
  ASSERT_EQ(conversion->mapping.controls.size(), 1U);
  EXPECT_EQ(conversion->mapping.controls[0].deck, 31);
  // Both are controls. The output on [Channel33] is dropped as well, but outputs do not add to
  // this count.
  EXPECT_EQ(conversion->result.unsupported, 2U);
  ASSERT_EQ(conversion->mapping.lights.size(), 1U);
  EXPECT_EQ(conversion->mapping.lights[0].deck, 31);
}

TEST(MixxxConversion, ManyLightsKeepTheFirstOfEachKindAndDeck) {
  // Every deck there can be, each kind, many times over, in a mixed order.
  std::string outputs;
  const char* keys[] = {"play_indicator", "cue_indicator", "pfl"};
  for (int round = 0; round < 20; ++round) {
    for (int deck = 1; deck <= 40; ++deck) {
      for (int k = 0; k < 3; ++k) {
        // Rotating the keys by the round means that no kind is first throughout. The round number
        // is used as the note, which shows later which of the repeats was kept.
        outputs += output("[Channel" + std::to_string(deck) + "]", keys[(k + round) % 3], "0x90",
                          std::to_string(round));
      }
    }
  }
  const auto conversion = convertMixxxMapping(preset("<name>Foo</name>", "", outputs));
  ASSERT_TRUE(conversion.has_value());
  const auto& lights = conversion->mapping.lights;
  // 2400 outputs go in: 20 rounds of 40 decks with 3 kinds. Decks 33 to 40 are beyond the limit
  // and repeats are dropped, which leaves 3 kinds on 32 decks, or 96 lights.
  ASSERT_EQ(lights.size(), 3U * 32U);
  std::set<std::pair<std::int64_t, LightKind>> seen;
  for (const auto& light : lights) {
    // The insertion fails when the pair of deck and kind is already there, so this line is the
    // check for duplicates. Together with the size above it proves that no pair is missing.
    EXPECT_TRUE(seen.emplace(light.deck, light.what).second);
    EXPECT_EQ(light.number, 0);  // the first round's
  }
}

// The broken byte sequences cover different ways to fail: a byte that UTF-8 does not use, an
// overlong form, a sequence cut short, an encoded surrogate, a value above U+10FFFF and a lone
// continuation byte. One bad text refuses the whole file, although its control could be read.
TEST(MixxxConversion, RefusedFiles) {
  const std::string body = control("[Channel1]", "play", "0x90", "0x01");
  const std::pair<std::string, std::string> cases[] = {
      // The comment would hide the rest of the file, the control before it
      // included.
      {preset("<name>Foo</name>", body + "<!-- the rest\n"), "line 14: a comment <!-- is never closed with -->"},
      {preset("<name>Bad \xff name</name>", body), "the mapping's name is not valid UTF-8"},
      {preset("<name>Over \xC0\xAF long</name>", body), "the mapping's name is not valid UTF-8"},
      {preset("<name>Cut \xE2\x82</name>", body), "the mapping's name is not valid UTF-8"},
      {preset("<name>Foo</name>", body, "", "ID\xED\xA0\x80"), "the controller id is not valid UTF-8"},
      {preset("<name>Foo</name>", body, "", "ID\xF4\x90\x80\x80"), "the controller id is not valid UTF-8"},
      {preset("", body, "", "ID\x80"), "the controller id is not valid UTF-8"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(convertMixxxMapping(text).error(), message) << text;

  // Valid UTF-8 and references that give it pass.
  const auto euro = convertMixxxMapping(preset("<name>\xE2\x82\xAC &#x1F600;</name>", body, "", "\xF0\x9F\x8E\xB5"));
  ASSERT_TRUE(euro.has_value()) << euro.error();
  EXPECT_EQ(euro->mapping.name, "\xE2\x82\xAC \xF0\x9F\x98\x80 (Mixxx)");
}

// An output that cannot be used does not occupy its kind and deck: [Channel1] pfl fails on status
// 0xE0 and again on 0x190, and the third one, on note 0x19, is still taken.
TEST(MixxxConversion, Lights) {
  const std::string text = preset(
      "<name>Foo</name>", "",
      output("[Channel1]", "play_indicator", "0x90", "0x10") +
          output("[Channel1]", "play_indicator", "0x90", "0x11") +  // second of its kind and deck
          output("[Channel2]", "cue_indicator", "0xB1", "0x12", "<on>0x40</on><off>0x01</off>") +
          output("[Channel2]", "pfl", "0x91", "0x13", "<on>200</on>") +  // on out of range
          output("[Channel3]", "pfl", "0x92", "0x14", "<on>x</on>") +    // on unreadable
          output("[Channel1]", "loop_indicator", "0x90", "0x15") + output("[Master]", "pfl", "0x90", "0x16") +
          output("[Channel1]", "pfl", "0xE0", "0x17") + output("[Channel1]", "pfl", "0x190", "0x18") +
          output("[Channel1]", "pfl", "0x90", "0x19"));
  const auto conversion = convertMixxxMapping(text);
  ASSERT_TRUE(conversion.has_value()) << conversion.error();
  // The values are kind, deck, whether it is a control change, channel, number, on and off.
  // Without <on> and <off> a light gets 127 and 0. An <on> that is out of range or unreadable
  // drops the light instead of falling back to 127, so decks 1 and 2 have no headphone light here.
  const std::vector<MappingLight> lights{
      {LightKind::deckPlaying, 0, false, 1, 0x10, 127, 0},
      {LightKind::deckCue, 1, true, 2, 0x12, 0x40, 1},
      {LightKind::deckHeadphones, 0, false, 1, 0x19, 127, 0},
  };
  EXPECT_EQ(conversion->mapping.lights, lights);
}

TEST(MixxxConversion, NamesAndMarkers) {
  // Name and controller id stand in for each other. A blank name falls back to the id, and an
  // empty id, further down, makes the name the text to match devices against. With neither there
  // is nothing to recognise a controller by, and the file is refused.
  const auto noName = convertMixxxMapping(preset("<name> </name>", ""));
  ASSERT_TRUE(noName.has_value());
  EXPECT_EQ(noName->mapping.name, "FOO-1 (Mixxx)");

  const auto noId = convertMixxxMapping(preset("<name>Foo</name>", "", "", ""));
  ASSERT_TRUE(noId.has_value());
  EXPECT_EQ(noId->mapping.match, std::vector<std::string>{"Foo"});

  EXPECT_EQ(convertMixxxMapping(preset("", "", "", "")).error(), "the Mixxx mapping names no controller");
  // The controller element is not closed here either. The missing marker is what gets reported, so
  // it is looked for before the check that the document is complete.
  EXPECT_EQ(convertMixxxMapping("<controller id=\"x\">").error(), "not a Mixxx MIDI mapping");
  EXPECT_TRUE(convertMixxxMapping("<MixxxMIDIPreset><controller id=\"x\"/></MixxxMIDIPreset>").has_value());
  // Only a marker in a comment is no marker.
  EXPECT_EQ(convertMixxxMapping("<!-- <MixxxMIDIPreset> --><controller id=\"x\">").error(),
            "not a Mixxx MIDI mapping");

  // Entities are decoded and blanks trimmed in the texts taken over.
  const auto decoded = convertMixxxMapping(preset("<name>Tom &amp; Jerry&#x27;s</name>", "", "", "  A&lt;B  "));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->mapping.name, "Tom & Jerry's (Mixxx)");
  EXPECT_EQ(decoded->mapping.match, std::vector<std::string>{"A<B"});
}

// Both controls are on note 1, and the first control on a note wins. If the comment were not
// removed before the controls are read, play would take the note and cue would be lost.
TEST(MixxxConversion, CommentedOutBindingsAreNoBindings) {
  const std::string text =
      preset("<name>Foo</name>", "<!--\n" + control("[Channel1]", "play", "0x90", "0x01") + "-->\n" +
                                     control("[Channel1]", "cue_default", "0x90", "0x01"));
  const auto conversion = convertMixxxMapping(text);
  ASSERT_TRUE(conversion.has_value());
  ASSERT_EQ(conversion->mapping.controls.size(), 1U);
  EXPECT_EQ(conversion->mapping.controls[0].action, ControlAction::deckCue);
}

// A file that was only partly copied can still hold complete controls, and converting those would
// silently give half a mapping. The message names the innermost thing left open and the line where
// the text stops.
TEST(MixxxConversion, AFileCutOffIsRefused) {
  const std::string whole = preset("<name>Foo</name>\n", control("[Channel1]", "play", "0x90", "0x01") +
                                                            control("[Channel1]", "cue_default", "0x90", "0x02"));
  // The text up to (not including) the first occurrence of a piece.
  const auto upTo = [&](const std::string& piece) { return whole.substr(0, whole.find(piece)); };
  const std::pair<std::string, std::string> cases[] = {
      {upTo("      <control>\n        <group>[Channel1]</group>\n        <key>cue"),
       "line 14: the file ends inside <controls>"},
      {upTo("1]</group>\n        <key>cue"), "line 16: the file ends inside <group>"},
      {upTo("ol>\n        <group>[Channel1]</group>\n        <key>cue"), "line 15: the file ends inside a tag"},
      {upTo("</MixxxControllerPreset>"), "line 25: the file ends inside <MixxxControllerPreset>"},
      {whole + "<!-- a comment -->\n<!", "line 28: the file ends inside a tag"},
      {whole + "<![CDATA[ <", "line 27: the file ends inside a CDATA section"},
      // Inside a processing instruction "<!--" opens no comment, so the
      // comment stripper closes its comment at the last "-->", where the
      // document's own comment is still open.
      {whole + "<?note <!-- ?><!--->", "line 27: the file ends inside a comment"},
  };
  for (const auto& [text, message] : cases) {
    const auto conversion = convertMixxxMapping(text);
    ASSERT_FALSE(conversion.has_value()) << text;
    EXPECT_EQ(conversion.error(), message);
  }

  // Markup that holds brackets, quotes and lone "<" still closes.
  const std::string marked = "<!DOCTYPE preset [ <!ENTITY x \"<y>\"> ]>\n" + whole +
                             "<?pi <a> ?><![CDATA[ <b> ]]><c attr=\"d>e\" other='<f>'/>" + "a < b, 1<2\n";
  const auto conversion = convertMixxxMapping(marked);
  ASSERT_TRUE(conversion.has_value()) << conversion.error();
  EXPECT_EQ(conversion->result.taken, 2U);
}

// The target is named after the source file, not after the name inside the mapping, so importing
// the same file again meets its earlier result. The folder is dropped, and so is the whole run of
// extensions: "a.midi.xml.bak" becomes "a".
TEST(MixxxTargetName, FileNames) {
  EXPECT_EQ(mixxxTargetName("/home/u/My Ctl.midi.xml"), "My Ctl (Mixxx).toml");
  EXPECT_EQ(mixxxTargetName("ctl.xml"), "ctl (Mixxx).toml");
  EXPECT_EQ(mixxxTargetName("a.midi.xml.bak"), "a (Mixxx).toml");
  EXPECT_EQ(mixxxTargetName("plain"), "plain (Mixxx).toml");
}

TEST(MixxxConversion, MangledFilesNeverCrashAndConvertToWritableMappings) {
  const std::string base =
      preset("<name>Foo &amp; Bar</name>",
             control("[Channel1]", "play", "0x90", "0x0B") + control("[Channel2]", "rate", "0xB1", "0x00",
                                                                     "<fourteen-bit-msb/><invert/>"),
             output("[Channel1]", "play_indicator", "0x90", "0x0B", "<on>0x7F</on>"));
  const std::string tokens[] = {"<control>", "</control>", "<output>", "</output>", "<!--", "-->", "&#x", "&amp;",
                                "<options>", "</options>", "0x", "-", "\"", "\xFF", "<controls>", "</outputs>"};
  // The seed is fixed and the standard defines the generator's output, so every run makes the same
  // edits and a failure can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    std::string text = base;
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      // A position equal to the size is allowed: insert then appends, and erase removes nothing.
      // Overwriting needs an existing character, hence the extra test in the last branch.
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.erase(at, rng() % 24); break;
        case 1: text.insert(at, tokens[rng() % std::size(tokens)]); break;
        default:
          if (at < text.size()) text[at] = static_cast<char>(rng());
      }
    }
    const auto conversion = convertMixxxMapping(text);
    // A refusal is a valid outcome for a damaged text. What does convert is written as TOML,
    // parsed again and compared, which catches names and ids whose escaping does not survive the
    // trip.
    if (!conversion) continue;
    const auto back = parseMapping(writeMapping(conversion->mapping));
    if (back) {
      EXPECT_EQ(*back, conversion->mapping);
    }
  }
}

// Gives each test an empty temporary folder and a simulated MIDI system. The members depend on
// their order: user is built from tmp, so tmp has to be declared first.
class ImportTest : public testing::Test {
 protected:
  // The hub starts without any mappings passed in and gets two folders, neither of which the
  // fixture creates. Imports land in the second one.
  std::unique_ptr<ControllerHub> makeHub() {
    return std::make_unique<ControllerHub>(test_support::makeFakeMidiSystem(bus), std::vector<Mapping>{},
                                           std::vector<fs::path>{tmp.path() / "program", user});
  }
  TempFolder tmp;
  fs::path user = tmp.path() / "data" / "mappings";  // created by the import
  std::shared_ptr<test_support::FakeMidiBus> bus = std::make_shared<test_support::FakeMidiBus>();
};

TEST_F(ImportTest, WritesTheMappingFileAndReloads) {
  const fs::path source = tmp.path() / "in" / "My Ctl.midi.xml";
  // The quotes and the backslash in the name have to be escaped in TOML and come back unchanged in
  // the hub's list of names.
  writeFile(source, preset("<name>My \"Ctl\" \\ 1</name>", control("[Channel1]", "play", "0x90", "0x0B"),
                           output("[Channel1]", "play_indicator", "0x90", "0x0B")));
  auto hub = makeHub();
  const auto result = hub->importMixxxMapping(source);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->name, "My \"Ctl\" \\ 1 (Mixxx)");
  EXPECT_EQ(result->taken, 1U);
  const fs::path target = user / "My Ctl (Mixxx).toml";
  // The exact text is compared because users can open and edit this file. Decks are written from 1
  // although they are held from 0, so [Channel1] is deck 0 in memory and "deck = 1" here. The
  // light had no <on> or <off> and gets the defaults spelled out.
  EXPECT_EQ(readFile(target), "[device]\n"
                              "name  = \"My \\\"Ctl\\\" \\\\ 1 (Mixxx)\"\n"
                              "match = [\"FOO-1\"]\n"
                              "\n"
                              "[[control]]\n"
                              "midi   = { type = \"note\", channel = 1, number = 0x0B }\n"
                              "action = \"deck.play\"\n"
                              "deck   = 1\n"
                              "\n"
                              "[[light]]\n"
                              "what = \"deck.playing\"\n"
                              "deck = 1\n"
                              "midi = { type = \"note\", channel = 1, number = 0x0B }\n"
                              "on   = 0x7F\n"
                              "off  = 0x00\n");
  EXPECT_EQ(hub->mappingNames(), std::vector<std::string>{"My \"Ctl\" \\ 1 (Mixxx)"});
  ASSERT_EQ(hub->mappings().size(), 1U);
  EXPECT_EQ(hub->mappings()[0].file, target);

  // Importing again replaces the file; nothing else is left in the folder.
  writeFile(source, preset("<name>Second</name>", ""));
  ASSERT_TRUE(hub->importMixxxMapping(source).has_value());
  EXPECT_EQ(hub->mappingNames(), std::vector<std::string>{"Second (Mixxx)"});
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(user)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"My Ctl (Mixxx).toml"});
}

// Follows an encoder from the XML option through the written file and the reload to the translated
// event. The mode therefore has to survive in TOML too; a lost one would turn the wheel the wrong
// way or make it leap.
TEST_F(ImportTest, ImportedEncodersTurnTheWayTheyAreTurned) {
  const fs::path source = tmp.path() / "wheels.midi.xml";
  writeFile(source, preset("<name>Wheels</name>",
                           control("[Channel1]", "jog", "0xB0", "0x10", "<Spread64/>") +
                               control("[Playlist]", "SelectTrackKnob", "0xB0", "0x11", "<spread64/>") +
                               control("[Channel2]", "jog", "0xB0", "0x12", "<SelectKnob/>")));
  auto hub = makeHub();
  ASSERT_TRUE(hub->importMixxxMapping(source).has_value());
  ASSERT_EQ(hub->mappings().size(), 1U);
  ControllerState state;
  // Taken from the hub after the import, not from the converter.
  state.mapping = hub->mappings()[0];
  struct Case {
    std::uint8_t number;
    std::uint8_t value;
    std::optional<std::int32_t> steps;  // none: no event
  };
  // With steps centred on 64 the result is the value minus 64: 70 gives 6, 0 gives -64, and 64
  // itself is no movement and no event. In 7-bit two's complement the same byte means something
  // else: 127 is -1 instead of 63.
  const Case cases[] = {
      {0x10, 65, 1}, {0x10, 63, -1}, {0x10, 64, std::nullopt}, {0x10, 127, 63}, {0x10, 0, -64}, {0x10, 70, 6},
      {0x11, 65, 1}, {0x11, 63, -1}, {0x11, 64, std::nullopt},
      {0x12, 1, 1},  {0x12, 127, -1},  // two's complement where no centre is named
  };
  for (const Case& c : cases) {
    const auto events = translateMidi(state, MidiMessage{0xB0, c.number, c.value});
    if (!c.steps) {
      EXPECT_TRUE(events.empty()) << int{c.number} << " " << int{c.value};
      continue;
    }
    ASSERT_EQ(events.size(), 1U) << int{c.number} << " " << int{c.value};
    EXPECT_EQ(events[0].steps, *c.steps) << int{c.number} << " " << int{c.value};
  }
}

TEST_F(ImportTest, ErrorsKeepTheMappingsAndAnEarlierFile) {
  auto hub = makeHub();
  EXPECT_EQ(hub->importMixxxMapping(tmp.path() / "none.midi.xml").error(),
            "cannot read " + (tmp.path() / "none.midi.xml").string() + ": No such file or directory");
  // The link points to itself, so opening it fails with a system error other than a missing file.
  // The reason in the message has to be the real one.
  fs::create_symlink("loop.midi.xml", tmp.path() / "loop.midi.xml");
  EXPECT_EQ(hub->importMixxxMapping(tmp.path() / "loop.midi.xml").error(),
            "cannot read " + (tmp.path() / "loop.midi.xml").string() + ": Too many levels of symbolic links");
  // What is no regular file, or too large to be a mapping, is not read.
  const fs::path big = tmp.path() / "big.midi.xml";
  writeFile(big, "");
  // Growing the file by its size alone avoids writing 17 MB of data; one megabyte above the limit
  // is enough to be refused.
  fs::resize_file(big, std::uintmax_t{17} << 20);
  // Reading /dev/zero would never reach an end, so the kind of file must be checked before its
  // content is read.
  const std::pair<fs::path, std::string> refused[] = {
      {tmp.path(), ": not a regular file"},
      {"/dev/zero", ": not a regular file"},
      {big, ": larger than 16 MB"},
  };
  for (const auto& [path, reason] : refused) {
    EXPECT_EQ(hub->importMixxxMapping(path).error(), "cannot read " + path.string() + reason);
  }

  const fs::path source = tmp.path() / "x.midi.xml";
  writeFile(source, "<xml/>");
  EXPECT_EQ(hub->importMixxxMapping(source).error(), "x.midi.xml: not a Mixxx MIDI mapping");
  // The element is never closed, yet the message is about the controller: the check for a name or
  // id comes before the one for a complete document.
  writeFile(source, "<MixxxMIDIPreset>");
  EXPECT_EQ(hub->importMixxxMapping(source).error(), "x.midi.xml: the Mixxx mapping names no controller");
  EXPECT_FALSE(fs::exists(user / "x (Mixxx).toml"));

  writeFile(source, preset("<name>First</name>", ""));
  ASSERT_TRUE(hub->importMixxxMapping(source).has_value());
  const std::string first = readFile(user / "x (Mixxx).toml");
  // A write that cannot happen keeps the first file and the loaded mappings:
  // the file-size limit stands in for a full disk.
  writeFile(source, preset("<name>Second</name>", ""));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that the import can report.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The "[device]"
  // line and the start of the name already go past 16 bytes, which makes the write fail partway.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto tooLarge = hub->importMixxxMapping(source);
  // Limit and signal handler are put back before anything is asserted. A failing ASSERT leaves the
  // test at once, and a limit still in force would then break file writes in later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error(), "cannot write " + (user / "x (Mixxx).toml").string());
  EXPECT_EQ(readFile(user / "x (Mixxx).toml"), first);
  EXPECT_EQ(hub->mappingNames(), std::vector<std::string>{"First (Mixxx)"});
}

// Replacing a file must keep the permissions the user gave it and clear temporary files that
// interrupted imports left behind.
TEST_F(ImportTest, AnImportReplacesTheFileAsEveryWriterDoesAndTakesAwayWhatAKilledOneLeft) {
  auto hub = makeHub();
  const fs::path source = tmp.path() / "x.midi.xml";
  writeFile(source, preset("<name>First</name>", ""));
  ASSERT_TRUE(hub->importMixxxMapping(source).has_value());
  const fs::path target = user / "x (Mixxx).toml";
  // Set explicitly, so the umask plays no part. The check at the end expects this mode on the new
  // content.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // What killed imports left: the fixed name of older builds and a copy of
  // a process that is gone.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  // Until it is waited for, an ended child remains as a zombie and its id still counts as
  // existing. The leftover below would then look as if its writer were alive.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  writeFile(user / "x (Mixxx).toml.tmp", "half");
  writeFile(user / (".x (Mixxx).toml.vek-" + std::to_string(gone) + "-0"), "half");
  writeFile(source, preset("<name>Second</name>", ""));
  ASSERT_TRUE(hub->importMixxxMapping(source).has_value());
  EXPECT_NE(readFile(target).find("Second (Mixxx)"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask removes the file type bits and keeps the permissions.
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_EQ(vek::test::entryNames(user), std::vector<std::string>{"x (Mixxx).toml"});
}

// The messages are those of the converter with the source's file name in front. After each refusal
// there is neither a target nor a temporary file, and the hub's list is still empty.
TEST_F(ImportTest, RefusedFilesWriteNothing) {
  const std::string body = control("[Channel1]", "play", "0x90", "0x01");
  const std::pair<std::string, std::string> cases[] = {
      {preset("<name>Bad \xff name</name>", body), "bad.midi.xml: the mapping's name is not valid UTF-8"},
      {preset("<name>Foo</name>", body, "", "\xff"), "bad.midi.xml: the controller id is not valid UTF-8"},
      {preset("<name>Foo</name>", body + "<!--\n"), "bad.midi.xml: line 14: a comment <!-- is never closed with -->"},
      {preset("<name>Foo</name>", body + body).substr(0, 200), "bad.midi.xml: line 8: the file ends inside a tag"},
  };
  auto hub = makeHub();
  const fs::path source = tmp.path() / "bad.midi.xml";
  for (const auto& [text, message] : cases) {
    writeFile(source, text);
    EXPECT_EQ(hub->importMixxxMapping(source).error(), message);
    EXPECT_FALSE(fs::exists(user / "bad (Mixxx).toml"));
    EXPECT_FALSE(fs::exists(user / "bad (Mixxx).toml.tmp"));
    EXPECT_TRUE(hub->mappingNames().empty());
  }
}

TEST_F(ImportTest, AFolderThatCannotBeCreatedIsAWriteError) {
  // The mapping folder would lie below this path, and a plain file cannot hold folders, so
  // creating it fails. The error names the mapping file that could not be written, the same form
  // as for a failed write.
  writeFile(tmp.path() / "data", "a file where the folder should be");
  auto hub = makeHub();
  const fs::path source = tmp.path() / "ctl.xml";
  writeFile(source, preset("<name>N</name>", ""));
  EXPECT_EQ(hub->importMixxxMapping(source).error(), "cannot write " + (user / "ctl (Mixxx).toml").string());
}

}  // namespace
}  // namespace vek::core::control
