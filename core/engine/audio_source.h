// AudioSource: everything a deck plays comes through this interface.
//
// A source delivers 32-bit float interleaved stereo (left first) at the
// engine's sample rate. Positions and lengths are frames (one stereo pair);
// read counts are samples (floats, two per frame) and the result is frames.
//
// Threads: read, seek and atEnd are called on the audio thread only (a silent
// source may also be read on the main thread while a stretcher warms up) and
// must be real-time safe: no lock, no allocation, no I/O. totalFrames,
// loadProgress, inMemory and peaks may be called on any thread and take no
// lock. startFrame is set on the main thread before the source is handed to
// the audio thread and only read afterwards.
#pragma once

#include <cstdint>
#include <memory>

namespace vek::core::api {
class TrackPeaks;
}

namespace vek::core::engine {

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // Writes at most sampleCount / 2 frames into out and returns how many.
  // Fewer frames, even none, do not mean the end: the source may simply have
  // nothing ready yet (atEnd tells the end apart).
  virtual std::uint64_t read(float* out, std::uint64_t sampleCount) = 0;
  // Moves the read position; each source says when the move takes effect.
  virtual void seek(std::uint64_t frame) = 0;
  // Length in frames, 0 when it cannot be told.
  virtual std::uint64_t totalFrames() const = 0;
  // The read position is at the end and nothing more will come.
  virtual bool atEnd() const = 0;
  // How much of the track is decoded, 0..1.
  virtual float loadProgress() const { return 1.0F; }
  // The whole track can be read at any position (scratching needs it).
  virtual bool inMemory() const { return false; }
  // The track's peak overview; empty when the source has none.
  virtual std::shared_ptr<api::TrackPeaks> peaks() const { return {}; }
  // Decoding ended before the length the file states (a damaged file);
  // totalFrames has then become what was decoded.
  virtual bool endedEarly() const { return false; }

  // Where the engine starts the source when it adopts it; also the deck's
  // cue point. Set by the loader before the hand-over.
  std::uint64_t startFrame = 0;
};

}  // namespace vek::core::engine
