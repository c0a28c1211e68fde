// The hub's queue mutex under load: input threads translate and queue while
// the main thread takes events, rescans and closes ports.
#include <gtest/gtest.h>

#include "core/control/controller_hub.h"
#include "tests/support/fake_midi_system.h"

namespace vek::core::control {
namespace {

using test_support::FakeMidiBus;
using test_support::makeFakeMidiSystem;

// A mapping whose fader on CC 7 reports to deck index `deck`.
Mapping faderMapping(const std::string& port, std::int64_t deck) {
  Mapping m;
  m.name = port;
  m.match = {port};
  MappingControl fader;
  fader.cc = true;
  fader.number = 7;
  fader.action = ControlAction::deckVolume;
  fader.hasDeck = true;
  fader.deck = deck;
  fader.mode = ControlMode::absolute;
  m.controls.push_back(fader);
  // The light makes the hub open an output for the port as well, so updateLights has something to
  // drive.
  MappingLight light;
  light.deck = deck;
  m.lights.push_back(light);
  return m;
}

// Control change 7 with values that climb from 0 to 127 and start over, so ramp(3000) ends at 2999
// % 128 = 55.
std::vector<MidiMessage> ramp(int count) {
  std::vector<MidiMessage> messages;
  for (int i = 0; i < count; ++i) messages.push_back({0xB0, 7, static_cast<std::uint8_t>(i % 128)});
  return messages;
}

TEST(HubConcurrency, EventsOfEachPortArriveInOrderWhileTheMainThreadTakesThem) {
  auto bus = std::make_shared<FakeMidiBus>();
  const std::vector<std::string> ports{"A 20:0", "B 21:0", "C 22:0"};
  bus->setInputs(ports);
  bus->setOutputs(ports);
  ControllerHub hub(makeFakeMidiSystem(bus), {faderMapping("A", 0), faderMapping("B", 1), faderMapping("C", 2)}, {});
  ASSERT_TRUE(hub.configure({}).empty());

  constexpr int perPort = 3000;
  for (const auto& port : ports) ASSERT_TRUE(bus->deliver(port, ramp(perPort)));

  std::vector<std::vector<float>> values(3);
  std::size_t total = 0;
  auto collect = [&] {
    for (const auto& e : hub.takeEvents()) {
      // Each mapping reports to its own deck, so the deck index tells which port an event came
      // from.
      values.at(static_cast<std::size_t>(e.deck)).push_back(e.value);
      ++total;
    }
  };
  // The cap on rounds turns a lost event into a failed count below instead of an endless loop;
  // events still on their way when it is reached are collected after waitIdle.
  for (int round = 0; total < 3 * perPort && round < 200000; ++round) {
    collect();
    if (round % 64 == 0) {
      EXPECT_TRUE(hub.rescan().empty());  // unchanged listing
      hub.updateLights({{round % 128 == 0, false, false}, {}, {}});
    }
  }
  bus->waitIdle();
  collect();
  ASSERT_EQ(total, 3U * perPort);
  for (const auto& v : values) {
    ASSERT_EQ(v.size(), static_cast<std::size_t>(perPort));
    // Message 127 must read 1.0 and message 128 must read 0.0 again, so a dropped message or two
    // swapped neighbours show up at their index.
    for (int i = 0; i < perPort; ++i) ASSERT_FLOAT_EQ(v[i], static_cast<float>(i % 128) / 127.0F) << i;
  }
}

TEST(HubConcurrency, PortsCloseSafelyWhileTheirThreadsDeliver) {
  auto bus = std::make_shared<FakeMidiBus>();
  ControllerHub hub(makeFakeMidiSystem(bus), {faderMapping("A", 0), faderMapping("B", 1)}, {});
  for (int round = 0; round < 40; ++round) {
    bus->setInputs({"A 20:0", "B 21:0"});
    bus->setOutputs({"A 20:0"});
    hub.rescan();
    bus->deliver("A 20:0", ramp(200));
    bus->deliver("B 21:0", ramp(200));
    hub.takeEvents();
    // Both vanish while their threads are still busy; the next round brings
    // them back as new controllers.
    bus->setInputs(round % 2 == 0 ? std::vector<std::string>{} : std::vector<std::string>{"B 21:0"});
    hub.rescan();
    // In rounds 5, 15, 25 and 35 port B is still listed here, so configure closes and reopens it
    // while it may be busy with its 200 messages.
    if (round % 5 == 0) hub.configure({});
  }
  bus->waitIdle();
  hub.takeEvents();
  // Events are not counted, because closing a port may cut its delivery short; the test passes by
  // getting here without a crash or deadlock.
  SUCCEED();
}

}  // namespace
}  // namespace vek::core::control
