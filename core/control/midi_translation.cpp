/*
 * Turns one raw MIDI message into a press, release, position or step event, updating the
 * controller's state on the way. Releases are looked up among the held buttons first, then the low
 * half of a 14-bit control is tried, and last the controls are searched for a direct match. That
 * order matters: a release must find its press even after the layer has changed, and a value of 0
 * that releases nothing must still reach faders and encoders. Shift buttons change the layer and
 * give no event.
 */
#include "core/control/midi_translation.h"

namespace vek::core::control {

namespace {

constexpr float full14 = 16383.0F;

// A control passes when it belongs to the active layer; shift controls pass
// in both, so the layer can always be left again.
bool passesShift(const MappingControl& control, bool shift) {
  return control.shift == shift || control.action == ControlAction::shift;
}

ControlEvent eventFor(const MappingControl& control) {
  ControlEvent event;
  event.action = control.action;
  event.deck = control.deck;
  event.hasDeck = control.hasDeck;
  event.pressed = true;
  return event;
}

// Scales 0..full to 0..1; inverted, 0 gives 1 and full gives 0.
float position(std::uint32_t value, float full, bool invert) {
  const float v = static_cast<float>(value) / full;
  return invert ? 1.0F - v : v;
}

}  // namespace

// A note and a controller with the same channel and number compare as 0 here, while the maps in
// ControllerState use the defaulted ordering and keep them apart.
int MidiKey::compare(const MidiKey& a, const MidiKey& b) {
  if (a.channel != b.channel) return a.channel < b.channel ? -1 : 1;
  if (a.number != b.number) return a.number < b.number ? -1 : 1;
  return 0;
}

std::vector<ControlEvent> translateMidi(ControllerState& state, const MidiMessage& message) {
  std::vector<ControlEvent> events;
  const std::uint8_t kind = message.status & 0xF0;
  if (kind != 0x80 && kind != 0x90 && kind != 0xB0) return events;
  // Data bytes have the high bit clear; a message with one set is malformed.
  if (message.data1 > 127 || message.data2 > 127) return events;
  const bool cc = kind == 0xB0;
  // The low four bits count channels from 0: status 0x93 is a Note On for channel 4.
  const std::int32_t channel = (message.status & 0x0F) + 1;
  const MidiKey key{cc, channel, message.data1};
  const auto& controls = state.mapping.controls;

  // By MIDI convention a Note On with velocity 0 is a release; a controller value of 0 is treated
  // the same way for buttons.
  const bool release = kind == 0x80 || message.data2 == 0;
  if (release) {
    if (auto held = state.held.find(key); held != state.held.end()) {
      const MappingControl& control = controls[held->second];
      // Erased before the scan below, so a shift button being released does not count itself as
      // still held. The control reference stays valid because it points into the mapping, not into
      // held.
      state.held.erase(held);
      if (control.action == ControlAction::shift) {
        // The layer stays while another shift control is still held.
        bool otherShiftHeld = false;
        for (const auto& [k, index] : state.held) {
          if (controls[index].action == ControlAction::shift) otherShiftHeld = true;
        }
        state.shift = otherShiftHeld;
        return events;
      }
      ControlEvent event = eventFor(control);
      event.pressed = false;
      events.push_back(event);
      return events;
    }
  }

  // The low part of a 14-bit value arrives on the high part's number + 32.
  if (cc && message.data1 >= 32 && message.data1 <= 63) {
    const std::uint8_t high = message.data1 - 32;
    for (const auto& control : controls) {
      if (!control.cc || control.channel != channel || control.number != high || !passesShift(control, state.shift)) {
        continue;
      }
      if (control.mode == ControlMode::absolute14) {
        // Keyed by the high number, so both halves update one entry. A new entry starts at 0, so a
        // low half arriving first gives a position with the high bits clear.
        std::uint16_t& value = state.values14[MidiKey{true, channel, high}];
        value = static_cast<std::uint16_t>((value & 0x3F80) | (message.data2 & 0x7F));
        ControlEvent event = eventFor(control);
        event.value = position(value, full14, control.invert);
        events.push_back(event);
        return events;
      }
      // The first control found on the high number is not 14-bit, so this message is an ordinary
      // controller and goes to the direct search below.
      break;
    }
  }

  // The first match in file order decides; later controls on the same key and layer are not
  // reached.
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const MappingControl& control = controls[i];
    if (control.cc != cc || control.channel != channel || control.number != message.data1 ||
        !passesShift(control, state.shift)) {
      continue;
    }
    switch (control.mode) {
      case ControlMode::button:
        if (release) return events;  // a release nobody pressed
        // Stores the index of the control pressed, which is what lets the release find it without
        // asking for the current layer.
        state.held[key] = i;
        if (control.action == ControlAction::shift) {
          state.shift = true;
          return events;
        }
        events.push_back(eventFor(control));
        return events;
      case ControlMode::absolute: {
        ControlEvent event = eventFor(control);
        event.value = position(message.data2, 127.0F, control.invert);
        events.push_back(event);
        return events;
      }
      case ControlMode::absolute14: {
        std::uint16_t& value = state.values14[key];
        // Replaces the high seven bits and keeps the low ones. High 64 gives 8192; a low half of 5
        // then makes 8197, a position of about 0.5003.
        value = static_cast<std::uint16_t>(((message.data2 << 7) & 0x3F80) | (value & 0x7F));
        ControlEvent event = eventFor(control);
        event.value = position(value, full14, control.invert);
        events.push_back(event);
        return events;
      }
      case ControlMode::relative:
      case ControlMode::relative64: {
        // Centred on 64, a value of 62 is -2; in two's complement, 126 is 126 - 128 = -2 and 2
        // stays 2.
        const std::int32_t steps = control.mode == ControlMode::relative64 ? message.data2 - 64
                                   : message.data2 >= 64                   ? message.data2 - 128
                                                                           : message.data2;
        if (steps == 0) return events;
        ControlEvent event = eventFor(control);
        event.steps = steps;
        // Ticks are 0 for controls without a turn size, and the test avoids dividing by it. With
        // 128 ticks per turn, 32 steps are 0.25 of a turn.
        event.turns = control.ticksPerTurn > 0
                          ? static_cast<float>(steps) / static_cast<float>(control.ticksPerTurn)
                          : 0.0F;
        events.push_back(event);
        return events;
      }
    }
    return events;  // a mode outside the enumeration acts as nothing
  }
  return events;
}

}  // namespace vek::core::control
