// The jumps of a deck: seeks, preview moves and key-lock switches of a deck
// that is heard, and the primings they need.
//
// A jump of a playing deck is never a hard cut: the next jumpFadeFrames of
// the old place are rendered ahead, and the new place fades in under them
// with equal gains (the sum of both gains is 1). A jump that makes the phase
// vocoder prime itself again is costly. A deck with a PrimeJob (see
// stretch_primer.h) and a track in memory has it primed off the audio
// thread: the jump copies the new place's audio into the job and waits, the
// deck playing on from the old place, until the primed spare stretcher comes
// back, then swaps it in and crossfades. A key-lock switch keeps the deck's
// timeline: its priming is aimed where the old path will be when the primed
// stretcher is expected back, and it is made when the old path is there
// (posted again, further ahead, when the primer was late). A jump still
// waiting when the deck stops is made at once, so a cue's return or a later
// seek decides where it stands. Without a job, or when the primer is late
// (kMaxPrimingWait callbacks), the stretcher primes in the callback:
// Engine::process hands out a few primings per callback and a jump that
// finds none left waits for a later callback (runPendingJump). A stopped
// deck and a scratch move at once.
//
// A phase vocoder does its work in blocks, one per interval of output: decks
// that jump in the same callback would compute their blocks in the same
// callbacks from then on. Each deck's blocks are therefore kept at its own
// part of the interval on the engine's clock of output frames, whichever
// callback its jump is made in: its stretcher is primed early by as much as
// that takes and drops the output standing for it, so the place heard and
// the timeline stay the same. A primed seek is made in the callback it was
// primed for (as far ahead as the primer has lately taken), not before.
//
// All of it runs on the audio thread, real-time safe: the buffers it uses
// were allocated with the slot and the job.
#include "core/engine/deck_slot.h"

#include <algorithm>
#include <cmath>

namespace vek::core::engine {

void Engine::DeckSlot::requestJump(std::uint64_t frame, bool keylockAfter, bool follows) noexcept {
  if (!jumpPending) jumpWaited_ = 0;
  ++jumpSerial_;
  jumpPending = true;
  jumpFrame = frame;
  jumpKeylock = keylockAfter;
  jumpFollows_ = follows;
}

void Engine::DeckSlot::aimFollowingJump() noexcept {
  if (jumpFollows_) jumpFrame = limitToLength(roundFrame(position()));
}

void Engine::DeckSlot::finishPendingJump() noexcept {
  if (!jumpPending) return;
  jumpPending = false;
  if (source == nullptr) return;
  aimFollowingJump();
  if (audible() && heardBefore_) {
    jump(jumpFrame, jumpKeylock);
    return;
  }
  // A deck that has just stopped drops what was left of the old place's fade.
  if (!audible()) jumpTailLeft = 0;
  keylock = jumpKeylock;
  reposition(jumpFrame);
}

void Engine::DeckSlot::runPendingJump(std::uint64_t frames, std::uint64_t at, std::uint64_t& primings) noexcept {
  period_ = frames;
  PrimeJob* const job = primeJob.get();
  // A primed state no jump waits for any more (the deck moved again, took a
  // new track or made the jump at once) is dropped.
  if (job != nullptr && job->state.load(std::memory_order_acquire) == PrimeJob::ready &&
      !(jumpPending && job->serial == jumpSerial_)) {
    job->state.store(PrimeJob::idle, std::memory_order_relaxed);
  }
  if (!jumpPending) return;
  // Only a jump with a crossfade primes here; any other priming waits in
  // render for its turn.
  const bool primes = audible() && heardBefore_ && jumpKeylock && primesAfterReset_ && source != nullptr;
  if (primes && job != nullptr && source->inMemory()) {
    const std::uint8_t jobState = job->state.load(std::memory_order_acquire);
    // A following jump is primed where the old path will be when the primed
    // stretcher is expected back (the callbacks the last priming took), and
    // made when the old path is there. Any other is made in the callback it
    // was primed for, so that its blocks fall on the deck's phase.
    const double advance = static_cast<double>(frames) * speed();
    if (jobState == PrimeJob::ready) {
      // Callbacks since the priming was posted.
      const std::uint64_t took = std::max<std::uint64_t>(jumpWaited_ - jumpPostedAt_, 1);
      if (!jobAnswered_) {
        jobAnswered_ = true;
        primerLatency_ = nextPrimerLatency(primerLatency_, took);
      }
      const double off = jumpFollows_ ? position() - static_cast<double>(jumpFrame) : 0.0;
      const bool due = jumpFollows_ ? std::fabs(off) <= 1.0 : at >= jumpDueAt_ || jumpWaited_ >= kMaxPrimingWait;
      if (due) {
        jumpToPrimed(*job);
        return;
      }
      if (jumpWaited_ < kMaxPrimingWait) {
        ++jumpWaited_;
        if (off > 0.0) {
          // The old path has passed the primed place, so that answer is of
          // no use any more: another one is asked for.
          jumpFrame = limitToLength(roundFrame(position() + static_cast<double>(took) * advance));
          jumpPostedAt_ = jumpWaited_ - 1;
          postPriming(*job, at + took * frames);
        }
        return;  // the old place plays on meanwhile
      }
    } else if (jumpWaited_ < kMaxPrimingWait) {
      ++jumpWaited_;
      if (jobState == PrimeJob::idle) {
        // Expected back when the primer has lately answered, within a few
        // callbacks.
        const std::uint64_t ahead =
            jumpFollows_ ? 1 : std::min<std::uint64_t>(primerLatency_.callbacks, kMaxPrimingWait / 2);
        if (jumpFollows_) jumpFrame = limitToLength(roundFrame(position() + advance));
        jumpPostedAt_ = jumpWaited_ - 1;
        postPriming(*job, at + ahead * frames);
      }
      return;  // the old place plays on meanwhile
    }
    // The primer is late (a loaded machine): the priming is made here.
  }
  if (primes && primings == 0) return;  // the old place plays on meanwhile
  finishPendingJump();
  if (primes && keylock && stretcher->primingPending()) {
    primeHere(at);
    --primings;
  }
}

std::uint64_t Engine::DeckSlot::leadFor(const TimeStretcher& primed, std::uint64_t frame, double rate,
                                        std::uint64_t at, std::uint64_t& skip) const noexcept {
  skip = 0;
  const std::uint64_t interval = primed.blockInterval();
  if (source == nullptr || !source->inMemory() || interval == 0) return 0;
  // Its first block after the priming comes framesToBlock() frames into the
  // output: heard at at + that - skip, which is to be on the deck's phase.
  skip = (at % interval + primed.framesToBlock() % interval + interval - blockPhase_ % interval) % interval;
  const auto lead = static_cast<std::uint64_t>(std::llround(static_cast<double>(skip) * std::clamp(rate, 0.5, 2.0)));
  if (lead > frame) skip = 0;
  return skip != 0 ? lead : 0;
}

void Engine::DeckSlot::primeHere(std::uint64_t at) noexcept {
  const double rate = speed();
  if (!primeMovedBack_) {
    // Its blocks keep to where a primed jump asked for now would put them:
    // that one is heard from the next callback on, so the two sound alike.
    at += period_;
    // Started `lead` frames early, with the output standing for them dropped
    // once primed (a priming the source cannot feed yet goes on from there).
    primeMovedBack_ = true;
    const auto frame = static_cast<std::uint64_t>(stretcher->sourcePosition());
    primeLead_ = leadFor(*stretcher, frame, rate, at, primeSkip_);
    const std::uint64_t lead = primeLead_;
    if (primeSkip_ != 0) {
      source->seek(frame - lead);
      stretcher->reset(frame - lead);
    }
  }
  stretcher->process(*source, jumpScratch.data(), 0, rate);
  if (stretcher->primingPending()) return;
  dropOutput(*stretcher, *source, primeSkip_, rate, jumpScratch.data(), jumpFadeFrames);
  primeSkip_ = 0;
}

void Engine::DeckSlot::holdOldPlace() noexcept {
  // What would be heard next from the old place (with the rest of an earlier
  // jump's fade in it). A stretcher that has not primed yet has nothing.
  float* const ahead = jumpScratch.data();
  std::uint64_t got = 0;
  if (!(keylock && stretcher->primingPending())) got = readPlayingMixed(ahead, jumpFadeFrames);
  silence(ahead, got, jumpFadeFrames);
  std::copy(jumpScratch.begin(), jumpScratch.end(), jumpTail.begin());
  jumpTailPosition = 0;
  jumpTailLeft = jumpFadeFrames;
}

void Engine::DeckSlot::jump(std::uint64_t frame, bool keylockAfter) noexcept {
  holdOldPlace();
  keylock = keylockAfter;
  reposition(frame);
}

bool Engine::DeckSlot::postPriming(PrimeJob& job, std::uint64_t handOver) noexcept {
  const double rate = speed();
  const std::uint64_t want = std::min<std::uint64_t>(job.framesWanted(rate), job.input.size() / 2);
  std::uint64_t skip = 0;
  // A primed answer the job still holds is dropped with the spare's reset,
  // so the job stays idle until this post goes out (the source may not be
  // able to feed it yet).
  job.state.store(PrimeJob::idle, std::memory_order_relaxed);
  job.spare->reset(jumpFrame);  // it may still run from its last use
  const std::uint64_t start = jumpFrame - leadFor(*job.spare, jumpFrame, rate, handOver, skip);
  // The old place reads on from where its reader left the source.
  const std::uint64_t back = keylock ? stretcher->sourceReadFrame() : resampler.sourceReadFrame();
  source->seek(start);
  std::uint64_t got = 0;
  while (got < want) {
    const std::uint64_t n = std::min(source->read(job.input.data() + 2 * got, 2 * (want - got)), want - got);
    if (n == 0) break;
    got += n;
  }
  const bool ends = got < want && source->atEnd();
  source->seek(back);
  if (got < want && !ends) return false;  // not decoded yet: asked again next callback
  job.frames = got;
  job.endsThere = ends;
  job.rate = rate;
  job.skip = skip;
  job.serial = jumpSerial_;
  job.spare->reset(start);
  jumpDueAt_ = handOver;
  jobAnswered_ = false;
  job.state.store(PrimeJob::requested, std::memory_order_release);
  if (job.primer != nullptr) job.primer->wake();
  return true;
}

void Engine::DeckSlot::jumpToPrimed(PrimeJob& job) noexcept {
  jumpPending = false;
  holdOldPlace();
  stretcher.swap(job.spare);  // the old stretcher is the next spare
  primeSkip_ = 0;
  const std::uint64_t head = std::min(job.headFrames, PrimeJob::headCapacity);
  std::copy_n(job.head.begin(), 2 * head, primedHead.begin());
  primedHeadPosition = 0;
  primedHeadLeft = head;
  primedHeadRate = std::clamp(job.rate, 0.5, 2.0);
  job.state.store(PrimeJob::idle, std::memory_order_relaxed);
  keylock = jumpKeylock;
  source->seek(stretcher->sourceReadFrame());
  resampler.clear(static_cast<double>(jumpFrame) - 1.0);
}

}  // namespace vek::core::engine
