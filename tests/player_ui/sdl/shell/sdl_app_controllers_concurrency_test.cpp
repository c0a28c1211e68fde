// The shell with a real controller hub: MIDI input threads translate and
// queue while the frames take the events, apply them to the deck views and
// send the lights back.
#include <gtest/gtest.h>

#include "core/control/controller_hub.h"
#include "tests/player_ui/sdl/shell/sdl_app_fixture.h"
#include "tests/support/fake_midi_system.h"

namespace vek::test {
namespace {

using core::api::CommandType;
using core::control::ControlMode;
using core::control::Mapping;
using core::control::MappingControl;
using core::control::MappingLight;
using core::control::MidiMessage;
using test_support::FakeMidiBus;

// Fader on CC 7, play on note 36, the play light on note 36 of deck index 0.
Mapping padMapping() {
  Mapping m;
  m.name = "Pad";
  m.match = {"Pad"};
  MappingControl fader;
  fader.cc = true;
  fader.number = 7;
  fader.action = core::api::ControlAction::deckVolume;
  fader.hasDeck = true;
  fader.mode = ControlMode::absolute;
  m.controls.push_back(fader);
  MappingControl play;
  play.number = 36;
  play.action = core::api::ControlAction::deckPlay;
  play.hasDeck = true;
  play.mode = ControlMode::button;
  m.controls.push_back(play);
  MappingLight light;
  light.number = 36;
  m.lights.push_back(light);
  return m;
}

// SDL's dummy video driver: Mesa's EGL, which the offscreen driver loads,
// runs threads of its own whose locking the thread checker cannot see into.
class ControllerThreadsTest : public SdlAppTest {
 protected:
  static void SetUpTestSuite() {
    setEnvironment("SDL_VIDEO_DRIVER", "dummy", true);
    SdlAppTest::SetUpTestSuite();
  }
};

TEST_F(ControllerThreadsTest, FeedTheFrames) {
  start(false);
  auto bus = std::make_shared<FakeMidiBus>();
  bus->setInputs({"Pad 20:0"});
  bus->setOutputs({"Pad 20:0"});
  auto hub = std::make_unique<core::control::ControllerHub>(test_support::makeFakeMidiSystem(bus),
                                                            std::vector<Mapping>{padMapping()},
                                                            std::vector<std::filesystem::path>{});
  ASSERT_TRUE(hub->configure({}).empty());
  app->setControllers(std::move(hub));
  publish(first, false);

  // A fader sweep ending at 64, and one press of play, while frames run.
  std::vector<MidiMessage> sweep;
  for (int i = 0; i < 2000; ++i) sweep.push_back({0xB0, 7, static_cast<std::uint8_t>((i * 7) % 128)});
  sweep.push_back({0xB0, 7, 64});
  sweep.push_back({0x90, 36, 127});
  sweep.push_back({0x80, 36, 0});
  ASSERT_TRUE(bus->deliver("Pad 20:0", sweep));
  int plays = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(frame());
    for (const auto& command : core.drainCommands())
      if (command.type == CommandType::play) ++plays;
  }
  bus->waitIdle();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(frame());
    for (const auto& command : core.drainCommands())
      if (command.type == CommandType::play) ++plays;
  }
  EXPECT_EQ(plays, 1);
  EXPECT_FLOAT_EQ(app->deckWindows[0]->view->volumeFader.value, 64.0F / 127.0F);

  // The play light follows the deck's state.
  bus->takeSent("Pad 20:0");
  publish(first, true);
  ASSERT_TRUE(frame());
  ASSERT_TRUE(frame());
  const auto sent = bus->takeSent("Pad 20:0");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (MidiMessage{0x90, 36, 127}));
  publish(first, false);
  app.reset();  // the hub goes first and switches its lights off
  const auto last = bus->takeSent("Pad 20:0");
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), (MidiMessage{0x90, 36, 0}));
}

}  // namespace
}  // namespace vek::test
