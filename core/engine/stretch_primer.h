// StretchPrimer: primes phase-vocoder stretchers off the audio thread.
//
// A stretcher that primes itself after a reset (a large read and several
// blocks of analysis before it plays from a new place) would make a callback
// in which many key-locked decks seek far longer than the others. Each deck
// with such a stretcher has a PrimeJob instead: a spare stretcher and a
// buffer for the new place's audio. The audio thread copies that audio into
// the buffer, resets the spare at the new place and posts the job; the
// primer's thread primes the spare from the buffer, renders the first
// headCapacity frames of the new place into the job (so the callback of the
// hand-over has no stretcher work of the new place at all) and marks the job
// ready (first dropping `skip` output frames: the deck starts the spare that
// much earlier, so that its blocks of work fall where its own schedule puts
// them); the audio thread then swaps the spare in for the deck's stretcher,
// whose old one becomes the job's spare, and plays the head first. Nothing
// is allocated at the hand-over: a pointer swap and a copy of the head.
//
// Ownership follows the job's state (one atomic, stores release, loads
// acquire): in `idle` and `ready` the buffer and the spare belong to the
// audio thread, in `requested` to the primer's thread. A job the audio
// thread no longer wants (the deck moved again meanwhile) is dropped when it
// turns ready and, if need be, posted again.
//
// Threads: the constructor, add, remove and the destructor run on the main
// thread; the primer's thread starts with the first job. The registry of
// jobs is behind the primer's one mutex, taken by the main thread and the
// primer's thread, never by the audio thread, and never held during a
// priming: the primer's thread holds a job it primes by its own reference,
// so remove returns at once and the job's deck may be freed afterwards
// while the job itself lives until its priming ends. The audio thread wakes
// the primer's thread after posting a job by posting its semaphore (wake):
// that never blocks or locks, and between jobs the primer's thread sleeps
// without polling.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine/stretch/time_stretcher.h"

namespace vek::core::engine {

class StretchPrimer;

struct PrimeJob {
  enum State : std::uint8_t { idle = 0, requested = 1, ready = 2 };

  static constexpr std::uint64_t headCapacity = 256;

  // `spare` built for it (WarmUp::primedElsewhere: its first process call
  // is a priming on the primer's thread); the buffer holds what a priming
  // and the head at rate 2 read.
  explicit PrimeJob(std::unique_ptr<TimeStretcher> spareStretcher);

  // The source frames to gather for a jump at `rate` (with room for a skip
  // of up to one block interval).
  std::uint64_t framesWanted(double atRate) const noexcept;

  std::atomic<std::uint8_t> state{idle};
  std::unique_ptr<TimeStretcher> spare;
  std::vector<float> input;  // interleaved stereo, the new place's audio
  std::uint64_t frames = 0;  // frames of input gathered
  bool endsThere = false;    // the source ended after them
  double rate = 1.0;         // the deck's speed when posted
  std::uint64_t skip = 0;    // output frames dropped after the priming
  std::vector<float> head;   // interleaved stereo, the first output frames
  std::uint64_t headFrames = 0;

  // Audio thread only: what the posted job is for.
  std::uint64_t serial = 0;

  // Set by StretchPrimer::add before the job's deck is published.
  StretchPrimer* primer = nullptr;
};

// How many callbacks the primer is expected to take to answer a posted job,
// for aiming a jump's priming ahead: as late as it has lately been, since a
// deck it answers last when many seek together is late every time. Only a
// run of quickAnswersToLower quicker answers brings the expectation down,
// one callback at a time.
struct PrimerLatency {
  static constexpr std::uint64_t quickAnswersToLower = 8;
  std::uint64_t callbacks = 1;     // expected from the post to the answer
  std::uint64_t quickAnswers = 0;  // answers in a row quicker than that
};

// The estimate after an answer that took `took` callbacks (at least 1).
// Real-time safe.
PrimerLatency nextPrimerLatency(PrimerLatency estimate, std::uint64_t took) noexcept;

class StretchPrimer {
 public:
  StretchPrimer();
  ~StretchPrimer();
  StretchPrimer(const StretchPrimer&) = delete;
  StretchPrimer& operator=(const StretchPrimer&) = delete;

  void add(std::shared_ptr<PrimeJob> job);
  void remove(const PrimeJob* job);

  // Primes one posted job (the spare from its buffer) and marks it ready.
  // The primer's thread, or a test standing in for it.
  static void prime(PrimeJob& job) noexcept;

  // Audio thread (after posting a job): wakes the primer's thread. Posting a
  // semaphore takes no lock and never waits.
  void wake() noexcept { sem_post(&wake_); }

 private:
  void run();

  std::mutex mutex_;
  sem_t wake_;
  std::vector<std::shared_ptr<PrimeJob>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vek::core::engine
