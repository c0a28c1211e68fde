// The beat-waveform tool: two lanes, one for the deck on crossfader side A
// and one for side B, each a scrolling three-band waveform of six seconds of
// lane (times the deck's speed) around the play position, which stays fixed
// in the middle, with the cue point marked. The lanes lie stacked (time left
// to right) or side by side (time top to bottom); the turn button switches.
//
// It sends nothing to the engine. Its data comes from a function the
// application sets, called once per update; the peaks it draws may still be
// filling on a loader thread (bins not decoded yet read 0 and add nothing).
// Drawing scans the bins of each 2-unit step directly, caching nothing.
//
// Threads: main thread only (TrackPeaks are read lock-free).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/status.h"
#include "core/api/track_peaks.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/view.h"

namespace vek::player_ui::sdl {

struct BeatLane {
  std::uint32_t number = 0;        // the deck window's sequence number
  core::api::DeckStatus status{};  // as the deck view last read it
  // Empty when the track streams or no track is loaded.
  std::shared_ptr<core::api::TrackPeaks> peaks;
};

struct BeatLanes {
  std::optional<BeatLane> sideA;
  std::optional<BeatLane> sideB;
};

class BeatView : public View {
 public:
  static constexpr double laneSeconds = 6;
  static constexpr float margin = 6;
  static constexpr float buttonSideMax = 34;

  // The translator must outlive the view; the data function may be empty.
  BeatView(const Translator& translator, std::function<BeatLanes()> data, std::uint32_t sampleRate);

  void layout(Rect area) override;
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;

  // Places the button and the lanes again in the stored rectangle (after the
  // application changed `vertical`).
  void relayout();

  std::function<BeatLanes()> data;
  double binsPerSecond = 0;
  std::optional<BeatLane> laneA;
  std::optional<BeatLane> laneB;
  Rect viewRect{};
  Rect laneARect{};
  Rect laneBRect{};
  // false: lanes stacked, time along x; true: side by side, time along y.
  bool vertical = false;
  TextButton turnButton;

 private:
  void drawLane(Canvas& canvas, const Rect& lane, const char* letter, const std::optional<BeatLane>& data);

  const Translator* translator_;
};

}  // namespace vek::player_ui::sdl
