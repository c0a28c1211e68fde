/*
 * Checks how TOML text becomes a Mapping, by comparing the parsed records or the exact error text
 * for short inputs. Most texts join the valid three-line header from device() with one entry from
 * withControl() or withLight(), so the line number in an error can be counted by hand. The rows of
 * faults() serve twice: the parameterised suite passes each one to parseMapping, and the folder
 * test writes the same rows to disk and runs loadMappings over them. The remaining tests cover
 * lenient conversions, limits, defaults, port name matching and the order of the action name
 * table.
 */
#include "core/control/mapping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/control/mapping_folders.h"
#include "tests/support/temp_folder.h"

namespace vek::core::control {
namespace {

// This text must stay valid, because the folder test also writes it out as the good file beside
// each fault. Decks count from 1 here and from 0 in the parsed records, so deck = 1 is read as 0.
const char* const demoMapping = R"([device]
name = "Two-deck demo"
match = ["Demo Controller"]

[[control]]
midi = { type = "note", channel = 1, number = 0x0B }
action = "deck.play"
deck = 1

[[control]]
midi = { type = "cc", channel = 1, number = 0x13 }
action = "deck.volume"
deck = 1
mode = "absolute"

[[control]]
midi = { type = "cc", channel = 1, number = 0x06 }
action = "deck.scratch"
deck = 1
mode = "relative"
ticks_per_turn = 600

[[control]]
midi = { type = "note", channel = 1, number = 0x40 }
action = "shift"

[[light]]
what = "deck.playing"
deck = 1
midi = { type = "note", channel = 1, number = 0x0B }
)";

// Exactly three lines, each ending in a newline; expected line numbers in the tests depend on that
// count. Texts with a top-level key such as control = [...] must put that key before this header,
// since TOML would otherwise read it as a member of [device].
std::string device() { return "[device]\nname = \"X\"\nmatch = [\"X\"]\n"; }

// A mapping with one control entry made of the given lines (the entry starts
// on line 4).
std::string withControl(const std::string& body) { return device() + "[[control]]\n" + body; }
std::string withLight(const std::string& body) { return device() + "[[light]]\n" + body; }

// The text starts at the colon so that a row can put its own "line N" in front. This message
// carries the line of the midi table, not that of the entry header.
const std::string midiMessage =
    R"(: midi needs type "note" or "cc", channel 1 to 16 and number 0 to 127)";

// Covers one control of each kind used in the demo, with hex numbers turned into plain values:
// 0x0B is 11, 0x13 is 19 and 0x40 is 64.
TEST(MappingReader, ReadsTheDemoMapping) {
  const auto mapping = parseMapping(demoMapping);
  // Must be an ASSERT: the lines below dereference the result, which is only allowed when it holds
  // a mapping.
  ASSERT_TRUE(mapping.has_value()) << mapping.error();
  EXPECT_EQ(mapping->name, "Two-deck demo");
  EXPECT_EQ(mapping->match, std::vector<std::string>{"Demo Controller"});
  EXPECT_EQ(mapping->audio, "");
  // parseMapping receives text alone, so there is no path to record and the file stays empty.
  EXPECT_TRUE(mapping->file.empty());
  ASSERT_EQ(mapping->controls.size(), 4U);
  // The values are positional: controller flag, channel, number, action, deck from 0, whether a
  // deck applies, mode, two flags and ticks per turn. Inserting a field into MappingControl shifts
  // the meaning of the values after it.
  const MappingControl play{false, 1, 11, ControlAction::deckPlay, 0, true, ControlMode::button, false, false, 0};
  const MappingControl volume{true, 1, 19, ControlAction::deckVolume, 0, true, ControlMode::absolute, false, false, 0};
  const MappingControl scratch{true, 1, 6, ControlAction::deckScratch, 0, true, ControlMode::relative, false, false, 600};
  // Shift has no deck, and its deck field is 0 just like that of the first deck. Only the flag
  // after it tells the two apart.
  const MappingControl shift{false, 1, 64, ControlAction::shift, 0, false, ControlMode::button, false, false, 0};
  EXPECT_EQ(mapping->controls[0], play);
  EXPECT_EQ(mapping->controls[1], volume);
  EXPECT_EQ(mapping->controls[2], scratch);
  EXPECT_EQ(mapping->controls[3], shift);
  ASSERT_EQ(mapping->lights.size(), 1U);
  // The demo light gives neither on nor off, so the last two values are the defaults, 127 and 0.
  const MappingLight light{LightKind::deckPlaying, 0, false, 1, 11, 127, 0};
  EXPECT_EQ(mapping->lights[0], light);
}

// One row: a label for the test output, the text to parse, and the complete error expected for it.
struct Fault {
  const char* what;
  std::string text;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fault.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.what; }

// Holds no state of its own; it only ties the Fault parameter to the test below.
class MappingFaults : public testing::TestWithParam<Fault> {};

// One error is reported per text, so rows with several problems fix the order of the checks. The
// "channel 0" row also lacks an action, which alone would give unknown action "", yet the midi
// message is expected: midi is checked before the action. Likewise a broken [device] is reported
// before a broken control.
TEST_P(MappingFaults, GiveTheFirstProblemWithItsLine) {
  const auto mapping = parseMapping(GetParam().text);
  ASSERT_FALSE(mapping.has_value()) << GetParam().what;
  EXPECT_EQ(mapping.error(), GetParam().message) << GetParam().what;
}

// The expected line depends on the kind of problem. A bad [device] gives the line of its header, a
// bad action, mode, deck or light value gives the line of the entry header (4 with the helpers),
// and a bad midi value gives the line where the midi table starts. For "midi as a sub-table" that
// is 6: header on 4, action on 5, [control.midi] on 6.
const std::vector<Fault>& faults() {
  // Built on the first call and shared by later ones, so an index means the same row wherever
  // faults() is used.
  static const std::vector<Fault> table{
        Fault{"empty text", "", "a mapping needs a [device] with name and match"},
        Fault{"device not a table", "device = 5\n", "a mapping needs a [device] with name and match"},
        Fault{"empty match", "\n[device]\nname = \"X\"\nmatch = []\n",
              "line 2: [device] needs a name and match = [\"part of the port name\"]"},
        Fault{"match without strings", "[device]\nname = \"X\"\nmatch = [1, 2]\n",
              "line 1: [device] needs a name and match = [\"part of the port name\"]"},
        Fault{"match a single string", "[device]\nname = \"X\"\nmatch = \"X\"\n",
              "line 1: [device] needs a name and match = [\"part of the port name\"]"},
        Fault{"empty name", "[device]\nname = \"\"\nmatch = [\"X\"]\n",
              "line 1: [device] needs a name and match = [\"part of the port name\"]"},
        Fault{"name not a string", "[device]\nname = 5\nmatch = [\"X\"]\n",
              "line 1: [device] needs a name and match = [\"part of the port name\"]"},
        Fault{"inline device", "\n\ndevice = { name = \"\", match = [\"X\"] }\n",
              "line 3: [device] needs a name and match = [\"part of the port name\"]"},
        Fault{"broken device before broken control",
              "[device]\nname = \"\"\nmatch = [\"X\"]\n[[control]]\naction = \"nope\"\n",
              "line 1: [device] needs a name and match = [\"part of the port name\"]"},
        Fault{"only the first broken control",
              withControl("midi = { type = \"note\", channel = 1, number = 1 }\naction = \"nope\"\n"
                          "[[control]]\naction = \"worse\"\n"),
              "line 4: unknown action \"nope\""},
        Fault{"control item not a table", "\ncontrol = [\n  1,\n]\n" + device(),
              "line 3: [[control]] entries must be tables"},
        Fault{"light item not a table", "light = [\"x\"]\n" + device(), "line 1: [[light]] entries must be tables"},
        Fault{"control without midi", withControl("action = \"deck.play\"\ndeck = 1\n"),
              "line 4: a control needs midi = { type, channel, number }"},
        Fault{"midi not a table", withControl("midi = 5\n"), "line 4: a control needs midi = { type, channel, number }"},
        Fault{"light without midi", withLight("what = \"deck.cue\"\n"),
              "line 4: a light needs midi = { type, channel, number }"},
        Fault{"channel 1.5", withControl("\nmidi = { type = \"note\", channel = 1.5, number = 1 }\n"),
              "line 6" + midiMessage},
        Fault{"channel 0", withControl("midi = { type = \"note\", channel = 0, number = 1 }\n"), "line 5" + midiMessage},
        Fault{"channel 17", withControl("midi = { type = \"note\", channel = 17, number = 1 }\n"),
              "line 5" + midiMessage},
        Fault{"number -1", withControl("midi = { type = \"note\", channel = 1, number = -1 }\n"),
              "line 5" + midiMessage},
        Fault{"number 128", withControl("midi = { type = \"note\", channel = 1, number = 128 }\n"),
              "line 5" + midiMessage},
        Fault{"number missing", withControl("midi = { type = \"note\", channel = 1 }\n"), "line 5" + midiMessage},
        Fault{"type in capitals", withControl("midi = { type = \"CC\", channel = 1, number = 1 }\n"),
              "line 5" + midiMessage},
        Fault{"type not a string", withControl("midi = { type = 1, channel = 1, number = 1 }\n"),
              "line 5" + midiMessage},
        Fault{"midi as a sub-table", withControl("action = \"shift\"\n[control.midi]\ntype = \"x\"\n"),
              "line 6" + midiMessage},
        Fault{"action in other case", withControl("midi = { type = \"note\", channel = 1, number = 1 }\n"
                                                  "action = \"Deck.Play\"\n"),
              "line 4: unknown action \"Deck.Play\""},
        Fault{"no action", withControl("midi = { type = \"note\", channel = 1, number = 1 }\n"),
              "line 4: unknown action \"\""},
        Fault{"mode in other case", withControl("midi = { type = \"cc\", channel = 1, number = 1 }\n"
                                                "action = \"deck.volume\"\ndeck = 1\nmode = \"Absolute\"\n"),
              "line 4: unknown mode \"Absolute\""},
        Fault{"absolute14 on number 32", withControl("midi = { type = \"cc\", channel = 1, number = 32 }\n"
                                                     "action = \"deck.pitch\"\ndeck = 1\nmode = \"absolute14\"\n"),
              "line 4: absolute14 needs a cc below 32 (the low part is number + 32)"},
        Fault{"absolute14 on a note", withControl("midi = { type = \"note\", channel = 1, number = 1 }\n"
                                                  "action = \"deck.pitch\"\ndeck = 1\nmode = \"absolute14\"\n"),
              "line 4: absolute14 needs a cc below 32 (the low part is number + 32)"},
        Fault{"deck 0", withControl("midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\n"
                                    "deck = 0\n"),
              "line 4: \"deck.play\" needs the player, deck = 1 or more"},
        Fault{"deck -1", withControl("midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\n"
                                     "deck = -1\n"),
              "line 4: \"deck.play\" needs the player, deck = 1 or more"},
        Fault{"deck missing", withControl("midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.cue\"\n"),
              "line 4: \"deck.cue\" needs the player, deck = 1 or more"},
        Fault{"scratch ticks 100001", withControl("midi = { type = \"cc\", channel = 1, number = 1 }\n"
                                                  "action = \"deck.scratch\"\ndeck = 1\nmode = \"relative\"\n"
                                                  "ticks_per_turn = 100001\n"),
              "line 4: deck.scratch needs mode = \"relative\" and ticks_per_turn, the steps of one turn of the wheel"},
        Fault{"scratch ticks 0", withControl("midi = { type = \"cc\", channel = 1, number = 1 }\n"
                                             "action = \"deck.scratch\"\ndeck = 1\nmode = \"relative\"\n"
                                             "ticks_per_turn = 0\n"),
              "line 4: deck.scratch needs mode = \"relative\" and ticks_per_turn, the steps of one turn of the wheel"},
        Fault{"scratch without ticks", withControl("midi = { type = \"cc\", channel = 1, number = 1 }\n"
                                                   "action = \"deck.scratch\"\ndeck = 1\nmode = \"relative\"\n"),
              "line 4: deck.scratch needs mode = \"relative\" and ticks_per_turn, the steps of one turn of the wheel"},
        Fault{"scratch absolute", withControl("midi = { type = \"cc\", channel = 1, number = 1 }\n"
                                              "action = \"deck.scratch\"\ndeck = 1\nmode = \"absolute\"\n"
                                              "ticks_per_turn = 600\n"),
              "line 4: deck.scratch needs mode = \"relative\" and ticks_per_turn, the steps of one turn of the wheel"},
        Fault{"light with a control name", withLight("midi = { type = \"note\", channel = 1, number = 1 }\n"
                                                     "what = \"deck.play\"\ndeck = 1\n"),
              "line 4: unknown light \"deck.play\""},
        Fault{"light deck 0", withLight("midi = { type = \"note\", channel = 1, number = 1 }\n"
                                        "what = \"deck.cue\"\ndeck = 0\n"),
              "line 4: a light needs the player, deck = 1 or more"},
        Fault{"light on 200", withLight("midi = { type = \"note\", channel = 1, number = 1 }\n"
                                        "what = \"deck.cue\"\ndeck = 1\non = 200\n"),
              "line 4: on and off are 0 to 127"},
        Fault{"light off -1", withLight("midi = { type = \"note\", channel = 1, number = 1 }\n"
                                        "what = \"deck.cue\"\ndeck = 1\noff = -1\n"),
              "line 4: on and off are 0 to 127"},
        Fault{"light on 2^40", withLight("midi = { type = \"note\", channel = 1, number = 1 }\n"
                                         "what = \"deck.cue\"\ndeck = 1\non = 1099511627776\n"),
              "line 4: on and off are 0 to 127"},
        Fault{"inline-table entry line", "\ncontrol = [\n  { action = \"shift\" },\n]\n" + device(),
              "line 3: a control needs midi = { type, channel, number }"}};
  // The row with 2^40 guards against narrowing before the range check: cut to 32 bits,
  // 1099511627776 becomes 0, which would pass as a value from 0 to 127.
  return table;
}

// The generated test names end in the row's index, counted from 0, which is also the number in the
// file names of the folder test. Inserting a row in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, MappingFaults, testing::ValuesIn(faults()));

// The same faults as files of one folder: each gives its path and the
// reader's message, and the good files around them still load.
TEST(MappingFolderFaults, EachFileGivesItsPathAndMessageWhileTheOthersLoad) {
  const test::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  // Filled in index order and later compared as a whole, so the order of the messages is checked
  // as well as their text.
  std::vector<std::string> expectedMessages;
  for (std::size_t i = 0; i < faults().size(); ++i) {
    char name[32];
    // Padding to three digits makes name order equal index order: 002 sorts before 010, while a
    // plain 10 would sort before 2. The comparison of messages below relies on this up to index
    // 999.
    std::snprintf(name, sizeof name, "%03zu-fault.toml", i);
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // loadMappings reads the folder. Binary mode writes the bytes of the row unchanged.
    std::ofstream(dir / name, std::ios::binary) << faults()[i].text;
    expectedMessages.push_back((dir / name).string() + ": " + faults()[i].message);
    // "fault" sorts before "good" under the same number, so broken and good files alternate. A
    // loader that gave up at the first broken file would return no mappings.
    std::snprintf(name, sizeof name, "%03zu-good.toml", i);
    std::ofstream(dir / name, std::ios::binary) << demoMapping;
  }
  std::vector<std::string> messages;
  // The mappings are returned, while problems are collected in messages; a broken file adds a
  // message and does not make the call fail.
  const auto mappings = loadMappings({dir}, messages);
  EXPECT_EQ(messages, expectedMessages);
  // One good file was written per row. They all hold the same text, so this also shows that
  // mappings with equal device names are not merged.
  EXPECT_EQ(mappings.size(), faults().size());
}

// These errors come from the TOML parser, so mostly just the line prefix is compared and the
// wording is left open.
TEST(MappingReader, SyntaxErrorsCarryTheParsersLineAndText) {
  // The array is never closed. Where the parser notices this is its own affair, so no line number
  // is expected here.
  const auto mapping = parseMapping("[device]\nname = \"X\"\nmatch = [\"X\"\n\n");
  ASSERT_FALSE(mapping.has_value());
  EXPECT_TRUE(mapping.error().starts_with("line ")) << mapping.error();
  const auto bad = parseMapping("[device]\nname = \"X\"\nname = \"Y\"\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("line 3: ")) << bad.error();
  EXPECT_GT(bad.error().size(), 8U);
  // A non-ASCII character right after a value is a syntax error, nothing worse.
  const auto trailing = parseMapping("[device]\nname = \"x\"\xC3\xA4\nmatch = [\"X\"]\n");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().starts_with("line 2: ")) << trailing.error();
  // A header whose key starts with a stray character: the parser's own
  // message, never one of its internal assertions.
  const auto header = parseMapping("[device]\nname = \"x\"\nmatch = [\"X\"]\n[?[control]]\n");
  ASSERT_FALSE(header.has_value());
  EXPECT_TRUE(header.error().starts_with("line 4: ")) << header.error();
  // The byte 0xFF cannot occur in UTF-8, which TOML requires, so the text is refused even though
  // the byte sits inside a quoted string.
  const auto utf8 = parseMapping("[device]\nname = \"\xff\"\nmatch = [\"X\"]\n");
  ASSERT_FALSE(utf8.has_value());
  EXPECT_TRUE(utf8.error().starts_with("line 2: ")) << utf8.error();
}

// A value of another type is converted or falls back to a default where that is possible, but the
// result must still be in range. Thus channel 16.0 is read as 16, while 1.5 and 17 are errors in
// the fault table.
TEST(MappingReader, IsLenientAboutTypesAndStrictAboutRanges) {
  struct Case {
    std::string body;
    MappingControl control;
  };
  // Builds the expected record for deck.play on the first deck. The fields not set here keep the
  // defaults of MappingControl, so the cases also depend on those defaults being note, button mode
  // and no flags.
  const auto note = [](std::int32_t channel, std::uint8_t number) {
    MappingControl c;
    c.channel = channel;
    c.number = number;
    c.action = ControlAction::deckPlay;
    c.hasDeck = true;
    return c;
  };
  auto c16 = note(16, 1);
  auto cTrue = note(1, 1);
  // Expected for deck = 2.0, which is accepted as the whole number 2 and stored counting from 0,
  // as 1.
  auto deck2 = note(1, 1);
  deck2.deck = 1;
  auto shiftInt = note(1, 1);
  shiftInt.shift = true;
  auto invertBool = note(1, 1);
  invertBool.invert = true;
  // For shift, true integers count as flags (1 sets it, 0 does not), but the float 1.0 and the
  // string "yes" leave it off. A mode that is not a string leaves button mode, whereas an unknown
  // string is an error. Unknown keys, in the entry or inside midi, are ignored.
  const std::vector<Case> cases{
      {"midi = { type = \"note\", channel = 16.0, number = 1 }\naction = \"deck.play\"\ndeck = 1\n", c16},
      {"midi = { type = \"note\", channel = true, number = 1 }\naction = \"deck.play\"\ndeck = 1\n", cTrue},
      {"midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\ndeck = 2.0\n", deck2},
      {"midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\ndeck = 1\nshift = 1\n", shiftInt},
      {"midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\ndeck = 1\nshift = 1.0\n",
       note(1, 1)},
      {"midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\ndeck = 1\nshift = \"yes\"\n",
       note(1, 1)},
      {"midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\ndeck = 1\nshift = 0\n", note(1, 1)},
      {"midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\ndeck = 1\ninvert = true\n",
       invertBool},
      {"midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\ndeck = 1\nmode = 3\n", note(1, 1)},
      {"midi = { type = \"note\", channel = 1, number = 1, extra = 9 }\naction = \"deck.play\"\ndeck = 1\nwho = 1\n",
       note(1, 1)},
  };
  for (const auto& c : cases) {
    const auto mapping = parseMapping(withControl(c.body));
    ASSERT_TRUE(mapping.has_value()) << c.body << mapping.error();
    // Checked before indexing, since controls[0] of an empty vector would be undefined behaviour.
    ASSERT_EQ(mapping->controls.size(), 1U);
    EXPECT_EQ(mapping->controls[0], c.control) << c.body;
  }
}

// The crossfader belongs to no deck, so whatever the entry says about one is dropped. The same
// deck = 0 makes deck.play fail.
TEST(MappingReader, DeckIsIgnoredForActionsWithoutADeck) {
  for (const char* deck : {"deck = 0", "deck = \"two\"", "deck = 5"}) {
    const auto mapping = parseMapping(withControl(std::string("midi = { type = \"cc\", channel = 1, number = 8 }\n"
                                                              "action = \"mixer.crossfader\"\nmode = \"absolute\"\n") +
                                                  deck + "\n"));
    ASSERT_TRUE(mapping.has_value()) << mapping.error();
    EXPECT_FALSE(mapping->controls[0].hasDeck);
    EXPECT_EQ(mapping->controls[0].deck, 0);
  }
}

// The accepted side of each limit; the values just beyond, 100001 ticks and number 32, are rows of
// the fault table.
TEST(MappingReader, ScratchAndAbsolute14Limits) {
  const auto scratch = parseMapping(withControl("midi = { type = \"cc\", channel = 1, number = 1 }\n"
                                                "action = \"deck.scratch\"\ndeck = 1\nmode = \"relative\"\n"
                                                "ticks_per_turn = 100000\n"));
  ASSERT_TRUE(scratch.has_value()) << scratch.error();
  EXPECT_EQ(scratch->controls[0].ticksPerTurn, 100000);
  // Only scratching uses the ticks: the same key on deck.jog is accepted but stored as 0, which
  // later leaves the turns of its events at 0.
  const auto jog = parseMapping(withControl("midi = { type = \"cc\", channel = 1, number = 1 }\n"
                                            "action = \"deck.jog\"\ndeck = 1\nmode = \"relative\"\n"
                                            "ticks_per_turn = 600\n"));
  ASSERT_TRUE(jog.has_value()) << jog.error();
  EXPECT_EQ(jog->controls[0].ticksPerTurn, 0);
  // 31 is the highest number allowed for absolute14, with its low part on 31 + 32 = 63.
  const auto fine = parseMapping(withControl("midi = { type = \"cc\", channel = 1, number = 31 }\n"
                                             "action = \"deck.pitch\"\ndeck = 1\nmode = \"absolute14\"\n"));
  ASSERT_TRUE(fine.has_value()) << fine.error();
  EXPECT_EQ(fine->controls[0].mode, ControlMode::absolute14);
}

// A missing value, a string and a fraction all give the default. An integer outside 0 to 127 is
// different: it is an error, not a default.
TEST(MappingReader, LightValuesTakeDefaultsForUnreadableValues) {
  for (const char* extra : {"", "on = \"x\"\n", "on = 1.5\n"}) {
    const auto mapping = parseMapping(withLight(std::string("midi = { type = \"cc\", channel = 2, number = 0x10 }\n"
                                                            "what = \"deck.headphones\"\ndeck = 3\n") +
                                                extra));
    ASSERT_TRUE(mapping.has_value()) << mapping.error();
    // deck = 3 is stored as 2, and 127 and 0 are the defaults for on and off.
    const MappingLight light{LightKind::deckHeadphones, 2, true, 2, 0x10, 127, 0};
    EXPECT_EQ(mapping->lights[0], light) << extra;
  }
  // on may be lower than off, so a light that is lit by the smaller value can be described.
  const auto values = parseMapping(withLight("midi = { type = \"note\", channel = 1, number = 1 }\n"
                                             "what = \"deck.cue\"\ndeck = 1\non = 5\noff = 127\n"));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->lights[0].on, 5);
  EXPECT_EQ(values->lights[0].off, 127);
}

TEST(MappingReader, DeviceAndListVariants) {
  // The number 3 is dropped from match but the empty string is kept. An audio value that is not a
  // string counts as not given.
  const auto inlineDevice = parseMapping("device = { name = \"N\", match = [\"\", 3, \"B\"], audio = 5 }\n");
  ASSERT_TRUE(inlineDevice.has_value()) << inlineDevice.error();
  EXPECT_EQ(inlineDevice->match, (std::vector<std::string>{"", "B"}));
  EXPECT_EQ(inlineDevice->audio, "");

  // A list holding only "" satisfies the reader, which asks for at least one string, yet such a
  // mapping matches no port because empty entries are skipped.
  const auto onlyEmpty = parseMapping("[device]\nname = \"N\"\nmatch = [\"\"]\naudio = \"USB\"\n");
  ASSERT_TRUE(onlyEmpty.has_value()) << onlyEmpty.error();
  EXPECT_EQ(onlyEmpty->audio, "USB");
  EXPECT_FALSE(onlyEmpty->matches("anything"));

  // [control] as one table is not a list of entries.
  const auto single = parseMapping(device() + "[control]\naction = \"nothing\"\n");
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_TRUE(single->controls.empty());

  // These three bytes are the UTF-8 byte order mark that some editors put at the start of a file;
  // it must not be taken for part of the first line.
  const auto bom = parseMapping("\xEF\xBB\xBF" + device());
  EXPECT_TRUE(bom.has_value());

  // Repeated entries are not an error and are not merged; both stay in the list.
  const std::string twice = "midi = { type = \"note\", channel = 1, number = 1 }\naction = \"deck.play\"\ndeck = 1\n";
  const auto duplicates = parseMapping(withControl(twice + "[[control]]\n" + twice));
  ASSERT_TRUE(duplicates.has_value());
  EXPECT_EQ(duplicates->controls.size(), 2U);
}

// An entry matches when it occurs anywhere inside the port name, so the numbers a system adds
// after the device name do no harm.
TEST(MappingMatches, FoldsAsciiCaseAndSkipsEmptyEntries) {
  Mapping mapping;
  mapping.match = {"", "demo controller"};
  EXPECT_TRUE(mapping.matches("Demo Controller MIDI 1 28:0"));
  // The test goes one way only: the port name must contain the entry, and "Demo" is shorter than
  // "demo controller".
  EXPECT_FALSE(mapping.matches("Demo"));
  // An empty port name does not match either, although the list has an empty entry that it would
  // contain.
  EXPECT_FALSE(mapping.matches(""));
  mapping.match = {"28:0"};
  EXPECT_TRUE(mapping.matches("Demo Controller MIDI 1 28:0"));
  mapping.match = {"\xC3\x84"};  // only ASCII letters are folded
  EXPECT_FALSE(mapping.matches("\xC3\xA4"));
  EXPECT_TRUE(mapping.matches("x\xC3\x84y"));
}

// Each position in actionNames must equal the numeric value of its action. A new action therefore
// has to go into the enum and the table at the same place.
TEST(ActionNames, AreInValueOrder) {
  for (std::size_t i = 0; i < actionNames.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(actionNames[i].action), i);
    EXPECT_EQ(actionName(actionNames[i].action), actionNames[i].name);
  }
  // A value without a table entry gives an empty name. Should an action ever get the value 17,
  // this line needs another number.
  EXPECT_EQ(actionName(static_cast<ControlAction>(17)), "");
}

}  // namespace
}  // namespace vek::core::control
