// TimeStretcher: changes a deck's tempo without changing its pitch (key lock).
//
// A deck reads its source through its stretcher while key lock is on. The
// stretcher pulls source audio as it needs it and produces interleaved stereo
// at a rate of `rate` source frames per output frame (1 normal speed, 2 twice
// as fast), clamped to 0.5..2.
//
// Threads: makeTimeStretcher runs off the audio thread and returns a stretcher
// whose buffers are all allocated and touched, warmed up (each of its paths
// run once on silence at the extreme tempos and at 1) unless it is a spare
// that another thread primes first (WarmUp). Afterwards only the audio
// thread calls it; reset, process, sourcePosition and drained are real-time
// safe (no lock, no allocation, no I/O) and call the source only through
// read and atEnd, and so is dropOutput.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/api/stretcher_kind.h"
#include "core/engine/audio_source.h"

namespace vek::core::engine {

class TimeStretcher {
 public:
  virtual ~TimeStretcher() = default;

  // Drops all buffered audio; the next output frame stands for sourceFrame.
  virtual void reset(std::uint64_t sourceFrame) = 0;
  // Produces up to sampleCount / 2 frames into out and returns how many.
  // Fewer mean the source had nothing ready or the output is drained.
  virtual std::uint64_t process(AudioSource& source, float* out, std::uint64_t sampleCount,
                                double rate) = 0;
  // The source frame the next output frame stands for.
  virtual double sourcePosition() const = 0;
  // The source ended and every output frame has been delivered.
  virtual bool drained() const = 0;
  // The next process call starts with a costly priming (a large read and
  // several blocks of analysis) before it produces anything; a process call
  // with a sample count of 0 does only that priming. The engine uses it to
  // spread the primings of many decks over several callbacks.
  virtual bool primingPending() const { return false; }
  // The source frames a priming at `rate` reads (0 for a stretcher that does
  // not prime itself).
  virtual std::uint64_t primingFrames(double /*rate*/) const { return 0; }
  // The source frame the stretcher reads next (where it left the source).
  virtual std::uint64_t sourceReadFrame() const = 0;
  // Output frames from one block of its work to the next (0 for a stretcher
  // whose work comes evenly).
  virtual std::uint64_t blockInterval() const { return 0; }
  // Output frames until its next block of work starts; while a priming is
  // pending, counted from the first frame after that priming.
  virtual std::uint64_t framesToBlock() const { return 0; }
};

// Runs the stretcher on through `frames` output frames that are not wanted
// (a priming started early drops what stands for its lead), `scratch` taking
// them a piece of `scratchFrames` at a time; stops early when the source has
// nothing more ready.
void dropOutput(TimeStretcher& stretcher, AudioSource& source, std::uint64_t frames, double rate, float* scratch,
                std::uint64_t scratchFrames) noexcept;

using api::StretcherKind;

// How much of its warm-up a new stretcher gets.
enum class WarmUp : std::uint8_t {
  // Every path run once: for a stretcher the audio thread runs first.
  full,
  // None of its paths: for the primer's spare, whose first process call is
  // always a priming on the primer's thread (until then the audio thread
  // only resets it and asks where its blocks fall), and whose code the
  // deck's own stretcher has already run. Its buffers are allocated and
  // zeroed all the same, and it plays exactly as a warmed-up one. A
  // stretcher that grows buffers as it runs (SoundTouch) is warmed up fully
  // all the same.
  primedElsewhere,
};

// A stretcher of the kind (SoundTouch for a value outside the enumeration)
// for the engine's sample rate, warmed up as asked; the phase vocoder when
// SoundTouch's cannot be made. Not on the audio thread: the main thread,
// or start-up's threads, which make the first decks.
std::unique_ptr<TimeStretcher> makeTimeStretcher(StretcherKind kind, std::uint32_t sampleRate,
                                                 WarmUp warmUp = WarmUp::full);

// The SoundTouch stretcher itself (warmed up), for callers that want that
// kind whatever the settings say; null when it cannot be made. SoundTouch
// (and with it the vector maths library libmvec) lives in a module of its
// own, libvek_stretch_soundtouch.so beside the program, which the first call
// loads: the phase vocoder, the default, needs neither, and loading them cost
// every start about half a millisecond before main ran. Linked into the
// program, SoundTouch would spare a start that uses it only the loading of
// the module's own small file. A program whose module cannot be loaded plays
// with the phase vocoder (makeTimeStretcher).
std::unique_ptr<TimeStretcher> makeSoundTouchStretcher(std::uint32_t sampleRate);

// Whether SoundTouch stretchers can be made; why not when its module cannot
// be loaded. Loads the module at the first call, on the calling thread.
std::expected<void, std::string> soundTouchAvailable();

// What the module exports: a new stretcher, warmed up, or null.
extern "C" {
TimeStretcher* vekSoundTouchStretcherNew(std::uint32_t sampleRate);
}

// The factory of the module in `file`, as the program's libraries are found
// (the program loads "libvek_stretch_soundtouch.so"); why not when it cannot
// be loaded or lacks the factory.
std::expected<decltype(&vekSoundTouchStretcherNew), std::string> loadSoundTouchFactory(const std::string& file);

}  // namespace vek::core::engine
