// Deck view: the per-frame update, the engine commands and the input
// operations.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "player_ui/sdl/player/deck_view.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::CommandType;
using core::api::EngineCommand;

constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

}  // namespace

float DeckView::faderTempo(float value) {
  const float offset = 0.5f - std::clamp(value, 0.0f, 1.0f);
  const long n = std::lroundf(offset * 2.0f * 10.0f * 50.0f);
  const float f = std::clamp(static_cast<float>(n) / 50.0f, -10.0f, 10.0f);
  return std::fabs(f) < 0.15f ? 0.0f : f;
}

float DeckView::faderPositionFor(float tempoPercent) {
  return std::clamp(0.5f - std::clamp(tempoPercent, -10.0f, 10.0f) / 20.0f, 0.0f, 1.0f);
}

void DeckView::updateTips() {
  if (tipsLanguage_ == translator.language()) return;
  tipsLanguage_ = translator.language();
  loadButton.tip = translator.text("player.tip.load");
  bendDownButton.tip = translator.text("player.tip.bend_down");
  bendUpButton.tip = translator.text("player.tip.bend_up");
  keylockButton.tip = translator.text("player.tip.keylock");
  timeButton.tip = translator.text("player.tip.time");
  waveform.tip = translator.text("player.tip.waveform");
  cueButton.tip = translator.text("player.tip.cue");
  playButton.tip = translator.text("player.tip.play");
  tempoFader.tip = translator.text("player.tip.pitch");
  volumeFader.tip = translator.text("player.tip.volume");
  headphoneButton.tip = translator.text("player.tip.headphone_cue");
  headphoneFader.tip = translator.text("player.tip.headphone_level");
  cueLoadBox.tip = translator.text("player.tip.cue_load");
}

void DeckView::update() {
  lastStatus = status.read();
  const core::api::DeckStatus& s = lastStatus;
  playQueuedThisUpdate_ = false;

  // A damaged file ends before its stated length: said once when found.
  if (s.damaged && !damagedNoticeShown) showNotice("player.notice.damaged");
  damagedNoticeShown = s.damaged;

  // Clip hold and meter.
  const std::int64_t clipNow = clipClock();
  if (std::max(s.peakLeft, s.peakRight) >= 1.0f) {
    clipSeen = true;
    clipUntil = clipNow + clipHoldDuration * nanosecondsPerMillisecond;
  }
  volumeFader.meterMode = true;
  volumeFader.meterPeakLeft = s.peakLeft;
  volumeFader.meterPeakRight = s.peakRight;
  volumeFader.meterClip = clipSeen && clipNow < clipUntil;

  // Cue point moved by the engine.
  if (s.cueGeneration != cueGeneration) {
    cueGeneration = s.cueGeneration;
    if (onCueChanged) onCueChanged(s.cue);
  }

  playButton.playing = s.playing;

  // Jog bend ends after its hold or when the deck stops.
  const std::int64_t jogNow = jogClock();
  if (jogBend != 0 && (jogNow >= jogBendUntil || !s.playing)) {
    queueCommand(EngineCommand::bend(deck, 0));
    jogBend = 0;
  }

  // Scratching: turns collected since the last update become a smoothed speed.
  if (scratching) {
    if (s.inMemory) {
      const double dt = static_cast<double>(jogNow - scratchTime) / 1e9;
      if (dt > 0) {
        const double target = static_cast<double>(scratchTurns) * scratchSecondsPerTurn / dt;
        scratchSpeed += (target - scratchSpeed) * std::min(dt / scratchSmoothingSeconds, 1.0);
        scratchTime = jogNow;
        scratchTurns = 0;
        queueCommand(EngineCommand::scratch(deck, static_cast<float>(scratchSpeed), true));
      }
    } else {
      // A streamed track cannot be scratched.
      scratching = false;
      queueCommand(EngineCommand::scratch(deck, 0.0f, false));
    }
  }

  updateTips();

  // Load. A click reported before the deck started playing still counts; a
  // load request while playing is forgotten.
  {
    const bool clicked = loadButton.clicked;
    const bool requested = loadRequest;
    loadButton.clicked = false;
    loadButton.pressedEvent = false;
    loadButton.releasedEvent = false;
    loadRequest = false;
    if (s.playing) {
      loadButton.enabled = false;
      if (clicked && onLoadRequest) onLoadRequest();
    } else if (onLoadRequest) {
      loadButton.enabled = true;
      if (clicked || requested) onLoadRequest();
    } else {
      loadButton.enabled = false;
    }
  }

  // Play and pause.
  if (playRequest || playButton.clicked) {
    playRequest = false;
    playButton.clicked = false;
    if (s.playing) {
      queueCommand(EngineCommand::pause(deck));
    } else {
      queueCommand(EngineCommand::play(deck));
      playQueuedThisUpdate_ = true;
      // The seek waiting behind the play reaches a playing deck.
      if (pendingSeek && pendingSeek->type == CommandType::preview) {
        pendingSeek = EngineCommand::seek(deck, pendingSeek->seconds);
      }
      previewHeld_ = false;  // the engine plays on from the preview
      stepPreviewUntil_.reset();
    }
  }

  // Cue and bend keys: press and release.
  if (cueButton.pressedEvent) queueCommand(EngineCommand::cue(deck, true));
  if (cueButton.releasedEvent) queueCommand(EngineCommand::cue(deck, false));
  if (bendDownButton.pressedEvent) queueCommand(EngineCommand::bend(deck, -1));
  if (bendDownButton.releasedEvent) queueCommand(EngineCommand::bend(deck, 0));
  if (bendUpButton.pressedEvent) queueCommand(EngineCommand::bend(deck, 1));
  if (bendUpButton.releasedEvent) queueCommand(EngineCommand::bend(deck, 0));
  for (TextButton* button : {&cueButton, &bendDownButton, &bendUpButton}) {
    button->pressedEvent = false;
    button->releasedEvent = false;
    button->clicked = false;
  }

  // Latching keys.
  if (keylockButton.clicked) queueCommand(EngineCommand::keylock(deck, !s.keylock));
  if (headphoneButton.clicked) queueCommand(EngineCommand::headphoneCue(deck, !s.headphoneCue));
  if (timeButton.clicked) remainingTime = !remainingTime;
  for (TextButton* button : {&keylockButton, &headphoneButton, &timeButton}) {
    button->pressedEvent = false;
    button->releasedEvent = false;
    button->clicked = false;
  }

  if (tempoFader.doubleTap) {
    tempoFader.doubleTap = false;
    tempoFader.value = 0.5f;
  }
  cueLoadBox.changed = false;

  // Overview.
  if (!waveform.held) {
    waveform.position =
        s.duration > 0 ? static_cast<float>(std::clamp(s.position / s.duration, 0.0, 1.0)) : 0.0f;
  }
  if (s.loaded && s.duration > 0) {
    waveform.cueFraction = static_cast<float>(s.cue / s.duration);
  } else {
    waveform.cueFraction.reset();
  }
  waveform.loadedFraction = std::clamp(s.loadProgress, 0.0f, 1.0f);
  if (waveform.seekRequest) {
    waveform.seekRequest = false;
    if (s.duration > 0) {
      setSeekTarget(static_cast<double>(waveform.seekFraction) * s.duration,
                    waveform.held ? StoppedSeek::whileHeld : StoppedSeek::silent);
    }
  }
  // The preview sounds only while the waveform is held: its release (also a
  // cancelled or lost pointer) lets the loop go where the drag ended. A deck
  // that started playing meanwhile plays on from where it is.
  if (previewHeld_ && !waveform.held) {
    previewHeld_ = false;
    if (!s.playing && !playQueuedThisUpdate_) {
      pendingSeek = EngineCommand::preview(deck, previewSeconds_, false);
    }
  }
  // A stepped preview ends on its own once the steps stop.
  if (stepPreviewUntil_ && jogNow >= *stepPreviewUntil_) {
    stepPreviewUntil_.reset();
    if (!s.playing && !playQueuedThisUpdate_) {
      pendingSeek = EngineCommand::preview(deck, previewSeconds_, false);
    }
  }

  headphoneButton.hasLed = true;
  headphoneButton.ledLit = s.headphoneCue;
  timeButton.active = remainingTime;
  keylockButton.active = s.keylock;

  flush();

  // Faders: a value is sent once when it changed, and retried next frame
  // while the ring is full.
  if (volumeFader.value != sentVolume && commands.push(EngineCommand::volume(deck, volumeFader.value))) {
    sentVolume = volumeFader.value;
  }
  if (headphoneFader.value != sentHeadphoneLevel &&
      commands.push(EngineCommand::headphoneLevel(deck, headphoneFader.value))) {
    sentHeadphoneLevel = headphoneFader.value;
  }

  // Tempo: an exact tempo holds while the fader stands where it put it.
  if (exactTempo && tempoFader.value == faderPositionFor(*exactTempo)) {
    tempo = *exactTempo;
  } else {
    exactTempo.reset();
    tempo = faderTempo(tempoFader.value);
  }
  if (tempo != sentTempo && commands.push(EngineCommand::pitch(deck, tempo))) sentTempo = tempo;

  playQueuedThisUpdate_ = false;
}

void DeckView::flush() {
  while (!queue.empty()) {
    if (!commands.push(queue.front())) return;
    queue.pop_front();
  }
  if (pendingSeek && commands.push(*pendingSeek)) pendingSeek.reset();
}

void DeckView::setSeekTarget(double seconds, StoppedSeek sound) {
  if (lastStatus.playing || playQueuedThisUpdate_) {
    pendingSeek = EngineCommand::seek(deck, seconds);
    return;
  }
  switch (sound) {
    case StoppedSeek::whileHeld:
      pendingSeek = EngineCommand::preview(deck, seconds, true);
      previewHeld_ = true;
      stepPreviewUntil_.reset();  // the held waveform owns the loop now
      break;
    case StoppedSeek::briefly:
      // A step (key, controller button, jog) sounds from its new place and
      // lets go by itself shortly after the last step; a preview held at the
      // same time gives way to it.
      pendingSeek = EngineCommand::preview(deck, seconds, true);
      previewHeld_ = false;
      stepPreviewUntil_ = jogClock() + stepPreviewNanoseconds;
      break;
    case StoppedSeek::silent:
      pendingSeek = EngineCommand::preview(deck, seconds, false);
      previewHeld_ = false;
      stepPreviewUntil_.reset();
      break;
  }
  previewSeconds_ = seconds;
}

void DeckView::relativeSeek(double deltaSeconds) {
  const core::api::DeckStatus& s = lastStatus;
  if (!s.loaded || !(s.duration > 0)) return;
  // Steps within one frame add up on the pending target; while a stepped
  // preview sounds, the deck stands where it plays, which the status may
  // not show yet.
  double from = s.position;
  if (pendingSeek) {
    from = pendingSeek->seconds;
  } else if (stepPreviewUntil_ && !s.playing) {
    from = previewSeconds_;
  }
  setSeekTarget(std::clamp(from + deltaSeconds, 0.0, s.duration), StoppedSeek::briefly);
}

void DeckView::handleInput(const InputEvent& event) {
  if (const auto* action = std::get_if<DeckAction>(&event)) applyDeckAction(*action);
}

void DeckView::applyDeckAction(DeckAction action) {
  switch (action.code) {
    case DeckActionCode::playPause:
      playRequest = true;
      break;
    case DeckActionCode::cue:
      setCueHeld(action.argument != 0);
      break;
    case DeckActionCode::load:
      loadRequest = true;
      break;
    case DeckActionCode::seekBack:
      relativeSeek(-seekStepSeconds);
      break;
    case DeckActionCode::seekForward:
      relativeSeek(seekStepSeconds);
      break;
    case DeckActionCode::seekBackLong:
      relativeSeek(-longSeekSeconds);
      break;
    case DeckActionCode::seekForwardLong:
      relativeSeek(longSeekSeconds);
      break;
    case DeckActionCode::tempoUp:
      nudgeTempo(0.02f);
      break;
    case DeckActionCode::tempoDown:
      nudgeTempo(-0.02f);
      break;
    case DeckActionCode::tempoUpLarge:
      nudgeTempo(0.1f);
      break;
    case DeckActionCode::tempoDownLarge:
      nudgeTempo(-0.1f);
      break;
  }
}

void DeckView::nudgeTempo(float stepPercent) {
  const float base = exactTempo ? *exactTempo : faderTempo(tempoFader.value);
  const long n = std::lroundf((base + stepPercent) * 50.0f);
  const float e = std::clamp(static_cast<float>(n) / 50.0f, -10.0f, 10.0f);
  exactTempo = e;
  tempoFader.value = faderPositionFor(e);
}

void DeckView::showNotice(std::string_view key) {
  noticeKey.assign(key);
  noticeUntil = noticeClock() + noticeDuration * nanosecondsPerMillisecond;
}

void DeckView::setCueHeld(bool held) {
  cueHeldByAction = held;
  queueCommand(EngineCommand::cue(deck, held));
}

void DeckView::toggleKeylock() { queueCommand(EngineCommand::keylock(deck, !lastStatus.keylock)); }

void DeckView::toggleHeadphoneCue() {
  queueCommand(EngineCommand::headphoneCue(deck, !lastStatus.headphoneCue));
}

void DeckView::bend(std::int8_t direction) { queueCommand(EngineCommand::bend(deck, direction)); }

void DeckView::setTempoFromController(float value) {
  const long n = std::lroundf((std::clamp(value, 0.0f, 1.0f) - 0.5f) * 1000.0f);
  const float t = std::clamp(static_cast<float>(n) / 50.0f, -10.0f, 10.0f);
  exactTempo = t;
  tempoFader.value = faderPositionFor(t);
}

void DeckView::setVolume(float value) { volumeFader.value = std::clamp(value, 0.0f, 1.0f); }

void DeckView::setHeadphoneLevel(float value) { headphoneFader.value = std::clamp(value, 0.0f, 1.0f); }

void DeckView::scratchTouch(bool touched) {
  if (touched) {
    if (!lastStatus.inMemory || scratching) return;
    scratching = true;
    scratchTurns = 0;
    scratchSpeed = 0;
    scratchTime = jogClock();
    queueCommand(EngineCommand::scratch(deck, 0.0f, true));
  } else if (scratching) {
    scratching = false;
    queueCommand(EngineCommand::scratch(deck, 0.0f, false));
  }
}

void DeckView::scratchTurn(float turns) {
  if (scratching) scratchTurns += turns;
}

void DeckView::jog(int steps) {
  if (!lastStatus.playing) {
    seekSteps(steps);
    return;
  }
  if (steps == 0) return;
  const std::int8_t direction = steps < 1 ? -1 : 1;
  if (jogBend != direction) {
    queueCommand(EngineCommand::bend(deck, direction));
    jogBend = direction;
  }
  jogBendUntil = jogClock() + jogBendNanoseconds;
}

void DeckView::seekSteps(int steps) {
  const DeckAction step{steps < 0 ? DeckActionCode::seekBack : DeckActionCode::seekForward, 1};
  const long long count = std::llabs(static_cast<long long>(steps));
  for (long long i = 0; i < count; ++i) applyDeckAction(step);
}

}  // namespace vek::player_ui::sdl
