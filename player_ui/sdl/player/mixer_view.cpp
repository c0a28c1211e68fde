/*
 * Turns the mixer's widget events into engine commands and moves the crossfader. update() reads
 * the master status and the deck list, refreshes the controls, picks up choices and clicks, and
 * ends in advance(). That adds the cut commands, computes the running fade and calls
 * flushCommands(). Side and cut commands travel through queue_ in order, while the crossfader has
 * no queue: its slider value is compared with lastSent_, so just the newest position goes out.
 * Zero, a fade, the user and a controller all write that one slider value, so a new source must
 * first stop the fade.
 */
#include "player_ui/sdl/player/mixer_view.h"

#include <algorithm>
#include <cmath>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::EngineCommand;

// At least two digits: "01" .. "09", then "10", "11", ...
std::string twoDigits(std::int64_t number) {
  std::string text = std::to_string(number);
  // A negative number is left alone, as a zero before its minus sign would garble it.
  if (number >= 0 && number < 10) text.insert(0, 1, '0');
  return text;
}

Rect scaled(float ox, float oy, float s, float x, float y, float w, float h) {
  return Rect{ox + x * s, oy + y * s, w * s, h * s};
}

// Reads and clears a one-shot flag, so one click acts in one frame only.
bool take(bool& flag) {
  const bool was = flag;
  flag = false;
  return was;
}

}  // namespace

MixerView::MixerView(core::api::CommandRing& ring, core::api::TripleBuffer<core::api::MasterStatus>& master,
                     const Translator& translator, std::function<std::vector<MixerDeck>()> decks)
    : deckList(std::move(decks)), clock(steadyNanoseconds), ring_(&ring), master_(&master),
      translator_(&translator) {
  fadeTime.minimum = 1;
  fadeTime.maximum = 60;
  fadeTime.value = 5;
  zeroButton.label = translator.text("mixer.zero");
  fadeNowButton.label = translator.text("mixer.fade_now");
  lastSent_ = master_->read().crossfader;
  // Maps the engine's -1..1 to the slider's 0..1: a centred 0 becomes 0.5, which flushCommands
  // maps back to 0 and so has nothing to send.
  crossfader.value = std::clamp((lastSent_ + 1.0f) * 0.5f, 0.0f, 1.0f);
}

void MixerView::layout(Rect area) {
  viewRect_ = area;
  float s = std::min(area.w / designWidth, area.h / designHeight);
  // Written as a negation so that a NaN scale also becomes 0. An 880 by 280 area gives s = 1 and a
  // left margin of 220.
  if (!(s > 0)) s = 0;
  textScale = std::clamp(s, 0.5f, 6.0f);
  const float ox = area.x + (area.w - designWidth * s) / 2;
  const float oy = area.y;
  sideAList.place(scaled(ox, oy, s, 12, 12, 143, 44), area, textScale);
  zeroButton.bounds = scaled(ox, oy, s, 165, 12, 110, 44);
  sideBList.place(scaled(ox, oy, s, 285, 12, 143, 44), area, textScale);
  levelMeter = scaled(ox, oy, s, 70, 66, 300, 14);
  aButton.bounds = scaled(ox, oy, s, 12, 90, 48, 44);
  crossfader.bounds = scaled(ox, oy, s, 70, 90, 300, 44);
  bButton.bounds = scaled(ox, oy, s, 380, 90, 48, 44);
  fadeNowButton.bounds = scaled(ox, oy, s, 110, 144, 220, 44);
  fadeTimeLabel = scaled(ox, oy, s, 12, 198, 276, 44);
  fadeTime.bounds = scaled(ox, oy, s, 298, 198, 130, 44);
}

void MixerView::scroll(Point, float amount) {
  if (!sideAList.scrollBy(amount)) sideBList.scrollBy(amount);
}

void MixerView::collectWidgets(std::vector<Widget*>& out) {
  out.push_back(&zeroButton);
  out.push_back(&aButton);
  out.push_back(&bButton);
  out.push_back(&crossfader);
  out.push_back(&fadeNowButton);
  out.push_back(&fadeTime);
  out.push_back(&sideAList);
  out.push_back(&sideBList);
}

// Takes every deck off the side before putting the chosen one there, so the order of the queued
// commands matters. Index 0 is the "none" item and only clears; deck items start at 1. With decks
// 3 and 4 listed and 3 on side A, choosing item 2 queues (3, 0), then (4, 1).
void MixerView::assignSide(const std::vector<MixerDeck>& decks, std::uint8_t side, std::size_t index) {
  for (const MixerDeck& d : decks) {
    if (d.side == side) queue_.push_back(EngineCommand::crossfaderSide(d.deck, 0));
  }
  if (index >= 1 && index <= decks.size()) {
    queue_.push_back(EngineCommand::crossfaderSide(decks[index - 1].deck, side));
  }
}

void MixerView::update() {
  const core::api::MasterStatus status = master_->read();
  const std::vector<MixerDeck> decks = deckList ? deckList() : std::vector<MixerDeck>{};
  const std::int64_t now = clock();

  peakLeft = status.peakLeft;
  peakRight = status.peakRight;
  // Each update that still sees a full-scale peak moves the deadline on, so the hold counts from
  // the last one.
  if (std::max(peakLeft, peakRight) >= 1.0f) clipDeadline = now + clipHoldNanoseconds;

  zeroButton.label = translator_->text("mixer.zero");
  fadeNowButton.label = translator_->text("mixer.fade_now");

  std::vector<std::string> items;
  items.reserve(decks.size() + 1);
  items.push_back(translator_->text("mixer.none"));
  for (const MixerDeck& d : decks) {
    const MessageArgument argument[] = {textArgument("number", twoDigits(d.number))};
    items.push_back(translator_->translate("mixer.player", argument));
  }
  // Must come before the call below, which moves the items away.
  sideBList.setItems(items);
  sideAList.setItems(std::move(items));

  // Gives the item index, hence i + 1, or 0 for "none". If two decks report the same side, the
  // earlier in the list is shown.
  auto firstOnSide = [&decks](std::uint8_t side) -> std::size_t {
    for (std::size_t i = 0; i < decks.size(); ++i) {
      if (decks[i].side == side) return i + 1;
    }
    return 0;
  };
  sideAList.selected = firstOnSide(1);
  sideBList.selected = firstOnSide(2);

  if (sideAList.chosen) {
    const std::size_t index = *sideAList.chosen;
    sideAList.chosen.reset();
    assignSide(decks, 1, index);
  }
  if (sideBList.chosen) {
    const std::size_t index = *sideBList.chosen;
    sideBList.chosen.reset();
    assignSide(decks, 2, index);
  }

  if (take(zeroButton.clicked)) {
    // Without this, advance() below would overwrite the centre with the fade's position.
    stopFade();
    crossfader.value = 0.5f;
  }

  // The buttons' own clicks mean nothing here; only the events count.
  aButton.clicked = false;
  bButton.clicked = false;
  // The highlight follows the cut the engine reports, not the button's own state.
  aButton.active = status.crossfaderCut == 1;
  bButton.active = status.crossfaderCut == 2;

  if (take(fadeNowButton.clicked)) {
    fadeFrom_ = crossfader.value * 2.0f - 1.0f;
    fadeStart_ = now;
    // Fades to the opposite end; from the exact centre it goes to side B. A slider at 0.75 is 0.5
    // in engine units, so it heads for -1.
    fadeTo_ = fadeFrom_ > 0 ? -1.0f : 1.0f;
    fading_ = true;
  }
  // Tested after the fade button, so a hand on the slider wins when both happen in one frame.
  if (take(crossfader.changed)) stopFade();
  fadeTime.changed = false;

  advance();
}

void MixerView::advance() {
  // The cut buttons are followed here, not in update: the release that
  // closing the mixer gives a held button must not wait until it shows again.
  if (take(aButton.pressedEvent)) queue_.push_back(EngineCommand::crossfaderCut(1));
  // Press is queued before release, so a tap that falls within one frame ends with the cut off.
  if (take(aButton.releasedEvent)) queue_.push_back(EngineCommand::crossfaderCut(0));
  if (take(bButton.pressedEvent)) queue_.push_back(EngineCommand::crossfaderCut(2));
  if (take(bButton.releasedEvent)) queue_.push_back(EngineCommand::crossfaderCut(0));
  if (fading_) {
    const double seconds = static_cast<double>(clock() - fadeStart_) / 1e9;
    // The lower bound of 1 rules out division by zero. Fading from 0.5 to -1 over 5 seconds, 2.5
    // seconds give t = 0.5, position -0.25 and slider 0.375.
    const double t = std::clamp(seconds / static_cast<double>(std::max(fadeTime.value, 1)), 0.0, 1.0);
    const double position = (static_cast<double>(fadeTo_) - fadeFrom_) * t + fadeFrom_;
    crossfader.value = static_cast<float>(std::clamp((position + 1.0) * 0.5, 0.0, 1.0));
    // t is clamped to exactly 1, so the end position has been written before the fade stops.
    if (t >= 1.0) stopFade();
  }
  flushCommands();
}

void MixerView::flushCommands() {
  while (!queue_.empty()) {
    // A command leaves the queue only once the ring has taken it, so a refused one stays in front
    // and keeps its place.
    if (!ring_->push(queue_.front())) break;
    const EngineCommand sent = queue_.front();
    queue_.pop_front();
    if (onSent) onSent(sent);
  }
  const float position = crossfader.value * 2.0f - 1.0f;
  // lastSent_ changes only on success, so a refused position is tried again by the next flush.
  if (position != lastSent_ && ring_->push(EngineCommand::crossfader(position))) lastSent_ = position;
}

void MixerView::applyControllerCrossfader(float value) {
  // A NaN would pass through the clamp and, being unequal to everything, be sent again by every
  // flush.
  if (std::isnan(value)) return;
  stopFade();
  crossfader.value = std::clamp(value, 0.0f, 1.0f);
  flushCommands();
}

void MixerView::draw(Canvas& canvas) {
  canvas.setTextScale(textScale);
  drawLevelMeter(canvas, levelMeter, false, clock() < clipDeadline, peakLeft, peakRight);
  zeroButton.draw(canvas);
  aButton.draw(canvas);
  bButton.draw(canvas);
  crossfader.draw(canvas);
  fadeNowButton.draw(canvas);
  const float lineHeight = canvas.lineHeight();
  canvas.drawTextFitted(translator_->text("mixer.fade_time"), themeColor(7),
                        Point{fadeTimeLabel.x, fadeTimeLabel.y + (fadeTimeLabel.h - lineHeight) / 2},
                        fadeTimeLabel.w);
  fadeTime.draw(canvas);
  // The lists are drawn last so that they lie on top where they overlap other controls.
  sideAList.draw(canvas);
  sideBList.draw(canvas);
}

}  // namespace vek::player_ui::sdl
