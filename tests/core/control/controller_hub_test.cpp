/*
 * Checks how the controller hub picks a mapping for each MIDI port, opens and closes ports as the
 * listing changes, and turns messages into control events. The hub talks to a fake MIDI system
 * whose bus the test also holds: a test sets the listed ports, calls configure or rescan, and then
 * compares the open controllers, the bus's open counts or the queued events. Messages are
 * delivered on other threads, so a test calls waitIdle before takeEvents when it expects exact
 * events. The port name and matching rules are also checked directly, without opening anything.
 */
#include "core/control/controller_hub.h"

#include <gtest/gtest.h>

#include "tests/support/fake_midi_system.h"

namespace vek::core::control {
namespace {

using test_support::FakeMidiBus;
using test_support::makeFakeMidiSystem;

// Builds a mapping with one play button on note 11. The light matters only for whether an output
// gets opened, and the audio text only for audioHint, where it can also tell two mappings of the
// same name apart.
Mapping mapping(const std::string& name, std::vector<std::string> match, bool withLight = false,
                std::string audio = {}) {
  Mapping m;
  m.name = name;
  m.match = std::move(match);
  m.audio = std::move(audio);
  MappingControl play;
  play.number = 11;
  play.action = ControlAction::deckPlay;
  play.hasDeck = true;
  m.controls.push_back(play);
  if (withLight) {
    MappingLight light;
    light.number = 11;
    m.lights.push_back(light);
  }
  return m;
}

class HubTest : public testing::Test {
 protected:
  // The hub shares the fixture's bus, so a test can go on changing ports and failures after the
  // hub is built. The folder list is empty, which leaves imports nowhere to go.
  std::unique_ptr<ControllerHub> makeHub(std::vector<Mapping> mappings) {
    return std::make_unique<ControllerHub>(makeFakeMidiSystem(bus), std::move(mappings),
                                           std::vector<std::filesystem::path>{});
  }
  std::shared_ptr<FakeMidiBus> bus = std::make_shared<FakeMidiBus>();
};

// Gives "port=mapping" for each open controller in the hub's own order, so comparisons check the
// order too. The port part is the cleaned name, without its numbers.
std::vector<std::string> openNames(ControllerHub& hub) {
  std::vector<std::string> out;
  for (const auto& [port, name] : hub.openControllers()) out.push_back(port + "=" + name);
  return out;
}

// Only a final space, digits, colon, digits is cut, and just one space goes with it: "A  28:0"
// keeps its other space. A missing number, trailing text, a letter before the digits or no space
// in front leaves the name whole.
TEST(PortNames, CleanPortNameDropsOnlyClientAndPortNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"Demo Controller MIDI 1 28:0", "Demo Controller MIDI 1"},
      {"Deck 28:", "Deck 28:"},
      {"Deck :0", "Deck :0"},
      {"Deck 28:0 ", "Deck 28:0 "},
      {"28:0", "28:0"},
      {"A B 1:2:3", "A B 1:2:3"},
      {"A B x1:2", "A B x1:2"},
      {"A  28:0", "A "},
      {"", ""},
      {" 1:2", ""},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(cleanPortName(raw), clean) << raw;
}

// The comparison is case-sensitive and looks at the start of the name: "MIDI Through" in capitals
// and "vek:" further in are both kept, as is "vek" without its colon.
TEST(PortNames, IgnoredPorts) {
  EXPECT_TRUE(isPortIgnored("Midi Through Port-0 14:0"));
  EXPECT_TRUE(isPortIgnored("vek:vek 128:0"));
  EXPECT_FALSE(isPortIgnored("MIDI Through Port-0 14:0"));
  EXPECT_FALSE(isPortIgnored("Midi Throug"));
  EXPECT_FALSE(isPortIgnored("vek"));
  EXPECT_FALSE(isPortIgnored("Demo vek: 1:0"));
}

TEST_F(HubTest, ConfigureOpensByAssignmentOrByMatchList) {
  bus->setInputs({"Midi Through Port-0 14:0", "vek:vek 128:0", "Demo Controller MIDI 1 28:0", "Other Pad 30:0",
                  "Unknown 31:0", "Kept Closed 32:0", "Missing 33:0"});
  auto hub = makeHub({mapping("Demo", {"demo controller"}), mapping("Pad", {"Pad"}), mapping("Pad", {"zzz"}),
                      mapping("Closed", {"Kept Closed"}), mapping("Any", {"Missing"})});
  // Assignments are keyed by the cleaned port name. "Missing" is assigned a mapping that does not
  // exist, so it is reported and stays closed although the mapping "Any" would match it; "Unknown
  // 31:0" matches nothing and stays closed without a message.
  const auto messages = hub->configure({{"Other Pad", "Pad"}, {"Kept Closed", ""}, {"Missing", "Absent"}});
  EXPECT_EQ(messages, std::vector<std::string>{"no mapping \"Absent\" for MIDI port Missing 33:0"});
  EXPECT_EQ(openNames(*hub), (std::vector<std::string>{"Demo Controller MIDI 1=Demo", "Other Pad=Pad"}));
  EXPECT_FALSE(bus->isInputOpen("Midi Through Port-0 14:0"));
  EXPECT_FALSE(bus->isInputOpen("vek:vek 128:0"));
  EXPECT_FALSE(bus->isInputOpen("Kept Closed 32:0"));
  EXPECT_FALSE(bus->isInputOpen("Missing 33:0"));
  // Closed ports are listed as well, so the user can still assign them; just the two ignored ports
  // are left out.
  EXPECT_EQ(hub->inputPorts(), (std::vector<std::string>{"Demo Controller MIDI 1", "Other Pad", "Unknown",
                                                         "Kept Closed", "Missing"}));
}

TEST_F(HubTest, AnAssignmentWinsAndTheFirstOfEqualNamesIsUsed) {
  bus->setInputs({"Pad 20:0"});
  // Neither "Shared" mapping matches the port, so only the assignment can choose them, and the
  // audio hint shows which of the two was taken.
  Mapping first = mapping("Shared", {"nothing"});
  first.audio = "first";
  Mapping second = mapping("Shared", {"nothing"});
  second.audio = "second";
  auto hub = makeHub({mapping("ByMatch", {"Pad"}), first, second});
  EXPECT_TRUE(hub->configure({{"Pad", "Shared"}}).empty());
  EXPECT_EQ(openNames(*hub), std::vector<std::string>{"Pad=Shared"});
  EXPECT_EQ(hub->audioHint(), "first");
}

TEST_F(HubTest, MatchListsSeeTheRawNameWithItsNumbers) {
  bus->setInputs({"Demo 28:0"});
  auto hub = makeHub({mapping("Numbers", {"28:0"})});
  hub->configure({});
  // The entry "28:0" is found in the raw name "Demo 28:0", yet the open port is reported as
  // "Demo". Asked with the cleaned name alone, mappingFor finds nothing.
  EXPECT_EQ(openNames(*hub), std::vector<std::string>{"Demo=Numbers"});
  EXPECT_EQ(hub->mappingFor("Demo 28:0"), "Numbers");
  EXPECT_EQ(hub->mappingFor("Demo"), "");
}

TEST_F(HubTest, FailedOpensAreReportedAndRetriedOnlyByConfigure) {
  bus->setInputs({"Pad 20:0"});
  bus->failInput("Pad 20:0", "cannot open MIDI port Pad 20:0: busy");
  auto hub = makeHub({mapping("Pad", {"Pad"})});
  EXPECT_EQ(hub->configure({}), std::vector<std::string>{"cannot open MIDI port Pad 20:0: busy"});
  EXPECT_TRUE(hub->openControllers().empty());
  bus->failInput("Pad 20:0", "");
  EXPECT_TRUE(hub->rescan().empty());  // still listed: not tried again
  // The count covers successful opens only, as the failed attempt in configure left it at 0. The
  // port could be opened by now, so 0 here shows that rescan did not try.
  EXPECT_EQ(bus->inputOpens("Pad 20:0"), 0);
  EXPECT_TRUE(hub->configure({}).empty());
  EXPECT_EQ(bus->inputOpens("Pad 20:0"), 1);
}

TEST_F(HubTest, RescanFollowsPortsThatVanishAndAppear) {
  bus->setInputs({"A 20:0", "B 21:0", "C 22:0"});
  auto hub = makeHub({mapping("A", {"A"}), mapping("B", {"B"}), mapping("C", {"C"}), mapping("D", {"D"})});
  hub->configure({});
  ASSERT_EQ(openNames(*hub), (std::vector<std::string>{"A=A", "B=B", "C=C"}));

  // With the log cleared, anything in it after the rescan was caused by that rescan.
  bus->clearLog();
  EXPECT_TRUE(hub->rescan().empty());  // unchanged listing: nothing happens
  EXPECT_TRUE(bus->log().empty());

  // Two adjacent controllers vanish in one pass; a new one appears.
  bus->setInputs({"C 22:0", "D 23:0"});
  EXPECT_TRUE(hub->rescan().empty());
  // Controllers that stay keep their place and new ones go to the end, whatever their port
  // numbers.
  EXPECT_EQ(openNames(*hub), (std::vector<std::string>{"C=C", "D=D"}));
  EXPECT_FALSE(bus->isInputOpen("A 20:0"));
  EXPECT_FALSE(bus->isInputOpen("B 21:0"));

  // A device back under other numbers is opened afresh.
  bus->setInputs({"C 22:0", "D 23:0", "A 24:0"});
  hub->rescan();
  EXPECT_EQ(openNames(*hub), (std::vector<std::string>{"C=C", "D=D", "A=A"}));

  // An empty listing closes everything; the next listing opens them again.
  bus->setInputs({});
  hub->rescan();
  EXPECT_TRUE(hub->openControllers().empty());
  bus->setInputs({"C 22:0"});
  hub->rescan();
  EXPECT_EQ(openNames(*hub), std::vector<std::string>{"C=C"});
  // One open came from configure and one from the rescan after the empty listing; the rescans in
  // between left the port alone.
  EXPECT_EQ(bus->inputOpens("C 22:0"), 2);
}

TEST_F(HubTest, AnEmptyAssignmentNeverOpensThePort) {
  bus->setInputs({"Pad 20:0"});
  auto hub = makeHub({mapping("Pad", {"Pad"})});
  EXPECT_TRUE(hub->configure({{"Pad", ""}}).empty());
  bus->setInputs({});
  // Once the port has gone, its return counts as a new port, which rescan would normally open by
  // its match list. The assignment given to configure must still hold then.
  hub->rescan();
  bus->setInputs({"Pad 20:0"});
  EXPECT_TRUE(hub->rescan().empty());
  EXPECT_EQ(bus->inputOpens("Pad 20:0"), 0);
}

TEST_F(HubTest, OutputsOpenOnlyForMappingsWithLights) {
  bus->setInputs({"Lit 20:0", "Dark 21:0", "Failing 22:0", "NoOut 23:0"});
  bus->setOutputs({"Lit 40:0", "Lit 41:0", "Dark 42:0", "Failing 43:0", "Failing 44:0"});
  bus->failOutput("Failing 43:0", "cannot open MIDI output Failing 43:0: busy");
  auto hub = makeHub({mapping("Lit", {"Lit"}, true), mapping("Dark", {"Dark"}), mapping("Failing", {"Failing"}, true),
                      mapping("NoOut", {"NoOut"}, true)});
  EXPECT_EQ(hub->configure({}), std::vector<std::string>{"cannot open MIDI output Failing 43:0: busy"});
  // A failed or absent output does not cost the controller its input: all four are open, and
  // "NoOut" causes no message.
  EXPECT_EQ(hub->openControllers().size(), 4U);
  // Outputs are paired by cleaned name, since an output's numbers can differ from its input's:
  // "Lit 20:0" gets "Lit 40:0", the first of the two.
  EXPECT_EQ(bus->outputOpens("Lit 40:0"), 1);
  EXPECT_EQ(bus->outputOpens("Lit 41:0"), 0);
  EXPECT_EQ(bus->outputOpens("Dark 42:0"), 0);
  EXPECT_EQ(bus->outputOpens("Failing 44:0"), 0);  // only the first of a name is tried
}

TEST_F(HubTest, EventsArriveInOrderAndTakeEventsEmptiesTheQueue) {
  bus->setInputs({"Pad 20:0"});
  auto hub = makeHub({mapping("Pad", {"Pad"})});
  hub->configure({});
  // The third message, a pitch bend, has no control in the mapping and gives no event, so four
  // messages make three events. The last has velocity 1, which still counts as a press.
  ASSERT_TRUE(bus->deliver("Pad 20:0", {{0x90, 11, 127}, {0x80, 11, 0}, {0xE0, 0, 0}, {0x90, 11, 1}}));
  bus->waitIdle();
  const auto events = hub->takeEvents();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_TRUE(events[0].pressed);
  EXPECT_FALSE(events[1].pressed);
  EXPECT_TRUE(events[2].pressed);
  EXPECT_EQ(events[0].action, ControlAction::deckPlay);
  EXPECT_TRUE(hub->takeEvents().empty());
}

// A shift button belongs to no deck; other buttons go to deck 1, the deck that event() below
// expects.
MappingControl button(std::uint8_t note, ControlAction action, bool shift = false) {
  MappingControl c;
  c.number = note;
  c.action = action;
  c.hasDeck = action != ControlAction::shift;
  c.deck = c.hasDeck ? 1 : 0;
  c.shift = shift;
  return c;
}

// Cue on note 12, bend up on note 12 in the shift layer, shift on note 64,
// a volume fader on cc 7.
Mapping heldMapping(const std::string& name) {
  Mapping m;
  m.name = name;
  m.match = {name};
  m.controls = {button(12, ControlAction::deckCue), button(12, ControlAction::deckBendUp, true),
                button(64, ControlAction::shift)};
  MappingControl fader;
  fader.cc = true;
  fader.number = 7;
  fader.action = ControlAction::deckVolume;
  fader.hasDeck = true;
  fader.mode = ControlMode::absolute;
  m.controls.push_back(fader);
  return m;
}

// Events are compared whole, so each field set here has to agree with what button() makes the hub
// report.
api::ControlEvent event(ControlAction action, bool pressed, float value = 0.0F) {
  api::ControlEvent e;
  e.action = action;
  e.deck = 1;
  e.hasDeck = true;
  e.pressed = pressed;
  e.value = value;
  return e;
}

TEST_F(HubTest, ClosingAPortReleasesWhatIsHeldOnIt) {
  bus->setInputs({"Pad 20:0", "Other 21:0"});
  auto hub = makeHub({heldMapping("Pad"), heldMapping("Other")});
  hub->configure({});
  // Shift held, the shifted bend pressed, the fader moved; the other device
  // holds cue.
  ASSERT_TRUE(bus->deliver("Pad 20:0", {{0x90, 64, 127}, {0x90, 12, 127}, {0xB0, 7, 127}}));
  ASSERT_TRUE(bus->deliver("Other 21:0", {{0x90, 12, 127}}));
  bus->waitIdle();
  // Throws away the presses and the fader move, so the next takeEvents shows only what closing the
  // port adds.
  hub->takeEvents();

  // Unplugged: the bend is released, nothing else is said; the other device
  // keeps its cue held.
  bus->setInputs({"Other 21:0"});
  hub->rescan();
  EXPECT_EQ(hub->takeEvents(), std::vector<api::ControlEvent>{event(ControlAction::deckBendUp, false)});

  // Back again: a fresh controller, no shift layer left over.
  bus->setInputs({"Other 21:0", "Pad 22:0"});
  hub->rescan();
  // Note 12 has to give cue again. If the shift held at unplugging had survived, it would give
  // bend up instead.
  ASSERT_TRUE(bus->deliver("Pad 22:0", {{0x90, 12, 127}, {0x80, 12, 0}}));
  bus->waitIdle();
  EXPECT_EQ(hub->takeEvents(),
            (std::vector<api::ControlEvent>{event(ControlAction::deckCue, true), event(ControlAction::deckCue, false)}));

  // Mappings reloaded (configure): the other device's cue is released once;
  // its later Note Off reaches nothing held.
  hub->configure({});
  // Only one release is due: "Pad" let go of its cue with the Note Off above, while "Other" has
  // held its own since the start.
  EXPECT_EQ(hub->takeEvents(), std::vector<api::ControlEvent>{event(ControlAction::deckCue, false)});
  ASSERT_TRUE(bus->deliver("Other 21:0", {{0x80, 12, 0}}));
  bus->waitIdle();
  EXPECT_TRUE(hub->takeEvents().empty());
  EXPECT_EQ(bus->inputOpens("Other 21:0"), 2);
}

TEST_F(HubTest, TheMostSpecificMatchEntryChoosesTheMapping) {
  // Load order puts the short entries first, as imported files often do.
  auto hub = makeHub({mapping("DJ", {"DJ"}), mapping("Ion", {"Ion"}), mapping("Also DJ", {"dj"}),
                      mapping("DDJ-400", {"DDJ-400"}), mapping("Pioneer DDJ-400", {"Pioneer DDJ-400"}),
                      mapping("Numark", {"Numark DJ2Go", "zz"}), mapping("Ion Discover", {"Ion Discover DJ"}),
                      mapping("Numbers", {"Pad 20:0"}), mapping("Exact", {"PAD"})});
  const std::pair<const char*, const char*> cases[] = {
      {"Pioneer DDJ-400 24:0", "Pioneer DDJ-400"},  // equal to the name beats an earlier substring
      {"Pioneer DDJ-400:Pioneer DDJ-400 MIDI 1 24:0", "Pioneer DDJ-400"},  // the longest entry
      {"DDJ-400 MIDI 1 24:0", "DDJ-400"},
      {"Numark DJ2Go MIDI 1 20:0", "Numark"},
      {"Ion Discover DJ MIDI 1 20:0", "Ion Discover"},
      {"Novation Dicer 20:0", "Ion"},           // only the short entry matches
      {"Hercules DJControl 20:0", "DJ"},        // equal lengths: the first loaded
      {"Pad 20:0", "Exact"},                    // equal to the cleaned name beats a longer entry
      {"Pad 21:0", "Exact"},
      {"Keyboard 20:0", ""},
  };
  // The ranking is: an entry equal to the cleaned name, then the longest entry found in the name,
  // then load order, all without regard to case. "Novation" contains "ion", hence the mapping
  // "Ion". The hub and the free function must agree, with a null result standing for no match.
  for (const auto& [port, name] : cases) {
    EXPECT_EQ(hub->mappingFor(port), name) << port;
    const Mapping* best = bestMatchingMapping(hub->mappings(), port);
    EXPECT_EQ(best != nullptr ? best->name : "", name) << port;
  }
  // Cleaned names, as the devices dialog asks.
  EXPECT_EQ(hub->mappingFor("Pioneer DDJ-400"), "Pioneer DDJ-400");
  EXPECT_EQ(hub->mappingFor("Pad"), "Exact");

  // Opening chooses the same way; an assignment still wins over any match.
  bus->setInputs({"Pioneer DDJ-400 24:0", "Ion Discover DJ MIDI 1 20:0", "Novation Dicer 21:0"});
  // "DJ" does not even match "Novation Dicer", whose match would be "Ion", so the result can only
  // come from the assignment.
  EXPECT_TRUE(hub->configure({{"Novation Dicer", "DJ"}}).empty());
  EXPECT_EQ(openNames(*hub), (std::vector<std::string>{"Pioneer DDJ-400=Pioneer DDJ-400",
                                                       "Ion Discover DJ MIDI 1=Ion Discover", "Novation Dicer=DJ"}));
}

TEST_F(HubTest, ReportsMappingNamesAndAudioHints) {
  bus->setInputs({"B 21:0", "A 20:0"});
  auto hub = makeHub({mapping("A", {"A"}, false, "Card A"), mapping("A", {"A"}), mapping("B", {"B"})});
  EXPECT_EQ(hub->audioHint(), "");
  EXPECT_EQ(hub->mappingNames(), (std::vector<std::string>{"A", "A", "B"}));
  hub->configure({});
  // "B" is listed first but has no hint, so the hint comes from the open controller that has one.
  // Closing "A" below takes it away again, although its mapping stays loaded.
  EXPECT_EQ(hub->audioHint(), "Card A");
  hub->configure({{"A", ""}});
  EXPECT_EQ(hub->audioHint(), "");
}

TEST_F(HubTest, ImportNeedsAMappingFolder) {
  auto hub = makeHub({});
  EXPECT_EQ(hub->importMixxxMapping("x.midi.xml").error(), "no folder to keep mappings in");
  // A list of folders is not enough if its last entry is empty: the import is refused with the
  // same message as with no folders.
  ControllerHub withEmpty(makeFakeMidiSystem(bus), {}, {"/somewhere", ""});
  EXPECT_EQ(withEmpty.importMixxxMapping("x.midi.xml").error(), "no folder to keep mappings in");
}

}  // namespace
}  // namespace vek::core::control
