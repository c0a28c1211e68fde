// The command record the main thread sends to the audio engine.
//
// An EngineCommand is a fixed-size (32 bytes), trivially copyable tagged
// record: the type tag plus the payload fields that type uses. Copying one is
// a plain memory copy, so a ring slot holds any command in place. Build
// commands with the named constructors below; the engine reads the fields the
// type gives meaning to and ignores the rest.
//
// Threads: values of this type are created on the main thread and read on the
// audio thread after passing through CommandRing; the type itself has no
// shared state. Everything here is real-time safe.
#pragma once

#include <cstdint>
#include <type_traits>

namespace vek::core::api {

using DeckId = std::uint32_t;

enum class CommandType : std::uint8_t {
  play = 0,
  pause = 1,
  cue = 2,
  seek = 3,
  preview = 4,
  scratch = 5,
  pitch = 6,
  bend = 7,
  keylock = 8,
  volume = 9,
  crossfaderSide = 10,
  crossfader = 11,
  crossfaderCut = 12,
  masterVolume = 13,
  headphoneCue = 14,
  headphoneLevel = 15,
  headphoneMix = 16,
  headphoneVolume = 17,
};

// The last command's value plus one: a new command is added last and named here.
inline constexpr std::uint8_t commandTypeCount = static_cast<std::uint8_t>(CommandType::headphoneVolume) + 1;

struct EngineCommand {
  DeckId deck = 0;            // deck commands only; 0 for mixer commands
  float value = 0.0F;         // speed, percent, level, position or mix
  double seconds = 0.0;       // seek and preview target
  std::int8_t direction = 0;  // bend
  std::uint8_t choice = 0;    // crossfader side (0 none, 1 A, 2 B) or cut mode
  bool flag = false;          // cue pressed, preview active, scratch touch, on/off
  CommandType type = CommandType::play;
  std::uint8_t reserved[12] = {};

  static constexpr EngineCommand play(DeckId d) { return deckCommand(CommandType::play, d); }
  static constexpr EngineCommand pause(DeckId d) { return deckCommand(CommandType::pause, d); }
  static constexpr EngineCommand cue(DeckId d, bool pressed) {
    auto c = deckCommand(CommandType::cue, d);
    c.flag = pressed;
    return c;
  }
  static constexpr EngineCommand seek(DeckId d, double secs) {
    auto c = deckCommand(CommandType::seek, d);
    c.seconds = secs;
    return c;
  }
  static constexpr EngineCommand preview(DeckId d, double secs, bool active) {
    auto c = deckCommand(CommandType::preview, d);
    c.seconds = secs;
    c.flag = active;
    return c;
  }
  static constexpr EngineCommand scratch(DeckId d, float speed, bool touch) {
    auto c = deckCommand(CommandType::scratch, d);
    c.value = speed;
    c.flag = touch;
    return c;
  }
  static constexpr EngineCommand pitch(DeckId d, float percent) {
    auto c = deckCommand(CommandType::pitch, d);
    c.value = percent;
    return c;
  }
  static constexpr EngineCommand bend(DeckId d, std::int8_t dir) {
    auto c = deckCommand(CommandType::bend, d);
    c.direction = dir;
    return c;
  }
  static constexpr EngineCommand keylock(DeckId d, bool on) {
    auto c = deckCommand(CommandType::keylock, d);
    c.flag = on;
    return c;
  }
  static constexpr EngineCommand volume(DeckId d, float level) {
    auto c = deckCommand(CommandType::volume, d);
    c.value = level;
    return c;
  }
  static constexpr EngineCommand crossfaderSide(DeckId d, std::uint8_t side) {
    auto c = deckCommand(CommandType::crossfaderSide, d);
    c.choice = side;
    return c;
  }
  static constexpr EngineCommand crossfader(float position) {
    return mixerCommand(CommandType::crossfader, position);
  }
  static constexpr EngineCommand crossfaderCut(std::uint8_t mode) {
    auto c = mixerCommand(CommandType::crossfaderCut, 0.0F);
    c.choice = mode;
    return c;
  }
  static constexpr EngineCommand masterVolume(float level) {
    return mixerCommand(CommandType::masterVolume, level);
  }
  static constexpr EngineCommand headphoneCue(DeckId d, bool on) {
    auto c = deckCommand(CommandType::headphoneCue, d);
    c.flag = on;
    return c;
  }
  static constexpr EngineCommand headphoneLevel(DeckId d, float level) {
    auto c = deckCommand(CommandType::headphoneLevel, d);
    c.value = level;
    return c;
  }
  static constexpr EngineCommand headphoneMix(float mix) {
    return mixerCommand(CommandType::headphoneMix, mix);
  }
  static constexpr EngineCommand headphoneVolume(float level) {
    return mixerCommand(CommandType::headphoneVolume, level);
  }

 private:
  static constexpr EngineCommand deckCommand(CommandType t, DeckId d) {
    EngineCommand c;
    c.type = t;
    c.deck = d;
    return c;
  }
  static constexpr EngineCommand mixerCommand(CommandType t, float v) {
    EngineCommand c;
    c.type = t;
    c.value = v;
    return c;
  }
};

static_assert(sizeof(EngineCommand) == 32);
static_assert(std::is_trivially_copyable_v<EngineCommand>);

// True for the commands that address a deck (the others address the mixer).
// Every type is named, so a new one must be sorted here to build.
constexpr bool isDeckCommand(CommandType t) {
  switch (t) {
    case CommandType::play:
    case CommandType::pause:
    case CommandType::cue:
    case CommandType::seek:
    case CommandType::preview:
    case CommandType::scratch:
    case CommandType::pitch:
    case CommandType::bend:
    case CommandType::keylock:
    case CommandType::volume:
    case CommandType::crossfaderSide:
    case CommandType::headphoneCue:
    case CommandType::headphoneLevel:
      return true;
    case CommandType::crossfader:
    case CommandType::crossfaderCut:
    case CommandType::masterVolume:
    case CommandType::headphoneMix:
    case CommandType::headphoneVolume:
      return false;
  }
  return true;  // a byte outside the enumeration; the engine drops it before asking
}

}  // namespace vek::core::api
