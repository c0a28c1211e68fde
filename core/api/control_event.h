// What a MIDI controller did, as the user interface receives it.
//
// The controller hub turns each controller message into at most one
// ControlEvent on the port's MIDI input thread and queues it; the main thread
// takes the queue once per frame (Controllers::takeEvents) and applies the
// events in order. DeckLights goes the other way: once per frame the main
// thread hands one record per deck to Controllers::updateLights.
//
// Plain values without shared state; safe to copy on any thread.
#pragma once

#include <cstdint>

namespace vek::core::api {

// The controller actions. The values are stable: mapping files name them by
// the texts in the comments (vek::core::control::actionNames). Actions
// deckPlay to deckScratch address one deck view.
enum class ControlAction : std::uint8_t {
  shift = 0,               // "shift"
  deckPlay = 1,            // "deck.play"
  deckCue = 2,             // "deck.cue"
  deckLoad = 3,            // "deck.load"
  deckKeylock = 4,         // "deck.keylock"
  deckHeadphones = 5,      // "deck.headphones"
  deckBendDown = 6,        // "deck.bend_down"
  deckBendUp = 7,          // "deck.bend_up"
  deckPitch = 8,           // "deck.pitch"
  deckVolume = 9,          // "deck.volume"
  deckHeadphoneLevel = 10, // "deck.headphone_level"
  deckSeek = 11,           // "deck.seek"
  deckJog = 12,            // "deck.jog"
  deckScratchTouch = 13,   // "deck.scratch_touch"
  deckScratch = 14,        // "deck.scratch"
  mixerCrossfader = 15,    // "mixer.crossfader"
  libraryMove = 16,        // "library.move"
};

// The last action's value plus one: a new action is added last and named here.
inline constexpr std::uint8_t controlActionCount = static_cast<std::uint8_t>(ControlAction::libraryMove) + 1;

// One controller event. Which fields carry meaning depends on how the control
// is read: a button gives a press (pressed true) and a release (pressed
// false); an absolute control gives its position in value; a relative control
// gives signed steps (never 0) and turns = steps / ticks per turn (0 when the
// control has no ticks per turn). Unused fields are 0.
struct ControlEvent {
  ControlAction action = ControlAction::shift;
  std::int64_t deck = 0;  // 0-based deck index; 0 when hasDeck is false
  bool hasDeck = false;
  bool pressed = false;  // false only for a button release
  float value = 0.0F;    // 0..1
  std::int32_t steps = 0;
  float turns = 0.0F;

  friend bool operator==(const ControlEvent&, const ControlEvent&) = default;
};

// The light states of one deck; the order of the fields is the order of the
// mapping files' light kinds ("deck.playing", "deck.cue", "deck.headphones").
struct DeckLights {
  bool playing = false;
  bool cue = false;
  bool headphones = false;

  friend bool operator==(const DeckLights&, const DeckLights&) = default;
};

}  // namespace vek::core::api
