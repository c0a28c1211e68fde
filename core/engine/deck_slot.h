// Engine::DeckSlot: everything the audio thread needs to play one deck.
//
// A slot holds the deck's source, its cubic resampler (playing without key
// lock) and time stretcher (with key lock), the state machine (stopped,
// playing, fading out, previewing, leaving a preview, scratching), the cue
// point, the tempo controls, the deck's mixer settings and gain ramps, its
// peak meter and its status buffer.
//
// A jump of a playing deck (a seek, a preview move, a key-lock switch) is
// crossfaded from the old place, and a jump that makes the phase vocoder
// prime itself again may be primed off the audio thread first: see
// deck_jumps.cpp, which holds that machinery.
//
// Threads: the slot is built on the main thread (the constructor allocates
// every buffer the audio thread will use; primeJob is set before the slot is
// published). Once published, every field except pendingSource and
// ownedSource belongs to the audio thread and every member function runs
// there, real-time safe; primeJob's buffer and spare go back and forth as its
// state says. pendingSource is exchanged by the main thread
// (Engine::publishSource) and loaded once per callback by the audio thread;
// ownedSource is main-thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/api/engine_command.h"
#include "core/api/status.h"
#include "core/api/triple_buffer.h"
#include "core/engine/audio_source.h"
#include "core/engine/engine.h"
#include "core/engine/peak_meter.h"
#include "core/engine/resampler.h"
#include "core/engine/stretch_primer.h"
#include "core/engine/stretch/time_stretcher.h"

namespace vek::core::engine {

enum class DeckState : std::uint8_t {
  stopped = 0,
  playing = 1,
  fadingOut = 2,       // a short fade to silence, then stopped (maybe back at the cue point)
  previewing = 3,      // a short loop at a frame while a stopped deck's position is dragged
  leavingPreview = 4,  // the loop fading out, then stopped at the preview frame
  scratching = 5,      // the track follows a scratch speed
};

// Zeroes the stereo frames [fromFrame, toFrame) of `out`; nothing when
// toFrame is not past fromFrame. Real-time safe.
void silence(float* out, std::uint64_t fromFrame, std::uint64_t toFrame) noexcept;

// A frame position rounded to the nearest frame: not-a-number and negative
// values give 0, huge values are held below 2^63.
std::uint64_t roundFrame(double frame) noexcept;

// Seconds to a frame at `rate`: not-a-number and negative values give 0, huge
// values are held below 2^63 before rounding.
std::uint64_t secondsToFrame(double seconds, std::uint32_t rate) noexcept;

struct alignas(64) Engine::DeckSlot {
  static constexpr std::uint64_t scratchBufferFrames = 2568;
  static constexpr std::uint64_t scratchPieceFrames = 256;
  static constexpr std::uint64_t jumpFadeFrames = 256;
  // Callbacks a jump waits for the primer before it primes in the callback.
  static constexpr std::uint64_t kMaxPrimingWait = 8;

  // Allocates every buffer; `stretcher` must be warmed up already.
  DeckSlot(api::DeckId id, std::uint32_t sampleRate, std::unique_ptr<TimeStretcher> stretcher);
  ~DeckSlot();
  DeckSlot(const DeckSlot&) = delete;
  DeckSlot& operator=(const DeckSlot&) = delete;

  // ---- audio thread ----

  // Adopts a source published since the last callback (stops the deck and
  // moves it to the source's start frame). Called at the start of every
  // callback, before the commands.
  void takeOverPendingSource() noexcept;
  // Applies a deck command addressed to this deck.
  void apply(const api::EngineCommand& command) noexcept;
  // Carries out a jump the commands of this callback asked for, unless it
  // needs a priming and `primings` (what this callback has left) is 0; it
  // then waits for a later callback. A priming it makes is taken off.
  // `at` is the engine's output frame at the start of the callback.
  void runPendingJump(std::uint64_t frames, std::uint64_t at, std::uint64_t& primings) noexcept;
  // Writes `frames` interleaved stereo frames of the deck's signal into out
  // (at most the engine's block size). A stretcher that has to prime itself
  // first takes one of `primings`; with none left the deck plays silence in
  // this block and primes in a later one.
  // `at` is the engine's output frame of out's first frame.
  void render(float* out, std::uint64_t frames, std::uint64_t at, std::uint64_t& primings) noexcept;

  // (1 + bend x 4 / 100) x (1 + pitch / 100).
  double speed() const noexcept;
  // The deck's position in source frames (see the state machine).
  double position() const noexcept;
  // Seeks the source and restarts the resampler and the stretcher there.
  void reposition(std::uint64_t frame) noexcept;
  // The seek rule of every state.
  void seek(std::uint64_t frame) noexcept;
  // The position preview: active enters or moves the loop, inactive leaves it.
  void preview(std::uint64_t frame, bool active) noexcept;
  // Through the stretcher (key lock) or the resampler; returns frames written.
  std::uint64_t readPlaying(float* out, std::uint64_t sampleCount) noexcept;
  // readPlaying with the old place of a jump faded out under it; returns the
  // frames written (the rest of `frames` is left as it is).
  std::uint64_t readPlayingMixed(float* out, std::uint64_t frames) noexcept;
  // The preview loop; returns frames written.
  std::uint64_t readPreview(float* out, std::uint64_t sampleCount) noexcept;
  // The scratch reader: always writes `frames` frames.
  void readScratch(float* out, std::uint64_t frames) noexcept;
  // The status record of this deck as it is now.
  api::DeckStatus makeStatus() const noexcept;

  // ---- fields ----
  const api::DeckId id;
  const std::uint32_t sampleRate;
  AudioSource* source = nullptr;  // the source the audio thread plays

  CubicResampler resampler;
  std::unique_ptr<TimeStretcher> stretcher;
  bool keylock = false;

  std::uint64_t fadeLength;  // 5 ms
  std::uint64_t fadeLeft = 0;
  DeckState state = DeckState::stopped;

  std::uint64_t cuePoint = 0;
  std::uint32_t cueGeneration = 0;
  bool cueHeldPlay = false;  // playing because the cue button is held
  bool returnToCue = false;  // back to the cue point when the fade ends

  float pitch = 0.0F;  // percent, -10..10
  std::int32_t bend = 0;

  std::uint64_t previewLength;  // 60 ms
  std::uint64_t previewFade;    // 4 ms, at least 1
  std::uint64_t previewFrame = 0;
  std::uint64_t previewPosition = 0;  // frames of the current pass played
  bool previewRestart = false;

  bool resumePlaying = false;  // during a preview or a scratch: play again afterwards

  // A jump of a playing deck asked for and not yet made.
  bool jumpPending = false;
  std::uint64_t jumpFrame = 0;
  bool jumpKeylock = false;  // the key lock after the jump
  // The old place's audio still to fade out after a jump.
  std::vector<float> jumpTail;
  std::vector<float> jumpScratch;
  std::uint64_t jumpTailPosition = 0;  // frames of the tail already mixed
  std::uint64_t jumpTailLeft = 0;

  double scratchPosition = 0.0;
  double scratchSpeed = 0.0;
  double scratchTarget = 0.0;
  double scratchSmoothing;  // 8 ms time constant
  std::vector<float> scratchBuffer;

  float volume = 1.0F;
  std::uint8_t crossfaderSide = 0;
  bool headphoneCue = false;
  float headphoneLevel = 1.0F;

  float gain = 1.0F;
  float targetGain = 1.0F;
  float headphoneGain = 0.0F;
  float targetHeadphoneGain = 0.0F;

  PeakMeter meter;
  api::TripleBuffer<api::DeckStatus> status;

  std::atomic<AudioSource*> pendingSource{nullptr};
  std::unique_ptr<AudioSource> ownedSource;  // main thread

  // Priming off the audio thread; null when the deck primes in callbacks.
  std::shared_ptr<PrimeJob> primeJob;
  // The primed job's first output frames, played before the stretcher's.
  std::vector<float> primedHead;
  std::uint64_t primedHeadPosition = 0;
  std::uint64_t primedHeadLeft = 0;
  double primedHeadRate = 1.0;

 private:
  bool primesAfterReset_ = false;  // the stretcher primes itself after every reset
  bool primingHeld_ = false;       // this block may not prime the stretcher
  bool heardBefore_ = false;       // the deck was heard when this callback started
  std::uint64_t jumpSerial_ = 0;   // counts the jumps asked for and the sources taken over
  std::uint64_t jumpWaited_ = 0;   // callbacks the pending jump has waited for the primer
  std::uint64_t jumpPostedAt_ = 0;  // jumpWaited_ when its priming was posted
  bool jumpFollows_ = false;        // the pending jump follows the old path
  std::uint64_t jumpDueAt_ = 0;     // the engine frame a primed jump that does not follow is made at
  bool jobAnswered_ = false;        // the primer has answered the job last posted
  PrimerLatency primerLatency_;     // callbacks the primer is expected to take to answer
  std::uint64_t period_ = 0;        // frames of the current callback
  std::uint64_t blockPhase_ = 0;    // where this deck's blocks fall on the engine's clock (modulo the interval)
  bool primeMovedBack_ = false;     // the priming since the last reposition started early
  std::uint64_t primeSkip_ = 0;     // output frames to drop once it is primed
  std::uint64_t primeLead_ = 0;     // source frames it started early

  std::uint64_t limitToLength(std::uint64_t frame) const noexcept;
  void applyCue(bool pressed) noexcept;
  void applyScratch(float speed, bool touch) noexcept;
  void startFadeOut() noexcept;
  void leavePreview() noexcept;
  bool audible() const noexcept { return state == DeckState::playing || state == DeckState::fadingOut; }
  void fade(float* out, std::uint64_t frames) const noexcept;

  // ---- jumps and primings (deck_jumps.cpp) ----
  // Primes the stretcher where it was reset, its first kept frame to be
  // heard at engine frame `at`, its blocks on the deck's phase (a track in
  // memory only: it starts earlier and drops the output standing for that).
  void primeHere(std::uint64_t at) noexcept;
  // The output frames a stretcher primed at `frame` drops so that its blocks
  // fall on the deck's phase when its first kept frame is heard at engine
  // frame `at`, in `skip`; returns the source frames it starts early for
  // them at `rate` (both 0 when the track cannot be read back or the start
  // would fall before its beginning). `primed` is a stretcher (reset) of
  // the deck's kind.
  std::uint64_t leadFor(const TimeStretcher& primed, std::uint64_t frame, double rate, std::uint64_t at,
                        std::uint64_t& skip) const noexcept;
  // A jump of a deck that is heard now: crossfaded, maybe deferred. A
  // following jump (a key-lock switch) goes to wherever the old path has got
  // to when it is made, not to `frame`.
  void requestJump(std::uint64_t frame, bool keylockAfter, bool follows) noexcept;
  void aimFollowingJump() noexcept;
  // Makes a pending jump at once, whatever the primings left: crossfaded
  // when the deck is heard and was heard as the callback started; a deck that
  // stops with a jump still waiting stands at its place.
  void finishPendingJump() noexcept;
  void jump(std::uint64_t frame, bool keylockAfter) noexcept;
  // The next jumpFadeFrames of the old place into jumpTail.
  void holdOldPlace() noexcept;
  // Copies the pending jump's audio into primeJob and posts it, to be heard
  // from engine frame `handOver`; false when the source cannot deliver it yet.
  // The job is idle or ready (the primer is not at it); an answer it held is
  // dropped, and a refused post leaves it idle.
  bool postPriming(PrimeJob& job, std::uint64_t handOver) noexcept;
  // Makes the pending jump with primeJob's primed spare stretcher.
  void jumpToPrimed(PrimeJob& job) noexcept;
};

}  // namespace vek::core::engine
