// The controller pass of the frame: hot-plug rescans, controller events
// applied to the deck, mixer and library views, and the decks' lights.
#include <algorithm>
#include <cmath>

#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/shell/sdl_app.h"

namespace vek::player_ui::sdl {

// Applies the controllers' queued input to the decks, the mixer and the library, and sends the
// decks' state back as lights. Messages from a due rescan are logged first, then the events are
// applied in the order they were taken, and the lights are worked out last from each view's last
// status. The result is true only when events arrived; the frame loop counts that as news, while a
// rescan or a changed light alone does not count.
bool SdlApp::controllerPass() {
  if (!controllers) return false;
  const std::uint64_t now = clock();
  // The stamp is the time read before the rescan, so the rescan's own duration counts towards the
  // next interval.
  if (now - lastRescan > rescanIntervalMs) {
    lastRescan = now;
    for (const std::string& message : controllers->rescan()) logMessage(message);
  }
  const std::vector<core::api::ControlEvent> events = controllers->takeEvents();
  for (const core::api::ControlEvent& event : events) applyControlEvent(event);
  controllers->updateLights(deckLights());
  return !events.empty();
}

void SdlApp::applyControlEvent(const core::api::ControlEvent& event) {
  using core::api::ControlAction;
  // An event without a deck ends in this block, so its deck index is never read. Of these, only
  // the crossfader and the library movement have an effect.
  if (!event.hasDeck) {
    if (event.action == ControlAction::mixerCrossfader) {
      if (mixerView) mixerView->applyControllerCrossfader(std::clamp(event.value, 0.0F, 1.0F));
    } else if (event.action == ControlAction::libraryMove) {
      moveLibrarySelection(event.steps);
    }
    return;
  }
  // A deck index outside the deck windows, at either end, addresses nothing.
  if (event.deck < 0 || static_cast<std::uint64_t>(event.deck) >= deckWindows.size()) return;
  DeckView& view = *deckWindows[static_cast<std::size_t>(event.deck)]->view;
  const float value = std::clamp(event.value, 0.0F, 1.0F);
  switch (event.action) {
    case ControlAction::deckPlay:
      if (event.pressed) view.requestPlayToggle();
      break;
    // Cue acts for as long as it is held, so the release must get through as well; the toggles act
    // on the press alone.
    case ControlAction::deckCue:
      view.setCueHeld(event.pressed);
      break;
    case ControlAction::deckLoad:
      if (event.pressed) view.requestLoad();
      break;
    case ControlAction::deckKeylock:
      if (event.pressed) view.toggleKeylock();
      break;
    case ControlAction::deckHeadphones:
      if (event.pressed) view.toggleHeadphoneCue();
      break;
    // A press sends the direction and a release sends 0, so dropping the release would leave the
    // bend on.
    case ControlAction::deckBendDown:
      view.bend(event.pressed ? std::int8_t{-1} : std::int8_t{0});
      break;
    case ControlAction::deckBendUp:
      view.bend(event.pressed ? std::int8_t{1} : std::int8_t{0});
      break;
    case ControlAction::deckPitch:
      view.setTempoFromController(value);
      break;
    case ControlAction::deckVolume:
      view.setVolume(value);
      break;
    case ControlAction::deckHeadphoneLevel:
      view.setHeadphoneLevel(value);
      break;
    case ControlAction::deckSeek:
      view.seekSteps(event.steps);
      break;
    case ControlAction::deckJog:
      view.jog(event.steps);
      break;
    case ControlAction::deckScratchTouch:
      view.scratchTouch(event.pressed);
      break;
    // The same wheel movement carries both turns and steps: turns drive a scratch in progress,
    // otherwise the steps jog the deck.
    case ControlAction::deckScratch:
      if (view.scratching) {
        view.scratchTurn(event.turns);
      } else {
        view.jog(event.steps);
      }
      break;
    case ControlAction::shift:
    case ControlAction::mixerCrossfader:
    case ControlAction::libraryMove:
      break;
  }
}

std::vector<core::api::DeckLights> SdlApp::deckLights() const {
  std::vector<core::api::DeckLights> lights;
  lights.reserve(deckWindows.size());
  // Time is cut into slices of cueBlinkMs, and the even ones are lit. The value is read once
  // before the loop so that all decks blink in step.
  const bool blinkOn = (clock() / cueBlinkMs) % 2 == 0;
  for (const auto& record : deckWindows) {
    const DeckView& view = *record->view;
    const core::api::DeckStatus& status = view.lastStatus;
    core::api::DeckLights light;
    light.playing = status.playing;
    if (!status.loaded) {
      light.cue = false;
    } else if (status.playing) {
      light.cue = view.cueHeld();
    } else {
      // On a loaded, stopped deck the light is steady while the position is at the cue point
      // within the tolerance, and blinks elsewhere.
      light.cue = std::abs(status.position - status.cue) < cueLightTolerance || blinkOn;
    }
    light.headphones = status.headphoneCue;
    lights.push_back(light);
  }
  return lights;
}

}  // namespace vek::player_ui::sdl
