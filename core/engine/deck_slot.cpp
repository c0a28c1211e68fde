#include "core/engine/deck_slot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vek::core::engine {
namespace {

using api::CommandType;

api::DeckStatus initialStatus(api::DeckId id) noexcept {
  api::DeckStatus s;
  s.deck = id;
  return s;
}

// The largest double below 2^63, so llround stays in range.
constexpr double kLargestFrame = 9223372036854774784.0;

std::uint64_t roundFrame(double frame) noexcept {
  if (!(frame > 0.0)) return 0;  // also not-a-number
  return static_cast<std::uint64_t>(std::llround(std::min(frame, kLargestFrame)));
}

void silence(float* out, std::uint64_t fromFrame, std::uint64_t toFrame) noexcept {
  if (toFrame > fromFrame) std::memset(out + 2 * fromFrame, 0, 2 * (toFrame - fromFrame) * sizeof(float));
}

}  // namespace

std::uint64_t secondsToFrame(double seconds, std::uint32_t rate) noexcept {
  if (std::isnan(seconds)) return 0;
  return roundFrame(std::max(seconds, 0.0) * static_cast<double>(rate));
}

Engine::DeckSlot::DeckSlot(api::DeckId deckId, std::uint32_t rate, std::unique_ptr<TimeStretcher> deckStretcher)
    : id(deckId),
      sampleRate(rate),
      stretcher(std::move(deckStretcher)),
      fadeLength(static_cast<std::uint64_t>(static_cast<double>(rate) * 0.005)),
      previewLength(static_cast<std::uint64_t>(static_cast<double>(rate) * 0.06)),
      previewFade(std::max<std::uint64_t>(static_cast<std::uint64_t>(static_cast<double>(rate) * 0.004), 1)),
      jumpTail(2 * jumpFadeFrames, 0.0F),
      jumpScratch(2 * jumpFadeFrames, 0.0F),
      scratchSmoothing(1.0 - std::exp(-1.0 / (static_cast<double>(rate) * 0.008))),
      scratchBuffer(2 * scratchBufferFrames, 0.0F),
      meter(rate),
      status(initialStatus(deckId)),
      primedHead(2 * PrimeJob::headCapacity, 0.0F) {
  resampler.clear(-1.0);
  if (stretcher) {
    stretcher->reset(0);
    primesAfterReset_ = stretcher->primingPending();
    // Decks jumping in the same callback would compute their blocks in the
    // same callbacks from then on: each deck's blocks keep to its own eighth
    // of the interval, in an order that keeps any two, four or eight decks as
    // far apart as they can be.
    constexpr std::uint64_t kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    blockPhase_ = primesAfterReset_ ? stretcher->blockInterval() * kOrder[(deckId - 1) % 8] / 8 : 0;
  }
}

Engine::DeckSlot::~DeckSlot() = default;

void Engine::DeckSlot::takeOverPendingSource() noexcept {
  AudioSource* const pending = pendingSource.load();
  heardBefore_ = audible();
  if (pending == source) return;
  heardBefore_ = false;
  ++jumpSerial_;  // a priming under way is for the old source
  source = pending;
  state = DeckState::stopped;
  resumePlaying = false;
  fadeLeft = 0;
  cuePoint = 0;
  cueHeldPlay = false;
  returnToCue = false;
  jumpPending = false;
  jumpTailLeft = 0;
  resampler.clear(-1.0);
  stretcher->reset(0);
  primedHeadLeft = 0;
  primeMovedBack_ = false;
  primeSkip_ = 0;
  if (source == nullptr) return;
  const std::uint64_t total = source->totalFrames();
  const std::uint64_t start = source->startFrame;
  if (start != 0 && (total == 0 || start < total)) {
    cuePoint = start;
    reposition(start);
  }
}

double Engine::DeckSlot::speed() const noexcept {
  return (1.0 + static_cast<double>(bend) * 4.0 / 100.0) * (1.0 + static_cast<double>(pitch) / 100.0);
}

double Engine::DeckSlot::position() const noexcept {
  switch (state) {
    case DeckState::previewing:
    case DeckState::leavingPreview:
      return static_cast<double>(previewFrame);
    case DeckState::scratching:
      return scratchPosition;
    case DeckState::stopped:
    case DeckState::playing:
    case DeckState::fadingOut:
      break;
  }
  if (!keylock) return resampler.position();
  // A priming moved back for the deck's block offset still stands for its place.
  if (primeSkip_ != 0) return stretcher->sourcePosition() + static_cast<double>(primeLead_);
  return stretcher->sourcePosition() - static_cast<double>(primedHeadLeft) * primedHeadRate;
}

std::uint64_t Engine::DeckSlot::limitToLength(std::uint64_t frame) const noexcept {
  const std::uint64_t total = source != nullptr ? source->totalFrames() : 0;
  return total != 0 ? std::min(frame, total) : frame;
}

void Engine::DeckSlot::reposition(std::uint64_t frame) noexcept {
  if (source != nullptr) source->seek(frame);
  resampler.clear(static_cast<double>(frame) - 1.0);
  stretcher->reset(frame);
  primedHeadLeft = 0;
  primeMovedBack_ = false;
  primeSkip_ = 0;
}

void Engine::DeckSlot::seek(std::uint64_t target) noexcept {
  if (source == nullptr) return;
  const std::uint64_t frame = limitToLength(target);
  switch (state) {
    case DeckState::previewing:
      if (frame != previewFrame) previewRestart = true;
      previewFrame = frame;
      break;
    case DeckState::scratching:
      scratchPosition = static_cast<double>(frame);
      break;
    case DeckState::leavingPreview:
      previewFrame = frame;  // the loop's fade goes on and ends there
      break;
    case DeckState::playing:
    case DeckState::fadingOut:
      // A fade-out in progress goes on from the new place.
      requestJump(frame, jumpPending ? jumpKeylock : keylock, false);
      break;
    case DeckState::stopped:
      reposition(frame);
      break;
  }
}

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
        // Expected as late as the primer has lately been: a deck it answers
        // last when many seek together is late every time. Only a run of
        // quicker answers brings the expectation back.
        if (took >= primerTook_) {
          primerTook_ = took;
          quickAnswers_ = 0;
        } else if (++quickAnswers_ >= kQuickAnswers) {
          --primerTook_;
          quickAnswers_ = 0;
        }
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
        const std::uint64_t ahead = jumpFollows_ ? 1 : std::min<std::uint64_t>(primerTook_, kMaxPrimingWait / 2);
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

void Engine::DeckSlot::preview(std::uint64_t target, bool active) noexcept {
  if (source == nullptr) return;
  const std::uint64_t frame = limitToLength(target);
  if (active) {
    // A deck that plays (or is fading out of playing) is not put into the
    // preview loop: it would take over the deck and refuse play and pause. The
    // move is taken as a seek instead.
    if (state == DeckState::playing || state == DeckState::fadingOut) {
      seek(frame);
      return;
    }
    if (state != DeckState::previewing) {
      fadeLeft = 0;
      jumpPending = false;
      jumpTailLeft = 0;
      resumePlaying = false;
      cueHeldPlay = false;
      returnToCue = false;
      state = DeckState::previewing;
      previewPosition = previewLength;
      previewRestart = true;
    }
    if (frame != previewFrame) previewRestart = true;
    previewFrame = frame;
    return;
  }
  if (state == DeckState::previewing) {
    if (resumePlaying) {
      state = DeckState::playing;
      reposition(frame);
      resumePlaying = false;
      return;
    }
    // Let go: the loop fades out and the deck stands where it was let go.
    previewFrame = frame;
    leavePreview();
    return;
  }
  seek(frame);
}

void Engine::DeckSlot::leavePreview() noexcept {
  if (fadeLength == 0) {
    state = DeckState::stopped;
    reposition(previewFrame);
    return;
  }
  fadeLeft = fadeLength;
  state = DeckState::leavingPreview;
}

void Engine::DeckSlot::startFadeOut() noexcept {
  if (fadeLength == 0) {
    state = DeckState::stopped;
    finishPendingJump();
    if (returnToCue) {
      returnToCue = false;
      seek(cuePoint);
    }
    return;
  }
  fadeLeft = fadeLength;
  state = DeckState::fadingOut;
}

void Engine::DeckSlot::applyCue(bool pressed) noexcept {
  if (pressed) {
    switch (state) {
      case DeckState::stopped: {
        const std::uint64_t here = roundFrame(position());
        if (here == cuePoint) {
          cueHeldPlay = true;
          state = DeckState::playing;
        } else {
          cuePoint = here;
          ++cueGeneration;
        }
        break;
      }
      case DeckState::playing:
        returnToCue = true;
        startFadeOut();
        break;
      case DeckState::fadingOut:
        returnToCue = true;
        break;
      case DeckState::previewing:
        // A held preview of a deck that was not playing marks the spot: the
        // cue point goes where the loop plays and the loop fades out.
        if (resumePlaying) break;
        cuePoint = previewFrame;
        ++cueGeneration;
        leavePreview();
        break;
      case DeckState::leavingPreview:
        state = DeckState::stopped;
        fadeLeft = 0;
        seek(cuePoint);
        break;
      case DeckState::scratching:
        break;
    }
    return;
  }
  if (!cueHeldPlay) return;
  switch (state) {
    case DeckState::stopped:
    case DeckState::leavingPreview:
      cueHeldPlay = false;
      state = DeckState::stopped;
      fadeLeft = 0;
      seek(cuePoint);
      break;
    case DeckState::playing:
      cueHeldPlay = false;
      returnToCue = true;
      startFadeOut();
      break;
    case DeckState::fadingOut:
      cueHeldPlay = false;
      returnToCue = true;
      break;
    case DeckState::previewing:
    case DeckState::scratching:
      break;
  }
}

void Engine::DeckSlot::applyScratch(float scratchSpeedValue, bool touch) noexcept {
  if (!source->inMemory()) return;
  if (state == DeckState::previewing || state == DeckState::leavingPreview) return;
  const double target = std::clamp(static_cast<double>(scratchSpeedValue), -8.0, 8.0);
  if (touch) {
    if (state != DeckState::scratching) {
      resumePlaying = state == DeckState::playing;
      scratchPosition = position();
      scratchSpeed = resumePlaying ? speed() : 0.0;
      fadeLeft = 0;
      cueHeldPlay = false;
      returnToCue = false;
      state = DeckState::scratching;
    }
    scratchTarget = target;
    return;
  }
  if (state != DeckState::scratching) return;
  state = resumePlaying ? DeckState::playing : DeckState::stopped;
  reposition(limitToLength(roundFrame(scratchPosition)));
  resumePlaying = false;
}

void Engine::DeckSlot::apply(const api::EngineCommand& command) noexcept {
  const bool needsTrack = command.type == CommandType::play || command.type == CommandType::cue ||
                          command.type == CommandType::scratch;
  if (needsTrack && source == nullptr) return;
  // A jump asked for earlier in this callback is made before a command that
  // changes the deck's state, which then starts from the new place.
  if (needsTrack || command.type == CommandType::pause) finishPendingJump();
  switch (command.type) {
    case CommandType::play:
      switch (state) {
        case DeckState::stopped:
        case DeckState::playing:
        case DeckState::fadingOut:
          fadeLeft = 0;
          state = DeckState::playing;
          cueHeldPlay = false;
          returnToCue = false;
          break;
        case DeckState::previewing:
          if (resumePlaying) break;
          [[fallthrough]];
        case DeckState::leavingPreview:
          fadeLeft = 0;
          reposition(previewFrame);
          state = DeckState::playing;
          cueHeldPlay = false;
          returnToCue = false;
          resumePlaying = false;
          break;
        case DeckState::scratching:
          resumePlaying = true;
          break;
      }
      break;
    case CommandType::pause:
      switch (state) {
        case DeckState::playing:
          cueHeldPlay = false;
          startFadeOut();
          break;
        case DeckState::previewing:
          break;
        case DeckState::scratching:
          resumePlaying = false;
          break;
        case DeckState::stopped:
        case DeckState::fadingOut:
        case DeckState::leavingPreview:
          cueHeldPlay = false;
          break;
      }
      break;
    case CommandType::cue:
      applyCue(command.flag);
      break;
    case CommandType::seek:
      seek(secondsToFrame(command.seconds, sampleRate));
      break;
    case CommandType::preview:
      preview(secondsToFrame(command.seconds, sampleRate), command.flag);
      break;
    case CommandType::scratch:
      if (std::isnan(command.value)) return;
      applyScratch(command.value, command.flag);
      break;
    case CommandType::pitch:
      if (std::isnan(command.value)) return;
      pitch = std::clamp(command.value, -10.0F, 10.0F);
      break;
    case CommandType::bend:
      bend = command.direction < 0 ? -1 : command.direction > 0 ? 1 : 0;
      break;
    case CommandType::keylock: {
      if (command.flag == (jumpPending ? jumpKeylock : keylock)) break;
      if (source == nullptr) {
        keylock = command.flag;
        break;
      }
      const std::uint64_t here = jumpPending ? jumpFrame : limitToLength(roundFrame(position()));
      if (audible()) {
        // The other path fades in where the old one has got to when the jump
        // is made (a seek still waiting keeps its place).
        requestJump(here, command.flag, jumpPending ? jumpFollows_ : true);
        break;
      }
      keylock = command.flag;
      reposition(here);
      break;
    }
    case CommandType::volume:
      if (std::isnan(command.value)) return;
      volume = std::clamp(command.value, 0.0F, 1.0F);
      break;
    case CommandType::crossfaderSide:
      crossfaderSide = command.choice;
      break;
    case CommandType::headphoneCue:
      headphoneCue = command.flag;
      break;
    case CommandType::headphoneLevel:
      if (std::isnan(command.value)) return;
      headphoneLevel = std::clamp(command.value, 0.0F, 1.0F);
      break;
    case CommandType::crossfader:
    case CommandType::crossfaderCut:
    case CommandType::masterVolume:
    case CommandType::headphoneMix:
    case CommandType::headphoneVolume:
      break;  // mixer commands are the engine's
  }
}

std::uint64_t Engine::DeckSlot::readPlaying(float* out, std::uint64_t sampleCount) noexcept {
  if (keylock && primedHeadLeft > 0) {
    const std::uint64_t n = std::min(sampleCount / 2, primedHeadLeft);
    std::copy_n(primedHead.begin() + static_cast<std::ptrdiff_t>(2 * primedHeadPosition), 2 * n, out);
    primedHeadPosition += n;
    primedHeadLeft -= n;
    if (2 * n == sampleCount - sampleCount % 2) return n;
    return n + stretcher->process(*source, out + 2 * n, sampleCount - 2 * n, speed());
  }
  if (keylock) return primingHeld_ ? 0 : stretcher->process(*source, out, sampleCount, speed());
  return resampler.read(*source, out, sampleCount / 2, speed());
}

std::uint64_t Engine::DeckSlot::readPlayingMixed(float* out, std::uint64_t frames) noexcept {
  const std::uint64_t got = std::min(readPlaying(out, 2 * frames), frames);
  if (jumpTailLeft == 0) return got;
  // The new place is short (a stream refilling after its seek, the track's
  // end): the old place fades out against silence.
  const std::uint64_t k = std::min(frames, jumpTailLeft);
  silence(out, got, k);
  const float* const tail = jumpTail.data() + 2 * jumpTailPosition;
  const auto length = static_cast<float>(jumpFadeFrames);
  for (std::uint64_t j = 0; j < k; ++j) {
    const float in = static_cast<float>(jumpTailPosition + j + 1) / length;
    const float old = 1.0F - in;
    out[2 * j] = out[2 * j] * in + tail[2 * j] * old;
    out[2 * j + 1] = out[2 * j + 1] * in + tail[2 * j + 1] * old;
  }
  jumpTailPosition += k;
  jumpTailLeft -= k;
  return std::max(got, k);
}

std::uint64_t Engine::DeckSlot::readPreview(float* out, std::uint64_t sampleCount) noexcept {
  const std::uint64_t wanted = sampleCount / 2;
  std::uint64_t written = 0;
  bool endedEarly = false;
  const auto fadeFrames = static_cast<float>(previewFade);
  while (written < wanted) {
    std::uint64_t left = 0;
    if (previewRestart || previewPosition >= previewLength) {
      source->seek(previewFrame);
      previewPosition = 0;
      previewRestart = false;
      left = previewLength;
    } else {
      left = previewLength - previewPosition;
    }
    const std::uint64_t want = std::min(left, wanted - written);
    float* const dst = out + 2 * written;
    const std::uint64_t got = std::min(source->read(dst, 2 * want), want);
    if (got == 0) {
      // Nothing yet right after the pass's seek (a stream still filling): the
      // pass stays pending and the next block reads on without seeking again.
      if (previewPosition == 0 && !source->atEnd()) return written;
      endedEarly = true;
      break;
    }
    for (std::uint64_t j = 0; j < got; ++j) {
      const std::uint64_t p = previewPosition + j;
      const float g = std::min({static_cast<float>(p) / fadeFrames,
                                static_cast<float>(previewLength - p) / fadeFrames, 1.0F});
      dst[2 * j] *= g;
      dst[2 * j + 1] *= g;
    }
    previewPosition += got;
    written += got;
    if (got < want) {
      endedEarly = true;
      break;
    }
  }
  if (endedEarly) previewPosition = previewLength;
  return written;
}

void Engine::DeckSlot::readScratch(float* out, std::uint64_t frames) noexcept {
  const auto total = static_cast<double>(source->totalFrames());
  float* const buf = scratchBuffer.data();
  std::uint64_t done = 0;
  while (done < frames) {
    const std::uint64_t q = std::min(scratchPieceFrames, frames - done);
    // The window of source frames this piece can touch, from the speed's path
    // over the piece (it moves monotonically from the speed to the target).
    double lo = scratchPosition;
    double hi = scratchPosition;
    {
      double v = scratchSpeed;
      double p = scratchPosition;
      for (std::uint64_t j = 0; j < q; ++j) {
        v += (scratchTarget - v) * scratchSmoothing;
        p = std::min(std::max(p + v, 0.0), total);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
      }
    }
    const auto first = static_cast<std::int64_t>(std::max(std::floor(lo) - 1.0, 0.0));
    const std::int64_t count = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor(hi)) + 3 - first, 0, static_cast<std::int64_t>(scratchBufferFrames));
    std::uint64_t got = 0;
    if (count > 0) {
      source->seek(static_cast<std::uint64_t>(first));
      got = std::min(source->read(buf, 2 * static_cast<std::uint64_t>(count)), static_cast<std::uint64_t>(count));
    }
    silence(buf, got, static_cast<std::uint64_t>(count));
    float* const dst = out + 2 * done;
    for (std::uint64_t j = 0; j < q; ++j) {
      scratchSpeed += (scratchTarget - scratchSpeed) * scratchSmoothing;
      const double whole = std::floor(scratchPosition);
      const auto t = static_cast<float>(scratchPosition - whole);
      const std::int64_t base = static_cast<std::int64_t>(whole) - 1 - first;
      float y[8];
      for (std::int64_t k = 0; k < 4; ++k) {
        const std::int64_t at = base + k;
        const bool inside = at >= 0 && at < count;
        y[2 * k] = inside ? buf[2 * at] : 0.0F;
        y[2 * k + 1] = inside ? buf[2 * at + 1] : 0.0F;
      }
      dst[2 * j] = catmullRom(y[0], y[2], y[4], y[6], t);
      dst[2 * j + 1] = catmullRom(y[1], y[3], y[5], y[7], t);
      scratchPosition = std::min(std::max(scratchPosition + scratchSpeed, 0.0), total);
    }
    done += q;
  }
}

void Engine::DeckSlot::fade(float* out, std::uint64_t frames) const noexcept {
  const auto length = static_cast<float>(fadeLength);
  for (std::uint64_t j = 0; j < frames; ++j) {
    const float g = static_cast<float>(fadeLeft - 1 - j) / length;
    out[2 * j] *= g;
    out[2 * j + 1] *= g;
  }
}

void Engine::DeckSlot::render(float* out, std::uint64_t frames, std::uint64_t at, std::uint64_t& primings) noexcept {
  if (source == nullptr) {
    silence(out, 0, frames);
    return;
  }
  if (!audible()) jumpTailLeft = 0;
  primingHeld_ = false;
  if (audible() && keylock && stretcher->primingPending()) {
    if (primings == 0) {
      primingHeld_ = true;
    } else {
      --primings;
      primeHere(at);
      // Not primed yet (the track is still being read in): the block waits.
      primingHeld_ = stretcher->primingPending();
    }
  }
  switch (state) {
    case DeckState::stopped:
      silence(out, 0, frames);
      break;
    case DeckState::playing: {
      const std::uint64_t got = readPlayingMixed(out, frames);
      silence(out, got, frames);
      if (got < frames && (keylock ? stretcher->drained() : resampler.finished())) {
        state = DeckState::stopped;
        cueHeldPlay = false;
        finishPendingJump();
      }
      break;
    }
    case DeckState::fadingOut: {
      const std::uint64_t k = std::min(frames, fadeLeft);
      const std::uint64_t got = readPlayingMixed(out, k);
      fade(out, got);
      silence(out, got, frames);
      fadeLeft -= k;
      if (fadeLeft == 0 || got < k) {
        state = DeckState::stopped;
        fadeLeft = 0;
        finishPendingJump();
        if (returnToCue) {
          returnToCue = false;
          seek(cuePoint);
        }
      }
      break;
    }
    case DeckState::previewing: {
      const std::uint64_t got = std::min(readPreview(out, 2 * frames), frames);
      silence(out, got, frames);
      break;
    }
    case DeckState::leavingPreview: {
      const std::uint64_t k = std::min(frames, fadeLeft);
      const std::uint64_t got = std::min(readPreview(out, 2 * k), k);
      fade(out, got);
      silence(out, got, frames);
      if (fadeLeft - k == 0 || got < k) {
        state = DeckState::stopped;
        fadeLeft = 0;
        reposition(previewFrame);
      } else {
        fadeLeft -= k;
      }
      break;
    }
    case DeckState::scratching:
      readScratch(out, frames);
      break;
  }
}

api::DeckStatus Engine::DeckSlot::makeStatus() const noexcept {
  const auto rate = static_cast<double>(sampleRate);
  api::DeckStatus s;
  s.deck = id;
  s.loaded = source != nullptr;
  switch (state) {
    case DeckState::playing:
      s.playing = true;
      break;
    case DeckState::previewing:
    case DeckState::scratching:
      s.playing = resumePlaying;
      break;
    case DeckState::stopped:
    case DeckState::fadingOut:
    case DeckState::leavingPreview:
      s.playing = false;
      break;
  }
  s.volume = volume;
  s.position = position() / rate;
  s.duration = source != nullptr ? static_cast<double>(source->totalFrames()) / rate : 0.0;
  s.cue = static_cast<double>(cuePoint) / rate;
  s.loadProgress = source != nullptr ? source->loadProgress() : 1.0F;
  s.cueGeneration = cueGeneration;
  s.pitch = pitch;
  s.keylock = keylock;
  s.inMemory = source != nullptr && source->inMemory();
  s.damaged = source != nullptr && source->endedEarly();
  s.crossfaderSide = crossfaderSide;
  s.peakLeft = meter.peakLeft();
  s.peakRight = meter.peakRight();
  s.headphoneCue = headphoneCue;
  s.headphoneLevel = headphoneLevel;
  return s;
}

}  // namespace vek::core::engine
