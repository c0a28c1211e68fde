// Renders every widget and themed drawing routine in both colour themes into
// PNG files, for people to look at: <build>/screenshots/<scene>-dark.png and
// -daylight.png (or the folder named by VEK_SCREENSHOT_DIR). Drawn with SDL's
// software renderer and the real UI font at pixel density 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "player_ui/sdl/player/deck_widgets.h"
#include "player_ui/sdl/toolkit/drop_down_list.h"
#include "player_ui/sdl/toolkit/pane_frame.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/text_field.h"
#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

// Scene coordinates are in logical units; only the pixel target is scaled by this factor, so it
// becomes 560 * 2 by 240 * 2, which is 1120 by 480 pixels.
constexpr float kDensity = 2.0f;
// Every scene has to place its drawing inside this size by hand, as nothing scrolls or wraps. The
// rightmost button, for example, ends at 400 + 140 = 540.
constexpr int kWidth = 560;   // logical units
constexpr int kHeight = 240;

// An environment variable that is set but empty counts as unset, so the pictures then go to the
// build folder instead of the current directory. VEK_BINARY_DIR is a macro that must be defined
// when this is compiled.
std::filesystem::path screenshotFolder() {
  if (const char* dir = std::getenv("VEK_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(VEK_BINARY_DIR) / "screenshots";
}

void caption(Canvas& canvas, float x, float y, std::string_view text) {
  canvas.drawText(text, themeColor(6), Point{x, y});
}

// A view that only fills its area, to show what a pane frame gives it.
class SwatchView : public View {
 public:
  // Keeps the area for draw(), which has no other source for it: a frame that is never laid out
  // would leave the view drawing into the empty default rectangle.
  void layout(Rect area) override { area_ = area; }
  void collectWidgets(std::vector<Widget*>&) override {}
  void update() override {}
  void draw(Canvas& canvas) override {
    canvas.fillRoundedRect(area_, themeColor(19), themeColor(20), 0);
    canvas.drawText("framed view", themeColor(7), Point{area_.x + 10, area_.y + 10});
  }

 private:
  Rect area_{};
};

// The name becomes the first part of both file names, so it must be unique and valid in a path; a
// second scene with the same name would overwrite the first one's pictures. The function runs once
// per theme and so builds its widgets anew each time.
struct Scene {
  const char* name;
  std::function<void(Canvas&)> draw;
};

// Colours are looked up inside the lambdas, when a scene is drawn. Looking them up while this list
// is being built would give both themes the same colours, and the test's comparison of the two
// pictures would fail.
std::vector<Scene> scenes() {
  std::vector<Scene> out;
  out.push_back({"buttons", [](Canvas& c) {
    // Each call makes a new button, so a state set for one never shows up in the next. The set-up
    // step runs after the label and bounds are given and just before drawing, so it can change
    // anything.
    auto button = [&](Rect r, const char* label, auto&& setUp) {
      TextButton b{label};
      b.bounds = r;
      setUp(b);
      b.draw(c);
    };
    button(Rect{10, 30, 120, 40}, "Normal", [](TextButton&) {});
    button(Rect{140, 30, 120, 40}, "Active", [](TextButton& b) { b.active = true; });
    button(Rect{270, 30, 120, 40}, "Held", [](TextButton& b) { b.held = true; });
    // Active is set as well, so the picture shows how the disabled look combines with it.
    button(Rect{400, 30, 140, 40}, "Disabled", [](TextButton& b) { b.enabled = false; b.active = true; });
    button(Rect{10, 100, 120, 56}, "CUE", [](TextButton& b) { b.hasLed = true; b.ledLit = true; });
    button(Rect{140, 100, 120, 56}, "Head", [](TextButton& b) { b.hasLed = true; });
    // With no label, the LED is the only content of the square button.
    button(Rect{270, 100, 56, 56}, "", [](TextButton& b) { b.hasLed = true; b.ledLit = true; });
    button(Rect{336, 100, 204, 56}, "Custom colours", [](TextButton& b) {
      b.faceColor = rgba(200, 40, 40);
      b.textColor = rgba(255, 240, 200);
    });
    button(Rect{10, 176, 48, 48}, "", [](TextButton& b) { b.icon = IconKind::clearFilters; });
    button(Rect{68, 176, 48, 48}, "", [](TextButton& b) { b.icon = IconKind::stackedBars; });
    button(Rect{126, 176, 48, 48}, "", [](TextButton& b) { b.icon = IconKind::sideBySideBars; });
    button(Rect{184, 176, 170, 48}, "Clear filters", [](TextButton& b) { b.icon = IconKind::clearFilters; });
    button(Rect{364, 176, 176, 48}, "A label much too long to fit", [](TextButton&) {});
    caption(c, 10, 6, "TextButton: normal, active, held, disabled; LED; icons; fitted label");
  }});
  out.push_back({"check_box_slider_stepper", [](Canvas& c) {
    CheckBox off{"Key lock"};
    off.bounds = Rect{10, 30, 160, 30};
    off.draw(c);
    CheckBox on{"Headphone mode"};
    on.bounds = Rect{180, 30, 200, 30};
    on.checked = true;
    on.draw(c);
    Slider plain;
    plain.bounds = Rect{10, 90, 250, 30};
    plain.value = 0.3f;
    plain.draw(c);
    Slider filled;
    filled.bounds = Rect{280, 90, 260, 30};
    filled.value = 0.65f;
    filled.dragging = true;
    filled.fillColor = rgba(20, 130, 235);
    filled.draw(c);
    Stepper middle;
    middle.bounds = Rect{10, 160, 150, 36};
    middle.minimum = 1;
    middle.maximum = 16;
    middle.value = 4;
    middle.draw(c);
    // The copy takes over the range 1 to 16; only the place, the value and the pressed part
    // change. With the value equal to the maximum, the picture shows the stepper at the end of its
    // range.
    Stepper atMaximum = middle;
    atMaximum.bounds = Rect{180, 160, 150, 36};
    atMaximum.value = 16;
    atMaximum.pressedPart = Stepper::decreasePart;
    atMaximum.draw(c);
    caption(c, 10, 6, "CheckBox off/on, Slider plain/filled+dragging, Stepper middle/at maximum+pressed");
  }});
  out.push_back({"text_field", [](Canvas& c) {
    TextField empty;
    empty.bounds = Rect{10, 30, 260, 36};
    empty.placeholder = "Search artist, title, album";
    empty.draw(c);
    TextField typing;
    typing.bounds = Rect{280, 30, 260, 36};
    typing.text = "Aphex Tw";
    typing.focused = true;
    typing.draw(c);
    TextField longText;
    longText.bounds = Rect{10, 90, 260, 36};
    longText.text = "A title far too long for this narrow search field";
    longText.focused = true;
    longText.draw(c);
    TextField greek;
    greek.bounds = Rect{280, 90, 260, 36};
    // Greek, Cyrillic and accented Latin in one string show whether the UI font has these letters.
    // The source has to stay UTF-8 for this text to survive.
    greek.text = "Ελληνικά · Русский · Français";
    greek.draw(c);
    caption(c, 10, 6, "TextField: placeholder, focused with caret, fitted, other scripts");
  }});
  out.push_back({"drop_down", [](Canvas& c) {
    const std::vector<std::string> items{"English", "Deutsch", "Français", "Español"};
    DropDown closed;
    closed.setItems(items);
    closed.selected = 2;
    closed.place(Rect{10, 30, 160, 40}, Rect{0, 0, 180, 240});
    closed.draw(c);
    DropDown below;
    below.setItems(items);
    below.selected = 1;
    // The second rectangle is the room around the box. This box ends at 70 of 240, leaving 170
    // units under it for the list.
    below.place(Rect{190, 30, 160, 40}, Rect{180, 0, 180, 240});
    // The list is opened as a user would do it, by a press and a release at the same point inside
    // the box, here x 200 in 190 to 350 and y 40 in 30 to 70.
    below.press(Point{200, 40});
    below.release(Point{200, 40});
    below.draw(c);
    DropDown above;
    above.setItems({"Deck 01", "Deck 02"});
    above.selected = 0;
    // This box ends at 230 of 240, so only 10 units remain under it while 190 are free over it.
    // That is what makes the list open upwards.
    above.place(Rect{380, 190, 160, 40}, Rect{360, 0, 200, 240});
    above.press(Point{390, 200});
    above.release(Point{390, 200});
    above.draw(c);
    caption(c, 10, 6, "DropDown: closed, open below, open above");
  }});
  out.push_back({"deck_widgets", [](Canvas& c) {
    Fader volume;
    volume.bounds = Rect{10, 30, 40, 200};
    volume.value = 0.7f;
    volume.draw(c);
    Fader held = volume;
    held.bounds = Rect{60, 30, 40, 200};
    held.value = 0.2f;
    held.dragging = true;
    held.draw(c);
    // The copy keeps the value 0.7, so the meter is shown together with a handle position.
    Fader meter = volume;
    meter.bounds = Rect{110, 30, 40, 200};
    meter.meterMode = true;
    meter.meterPeakLeft = 0.9f;
    meter.meterPeakRight = 0.35f;
    meter.meterClip = true;
    meter.draw(c);
    PlayButton stopped;
    stopped.bounds = Rect{170, 30, 90, 60};
    stopped.draw(c);
    PlayButton playing;
    playing.bounds = Rect{270, 30, 90, 60};
    playing.playing = true;
    playing.draw(c);
    PlayButton pressed;
    pressed.bounds = Rect{370, 30, 90, 60};
    pressed.held = true;
    pressed.draw(c);
    // This bar gets no levels, only a loaded part of 0.4, as when a track has just begun to load.
    WaveformBar loading;
    loading.bounds = Rect{170, 110, 370, 40};
    loading.loadedFraction = 0.4f;
    loading.draw(c);
    WaveformBar track;
    track.bounds = Rect{170, 160, 370, 70};
    // Made-up levels with a beat of 6 loud steps in every 40. Step 5 gives 60 + 90 + 85 = 235 and
    // step 10 gives 60 + 0 + 70 = 130. The largest possible sum is 249, so the cap at 255 only
    // guards the narrowing to a byte if the numbers are changed.
    for (int i = 0; i < 900; ++i) {
      const int beat = (i % 40) < 6 ? 90 : 0;
      track.levels.push_back(static_cast<std::uint8_t>(std::min(255, 60 + beat + (i * 37) % 100)));
    }
    // Lies below the smallest level made above, which is 60.
    track.floorLevel = 40;
    track.position = 0.3f;
    track.loadedFraction = 0.8f;
    track.cueFraction = 0.12f;
    track.draw(c);
    caption(c, 170, 6, "Faders, play buttons, waveform bars");
  }});
  out.push_back({"pane_frame", [](Canvas& c) {
    // Declared before its frame, the view is destroyed after it and so exists as long as the frame
    // does.
    SwatchView first;
    PaneFrame titled(first, [] { return std::string("Deck 01 – Artist – Title"); }, [] {});
    // Layout has to come before drawing, because it is what gives the framed view its area.
    titled.layout(Rect{10, 30, 260, 200});
    titled.draw(c);
    SwatchView second;
    // Two empty callbacks give the frame without a bar. The close callback of the first frame does
    // nothing either, but it is there, so that frame shows its button.
    PaneFrame bare(second, {}, {});
    bare.layout(Rect{290, 30, 250, 200});
    bare.draw(c);
    drawFocusFrameRect(c, Rect{290, 30, 250, 200});
    caption(c, 10, 6, "PaneFrame with title and close button; without bar, with focus frame");
  }});
  out.push_back({"themed_drawing", [](Canvas& c) {
    drawRaisedBox(c, Rect{10, 30, 100, 40}, themeColor(9), false, 8);
    drawRaisedBox(c, Rect{120, 30, 100, 40}, themeColor(9), true, 8);
    drawBox(c, Rect{230, 30, 100, 40}, themeColor(13), 5);
    drawTrack(c, Rect{340, 36, 200, 14}, false, rgba(20, 130, 235), 0.6f);
    // Same track as above with -1 in place of the fraction 0.6, so the two can be compared.
    drawTrack(c, Rect{340, 56, 200, 14}, false, rgba(20, 130, 235), -1);
    drawLevelMeter(c, Rect{10, 90, 300, 12}, false, false, 0.5f, 1.0f);
    drawLevelMeter(c, Rect{10, 110, 300, 12}, false, true, 0.05f, 0.2f);
    drawLevelMeter(c, Rect{330, 90, 14, 140}, true, true, 1.0f, 0.7f);
    drawThickLine(c, themeColor(5), Point{360, 100}, Point{440, 220}, 4);
    drawThickLine(c, themeColor(5), Point{460, 100}, Point{540, 140}, 1.5f);
    drawLed(c, Rect{10, 140, 40, 40}, true);
    drawLed(c, Rect{60, 140, 40, 40}, false);
    drawKnob(c, Rect{120, 140, 18, 40}, false, false, 255);
    drawKnob(c, Rect{150, 140, 18, 40}, true, false, 255);
    drawKnob(c, Rect{180, 150, 50, 24}, false, true, 255);
    drawKnob(c, Rect{240, 150, 50, 24}, false, true, 170);
    caption(c, 10, 6, "Raised/pressed box, box, tracks, level meters, lines, LEDs, knobs");
  }});
  out.push_back({"text_and_logos", [](Canvas& c) {
    c.drawText("Normal font 16 pt: The quick brown fox", themeColor(5), Point{10, 10});
    c.drawLargeText("03:14.15", themeColor(5), Point{10, 36});
    c.drawTextFitted("Fitted into 150 units: cut with an ellipsis", themeColor(7), Point{10, 100}, 150);
    c.setTextScale(0.75f);
    c.drawText("Text scale 0.75", themeColor(6), Point{10, 130});
    // Put back to 1 so that the smaller scale applies to the one line above only.
    c.setTextScale(1);
    c.drawLogo(LogoKind::wide, Rect{230, 10, 320, 121}, 255);
    c.drawLogo(LogoKind::square, Rect{10, 150, 80, 80}, 255);
    // The box has nearly the same proportions as the larger one, 220 to 83 against 320 to 121,
    // both about 2.65, so the logo is not visibly stretched.
    c.drawLogo(LogoKind::wide, Rect{100, 150, 220, 83}, 56);
  }});
  return out;
}

void drawBackground(Canvas& canvas) {
  canvas.fillRoundedRect(Rect{0, 0, kWidth, kHeight}, themeColor(1), themeColor(2), 0);
}

// Nothing is compared with a reference picture. The test checks that the two themes of a scene
// differ and that each file starts as a PNG; judging the look is left to the reader of the
// pictures.
TEST(WidgetGallery, RendersEveryWidgetInBothThemesIntoPngFiles) {
  test::SoftwareRenderer target(static_cast<int>(kWidth * kDensity), static_cast<int>(kHeight * kDensity));
  ASSERT_EQ(target.error(), "");
  const std::filesystem::path folder = screenshotFolder();
  std::filesystem::create_directories(folder);

  for (const Scene& scene : scenes()) {
    std::vector<unsigned char> firstTheme;
    // Dark must come first: its pixels are stored and the daylight pass is compared with them.
    for (const bool daylight : {false, true}) {
      // Set before the clear, since the clear colour already comes from the theme.
      daylightTheme = daylight;
      target.clear(themeColor(0));
      SdlCanvas canvas = target.canvas(kDensity);
      drawBackground(canvas);
      scene.draw(canvas);
      // SDL may queue drawing commands, so they are carried out here before the surface is read.
      target.flush();

      const SDL_Surface* s = target.surface();
      // The pixels are copied because the next pass draws over the same surface. A row takes pitch
      // bytes, which may be more than its visible pixels need, so the size is pitch times height.
      std::vector<unsigned char> pixels(static_cast<const unsigned char*>(s->pixels),
                                        static_cast<const unsigned char*>(s->pixels) + s->pitch * s->h);
      if (!daylight) {
        firstTheme = std::move(pixels);
      } else {
        EXPECT_NE(pixels, firstTheme) << scene.name << " looks the same in both themes";
      }
      const std::filesystem::path file = folder / (std::string(scene.name) + (daylight ? "-daylight.png" : "-dark.png"));
      ASSERT_TRUE(target.writePng(file.string())) << file;
      std::ifstream in(file, std::ios::binary);
      // Filled with zeros so that a file that is too short or cannot be opened fails the
      // comparison below instead of leaving unset bytes in it.
      char magic[8] = {};
      in.read(magic, 8);
      // These are the eight signature bytes of every PNG file. They contain line-end characters,
      // which is why the file is opened in binary mode.
      EXPECT_EQ(std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0) << file;
    }
  }
  // The theme is a variable shared with other code in the process, so it goes back to dark after
  // the last scene.
  daylightTheme = false;
}

}  // namespace
}  // namespace vek::player_ui::sdl
