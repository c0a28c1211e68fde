// Renders the mixer view (also with eight decks, its side list open and
// scrolled, and with its list open at text scale 3), the beat view, the four
// dialogs (the devices dialog also in the library window's default sizes,
// scrolled; the quit question at 480 x 150) and a pane frame with its title
// and close button in both colour themes into PNG files, for people to look
// at: <build>/screenshots/<name>-dark.png and -daylight.png (or the folder
// named by VEK_SCREENSHOT_DIR).
// Drawn with SDL's software renderer and the real UI font at pixel density 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player_ui/sdl/dialogs/confirm_dialog.h"
#include "player_ui/sdl/dialogs/devices_dialog.h"
#include "player_ui/sdl/dialogs/language_dialog.h"
#include "player_ui/sdl/dialogs/sound_dialog.h"
#include "player_ui/sdl/player/beat_view.h"
#include "player_ui/sdl/player/mixer_view.h"
#include "player_ui/sdl/toolkit/pane_frame.h"
#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

// Sizes passed to shoot() are layout units; a 440 x 280 view becomes an image of 880 x 560 pixels.
constexpr float kDensity = 2.0f;

// A variable that is set but empty counts as not set. A relative folder is taken from the
// directory the test runs in.
std::filesystem::path screenshotFolder() {
  if (const char* dir = std::getenv("VEK_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(VEK_BINARY_DIR) / "screenshots";
}

// Something behind the dialogs, so that the dimming shows.
void drawBehind(Canvas& canvas, const Rect& area) {
  for (float x = 0; x < area.w; x += 40) canvas.fillRect(Rect{x, 0, 20, area.h}, themeColor(9));
}

// Calls draw once per theme on the same target, so draw must be repeatable. It does no layout or
// update itself: the caller has to run both beforehand. The name becomes the file name, so two
// calls with the same name would write to the same files.
void shoot(const std::string& name, int width, int height, const std::function<void(Canvas&)>& draw) {
  test::SoftwareRenderer target(static_cast<int>(width * kDensity), static_cast<int>(height * kDensity));
  // A failed assertion leaves shoot() but not the test that called it. It sits before the first
  // change of daylightTheme, so leaving here can't pass a changed theme on to later tests.
  ASSERT_EQ(target.error(), "");
  const std::filesystem::path folder = screenshotFolder();
  std::filesystem::create_directories(folder);
  for (const bool daylight : {false, true}) {
    // Set before the clear, because the background colour and everything the view draws are looked
    // up under the current theme.
    daylightTheme = daylight;
    target.clear(themeColor(0));
    SdlCanvas canvas = target.canvas(kDensity);
    draw(canvas);
    canvas.setTextScale(1);
    target.flush();
    // Something was drawn besides the background.
    EXPECT_TRUE(target.anyPixelOtherThan(SDL_Rect{0, 0, target.width(), target.height()}, themeColor(0)))
        << name;
    const auto file = folder / (name + (daylight ? "-daylight.png" : "-dark.png"));
    EXPECT_TRUE(target.writePng(file.string())) << file;
  }
  // The theme is a global that the last pass left on daylight; other tests in the same program
  // expect it dark.
  daylightTheme = false;
}

TEST(PlayerViewScreenshots, MixerView) {
  core::api::CommandRing ring;
  core::api::TripleBuffer<core::api::MasterStatus> master;
  core::api::MasterStatus status;
  status.peakLeft = 0.5f;
  status.peakRight = 1.0f;
  status.crossfaderCut = 1;
  // Published before the view is built, since the view takes its starting crossfader position from
  // the engine's status. The right peak of 1 lights the clip box and the cut of 1 lights the A
  // button.
  master.publish(status);
  Translator translator;
  MixerView view(ring, master, translator, [] {
    // Each deck is its id, the number shown and its side: 1 for A, 2 for B, 0 for neither.
    return std::vector<MixerDeck>{{1, 1, 1}, {2, 2, 2}, {3, 3, 0}};
  });
  view.crossfader.value = 0.3f;
  const Rect area{0, 0, 440, 280};
  view.layout(area);
  view.update();
  shoot("mixer-view", 440, 280, [&](Canvas& canvas) { view.draw(canvas); });

  // The point lies in side B's header, {285, 12, 143, 44}. The click opens the list, and the
  // layout and update after it give the open list its place before it is drawn.
  view.sideBList.press(Point{300, 30});
  view.sideBList.release(Point{300, 30});
  view.layout(area);
  view.update();
  shoot("mixer-view-open-list", 440, 280, [&](Canvas& canvas) { view.draw(canvas); });
}

TEST(PlayerViewScreenshots, BeatView) {
  constexpr std::uint32_t rate = 48000;
  // Sizes here count frames, while audio below holds two interleaved samples per frame: 1,440,000
  // frames make 2,880,000 floats.
  auto peaks = std::make_shared<core::api::TrackPeaks>(30 * rate, rate);
  std::vector<float> audio(2 * 30 * rate);
  // Synthetic music at 120 beats a minute: a 60 Hz kick on each half second that has faded to
  // about 5% after 0.1 s, a 30 ms hat midway between kicks, and a quiet 880 Hz tone that swells
  // slowly. The parts sum to at most 1, because the kick (0.8) has died away when the hat (0.4)
  // starts and the tone stays within 0.2.
  for (std::size_t i = 0; i < 30 * rate; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5);
    const double kick = std::exp(-beat * 30) * std::sin(2 * 3.14159 * 60 * t);
    const double hat = (std::fmod(t + 0.25, 0.5) < 0.03 ? 0.4 : 0.0) * ((i % 3) ? 1 : -1);
    const double tone = 0.2 * std::sin(2 * 3.14159 * 880 * t) * (0.5 + 0.5 * std::sin(t));
    audio[2 * i] = audio[2 * i + 1] = static_cast<float>(0.8 * kick + hat + tone);
  }
  peaks->fold(audio.data(), 0, 30 * rate);
  Translator translator;
  BeatView view(
      translator,
      [&] {
        BeatLanes lanes;
        BeatLane lane;
        lane.number = 1;
        lane.status.loaded = true;
        lane.status.position = 10.2;
        lane.status.cue = 9.0;
        lane.peaks = peaks;
        // Only side A gets a lane; whatever else BeatLanes holds keeps its defaults.
        lanes.sideA = lane;
        return lanes;
      },
      rate);
  view.layout(Rect{0, 0, 760, 200});
  view.update();
  shoot("beat-view", 760, 200, [&](Canvas& canvas) { view.draw(canvas); });
  // The orientation is set before the layout, whose width and height are swapped to match, so that
  // the view arranges itself for the new direction.
  view.vertical = true;
  view.layout(Rect{0, 0, 200, 760});
  view.update();
  shoot("beat-view-vertical", 200, 760, [&](Canvas& canvas) { view.draw(canvas); });
}

TEST(PlayerViewScreenshots, Dialogs) {
  Translator translator;
  const Rect area{0, 0, 720, 800};
  // Layout and update run on each call, so a dialog shown twice picks up changes made in between,
  // as the German devices dialog does. The stripes are drawn first because the dialog has to lie
  // over them.
  auto showDialog = [&](const std::string& name, View& dialog) {
    dialog.layout(area);
    dialog.update();
    shoot(name, 720, 800, [&](Canvas& canvas) {
      drawBehind(canvas, area);
      dialog.draw(canvas);
    });
  };
  ConfirmDialog quit(translator, "menu.file.quit", "dialog.quit.playing", "menu.file.quit");
  quit.cancelButton.active = true;
  showDialog("confirm-dialog", quit);
  LanguageDialog language(translator);
  showDialog("language-dialog", language);
  SoundDialog sound(translator, Settings{});
  showDialog("sound-dialog", sound);
  Settings settings;
  // This name is not among the two outputs passed to the dialog, so the picture shows a saved
  // device that is not in the list.
  settings.outputDevice = "Studio Interface";
  DevicesDialog devices(translator, settings, periodLatencies(48000), {"Built-in Audio Analog Stereo", "USB Audio"},
                        {"DJ Controller MIDI 1", "Pad Controller"}, {"Generic DJ", "Pads"}, {"Generic DJ", ""},
                        "Pads: 12 controls taken over, 3 left out");
  showDialog("devices-dialog", devices);
  translator.setLanguage(Language::german);
  showDialog("devices-dialog-de", devices);
}

TEST(PlayerViewScreenshots, CrossfaderWithEightDecks) {
  core::api::CommandRing ring;
  core::api::TripleBuffer<core::api::MasterStatus> master;
  Translator translator;
  MixerView view(ring, master, translator, [] {
    std::vector<MixerDeck> decks;
    // Ids and shown numbers both run from 1 to 8, and no deck is on a side.
    for (std::int32_t i = 1; i <= 8; ++i) decks.push_back({static_cast<core::api::DeckId>(i), i, 0});
    return decks;
  });
  const Rect area{0, 0, 440, 280};
  for (const Language language : {Language::english, Language::greek}) {
    translator.setLanguage(language);
    view.layout(area);
    view.update();
    const std::string name = language == Language::greek ? "crossfader-8-decks-el" : "crossfader-8-decks";
    shoot(name, 440, 280, [&](Canvas& canvas) { view.draw(canvas); });
  }
  // The loop ends in Greek, and the open list is to be shown in English.
  translator.setLanguage(Language::english);
  // Row 0 is "(none)", so row 7 is Player 07. Nine rows of 40 units need 360, more than the 280
  // available, so the list can't show them all at once.
  view.sideAList.selected = 7;
  view.sideAList.press(Point{50, 30});
  view.sideAList.release(Point{50, 30});
  view.layout(area);
  view.update();
  shoot("crossfader-8-decks-open", 440, 280, [&](Canvas& canvas) { view.draw(canvas); });
}

// The open side list of a crossfader window three times the design size
// (text scale 3), and the quit question in a window of 480 x 150, too low for
// both its rows.
TEST(PlayerViewScreenshots, LargeTextListAndALowQuitDialog) {
  core::api::CommandRing ring;
  core::api::TripleBuffer<core::api::MasterStatus> master;
  Translator translator;
  MixerView view(ring, master, translator, [] {
    return std::vector<MixerDeck>{{1, 1, 1}, {2, 2, 2}, {3, 3, 0}};
  });
  // Three times 440 x 280 in both directions, which is what gives text scale 3.
  const Rect area{0, 0, 1320, 840};
  view.layout(area);
  view.update();
  ASSERT_FLOAT_EQ(view.textScale, 3);
  // Taken from the laid-out header because it grows with the window; a fixed point from the small
  // layout could miss it.
  const Point header{view.sideAList.header.x + 20, view.sideAList.header.y + 20};
  view.sideAList.press(header);
  view.sideAList.release(header);
  view.layout(area);
  view.update();
  ASSERT_TRUE(view.sideAList.open);
  shoot("mixer-view-text-scale-3-open-list", 1320, 840, [&](Canvas& canvas) { view.draw(canvas); });

  const Rect low{0, 0, 480, 150};
  ConfirmDialog quit(translator, "menu.file.quit", "dialog.quit.playing", "menu.file.quit");
  quit.cancelButton.active = true;
  quit.layout(low);
  quit.update();
  shoot("confirm-dialog-480x150", 480, 150, [&](Canvas& canvas) {
    drawBehind(canvas, low);
    quit.draw(canvas);
  });
}

TEST(PlayerViewScreenshots, DevicesDialogInTheLibraryWindowsDefaultSizes) {
  Translator translator;
  // Each height gets a dialog of its own, so the scrolling at 506 does not carry over to 300.
  for (const int height : {506, 300}) {
    const Rect area{0, 0, 1224, static_cast<float>(height)};
    DevicesDialog devices(translator, Settings{}, periodLatencies(48000), {"Built-in Audio Analog Stereo"},
                          {"DJ Controller MIDI 1", "Pad Controller", "Keyboard", "Faders"}, {"Generic DJ", "Pads"},
                          {"Generic DJ", "", "", ""}, "");
    // The first pass shows the top. The second scrolls the same dialog 20 steps, before its layout
    // so that the rows are placed at the new offset, and adds "-end" to the name. With two heights
    // and two themes that makes eight files.
    for (const int notches : {0, 20}) {
      for (int i = 0; i < notches; ++i) devices.scroll(Point{}, -1);
      devices.layout(area);
      devices.update();
      const std::string name = "devices-dialog-4-ports-1224x" + std::to_string(height) + (notches ? "-end" : "");
      shoot(name, 1224, height, [&](Canvas& canvas) {
        drawBehind(canvas, area);
        devices.draw(canvas);
      });
    }
  }
}

TEST(PlayerViewScreenshots, PaneFrame) {
  // A plain content view that fills whatever area it was last given, so the picture shows how much
  // room the frame leaves inside its border and title.
  class Inside : public View {
   public:
    void layout(Rect area) override { rect = area; }
    void collectWidgets(std::vector<Widget*>&) override {}
    void update() override {}
    void draw(Canvas& canvas) override { canvas.fillRect(rect, themeColor(3)); }
    Rect rect{};
  } inside;
  // The frame works on inside by reference, so inside is declared first and outlives it. Closing
  // does nothing, as no click is made here.
  PaneFrame frame(inside, [] { return std::string("Player 01"); }, [] {});
  frame.layout(Rect{0, 0, 320, 120});
  shoot("pane-frame", 320, 120, [&](Canvas& canvas) { frame.draw(canvas); });
}

}  // namespace
}  // namespace vek::player_ui::sdl
