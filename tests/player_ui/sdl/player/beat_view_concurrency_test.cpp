// The beat view draws a track's peaks while its loader thread is still
// folding decoded audio into them; the only shared state is the peaks' atomic
// bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "player_ui/sdl/player/beat_view.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

TEST(BeatViewConcurrencyTest, DrawsPeaksWhileTheyFill) {
  constexpr std::uint32_t rate = 48000;
  constexpr std::uint64_t frames = 20 * rate;
  auto peaks = std::make_shared<core::api::TrackPeaks>(frames, rate);

  std::atomic<bool> filled{false};
  std::thread loader([&] {
    std::vector<float> chunk(2 * 4096);
    for (std::size_t i = 0; i < 4096; ++i) chunk[2 * i] = chunk[2 * i + 1] = (i % 64 < 32) ? 0.8f : -0.8f;
    for (std::uint64_t first = 0; first < frames; first += 4096) {
      peaks->fold(chunk.data(), first, std::min<std::uint64_t>(4096, frames - first));
    }
    filled.store(true);
  });

  Translator translator;
  double position = 0;
  BeatView view(
      translator,
      [&] {
        BeatLanes lanes;
        BeatLane lane;
        lane.number = 1;
        lane.status.loaded = true;
        lane.status.position = position;
        lane.peaks = peaks;
        lanes.sideA = lane;
        return lanes;
      },
      rate);
  view.layout(Rect{0, 0, 760, 200});
  test::RecordingCanvas canvas;
  int frame = 0;
  // Draw until the loader is done, and a last time after it.
  for (bool done = false; !done; ++frame) {
    done = filled.load();
    position = done ? 10.0 : 0.05 * (frame % 400);
    view.update();
    canvas.clear();
    view.draw(canvas);
  }
  loader.join();

  // Once filled, the lane around the play position shows bars.
  std::size_t bars = 0;
  for (const auto& call : canvas.callsOf(test::CanvasOp::fillRect)) bars += call.rect.w == 1.5f ? 1 : 0;
  EXPECT_GT(bars, 0u);
  EXPECT_GT(frame, 0);
}

}  // namespace
}  // namespace vek::player_ui::sdl
