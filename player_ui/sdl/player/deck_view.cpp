// Deck view: construction, layout, read-out texts and drawing.
#include "player_ui/sdl/player/deck_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "player_ui/sdl/toolkit/number_text.h"
#include "player_ui/sdl/toolkit/text_fitting.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {
namespace {

constexpr Color amber = rgba(255, 225, 0);
constexpr Color black = rgba(0, 0, 0);
constexpr Color stateGreen = rgba(40, 215, 70);
constexpr Color stateRed = rgba(225, 40, 40);

// The widest time text the display must hold.
constexpr std::string_view widestTime = "-88:88:88:88";

// A rectangle in the units of the designWidth by designHeight drawing, which scaled turns into a
// place on the canvas.
struct DesignRect {
  float x, y, w, h;
};

// The Load button's design width is the float just below 126 units.
const float loadButtonWidth = std::nextafter(126.0f, 0.0f);

// The two directions scale separately, so the deck stretches with its area: with sx = 2 and sy =
// 1, a 48 by 44 button becomes 96 by 44.
Rect scaled(const DesignRect& d, const Rect& area, float sx, float sy) {
  return Rect{area.x + d.x * sx, area.y + d.y * sy, d.w * sx, d.h * sy};
}

}  // namespace

DeckView::DeckView(core::api::DeckId deckId, core::api::CommandRing& commandRing,
                   core::api::TripleBuffer<core::api::DeckStatus>& statusBuffer, const Translator& texts)
    : deck(deckId),
      commands(commandRing),
      status(statusBuffer),
      translator(texts),
      noticeClock(steadyNanoseconds),
      clipClock(steadyNanoseconds),
      jogClock(steadyNanoseconds) {
  // Read before the controls are set up, so that a view opened on a deck that is already running
  // starts with its volume, tempo and play state.
  lastStatus = status.read();
  cueGeneration = lastStatus.cueGeneration;

  volumeFader.value = std::clamp(lastStatus.volume, 0.0f, 1.0f);
  headphoneFader.value = std::clamp(lastStatus.headphoneLevel, 0.0f, 1.0f);
  tempoFader.value = faderPositionFor(lastStatus.pitch);
  // The sent values hold the status as it was read, whereas the fader positions above are clamped
  // or converted; the two can differ.
  sentVolume = lastStatus.volume;
  sentHeadphoneLevel = lastStatus.headphoneLevel;
  sentTempo = lastStatus.pitch;
  tempo = lastStatus.pitch;
  // A deck that already runs at a tempo the fader cannot express (inside its
  // dead zone, or off its 0.02 % grid) keeps it until the fader is moved.
  if (std::isfinite(lastStatus.pitch)) exactTempo = std::clamp(lastStatus.pitch, -10.0f, 10.0f);

  volumeFader.clock = steadyNanoseconds;
  headphoneFader.clock = steadyNanoseconds;
  tempoFader.clock = steadyNanoseconds;

  loadButton.enabled = false;
  headphoneButton.hasLed = true;
  cueButton.faceColor = rgba(225, 40, 40);
  cueButton.textColor = rgba(250, 250, 250);
  playButton.playing = lastStatus.playing;
}

// A preview that is held, or that waits for its end time, needs its closing command now, because
// this view will not be there to send it later.
DeckView::~DeckView() {
  if (previewHeld_ || stepPreviewUntil_) {
    commands.push(core::api::EngineCommand::preview(deck, previewSeconds_, false));
  }
}

// Replaces the same six clocks that the constructor set, three in the view and three in the
// faders. A clock left out would go on measuring by the steady clock while the others follow the
// new one.
void DeckView::setClock(const NanoClock& clock) {
  noticeClock = clock;
  clipClock = clock;
  jogClock = clock;
  volumeFader.clock = clock;
  headphoneFader.clock = clock;
  tempoFader.clock = clock;
}

void DeckView::layout(Rect area) {
  const float sx = area.w / designWidth;
  const float sy = area.h / designHeight;
  // Text cannot stretch in one direction, so it follows the smaller factor: sx = 2 and sy = 1.5
  // give 1.5. The limits apply to text only; the rectangles keep following the area.
  textScale = std::clamp(std::min(sx, sy), 0.5f, 6.0f);
  const auto place = [&](const DesignRect& d) { return scaled(d, area, sx, sy); };

  loadButton.bounds = place({8, 8, loadButtonWidth, 44});
  // Neighbours in the design keep a gap of 8 units: 204 + 48 + 8 = 260, where the next button
  // starts. Keep to this when a width changes.
  bendDownButton.bounds = place({204, 8, 48, 44});
  bendUpButton.bounds = place({260, 8, 48, 44});
  keylockButton.bounds = place({316, 8, 56, 44});
  panelRect = place({8, 60, 300, 118});
  timeButton.bounds = place({14, 66, 88, 26});
  pitchRect = place({110, 66, 190, 26});
  timeRect = place({8, 92, 300, 60});
  bpmRect = place({8, 152, 300, 22});
  waveform.bounds = place({8, 186, 300, 60});
  stateRect = place({8, 254, 84, 70});
  cueButton.bounds = place({100, 254, 100, 70});
  playButton.bounds = place({208, 254, 100, 70});
  tempoFader.bounds = place({316, 60, 56, 264});
  volumeFader.bounds = place({8, 332, 56, 154});
  headphoneButton.bounds = place({72, 332, 56, 30});
  headphoneFader.bounds = place({72, 366, 56, 120});
  infoRect = place({136, 332, 236, 62});
  cueLoadBox.bounds = place({136, 402, 236, 28});
  volumeLabelRect = place({8, 486, 56, 20});
  headphoneLabelRect = place({72, 486, 56, 20});
}

// Hands out pointers to members, so the list may be used only while this view exists.
void DeckView::collectWidgets(std::vector<Widget*>& out) {
  out.push_back(&loadButton);
  out.push_back(&bendDownButton);
  out.push_back(&bendUpButton);
  out.push_back(&keylockButton);
  out.push_back(&timeButton);
  out.push_back(&waveform);
  out.push_back(&cueButton);
  out.push_back(&playButton);
  out.push_back(&tempoFader);
  out.push_back(&volumeFader);
  out.push_back(&headphoneButton);
  out.push_back(&headphoneFader);
  out.push_back(&cueLoadBox);
}

// Rounds to hundredths as a whole number before splitting it: -3.256 becomes a = 326 and "Pitch:
// -3.26 %". A tempo that is not finite shows as zero.
std::string DeckView::pitchText(float tempoPercent) {
  const double magnitude = std::isfinite(tempoPercent) ? std::fabs(static_cast<double>(tempoPercent)) : 0.0;
  // Tempos are limited to 10 %; the cap only keeps the conversion defined.
  const long long a = std::llround(std::min(magnitude, 1.0e9) * 100.0);
  // The sign is chosen after rounding, so -0.004, which gives a = 0, reads "+0.00" and not
  // "-0.00".
  const char* sign = tempoPercent < 0 && a != 0 ? "-" : "+";
  char text[48];
  std::snprintf(text, sizeof text, "Pitch: %s%lld.%02lld %%", sign, a / 100, a % 100);
  return text;
}

std::string DeckView::timeText(double seconds, bool remaining) {
  // Hundredths, truncated toward zero; not-a-number and negative times show
  // as zero, absurd ones are capped so that the conversion stays defined.
  long long c = 0;
  if (seconds > 0) c = static_cast<long long>(std::min(seconds, 1.0e12) * 100.0);
  char text[64];
  // Hours, minutes, seconds and hundredths: 3725.5 s is c = 372550, which gives 01:02:05:50. The
  // hours are not wrapped and grow wider from 100 on. Remaining time keeps its minus sign even at
  // zero.
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld:%02lld", remaining ? "-" : "", c / 360000,
                c / 6000 % 60, c / 100 % 60, c % 100);
  return text;
}

void DeckView::draw(Canvas& canvas) {
  // The scale is state of the canvas, so it has to be set before the first text is measured, and
  // it also holds for the widgets drawn from here.
  canvas.setTextScale(textScale);
  float lineHeight = canvas.lineHeight();

  // Comes before the time button and the pitch, time and BPM texts, which lie inside this panel
  // and would be covered by it.
  drawBox(canvas, panelRect, black, 6);
  timeButton.draw(canvas);

  // Pitch, right-aligned.
  {
    const std::string text = pitchText(tempo);
    const float width = canvas.textWidth(text);
    canvas.drawTextFitted(text, amber,
                          Point{pitchRect.x + std::max(pitchRect.w - width, 0.0f),
                                pitchRect.y + (pitchRect.h - lineHeight) / 2},
                          pitchRect.w);
  }

  // Time, in the large font scaled so that the widest text fills 92 % of the
  // rectangle.
  {
    const double position = lastStatus.position;
    // A position past the reported duration counts as nothing remaining.
    const double seconds = remainingTime ? std::max(lastStatus.duration - position, 0.0) : position;
    const std::string text = timeText(seconds, remainingTime);
    const float widest = canvas.largeTextWidth(widestTime);
    const float height = canvas.largeLineHeight();
    if (widest > 0 && height > 0) {
      // Both sizes were measured at textScale, so the factor found is relative to it and is
      // multiplied by it. A widest text of 400 by 40 in a rectangle of 300 by 60 gives min(1.38,
      // 0.69), so the width decides. Measuring the widest text and not the current one keeps the
      // digits from changing size as time runs.
      canvas.setTextScale(std::min(timeRect.h * 0.92f / height, 0.92f * timeRect.w / widest) * textScale);
    }
    const float width = canvas.largeTextWidth(text);
    const float largeLine = canvas.largeLineHeight();
    canvas.drawLargeText(text, amber,
                         Point{timeRect.x + std::max((timeRect.w - width) / 2, 0.0f),
                               timeRect.y + std::max((timeRect.h - largeLine) / 2, 0.0f)});
    // The large scale was for the time alone; the labels and widgets below need the common one
    // again.
    canvas.setTextScale(textScale);
    lineHeight = canvas.lineHeight();
  }

  if (baseBpm) {
    // The track's own tempo times the speed: 120 at +5 % is 1.05 * 120 = 126.00 BPM. Without a
    // base value the row stays blank.
    const double bpm = (static_cast<double>(tempo) / 100 + 1) * *baseBpm;
    const std::string text = formatTwoDecimals(bpm) + " BPM";
    const float width = canvas.textWidth(text);
    canvas.drawTextFitted(text, amber,
                          Point{bpmRect.x + std::max((bpmRect.w - width) / 2, 0.0f),
                                bpmRect.y + (bpmRect.h - lineHeight) / 2},
                          bpmRect.w);
  }

  waveform.draw(canvas);
  drawStateText(canvas);

  cueButton.draw(canvas);
  playButton.draw(canvas);
  loadButton.draw(canvas);
  bendDownButton.draw(canvas);
  bendUpButton.draw(canvas);
  keylockButton.draw(canvas);
  tempoFader.draw(canvas);
  volumeFader.draw(canvas);
  headphoneButton.draw(canvas);
  headphoneFader.draw(canvas);

  // A text wider than its rectangle starts at the left edge, because the offset is held at zero,
  // and is fitted to the width from there.
  const auto centredLabel = [&](std::string_view text, const Rect& r) {
    const float width = canvas.textWidth(text);
    canvas.drawTextFitted(text, themeColor(7),
                          Point{r.x + std::max((r.w - width) / 2, 0.0f), r.y + (r.h - lineHeight) / 2}, r.w);
  };
  centredLabel("Vol", volumeLabelRect);
  centredLabel("Head", headphoneLabelRect);

  drawBox(canvas, infoRect, black, 6);
  const float infoWidth = std::max(infoRect.w - 12, 0.0f);
  canvas.drawTextFitted(artistLine, amber, Point{infoRect.x + 6, infoRect.y + 4}, infoWidth);
  canvas.drawTextFitted(titleLine, amber, Point{infoRect.x + 6, infoRect.y + 4 + lineHeight}, infoWidth);

  cueLoadBox.draw(canvas);
}

// Picks one text for the state area: a notice that is still running comes first, then the state of
// a loaded deck. The colour depends only on whether the deck plays, so a notice takes it too.
void DeckView::drawStateText(Canvas& canvas) {
  const core::api::DeckStatus& s = lastStatus;
  std::string text;
  // An expired notice is merely passed over; its key is not cleared here.
  if (!noticeKey.empty() && noticeClock() < noticeUntil) {
    text = translator.text(noticeKey);
  } else if (s.loaded) {
    std::string_view key;
    // The order matters, as each test relies on those before it failing. With the cue at 12 s, a
    // stopped deck at 12.5 s is paused and at 12.01 s cued; with both at 0 it is loaded. The 0.02
    // s tolerance absorbs small differences between position and cue.
    if (s.playing) {
      key = "player.state.playing";
    } else if (std::fabs(s.position - s.cue) >= 0.02) {
      key = "player.state.paused";
    } else if (s.position < 0.02) {
      key = "player.state.loaded";
    } else {
      key = "player.state.cued";
    }
    text = translator.text(key);
  }
  // Reached with no text when no track is loaded and no notice is running; the area then stays
  // empty.
  if (text.empty()) return;
  // A notice longer than the narrow state area wraps rather than being cut.
  drawWrappedText(canvas, text, s.playing ? stateGreen : stateRed, stateRect, textScale);
}

}  // namespace vek::player_ui::sdl
