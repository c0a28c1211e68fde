// A source of endless silence, used to warm a time stretcher up before its
// deck reaches the audio thread (so every buffer it needs is allocated).
//
// read fills all sampleCount floats with 0 and returns sampleCount / 2; seek
// is ignored; totalFrames is 0; atEnd is always false. Real-time safe and
// stateless, so one instance may be read from any single thread at a time.
#pragma once

#include <memory>

#include "core/engine/audio_source.h"

namespace vek::core::engine {

std::unique_ptr<AudioSource> makeSilentSource();

}  // namespace vek::core::engine
