// Status records the audio thread publishes at the end of every callback.
//
// Plain values; they travel from the audio thread to the main thread through
// TripleBuffer (one per deck, one for the mixer).
#pragma once

#include <cstdint>

#include "core/api/engine_command.h"

namespace vek::core::api {

struct DeckStatus {
  DeckId deck = 0;
  bool loaded = false;
  // While previewing or scratching: whether the deck will play afterwards.
  bool playing = false;
  float volume = 1.0F;
  double position = 0.0;  // seconds
  double duration = 0.0;  // seconds, 0 when unknown or no track
  double cue = 0.0;       // seconds
  float loadProgress = 1.0F;
  std::uint32_t cueGeneration = 0;  // counts cue-point changes made by the engine
  float pitch = 0.0F;               // percent, -10..10
  bool keylock = false;
  bool inMemory = false;
  bool damaged = false;  // the file ended before its stated length; duration is what it holds
  std::uint8_t crossfaderSide = 0;  // 0 none, 1 side one, 2 side two
  float peakLeft = 0.0F;            // before the deck's fader
  float peakRight = 0.0F;
  bool headphoneCue = false;
  float headphoneLevel = 1.0F;
};

struct MasterStatus {
  float crossfader = 0.0F;
  std::uint8_t crossfaderCut = 0;  // 0 normal, 1 side two muted, 2 side one muted
  float masterVolume = 1.0F;
  float peakLeft = 0.0F;  // after the master limiter
  float peakRight = 0.0F;
  float limiterGain = 1.0F;
  bool hasHeadphoneOutputs = false;
  float headphoneMix = 0.0F;
  float headphoneVolume = 1.0F;
};

}  // namespace vek::core::api
