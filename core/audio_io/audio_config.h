// How the audio output is opened and how the runtime core sizes itself.
//
// A plain value built once by start-up and handed to the device opening and
// to the runtime core. No shared state; usable on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/api/stretcher_kind.h"

namespace vek::core::audio_io {

struct AudioConfig {
  std::uint32_t sampleRate = 48000;
  // Device period and engine block size: 128, 256, 512 or 1024 frames.
  std::uint32_t bufferFrames = 256;
  // Only miniaudio's silent null back end (tests); also skips the check that
  // a four-channel output really has four channels.
  bool nullBackend = false;
  // Headphone mode: master on channels 1/2, headphones on 3/4.
  bool fourChannels = false;
  // Tracks of known length up to this many seconds are held in memory; longer
  // ones are streamed. Small values make the boundary cheap to test.
  std::uint32_t maxInMemorySeconds = 600;
  // Part of the wanted output device's name, any letter case; empty for the
  // system default.
  std::string deviceName;
  // The decks' key-lock stretcher.
  api::StretcherKind keylockEngine = api::StretcherKind::vocoder;
};

}  // namespace vek::core::audio_io
