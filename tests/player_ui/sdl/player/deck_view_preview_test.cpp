// The preview from the deck view through the real engine: a stopped deck
// sounds while its waveform is held and is silent within one callback of the
// release, its cue point staying where it was; seek steps sound for a moment
// after the last one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/engine/engine.h"
#include "player_ui/sdl/player/deck_view.h"
#include "player_ui/sdl/text/translator.h"
#include "tests/support/fake_source.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::EngineCommand;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kCallback = 256;

class DeckViewPreview : public ::testing::Test {
 protected:
  DeckViewPreview() : engine(kRate, kCallback, 2, core::api::StretcherKind::soundTouch), ring(engine.addCommandRing()), deck(engine.addDeck()) {
    engine.publishSource(deck, std::make_unique<test::FakeSource>(test::sineSamples(kRate * 20, 440.0, kRate, 0.5F)));
    view = std::make_unique<DeckView>(deck, *ring, *engine.deckStatus(deck), translator);
    view->layout(Rect{0, 0, 380, 514});
    frame();
    frame();  // the view reads the status of the callback that took the track over
  }

  // One UI frame, then one callback; returns the callback's loudest sample.
  float frame() {
    view->update();
    std::vector<float> out(2 * kCallback);
    engine.process(out.data(), out.size());
    last = out;
    float loudest = 0.0F;
    for (float v : out) loudest = std::max(loudest, std::fabs(v));
    return loudest;
  }

  Point at(float fraction) const {
    const Rect& b = view->waveform.bounds;
    return Point{b.x + 3 + (b.w - 6) * fraction, b.y + 5};
  }

  core::engine::Engine engine;
  core::api::CommandRing* ring;
  core::api::DeckId deck;
  Translator translator;
  std::unique_ptr<DeckView> view;
  std::vector<float> last;
};

TEST_F(DeckViewPreview, SoundsWhileHeldAndIsSilentWithinOneCallbackOfTheRelease) {
  ASSERT_TRUE(view->lastStatus.loaded);
  ASSERT_TRUE(ring->push(EngineCommand::seek(deck, 2.0)));
  ASSERT_TRUE(ring->push(EngineCommand::cue(deck, true)));  // the cue point: 2 s
  ASSERT_TRUE(ring->push(EngineCommand::cue(deck, false)));
  frame();
  frame();
  const double cue = view->lastStatus.cue;
  ASSERT_EQ(cue, 2.0);

  view->waveform.press(at(0.5f));
  for (int i = 0; i < 20; ++i) ASSERT_GT(frame(), 0.2F) << "callback " << i << " while held";
  view->waveform.drag(at(0.6f));
  EXPECT_GT(frame(), 0.2F);
  view->waveform.release(at(0.6f));
  frame();  // the release's callback fades the loop out
  for (std::size_t i = 2 * 240; i < last.size(); ++i) ASSERT_EQ(last[i], 0.0F);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(frame(), 0.0F) << "callback " << i << " after the release";
  EXPECT_FALSE(view->lastStatus.playing);
  EXPECT_NEAR(view->lastStatus.position, 12.0, 0.01);
  EXPECT_EQ(view->lastStatus.cue, cue);

  // A cue press while the loop plays marks the previewed place.
  view->waveform.press(at(0.25f));
  EXPECT_GT(frame(), 0.2F);
  view->cueButton.press(Point{view->cueButton.bounds.x + 2, view->cueButton.bounds.y + 2});
  view->cueButton.release(Point{view->cueButton.bounds.x + 2, view->cueButton.bounds.y + 2});
  frame();
  view->waveform.release(at(0.25f));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(frame(), 0.0F);
  EXPECT_NEAR(view->lastStatus.cue, 5.0, 0.01);
  EXPECT_EQ(view->lastStatus.cueGeneration, 2U);
}

// Seek steps on a stopped deck through the real engine: each step is heard
// from its new place while the steps go on, and the deck falls silent by
// itself once they stop, at the place of the last step.
TEST_F(DeckViewPreview, SeekStepsSoundAndFallSilentShortlyAfterTheLast) {
  std::int64_t now = 0;
  view->setClock([&now] { return now; });
  ASSERT_TRUE(ring->push(EngineCommand::seek(deck, 5.0)));
  frame();
  frame();
  ASSERT_FALSE(view->lastStatus.playing);
  ASSERT_EQ(frame(), 0.0F) << "a stopped deck is silent";

  // Ten jog steps, one every 5 ms of the UI clock, a callback each.
  for (int i = 0; i < 10; ++i) {
    view->jog(1);
    ASSERT_GT(frame(), 0.2F) << "step " << i;
    now += 5'000'000;
  }
  // Heard on until the moment after the last step ends.
  while (now < 9 * 5'000'000 + DeckView::stepPreviewNanoseconds) {
    ASSERT_GT(frame(), 0.2F) << "at " << now << " ns";
    now += 5'000'000;
  }
  frame();  // this callback fades the loop out
  for (int i = 0; i < 12; ++i) ASSERT_EQ(frame(), 0.0F) << "callback " << i << " after the preview";
  EXPECT_FALSE(view->lastStatus.playing);
  EXPECT_NEAR(view->lastStatus.position, 5.6, 0.01);
}

}  // namespace
}  // namespace vek::player_ui::sdl
