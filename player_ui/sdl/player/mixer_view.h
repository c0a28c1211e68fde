// The crossfader tool: which deck plays on side A and which on side B, the
// crossfader itself, cut buttons that keep only one side audible while held,
// an automatic fade to the other side over a chosen number of seconds, and
// the master level meter with a clip light held for two seconds.
//
// The view talks to the engine only through the core's command ring and
// reads the engine's MasterStatus. Commands that find the ring full wait in
// the view's own queue, oldest first, and the crossfader position is sent by
// the first flush that finds room, so nothing the user did is lost. The fade
// runs here, frame by frame, as one crossfader command per frame in which the
// position changed. The shell calls advance() in every frame whether or not
// the view's window is open, so a fade goes on while the tool is closed and a
// cut button released by the closing ends its cut at once.
//
// The application creates the view once and keeps it whether its window is
// open or not; it sets the deck-list function (decks in its own order, each
// with the side its deck view last read from its DeckStatus).
//
// Threads: main thread only (the ring's one producer, the status buffer's
// reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/api/command_ring.h"
#include "core/api/engine_command.h"
#include "core/api/status.h"
#include "core/api/triple_buffer.h"
#include "player_ui/sdl/toolkit/drop_down_list.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/view.h"

namespace vek::player_ui::sdl {

struct MixerDeck {
  core::api::DeckId deck = 0;
  std::int32_t number = 0;    // the deck window's sequence number
  std::uint8_t side = 0;      // 0 none, 1 side A, 2 side B
};

class MixerView : public View {
 public:
  static constexpr float designWidth = 440;
  static constexpr float designHeight = 280;
  static constexpr std::int64_t clipHoldNanoseconds = 2'000'000'000;

  // The ring, the status buffer and the translator must outlive the view.
  // Reads the current crossfader as the last value sent; sends nothing.
  MixerView(core::api::CommandRing& ring, core::api::TripleBuffer<core::api::MasterStatus>& master,
            const Translator& translator, std::function<std::vector<MixerDeck>()> deckList = {});

  void layout(Rect area) override;
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;
  // The wheel scrolls an open side list.
  void scroll(Point where, float amount) override;

  // Moves queued commands into the ring, then sends the crossfader position
  // when it changed and there is room.
  void flushCommands();
  // The part of update that runs whether or not the view is shown: queues
  // the cut buttons' presses and releases, moves a running fade on to the
  // clock's time and flushes. Safe to call more than once per frame.
  void advance();
  // A controller moved the crossfader (0 side A .. 1 side B): the fade stops
  // and the position goes out at once. A value that is not a number is
  // ignored.
  void applyControllerCrossfader(float value);

  bool fading() const { return fading_; }
  std::size_t queuedCommands() const { return queue_.size(); }
  float lastSentCrossfader() const { return lastSent_; }

  std::function<std::vector<MixerDeck>()> deckList;
  // Told of every command the ring took from the view's queue, in order
  // (the shell follows the crossfader sides it sent).
  std::function<void(const core::api::EngineCommand&)> onSent;
  // Steady-clock nanoseconds; the steady clock unless replaced.
  NanoClock clock;

  DropDown sideAList;
  DropDown sideBList;
  TextButton zeroButton;
  TextButton aButton{"A"};
  TextButton bButton{"B"};
  Slider crossfader;  // 0 side A .. 1 side B
  TextButton fadeNowButton;
  Stepper fadeTime;   // seconds, 1..60
  Rect fadeTimeLabel{};
  Rect levelMeter{};
  float textScale = 1;
  float peakLeft = 0;
  float peakRight = 0;
  std::int64_t clipDeadline = 0;

 private:
  void assignSide(const std::vector<MixerDeck>& decks, std::uint8_t side, std::size_t index);
  void stopFade() { fading_ = false; }

  core::api::CommandRing* ring_;
  core::api::TripleBuffer<core::api::MasterStatus>* master_;
  const Translator* translator_;
  Rect viewRect_{};
  std::int64_t fadeStart_ = 0;
  float fadeFrom_ = 0;  // crossfader units, -1..1
  float fadeTo_ = 0;
  bool fading_ = false;
  float lastSent_ = 0;
  std::deque<core::api::EngineCommand> queue_;
};

}  // namespace vek::player_ui::sdl
