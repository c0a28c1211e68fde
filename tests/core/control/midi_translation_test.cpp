/*
 * Feeds raw three-byte MIDI messages to translateMidi and checks both the resulting events and
 * what stays behind in ControllerState. The states are built directly by control() and
 * stateWith(), without the mapping reader, and send() passes in one message and hands back its
 * event. Held buttons, the shift layer and 14-bit values carry over from one message to the next,
 * so the order of the sends within a test matters. The last test checks the ordering of MidiKey by
 * itself.
 */
#include "core/control/midi_translation.h"

#include <gtest/gtest.h>

#include <optional>

namespace vek::core::control {
namespace {

// Uses channel 1, which is low nibble 0 in the status byte, hence 0x80, 0x90 and 0xB0 in most
// tests. The deck flag follows from the action's name, so deckPlay gets one and shift or
// mixerCrossfader does not.
MappingControl control(bool cc, std::uint8_t number, ControlAction action, ControlMode mode = ControlMode::button,
                       bool shift = false) {
  MappingControl c;
  c.cc = cc;
  c.channel = 1;
  c.number = number;
  c.action = action;
  c.mode = mode;
  c.shift = shift;
  c.hasDeck = actionName(action).starts_with("deck.");
  return c;
}

ControllerState stateWith(std::vector<MappingControl> controls) {
  ControllerState state;
  state.mapping.name = "test";
  state.mapping.match = {"x"};
  state.mapping.controls = std::move(controls);
  return state;
}

// The one event of a message, or none.
std::optional<ControlEvent> send(ControllerState& state, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  // The state is taken by reference because translateMidi updates it; a copy would lose held
  // buttons and shift between calls.
  const auto events = translateMidi(state, MidiMessage{status, data1, data2});
  // An EXPECT rather than an ASSERT, since the fatal form can only be used in functions returning
  // void.
  EXPECT_LE(events.size(), 1U);
  if (events.empty()) return std::nullopt;
  return events.front();
}

TEST(MidiTranslation, OnlyNotesAndControlChangesCount) {
  auto state = stateWith({control(false, 11, ControlAction::deckPlay), control(true, 11, ControlAction::deckVolume,
                                                                              ControlMode::absolute)});
  // Both controls listen on number 11, so a wrongly accepted status would have something to reach.
  // 0x00 and 0x7F lack the high bit and are not status bytes at all.
  for (int status : {0xA0, 0xC0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFF, 0x00, 0x7F}) {
    EXPECT_FALSE(send(state, static_cast<std::uint8_t>(status), 11, 100)) << status;
  }
  EXPECT_TRUE(state.held.empty());
  // Data bytes with the high bit set are malformed.
  EXPECT_FALSE(send(state, 0x90, 11, 200));
  // 139 is 128 + 11: simply masking off the high bit would turn it into controller 11, which is
  // mapped.
  EXPECT_FALSE(send(state, 0xB0, 139, 5));
}

TEST(MidiTranslation, ButtonsPressAndRelease) {
  auto state = stateWith({control(false, 11, ControlAction::deckPlay)});
  auto press = send(state, 0x90, 11, 100);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->action, ControlAction::deckPlay);
  EXPECT_TRUE(press->pressed);
  EXPECT_TRUE(press->hasDeck);
  EXPECT_EQ(press->deck, 0);
  // The status alone makes this a release; the velocity of 64 does not count.
  auto release = send(state, 0x80, 11, 64);
  ASSERT_TRUE(release);
  EXPECT_FALSE(release->pressed);
  EXPECT_FALSE(send(state, 0x80, 11, 64));  // a second Note Off reaches nothing
  ASSERT_TRUE(send(state, 0x90, 11, 1));
  // By MIDI convention a Note On with velocity 0 means Note Off, and many devices send it for a
  // release.
  auto zeroVelocity = send(state, 0x90, 11, 0);
  ASSERT_TRUE(zeroVelocity);
  EXPECT_FALSE(zeroVelocity->pressed);

  auto ccButton = stateWith({control(true, 20, ControlAction::deckCue)});
  EXPECT_FALSE(send(ccButton, 0xB0, 20, 0));  // release without a press
  EXPECT_TRUE(send(ccButton, 0xB0, 20, 127)->pressed);
  EXPECT_FALSE(send(ccButton, 0xB0, 20, 0)->pressed);
}

TEST(MidiTranslation, ChannelsAreTheLowNibble) {
  auto state = stateWith({control(false, 11, ControlAction::deckPlay)});
  // Low nibble 0xF is channel 16, so a control on channel 1 must not react.
  EXPECT_FALSE(send(state, 0x9F, 11, 100));
  state.mapping.controls[0].channel = 16;
  EXPECT_TRUE(send(state, 0x9F, 11, 100));
}

TEST(MidiTranslation, ShiftLayerAndHeldButtons) {
  const auto shiftKey = control(false, 64, ControlAction::shift);
  auto state = stateWith({shiftKey, control(false, 11, ControlAction::deckPlay),
                          control(false, 11, ControlAction::deckCue, ControlMode::button, true)});
  // Pressed while shift is held: the shift layer's action.
  EXPECT_FALSE(send(state, 0x90, 64, 127));
  EXPECT_TRUE(state.shift);
  EXPECT_EQ(send(state, 0x90, 11, 127)->action, ControlAction::deckCue);
  // Shift released before the button: the release still reaches cue.
  EXPECT_FALSE(send(state, 0x80, 64, 0));
  EXPECT_FALSE(state.shift);
  // The press recorded which control it reached, and the release follows that record rather than
  // the current layer. Choosing again here would release play and leave cue pressed.
  const auto release = send(state, 0x80, 11, 0);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->action, ControlAction::deckCue);
  EXPECT_FALSE(release->pressed);
  // Without shift: the normal layer.
  EXPECT_EQ(send(state, 0x90, 11, 127)->action, ControlAction::deckPlay);
  EXPECT_EQ(send(state, 0x80, 11, 0)->action, ControlAction::deckPlay);

  // A shift control marked as shift-layer still toggles the layer.
  auto marked = stateWith({control(false, 64, ControlAction::shift, ControlMode::button, true)});
  send(marked, 0x90, 64, 127);
  EXPECT_TRUE(marked.shift);
  send(marked, 0x90, 64, 0);
  EXPECT_FALSE(marked.shift);
}

// The layer must follow the set of held shift buttons; a plain flag cleared by the first release
// would drop it too early.
TEST(MidiTranslation, TwoShiftButtonsKeepTheLayerWhileEitherIsHeld) {
  auto state = stateWith({control(false, 64, ControlAction::shift), control(false, 65, ControlAction::shift),
                          control(false, 11, ControlAction::deckPlay),
                          control(false, 11, ControlAction::deckCue, ControlMode::button, true)});
  send(state, 0x90, 64, 127);
  send(state, 0x90, 65, 127);
  send(state, 0x80, 64, 0);
  EXPECT_TRUE(state.shift);
  EXPECT_EQ(send(state, 0x90, 11, 127)->action, ControlAction::deckCue);
  // Needed so that the last press of note 11 is a new one, chosen with shift off.
  send(state, 0x80, 11, 0);
  send(state, 0x80, 65, 0);
  EXPECT_FALSE(state.shift);
  EXPECT_EQ(send(state, 0x90, 11, 127)->action, ControlAction::deckPlay);
}

// Only button mode switches the layer. In absolute mode shift is an ordinary control whose value
// is passed on.
TEST(MidiTranslation, ShiftInAnotherModeGivesItsEvents) {
  auto state = stateWith({control(true, 64, ControlAction::shift, ControlMode::absolute)});
  const auto event = send(state, 0xB0, 64, 127);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action, ControlAction::shift);
  EXPECT_FLOAT_EQ(event->value, 1.0F);
  EXPECT_FALSE(state.shift);
}

TEST(MidiTranslation, TheFirstMatchingControlDecidesAlone) {
  auto state = stateWith({control(true, 5, ControlAction::deckSeek, ControlMode::relative),
                          control(true, 5, ControlAction::deckVolume, ControlMode::absolute)});
  EXPECT_FALSE(send(state, 0xB0, 5, 0));  // relative 0: no event, and no fall-through
  EXPECT_EQ(send(state, 0xB0, 5, 1)->action, ControlAction::deckSeek);
}

TEST(MidiTranslation, AbsoluteValues) {
  auto state = stateWith({control(true, 7, ControlAction::deckVolume, ControlMode::absolute)});
  EXPECT_FLOAT_EQ(send(state, 0xB0, 7, 0)->value, 0.0F);
  EXPECT_FLOAT_EQ(send(state, 0xB0, 7, 127)->value, 1.0F);
  // The range is divided by 127, so the middle position 64 gives about 0.504 and not exactly one
  // half.
  EXPECT_FLOAT_EQ(send(state, 0xB0, 7, 64)->value, 64.0F / 127.0F);
  EXPECT_TRUE(send(state, 0xB0, 7, 64)->pressed);
  state.mapping.controls[0].invert = true;
  EXPECT_FLOAT_EQ(send(state, 0xB0, 7, 127)->value, 0.0F);
  EXPECT_FLOAT_EQ(send(state, 0xB0, 7, 0)->value, 1.0F);
}

TEST(MidiTranslation, Absolute14CombinesHighAndLowParts) {
  auto state = stateWith({control(true, 7, ControlAction::deckPitch, ControlMode::absolute14)});
  // The high part counts 128 each: 0x40 is 64, and 64 * 128 = 8192. The full scale is 127 * 128 +
  // 127 = 16383.
  EXPECT_FLOAT_EQ(send(state, 0xB0, 7, 0x40)->value, 8192.0F / 16383.0F);
  EXPECT_FLOAT_EQ(send(state, 0xB0, 39, 0x00)->value, 8192.0F / 16383.0F);
  // Controller 39 is 7 + 32, the low part of 7. It replaces the low 7 bits only: 8192 + 127 =
  // 8319.
  EXPECT_FLOAT_EQ(send(state, 0xB0, 39, 0x7F)->value, 8319.0F / 16383.0F);
  // The low part 127 from the line before is kept, so a new high part of 127 reaches the full
  // 16383.
  EXPECT_FLOAT_EQ(send(state, 0xB0, 7, 0x7F)->value, 16383.0F / 16383.0F);

  // A low part that arrives first is combined with a high part of 0.
  auto fresh = stateWith({control(true, 7, ControlAction::deckPitch, ControlMode::absolute14)});
  EXPECT_FLOAT_EQ(send(fresh, 0xB0, 39, 0x7F)->value, 127.0F / 16383.0F);
  fresh.mapping.controls[0].invert = true;
  EXPECT_FLOAT_EQ(send(fresh, 0xB0, 39, 0x7F)->value, 1.0F - 127.0F / 16383.0F);
  // High and low parts share one stored value, and inverting changes the event only.
  EXPECT_EQ(fresh.values14.size(), 1U);
}

// 39 would be the low part of 7, but only if 7 were absolute14. As it is plain absolute here, 39
// keeps its own control and no 14-bit value is stored.
TEST(MidiTranslation, LowPartNumbersFallBackToOrdinaryControllers) {
  auto state = stateWith({control(true, 7, ControlAction::deckVolume, ControlMode::absolute),
                          control(true, 39, ControlAction::mixerCrossfader, ControlMode::absolute)});
  const auto event = send(state, 0xB0, 39, 127);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action, ControlAction::mixerCrossfader);
  EXPECT_TRUE(state.values14.empty());
}

// Steps are 7-bit two's complement: 1 to 63 count up, and from 64 on 128 is subtracted, so 64
// gives -64 and 127 gives -1.
TEST(MidiTranslation, RelativeSteps) {
  auto state = stateWith({control(true, 6, ControlAction::deckJog, ControlMode::relative)});
  EXPECT_EQ(send(state, 0xB0, 6, 1)->steps, 1);
  EXPECT_EQ(send(state, 0xB0, 6, 63)->steps, 63);
  EXPECT_EQ(send(state, 0xB0, 6, 64)->steps, -64);
  EXPECT_EQ(send(state, 0xB0, 6, 127)->steps, -1);
  EXPECT_FALSE(send(state, 0xB0, 6, 0));
  // The jog control has no ticks per turn, so its turns stay 0 instead of being divided by zero.
  EXPECT_FLOAT_EQ(send(state, 0xB0, 6, 5)->turns, 0.0F);
  state.mapping.controls[0].action = ControlAction::deckScratch;
  state.mapping.controls[0].ticksPerTurn = 600;
  state.mapping.controls[0].invert = true;  // no effect on steps
  const auto scratch = send(state, 0xB0, 6, 6);
  EXPECT_EQ(scratch->steps, 6);
  // 6 steps of 600 per turn are 0.01 of a turn.
  EXPECT_FLOAT_EQ(scratch->turns, 0.01F);
  EXPECT_TRUE(scratch->pressed);
}

TEST(MidiTranslation, StepsCentredOn64) {
  auto state = stateWith({control(true, 6, ControlAction::libraryMove, ControlMode::relative64)});
  // The step count is the value minus 64, so here 0 is the largest step back, -64, and not the
  // value for no movement.
  const std::pair<std::uint8_t, std::int32_t> cases[] = {{65, 1}, {63, -1}, {127, 63}, {1, -63}, {0, -64}};
  for (const auto& [value, steps] : cases) {
    const auto event = send(state, 0xB0, 6, value);
    ASSERT_TRUE(event) << int{value};
    EXPECT_EQ(event->steps, steps) << int{value};
    EXPECT_TRUE(event->pressed);
  }
  EXPECT_FALSE(send(state, 0xB0, 6, 64));  // the centre: no step
}

TEST(MidiKeyOrder, NotesBeforeControllersThenChannelThenNumber) {
  EXPECT_LT((MidiKey{false, 16, 127}), (MidiKey{true, 1, 0}));
  EXPECT_LT((MidiKey{true, 1, 100}), (MidiKey{true, 2, 0}));
  EXPECT_LT((MidiKey{true, 2, 1}), (MidiKey{true, 2, 2}));
  // Unlike operator<, compare looks at the channel and then the number, ignoring whether the key
  // is a note or a controller. A result of 0 therefore does not mean that the keys are equal.
  EXPECT_LT(MidiKey::compare({false, 1, 5}, {true, 2, 0}), 0);
  EXPECT_GT(MidiKey::compare({false, 3, 0}, {true, 2, 9}), 0);
  EXPECT_EQ(MidiKey::compare({false, 3, 9}, {true, 3, 9}), 0);
}

}  // namespace
}  // namespace vek::core::control
