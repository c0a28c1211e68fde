// The whole program as a user meets it: an X display (Xvfb), a sound server
// with a null sink (a private PulseAudio), `vek tone.wav` with a data folder
// of its own whose library has a music folder (so no folder question opens a
// file dialog over the decks), a click on the deck's play key, the tone
// recorded from the sink's monitor, Ctrl+N for one more deck window, a
// screenshot of the screen (written into the build folder for a look, never
// compared), and the quit rules: a SIGTERM while the deck plays is ignored,
// after a click on pause it ends the program with status 0. And a sound
// server that dies under a playing deck and comes back: the program says so
// both times, and a quit works. A click is made only on a window seen mapped,
// on top at that point and showing the control; every step waits for what it
// leads to (a window, a line of the program, sound or silence at the sink)
// before the next; the times given are hang guards only.
//
// The test skips, saying why, when Xvfb, the X libraries, pulseaudio or
// parec is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player_ui/sdl/player/deck_view.h"
#include "player_ui/sdl/text/translator.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/end_to_end.h"
#include "tests/support/fake_core.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wav_writer.h"
#include "tests/support/x_desktop.h"

namespace vek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<float> sine(double seconds, double frequency) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 48000));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  return samples;
}

constexpr int screenWidth = 1280;
constexpr int screenHeight = 1024;

// Where the deck window's play key lies: the deck view laid out over the
// window's 380 x 514 units, as the program does it.
player_ui::sdl::Rect playKey() {
  FakeCore core;
  const core::api::DeckId deck = core.addDeck();
  player_ui::sdl::Translator translator;
  player_ui::sdl::DeckView view(deck, *core.commandRing(), *core.deckStatus(deck), translator);
  view.layout(player_ui::sdl::Rect{0, 0, 380, 514});
  return view.playButton.bounds;
}

class PlayToneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = XDesktop::unavailable()) GTEST_SKIP() << *why << ": the end-to-end test needs a private X display";
    if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio and parec are needed for the end-to-end test";
    auto server = PulseServer::start(2);
    ASSERT_TRUE(server.has_value()) << server.error();
    pulse = std::move(*server);
    auto desktop = XDesktop::start(screenWidth, screenHeight);
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    x = std::move(*desktop);
  }

  void TearDown() override {
    if (vek) vek->signal(SIGKILL);
    vek.reset();
    x.reset();
    pulse.reset();
  }

  // The window with exactly this title, once two looks in a row agree on it
  // (SDL may make a window anew when it gives it a renderer).
  std::optional<XDesktop::Window> windowNamed(const std::string& title) {
    std::optional<XDesktop::Window> previous, agreed;
    waitUntil([&] {
      const auto now = x->window(title);
      if (now && previous && now->id == previous->id) agreed = now;
      previous = now;
      return agreed.has_value() || !vek->running();
    }, 60s, 100ms);
    return agreed;
  }

  // The window once it stands at the place (a new window is made where the
  // X server puts it and then moved), or as it last stood.
  std::optional<XDesktop::Window> windowOnceAt(const std::string& title, int px, int py) {
    std::optional<XDesktop::Window> seen;
    waitUntil([&] {
      seen = x->window(title);
      return (seen && seen->x == px && seen->y == py) || !vek->running();
    }, 30s, 100ms);
    return seen;
  }

  // Waits until `enough` holds for what the sink's recorder has written so
  // far; false when it still does not within the hang guard.
  template <typename Enough>
  bool recordedEnough(Enough enough) {
    return waitUntil([&] { return enough(pulse->recordedSoFar()) || !vek->running(); }, 60s, 50ms) &&
           vek->running();
  }

  // The play key of the deck window on the screen.
  struct KeyArea {
    int x = 0, y = 0, w = 0, h = 0;
  };
  std::optional<KeyArea> playKeyOf(const std::string& title) {
    const auto window = x->window(title);
    if (!window) return std::nullopt;
    const player_ui::sdl::Rect key = playKey();
    return KeyArea{window->x + static_cast<int>(key.x), window->y + static_cast<int>(key.y),
                   static_cast<int>(key.w), static_cast<int>(key.h)};
  }

  // Clicks the deck window's play key once the window is seen mapped, on
  // top at that point and showing the key (its pixels drawn and the same in
  // two looks in a row); `shown` is what the key showed then.
  void clickPlayKey(const std::string& title, std::string* shown = nullptr) {
    const auto window = x->window(title);
    ASSERT_TRUE(window.has_value()) << title << " is not shown";
    const KeyArea area = *playKeyOf(title);
    const int kx = area.x, ky = area.y, kw = area.w, kh = area.h;
    std::string before;
    const bool ready = waitUntil([&] {
      const auto top = x->topWindowAt(kx + kw / 2, ky + kh / 2);
      if (!top || top->id != window->id) return false;
      std::string now = x->pixels(kx, ky, kw, kh);
      const bool steady = !now.empty() && !uniform(now) && now == before;
      before = std::move(now);
      return steady;
    }, 30s, 50ms);
    ASSERT_TRUE(ready) << "the play key of " << title << " is not to be seen; " << vek->standardError();
    if (shown != nullptr) *shown = before;
    x->click(kx + kw / 2, ky + kh / 2);
  }

  // The key shows something other than it did: the deck's new state.
  bool playKeyChanged(const std::string& title, const std::string& shown) {
    return waitUntil([&] {
      const auto area = playKeyOf(title);
      const std::string now = area ? x->pixels(area->x, area->y, area->w, area->h) : std::string();
      return (!now.empty() && now != shown) || !vek->running();
    }, 60s, 50ms) && vek->running();
  }

  // Starts vek on the test's desktop and sound server with `track` loaded.
  void startVek(const fs::path& track) {
    std::vector<std::string> arguments = musicFolderArguments(home.path());
    arguments.push_back(track.string());
    auto started = ChildProcess::start(vekProgram(), arguments, vekEnvironment(home.path(), x->display()));
    ASSERT_TRUE(started.has_value()) << started.error();
    vek = std::make_unique<ChildProcess>(std::move(*started));
  }

  std::unique_ptr<PulseServer> pulse;
  std::unique_ptr<XDesktop> x;
  std::unique_ptr<ChildProcess> vek;
  TempFolder home;
};

TEST_F(PlayToneTest, PlaysTheToneAfterAClickAndQuitsOnlyWhenPaused) {
  const fs::path tone = home.path() / "tone.wav";
  ASSERT_TRUE(writeWav(tone, sine(90, 440), 2, 48000).has_value());
  ASSERT_NO_FATAL_FAILURE(startVek(tone));

  // The first start's windows, at the places of the default layout for a
  // 1280 x 1024 screen. The beat view's window is the last one made.
  EXPECT_TRUE(windowNamed("vek - Beat waveforms").has_value()) << vek->standardError();
  const std::string deck = "vek - Player 01";
  ASSERT_TRUE(windowNamed(deck).has_value()) << vek->standardError();
  EXPECT_TRUE(windowNamed("vek - Player 02").has_value());
  EXPECT_TRUE(windowNamed("vek - Crossfader").has_value());
  EXPECT_TRUE(windowNamed("vek - Library").has_value());
  const auto placed = windowOnceAt(deck, 28, 0);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ((std::pair{placed->x, placed->y}), (std::pair{28, 0}));
  EXPECT_EQ((std::pair{placed->w, placed->h}), (std::pair{380, 514}));
  // Every window has been drawn once (the track's first chunk is decoded
  // when it is loaded, before the windows open).
  ASSERT_TRUE(vek->waitForStandardError("vek: ready\n", 60s)) << vek->standardError();

  // Half a second of sound after its start is what the tone is judged on.
  ASSERT_TRUE(pulse->startRecording().has_value());
  clickPlayKey(deck);
  EXPECT_TRUE(recordedEnough([](const std::vector<float>& so) {
    const std::optional<std::size_t> first = PulseServer::firstSound(so, 2, 0);
    return first && so.size() / 2 > *first + 24000;
  })) << vek->standardError();
  auto recorded = pulse->stopRecording();
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  const std::optional<std::size_t> sound = PulseServer::firstSound(*recorded, 2, 0);
  ASSERT_TRUE(sound.has_value()) << "nothing reached the sink; " << vek->standardError();
  const std::size_t frames = recorded->size() / 2;
  ASSERT_GT(frames, *sound + 24000) << "too little was recorded";
  const double amplitude = PulseServer::toneAmplitude(*recorded, 2, 0, 440, *sound + 4800, 19200);
  const double elsewhere = PulseServer::toneAmplitude(*recorded, 2, 0, 1000, *sound + 4800, 19200);
  // A loaded machine may drop periods, which lowers the average; the clean
  // 440 Hz line against 1 kHz below is what shows the tone arrived.
  EXPECT_GT(amplitude, 0.01) << "the tone is missing from the output";
  EXPECT_GT(amplitude, 10 * elsewhere) << "the output is no clean tone: " << amplitude << " at 440 Hz, "
                                        << elsewhere << " at 1 kHz";

  // Ctrl+N opens another deck window, 40 units right of and below the last one.
  // The keys go to the window under the pointer, the deck just clicked.
  x->key("n", true);
  ASSERT_TRUE(windowNamed("vek - Player 03").has_value()) << "Ctrl+N opened no deck window";
  const auto third = windowOnceAt("vek - Player 03", 912, 40);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ((std::pair{third->x, third->y}), (std::pair{912, 40}));

  // A look at the screen, kept in the build folder.
  const auto screen = screenPicture(*x, 0, 0, screenWidth, screenHeight);
  EXPECT_TRUE(screen && screen->writePng(fs::path(VEK_BINARY_DIR) / "e2e-play-tone.png"))
      << "the screen could not be read";

  // A quit while the deck plays is ignored: the program handles it before
  // the key pressed after it, and the window that key asks for still comes.
  vek->signal(SIGTERM);
  x->key("n", true);
  EXPECT_TRUE(windowNamed("vek - Player 04").has_value()) << "no window after the quit; " << vek->standardError();
  ASSERT_TRUE(vek->running()) << vek->standardError();

  // ...after a click on pause, once the sink has gone quiet, it ends the
  // program. The recorder hears the tone first, so the quiet is the pause's.
  ASSERT_TRUE(pulse->startRecording().has_value());
  ASSERT_TRUE(recordedEnough([](const std::vector<float>& so) { return PulseServer::firstSound(so, 2, 0).has_value(); }))
      << "the tone stopped before the pause; " << vek->standardError();
  std::string playing;
  clickPlayKey(deck, &playing);
  // The deck shows its pause (a loaded machine may leave gaps in the sound,
  // so the quiet alone does not tell), then the sink goes quiet.
  ASSERT_TRUE(playKeyChanged(deck, playing)) << "the deck did not take the pause; " << vek->standardError();
  EXPECT_TRUE(recordedEnough([](const std::vector<float>& so) {
    constexpr std::size_t quiet = 12000;  // a quarter of a second at the end
    const std::size_t soFar = so.size() / 2;
    if (soFar < quiet || !PulseServer::firstSound(so, 2, 0)) return false;
    for (std::size_t i = soFar - quiet; i < soFar; ++i) {
      if (std::fabs(so[2 * i]) > 0.01F) return false;
    }
    return true;
  })) << "the deck did not pause; " << vek->standardError();
  ASSERT_TRUE(pulse->stopRecording().has_value());
  ASSERT_TRUE(vek->running()) << vek->standardError();
  vek->signal(SIGTERM);
  EXPECT_EQ(vek->wait(30s), 0) << vek->standardError();
}

TEST_F(PlayToneTest, ALostSoundServerPausesTheDeckAndTheSoundComesBack) {
  const fs::path tone = home.path() / "tone.wav";
  ASSERT_TRUE(writeWav(tone, sine(60, 440), 2, 48000).has_value());
  ASSERT_NO_FATAL_FAILURE(startVek(tone));
  const std::string deck = "vek - Player 01";
  ASSERT_TRUE(windowNamed(deck).has_value()) << vek->standardError();
  ASSERT_TRUE(vek->waitForStandardError("vek: ready\n", 60s)) << vek->standardError();
  ASSERT_TRUE(pulse->startRecording().has_value());
  clickPlayKey(deck);
  ASSERT_TRUE(pulse->waitRecorded(48000, 30s));
  auto recorded = pulse->stopRecording();
  ASSERT_TRUE(recorded.has_value()) << recorded.error();

  // The deck plays; the server dies under it.
  pulse->kill();
  ASSERT_TRUE(waitUntil(
      [&] { return vek->standardError().find("vek: the audio output was lost") != std::string::npos; }, 30s))
      << vek->standardError();
  ASSERT_TRUE(vek->running());

  // Back again: the program says so on its own.
  ASSERT_TRUE(pulse->restart().has_value());
  ASSERT_TRUE(waitUntil(
      [&] { return vek->standardError().find("vek: the audio output is back") != std::string::npos; }, 30s))
      << vek->standardError();

  // The deck was paused, so a quit is taken at once.
  vek->signal(SIGTERM);
  EXPECT_EQ(vek->wait(10s), 0) << vek->standardError();
}

}  // namespace
}  // namespace vek::test
