// Translation of one controller MIDI message into at most one ControlEvent.
//
// translateMidi reads the message and the controller's own Mapping copy and
// changes nothing but the ControllerState it is given: the shift layer, the
// held buttons (so a release reaches the control its press reached, whatever
// the layer is by then) and the last value of each 14-bit control. It takes
// no lock itself: the controller hub calls it on the port's MIDI input thread
// with the hub's queue mutex held, and that mutex guards the state.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/api/control_event.h"
#include "core/control/mapping.h"

namespace vek::core::control {

using api::ControlEvent;

// One short MIDI message; missing bytes of a shorter message are 0.
struct MidiMessage {
  std::uint8_t status = 0;  // kind in the high four bits, channel - 1 in the low four
  std::uint8_t data1 = 0;   // note or controller number
  std::uint8_t data2 = 0;   // velocity or controller value

  friend bool operator==(const MidiMessage&, const MidiMessage&) = default;
};

// A note or controller of one channel. Ordered by kind (notes first), then
// channel, then number.
struct MidiKey {
  bool cc = false;
  std::int32_t channel = 1;  // 1..16
  std::uint8_t number = 0;

  // Three-way comparison of channel, then number (the kinds aside).
  static int compare(const MidiKey& a, const MidiKey& b);

  friend auto operator<=>(const MidiKey&, const MidiKey&) = default;
};

// Translation state of one open controller.
struct ControllerState {
  Mapping mapping;     // the controller's own copy; only read
  bool shift = false;  // the shift layer is active
  // Buttons pressed and not yet released, by the key of the press: the index
  // of the control in mapping.controls.
  std::map<MidiKey, std::size_t> held;
  // Last 14-bit value per absolute14 control, keyed by its high-part key.
  std::map<MidiKey, std::uint16_t> values14;
};

// Empty, or one event.
std::vector<ControlEvent> translateMidi(ControllerState& state, const MidiMessage& message);

}  // namespace vek::core::control
