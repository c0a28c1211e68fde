// The deck view's own widgets: the vertical fader (volume, headphone level and
// tempo; the volume fader doubles as the level meter), the play/pause key and
// the track overview bar that also seeks.
//
// They report through flags the deck view reads and clears (doubleTap,
// clicked, seekRequest). Their colours, apart from the knob and groove
// outlines, are the same in both themes.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

class Fader : public Widget {
 public:
  static constexpr float knobHeightMax = 24;
  static constexpr std::int64_t doubleTapNanoseconds = 400'000'000;

  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  NanoClock clock;  // for double taps; the steady clock when none is installed
  std::optional<std::int64_t> firstTap;
  bool doubleTap = false;  // one-shot: a second press within 400 ms
  float value = 0;         // 0..1, 1 at the top
  bool dragging = false;
  float meterPeakLeft = 0;  // linear, 1.0 = full scale
  float meterPeakRight = 0;
  bool meterClip = false;
  bool meterMode = false;  // a level meter in the groove instead of a fill

 private:
  void follow(Point p);
};

class PlayButton : public Widget {
 public:
  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  bool held = false;
  bool clicked = false;  // one-shot, set on the press
  bool playing = false;  // set by the owner: pause symbol when true
};

class WaveformBar : public Widget {
 public:
  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  std::vector<std::uint8_t> levels;  // one byte per overview column; empty: none
  std::optional<float> cueFraction;
  float seekFraction = 0;
  bool seekRequest = false;  // one-shot: seekFraction was set by press or drag
  std::uint8_t floorLevel = 0;  // drawn as the smallest bar
  std::uint8_t topLevel = 255;  // drawn as the tallest bar
  float loadedFraction = 1;
  float position = 0;
  bool held = false;  // while held the owner stops moving position

  // Number of overview bars for an inner area (at least 1), and their unit.
  static int barCount(float innerWidth, float innerHeight);
  static float barUnit(float innerHeight);
  // Height of one bar for a level, at least 2 (signed arithmetic: a level
  // below the floor gives the minimum).
  float barHeight(int level, float innerHeight) const;
};

}  // namespace vek::player_ui::sdl
