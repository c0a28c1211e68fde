// The player of one deck: the view of a deck window or deck pane.
//
// It draws a fixed hardware-like face (a black display panel with amber pitch,
// time and BPM read-outs, the state text, the track overview, the transport
// keys, the faders and an info box) on a 380 x 514 design grid that is
// stretched to the view's area, and turns its widgets, the deck shortcuts and
// the controller operations into engine commands.
//
// Engine side: the view talks to the engine only through the core's command
// ring (as its single producer, on the main thread) and the deck's status
// buffer (as its single reader). It never waits for the audio thread: a full
// ring is not an error. Commands that do not fit stay in `queue` for the next
// frame, the one pending seek or preview waits in `pendingSeek` behind them
// (a stopped deck previews while its waveform is held, and for a moment
// after each seek step; the release, a cancelled pointer, the end of that
// moment or the view's destruction lets the preview go),
// and the three fader values are retried next frame because their sent
// values only change after a successful push. The ring, the status buffer and
// the translator are borrowed and must outlive the view.
//
// Once per frame the window calls layout, then update (status read, widget
// flags, commands, ring flush), then draw. The operations between "Deck
// shortcuts" and "Controller operations" below only record requests or queue
// commands; the next update sends them. The application sets onLoadRequest
// and onCueChanged (both may stay empty: an empty load callback disables the
// Load button), the two info lines, baseBpm, the waveform's levels and
// display range, remainingTime and cueLoadBox, and reads lastStatus,
// cueLoad() and cueHeld().
//
// Clocks: noticeClock, clipClock and jogClock (and the faders' own clocks)
// return steady-clock nanoseconds; they default to the steady clock, and
// setClock installs one clock everywhere (tests).
//
// Threads: main thread only. update allocates only when the command queue
// grows (and when the language of the tips changes).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/command_ring.h"
#include "core/api/engine_command.h"
#include "core/api/status.h"
#include "core/api/triple_buffer.h"
#include "player_ui/sdl/player/deck_widgets.h"
#include "player_ui/sdl/text/language.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/view.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

class DeckView : public View {
 public:
  static constexpr float designWidth = 380;
  static constexpr float designHeight = 514;
  // One relative seek step (shortcut, controller seek or jog on a stopped deck).
  static constexpr double seekStepSeconds = 0.06;
  static constexpr double longSeekSeconds = 10;
  // A seek step on a stopped deck is heard from its new place for this long
  // after the last step (measured on jogClock), then the preview lets go.
  static constexpr std::int64_t stepPreviewNanoseconds = 120'000'000;
  // A jog wheel's bend lasts this long after its last step.
  static constexpr std::int64_t jogBendNanoseconds = 100'000'000;
  // One jog turn stands for 1.8 s of audio; scratch speed is smoothed over 30 ms.
  static constexpr double scratchSecondsPerTurn = 1.8;
  static constexpr double scratchSmoothingSeconds = 0.03;

  DeckView(core::api::DeckId deckId, core::api::CommandRing& commandRing,
           core::api::TripleBuffer<core::api::DeckStatus>& statusBuffer, const Translator& texts);

  // A preview still held is let go (a closed window must not leave its loop
  // playing).
  ~DeckView() override;
  DeckView(const DeckView&) = delete;
  DeckView& operator=(const DeckView&) = delete;

  // View
  void layout(Rect area) override;
  // The 13 widgets, bottom to top.
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;
  // Deck actions are applied; typed text and keys are ignored.
  void handleInput(const InputEvent& event) override;

  // The Cue-Load switch: start loaded tracks at their cue point.
  bool cueLoad() const { return cueLoadBox.checked; }
  // The CUE button is held on screen, or a deck action or controller holds cue.
  bool cueHeld() const { return cueButton.held || cueHeldByAction; }
  // Shows a translated notice in the state area for noticeDuration. The key
  // is copied.
  void showNotice(std::string_view key);
  // Rewrites every widget's tip from the translations (when the language
  // changed since the last time).
  void updateTips();
  // Installs the clock of the notice, the clip hold, jogging and the faders.
  void setClock(const NanoClock& clock);

  // ---- Deck shortcuts (Left-Alt keys) and controller seek steps ----

  // 0 play/pause request, 1 cue held/released (argument), 2 load request,
  // 3..6 relative seeks of -0.06, +0.06, -10, +10 s, 7..10 tempo steps of
  // +0.02, -0.02, +0.1, -0.1 %.
  void applyDeckAction(DeckAction action);
  // Moves the tempo by a step (percent) from the exact tempo, or from the
  // fader's tempo, onto the 0.02 % grid; the fader follows and the tempo is
  // kept exactly until the fader is moved.
  void nudgeTempo(float stepPercent);

  // ---- Controller operations (one per controller action) ----

  void requestPlayToggle() { playRequest = true; }  // a release does not clear it
  void setCueHeld(bool held);
  void requestLoad() { loadRequest = true; }
  // Key lock and headphone cue: the opposite of the last status.
  void toggleKeylock();
  void toggleHeadphoneCue();
  void bend(std::int8_t direction);
  // 0..1 to -10..+10 % in 0.02 % steps (1 is +10 %), without a dead zone.
  void setTempoFromController(float value);
  void setVolume(float value);
  void setHeadphoneLevel(float value);
  // Scratching works only on a track held in memory.
  void scratchTouch(bool touched);
  void scratchTurn(float turns);
  // Playing deck: bends toward the steps' sign for 100 ms after the last
  // step. Stopped deck: seek steps.
  void jog(int steps);
  // |steps| relative seeks of 0.06 s each, back for negative steps.
  void seekSteps(int steps);

  // ---- Values shared with drawing and tests ----

  // The tempo in percent for a tempo fader value: 0.02 % steps, top -10 %,
  // bottom +10 %, +-0.14 % and less count as 0.
  static float faderTempo(float value);
  // Where the tempo fader stands for a tempo.
  static float faderPositionFor(float tempoPercent);
  // "Pitch: -3.46 %".
  static std::string pitchText(float tempoPercent);
  // "01:02:05:67" (hours:minutes:seconds:hundredths, truncated), with a
  // leading "-" for the remaining time.
  static std::string timeText(double seconds, bool remaining);

  // ---- Members ----

  core::api::DeckId deck;
  core::api::CommandRing& commands;
  core::api::TripleBuffer<core::api::DeckStatus>& status;
  const Translator& translator;

  NanoClock noticeClock;
  std::int64_t noticeDuration = 3000;  // milliseconds
  std::string noticeKey;               // translation key; empty for none
  std::int64_t noticeUntil = 0;        // nanoseconds
  bool damagedNoticeShown = false;     // the loaded track's damage was told

  NanoClock clipClock;
  std::int64_t clipHoldDuration = 2000;  // milliseconds
  bool clipSeen = false;
  std::int64_t clipUntil = 0;

  NanoClock jogClock;
  std::int8_t jogBend = 0;  // -1, 0 none, +1
  std::int64_t jogBendUntil = 0;
  bool scratching = false;
  float scratchTurns = 0;
  double scratchSpeed = 0;
  std::int64_t scratchTime = 0;

  core::api::DeckStatus lastStatus{};
  std::function<void()> onLoadRequest;
  std::function<void(double)> onCueChanged;
  std::uint32_t cueGeneration = 0;

  TextButton loadButton{"Load"};
  TextButton bendDownButton{"-"};
  TextButton bendUpButton{"+"};
  TextButton keylockButton{"KEY"};
  TextButton timeButton{"Time"};
  TextButton cueButton{"CUE"};
  TextButton headphoneButton;
  PlayButton playButton;
  WaveformBar waveform;
  Fader volumeFader;
  Fader headphoneFader;
  Fader tempoFader;
  CheckBox cueLoadBox{"Cue-Load"};

  Rect panelRect{};
  Rect pitchRect{};
  Rect timeRect{};
  Rect bpmRect{};
  Rect stateRect{};
  Rect infoRect{};
  Rect volumeLabelRect{};
  Rect headphoneLabelRect{};

  std::string artistLine;
  std::string titleLine;
  std::optional<double> baseBpm;
  float textScale = 1;
  bool remainingTime = false;

  float sentVolume = 1;
  float sentHeadphoneLevel = 1;
  float sentTempo = 0;
  float tempo = 0;                  // percent
  std::optional<float> exactTempo;  // percent

  std::deque<core::api::EngineCommand> queue;
  bool playRequest = false;
  bool loadRequest = false;
  bool cueHeldByAction = false;
  std::optional<core::api::EngineCommand> pendingSeek;

 private:
  void queueCommand(const core::api::EngineCommand& command) { queue.push_back(command); }
  // How a seek on a stopped deck sounds: a silent move (a tap on the
  // waveform), the preview while the waveform is held, or the preview until
  // stepPreviewNanoseconds after a seek step.
  enum class StoppedSeek : std::uint8_t { silent, whileHeld, briefly };
  // A seek (playing deck, or play queued in this update), else a preview.
  void setSeekTarget(double seconds, StoppedSeek sound);
  void relativeSeek(double deltaSeconds);
  void flush();
  void drawStateText(Canvas& canvas);

  // Set while the running update has queued a play: a seek made or waiting
  // then goes out as a seek, since a preview would leave the deck playing
  // inside its preview loop, where a pause is ignored.
  bool playQueuedThisUpdate_ = false;
  // A preview was sent for the held waveform and not yet let go.
  bool previewHeld_ = false;
  double previewSeconds_ = 0;  // where the held or stepped preview plays
  // A stepped preview plays until this jogClock time.
  std::optional<std::int64_t> stepPreviewUntil_;
  std::optional<Language> tipsLanguage_;
};

}  // namespace vek::player_ui::sdl
