/*
 * Checks which MIDI messages ControllerHub sends to a controller's lights, and when, against a
 * fake MIDI bus that records what leaves an output. The fixture tests open one controller with a
 * list of lights, pass deck states to updateLights and compare what was recorded. Reading the
 * record through sent() empties it, so an expectation covers just the calls since the previous
 * read, and a bare sent() discards messages that do not matter to the test.
 */
#include <gtest/gtest.h>

#include "core/control/controller_hub.h"
#include "tests/support/fake_midi_system.h"

namespace vek::core::control {
namespace {

using api::DeckLights;
using test_support::FakeMidiBus;
using test_support::makeFakeMidiSystem;

// The deck counts from 0 but the channel from 1, so channel 2 goes out as status 0x91 for a note
// and 0xB1 for a cc.
MappingLight light(LightKind what, std::int64_t deck, bool cc, std::int32_t channel, std::uint8_t number,
                   std::uint8_t on = 127, std::uint8_t off = 0) {
  return MappingLight{what, deck, cc, channel, number, on, off};
}

class LightsTest : public testing::Test {
 protected:
  void open(std::vector<MappingLight> lights) {
    Mapping m;
    m.name = "Pad";
    m.match = {"Pad"};
    m.lights = std::move(lights);
    bus->setInputs({"Pad 20:0"});
    bus->setOutputs({"Pad 20:0"});
    hub = std::make_unique<ControllerHub>(makeFakeMidiSystem(bus), std::vector<Mapping>{m},
                                          std::vector<std::filesystem::path>{});
    // A failed ASSERT here leaves only open(), not the calling test.
    ASSERT_TRUE(hub->configure({}).empty());
    ASSERT_TRUE(bus->isOutputOpen("Pad 20:0"));
  }
  std::vector<MidiMessage> sent() { return bus->takeSent("Pad 20:0"); }

  std::shared_ptr<FakeMidiBus> bus = std::make_shared<FakeMidiBus>();
  std::unique_ptr<ControllerHub> hub;
};

TEST_F(LightsTest, FirstUpdateSendsEveryLightThenOnlyChanges) {
  open({light(LightKind::deckPlaying, 0, false, 1, 11), light(LightKind::deckCue, 0, false, 1, 12),
        light(LightKind::deckHeadphones, 1, true, 2, 0x10)});
  hub->updateLights({{true, false, false}, {false, false, true}});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x90, 11, 127}, {0x90, 12, 0}, {0xB1, 0x10, 0x7F}}));
  hub->updateLights({{true, false, false}, {false, false, true}});
  EXPECT_TRUE(sent().empty());
  hub->updateLights({{true, true, false}, {false, false, true}});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x90, 12, 127}}));
  hub->updateLights({});  // no decks: everything off
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x90, 11, 0}, {0x90, 12, 0}, {0xB1, 0x10, 0}}));
}

TEST_F(LightsTest, MissingDecksShowOffAndFollowOnceAdded) {
  open({light(LightKind::deckPlaying, 2, false, 2, 0x10)});
  hub->updateLights({{true, true, true}, {true, true, true}});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x91, 0x10, 0}}));
  hub->updateLights({{true, true, true}, {true, true, true}, {true, false, false}});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x91, 0x10, 0x7F}}));
}

TEST_F(LightsTest, EqualOnAndOffValuesAreSentOnce) {
  // Both states map to 9, so the repeat check has to compare the value last sent, not the deck
  // state.
  open({light(LightKind::deckCue, 0, false, 1, 5, 9, 9)});
  hub->updateLights({{false, true, false}});
  hub->updateLights({{false, false, false}});
  hub->updateLights({{false, true, false}});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x90, 5, 9}}));
}

TEST_F(LightsTest, TwoLightsOnOneKeyAreSentInListOrder) {
  open({light(LightKind::deckPlaying, 0, false, 1, 7), light(LightKind::deckPlaying, 1, false, 1, 7)});
  hub->updateLights({{true, false, false}, {false, false, false}});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x90, 7, 127}, {0x90, 7, 0}}));
  // Each light has its own last value: with one memory per key, the leading 0 would equal the 0
  // sent last and be dropped.
  hub->updateLights({{false, false, false}, {true, false, false}});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x90, 7, 0}, {0x90, 7, 127}}));
}

TEST_F(LightsTest, ClosingSendsEveryOffValueAfterTheInputClosed) {
  // Deck 5 does not exist, yet on closing its light still gets its own off value, 2.
  open({light(LightKind::deckPlaying, 0, false, 1, 11, 127, 1), light(LightKind::deckCue, 5, true, 3, 4, 100, 2)});
  hub->updateLights({{true, false, false}});
  sent();
  bus->clearLog();
  hub.reset();
  // The output has to stay open until the off values are out. Channel 3 with cc gives B2, and
  // number 11 is 0B.
  EXPECT_EQ(bus->log(), (std::vector<std::string>{"close in Pad 20:0", "send Pad 20:0 90 0B 01",
                                                  "send Pad 20:0 B2 04 02", "close out Pad 20:0"}));
}

TEST_F(LightsTest, ConfigureSwitchesOffAndResendsEverything) {
  open({light(LightKind::deckPlaying, 0, false, 1, 11)});
  hub->updateLights({{true, false, false}});
  sent();
  // Even with unchanged settings, configure forgets what was sent, so the same deck state goes out
  // again below.
  hub->configure({});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x90, 11, 0}}));
  hub->updateLights({{true, false, false}});
  EXPECT_EQ(sent(), (std::vector<MidiMessage>{{0x90, 11, 127}}));
}

TEST_F(LightsTest, AVanishedControllerGetsNoOffValues) {
  open({light(LightKind::deckPlaying, 0, false, 1, 11)});
  hub->updateLights({{true, false, false}});
  sent();
  // Only the input disappears; the output is still listed, and is nevertheless closed without a
  // message.
  bus->setInputs({});
  hub->rescan();
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(bus->isOutputOpen("Pad 20:0"));
}

TEST(Lights, ControllersWithoutOutputAreSkipped) {
  auto bus = std::make_shared<FakeMidiBus>();
  Mapping m;
  m.name = "Pad";
  m.match = {"Pad"};
  m.lights = {light(LightKind::deckPlaying, 0, false, 1, 11)};
  bus->setInputs({"Pad 20:0"});
  // The hub pairs this output with the input although their numbers differ, as the reported open
  // failure shows.
  bus->setOutputs({"Pad 21:0"});
  bus->failOutput("Pad 21:0", "cannot open MIDI output Pad 21:0: gone");
  ControllerHub hub(makeFakeMidiSystem(bus), {m}, {});
  EXPECT_EQ(hub.configure({}), std::vector<std::string>{"cannot open MIDI output Pad 21:0: gone"});
  hub.updateLights({{true, true, true}});
  EXPECT_TRUE(bus->sent("Pad 21:0").empty());
}

}  // namespace
}  // namespace vek::core::control
