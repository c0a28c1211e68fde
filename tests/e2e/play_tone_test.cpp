// The whole program as a user meets it: an X display (Xvfb), a sound server
// with a null sink (a private PulseAudio), `vek tone.wav` with a data folder
// of its own, a click on the deck's play key, the tone recorded from the
// sink's monitor, Ctrl+N for one more deck window, a screenshot of the screen
// (written into the build folder for a look, never compared), and the quit
// rules: a SIGTERM while the deck plays is ignored, after a click on pause it
// ends the program with status 0. And a sound server that dies under a
// playing deck and comes back: the program says so both times, and a quit
// works. Every step waits for what it leads to (a window, a line of the
// program, sound or silence at the sink); the times given are hang guards
// only.
//
// The test skips, saying why, when Xvfb, xdotool, xwd, pulseaudio or parec
// is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player_ui/sdl/player/deck_view.h"
#include "player_ui/sdl/text/translator.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_core.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wav_writer.h"

namespace vek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs a helper program to its end; its standard output, or nothing when it
// failed or took too long.
std::optional<std::string> runTool(const fs::path& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& environment,
                                   std::chrono::milliseconds timeout = 60s) {
  auto child = ChildProcess::start(program, args, environment);
  if (!child) return std::nullopt;
  const std::optional<int> status = child->wait(timeout);
  if (!status || *status != 0) return std::nullopt;
  return child->standardOutput();
}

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

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

int maskShift(std::uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// An X window dump (xwd, 24 or 32 bits per pixel, true colour) as a PNG file.
bool xwdToPng(const fs::path& xwd, const fs::path& png) {
  std::ifstream in(xwd, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 100) return false;
  const std::uint32_t headerSize = bigEndian32(data, 0);
  const std::uint32_t width = bigEndian32(data, 16);
  const std::uint32_t height = bigEndian32(data, 20);
  const std::uint32_t byteOrder = bigEndian32(data, 28);  // 0 least significant byte first
  const std::uint32_t bitsPerPixel = bigEndian32(data, 44);
  const std::uint32_t bytesPerLine = bigEndian32(data, 48);
  const std::uint32_t masks[3] = {bigEndian32(data, 56), bigEndian32(data, 60), bigEndian32(data, 64)};
  const std::uint32_t colours = bigEndian32(data, 76);
  const std::size_t pixels = headerSize + static_cast<std::size_t>(colours) * 12;
  if ((bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
      data.size() < pixels + static_cast<std::size_t>(bytesPerLine) * height) {
    return false;
  }
  const std::size_t bytesPerPixel = bitsPerPixel / 8;
  std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = pixels + static_cast<std::size_t>(y) * bytesPerLine + x * bytesPerPixel;
      std::uint32_t value = 0;
      for (std::size_t b = 0; b < bytesPerPixel; ++b) {
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + b]));
        value |= byteOrder == 0 ? byte << (8 * b) : byte << (8 * (bytesPerPixel - 1 - b));
      }
      unsigned char* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>((value & masks[c]) >> maskShift(masks[c]));
      out[3] = 255;
    }
  }
  return stbi_write_png(png.c_str(), static_cast<int>(width), static_cast<int>(height), 4, rgba.data(),
                        static_cast<int>(width) * 4) != 0;
}

// Where the deck window's play key lies: the deck view laid out over the
// window's 380 x 514 units, as the program does it.
player_ui::sdl::Point playKeyCentre() {
  FakeCore core;
  const core::api::DeckId deck = core.addDeck();
  player_ui::sdl::Translator translator;
  player_ui::sdl::DeckView view(deck, *core.commandRing(), *core.deckStatus(deck), translator);
  view.layout(player_ui::sdl::Rect{0, 0, 380, 514});
  const player_ui::sdl::Rect b = view.playButton.bounds;
  return {b.x + b.w / 2, b.y + b.h / 2};
}

class PlayToneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Xvfb", "xdotool", "xwd", "pulseaudio", "parec"}) {
      auto found = findProgram(name);
      if (!found) GTEST_SKIP() << name << " is not installed: the end-to-end test needs Xvfb, xdotool, xwd, "
                                  "pulseaudio and parec";
      programs[name] = *found;
    }
    auto server = PulseServer::start(2);
    ASSERT_TRUE(server.has_value()) << server.error();
    pulse = std::move(*server);

    // Xvfb picks a free display and writes its number to standard output.
    auto x = ChildProcess::start(programs["Xvfb"], {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                 {});
    ASSERT_TRUE(x.has_value()) << x.error();
    xvfb = std::make_unique<ChildProcess>(std::move(*x));
    waitUntil([&] {
      const std::string out = xvfb->standardOutput();
      if (!out.empty() && out.back() == '\n') display = ":" + out.substr(0, out.size() - 1);
      return !display.empty() || !xvfb->running();
    }, 30s, 20ms);
    ASSERT_FALSE(display.empty()) << "Xvfb did not say which display it took: " << xvfb->standardError();
  }

  void TearDown() override {
    if (vek) vek->signal(SIGKILL);
    vek.reset();
    if (xvfb) {
      xvfb->signal(SIGTERM);
      xvfb->wait(3s);
    }
    xvfb.reset();
    pulse.reset();
  }

  std::map<std::string, std::string> displayOnly() const { return {{"DISPLAY", display}}; }

  std::optional<std::string> xdotool(const std::vector<std::string>& args) {
    return runTool(programs["xdotool"], args, displayOnly());
  }

  // The X window id of the window with exactly this title, waiting for it.
  // SDL may make a window anew when it gives it a renderer, so an id counts
  // only once two looks in a row agree.
  std::string windowNamed(const std::string& title) {
    std::string previous, agreed;
    waitUntil([&] {
      std::string id;
      if (auto found = xdotool({"search", "--name", "^" + title + "$"}); found && !found->empty()) {
        id = found->substr(0, found->find('\n'));
      }
      if (!id.empty() && id == previous) agreed = id;
      previous = id;
      return !agreed.empty() || !vek->running();
    }, 60s, 100ms);
    return agreed;
  }

  // What xdotool says of a window's geometry, once it shows `expected` (a
  // new window is made where the desktop puts it and then moved), or the
  // last answer when it never does within the hang guard.
  std::string geometryOnceSettled(const std::string& window, const std::string& expected) {
    std::string said;
    waitUntil([&] {
      said = xdotool({"getwindowgeometry", window}).value_or("");
      return said.find(expected) != std::string::npos || !vek->running();
    }, 30s, 100ms);
    return said;
  }

  // Waits until `enough` holds for what the sink's recorder has written so
  // far; false when it still does not within the hang guard.
  template <typename Enough>
  bool recordedEnough(Enough enough) {
    return waitUntil([&] { return enough(pulse->recordedSoFar()) || !vek->running(); }, 60s, 50ms) &&
           vek->running();
  }

  void clickPlayKey(const std::string& window) {
    const player_ui::sdl::Point p = playKeyCentre();
    ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(p.x)),
                         std::to_string(static_cast<int>(p.y)), "click", "1"}))
        << "xdotool could not click";
  }

  // Starts vek on the test's desktop and sound server with `track` loaded.
  // In a sanitizer build the desktop's own libraries (X11's GL, D-Bus) leave
  // memory behind at exit; the program's leaks are checked by the start-up
  // tests, which run it without them.
  void startVek(const fs::path& track) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string sanitizer = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
    auto started = ChildProcess::start(vekProgram(), {track.string()},
                                       {{"HOME", home.path().string()},
                                        {"XDG_DATA_HOME", (home.path() / "data").string()},
                                        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                        {"DISPLAY", display},
                                        {"SDL_VIDEO_DRIVER", "x11"},
                                        {"ASAN_OPTIONS", sanitizer}});
    ASSERT_TRUE(started.has_value()) << started.error();
    vek = std::make_unique<ChildProcess>(std::move(*started));
  }

  std::map<std::string, fs::path> programs;
  std::unique_ptr<PulseServer> pulse;
  std::unique_ptr<ChildProcess> xvfb;
  std::unique_ptr<ChildProcess> vek;
  std::string display;
  TempFolder home;
};

TEST_F(PlayToneTest, PlaysTheToneAfterAClickAndQuitsOnlyWhenPaused) {
  const fs::path tone = home.path() / "tone.wav";
  ASSERT_TRUE(writeWav(tone, sine(90, 440), 2, 48000).has_value());
  ASSERT_NO_FATAL_FAILURE(startVek(tone));

  // The first start's windows, at the places of the default layout for a
  // 1280 x 1024 screen. The beat view's window is the last one made.
  EXPECT_FALSE(windowNamed("vek - Beat waveforms").empty()) << vek->standardError();
  const std::string deck = windowNamed("vek - Player 01");
  ASSERT_FALSE(deck.empty()) << vek->standardError();
  EXPECT_FALSE(windowNamed("vek - Player 02").empty());
  EXPECT_FALSE(windowNamed("vek - Crossfader").empty());
  EXPECT_FALSE(windowNamed("vek - Library").empty());
  const std::string geometry = geometryOnceSettled(deck, "Position: 28,0");
  EXPECT_NE(geometry.find("Position: 28,0"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 380x514"), std::string::npos) << geometry;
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
  ASSERT_TRUE(xdotool({"key", "ctrl+n"}));
  const std::string third = windowNamed("vek - Player 03");
  ASSERT_FALSE(third.empty()) << "Ctrl+N opened no deck window";
  const std::string placed = geometryOnceSettled(third, "Position: 912,40");
  EXPECT_NE(placed.find("Position: 912,40"), std::string::npos) << placed;

  // A look at the screen, kept in the build folder.
  const fs::path shot = fs::path(VEK_BINARY_DIR) / "e2e-play-tone.png";
  const fs::path dump = home.path() / "screen.xwd";
  if (runTool(programs["xwd"], {"-root", "-silent", "-out", dump.string()}, displayOnly())) {
    EXPECT_TRUE(xwdToPng(dump, shot)) << "the screen dump could not be converted";
  } else {
    ADD_FAILURE() << "xwd could not take the screenshot";
  }

  // A quit while the deck plays is ignored: the program handles it before
  // the key pressed after it, and the window that key asks for still comes.
  vek->signal(SIGTERM);
  ASSERT_TRUE(xdotool({"key", "ctrl+n"}));
  EXPECT_FALSE(windowNamed("vek - Player 04").empty()) << "no window after the quit; " << vek->standardError();
  ASSERT_TRUE(vek->running()) << vek->standardError();

  // ...after a click on pause, once the sink has gone quiet, it ends the
  // program. The recorder hears the tone first, so the quiet is the pause's.
  ASSERT_TRUE(pulse->startRecording().has_value());
  ASSERT_TRUE(recordedEnough([](const std::vector<float>& so) { return PulseServer::firstSound(so, 2, 0).has_value(); }))
      << "the tone stopped before the pause; " << vek->standardError();
  clickPlayKey(deck);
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
  const std::string deck = windowNamed("vek - Player 01");
  ASSERT_FALSE(deck.empty()) << vek->standardError();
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
