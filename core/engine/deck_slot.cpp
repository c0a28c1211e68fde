/*
 * Turns a deck's commands into state changes, and its state into blocks of interleaved stereo
 * audio. In each callback a newly published source is adopted first, then commands are applied,
 * then the deck is rendered by whichever reader its state selects. The resampler, the stretcher,
 * the preview loop and the scratch reader share one source and its read position. Leaving a
 * preview or a scratch therefore goes through reposition, which lines them up again before normal
 * playing. Moves of a deck that is being heard become pending jumps, and moves of a stopped deck
 * take effect at once.
 */
#include "core/engine/deck_slot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vek::core::engine {
namespace {

using api::CommandType;

// Gives the status buffer a record that already carries the deck's id, before makeStatus has
// produced one.
api::DeckStatus initialStatus(api::DeckId id) noexcept {
  api::DeckStatus s;
  s.deck = id;
  return s;
}

// The largest double below 2^63, so llround stays in range.
constexpr double kLargestFrame = 9223372036854774784.0;

}  // namespace

// Two floats make one frame, so silence(out, 100, 256) clears floats 200 to 511.
void silence(float* out, std::uint64_t fromFrame, std::uint64_t toFrame) noexcept {
  if (toFrame > fromFrame) std::memset(out + 2 * fromFrame, 0, 2 * (toFrame - fromFrame) * sizeof(float));
}

std::uint64_t roundFrame(double frame) noexcept {
  // Written as a negated comparison because not-a-number fails every ordering test and so lands
  // here too.
  if (!(frame > 0.0)) return 0;  // also not-a-number
  return static_cast<std::uint64_t>(std::llround(std::min(frame, kLargestFrame)));
}

std::uint64_t secondsToFrame(double seconds, std::uint32_t rate) noexcept {
  if (std::isnan(seconds)) return 0;
  return roundFrame(std::max(seconds, 0.0) * static_cast<double>(rate));
}

// Lengths are cut down to whole frames: at 48000 Hz the fade is 240 frames, the preview pass 2880
// and its ramp 192, while at 44100 Hz the fade is 220 (from 220.5). Below 200 Hz the fade length
// is 0, a case startFadeOut and leavePreview handle on their own. The buffers hold two floats a
// frame.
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
    // With a block interval of 1024 frames, decks 1 to 4 get phases 0, 512, 256 and 768. Deck 9
    // would share deck 1's phase. Multiplying before dividing keeps the eighths exact to a frame.
    blockPhase_ = primesAfterReset_ ? stretcher->blockInterval() * kOrder[(deckId - 1) % 8] / 8 : 0;
  }
}

Engine::DeckSlot::~DeckSlot() = default;

// Whether the deck was heard is noted in every callback, before anything can change the state,
// since a jump finished later in the callback depends on it. A new source stops the deck without a
// fade and drops everything tied to the old one: cue point, pending jump, jump tail and primed
// audio.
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
  // A total of 0 sets no limit, as in limitToLength. A start at or past a known end is ignored and
  // the deck stays at frame 0.
  if (start != 0 && (total == 0 || start < total)) {
    cuePoint = start;
    reposition(start);
  }
}

// Pitch 5 with bend 1 gives 1.04 x 1.05 = 1.092. With the limits apply sets, the result stays
// between 0.864 and 1.144.
double Engine::DeckSlot::speed() const noexcept {
  return (1.0 + static_cast<double>(bend) * 4.0 / 100.0) * (1.0 + static_cast<double>(pitch) / 100.0);
}

// The preview and scratch states keep their own place, because the resampler and stretcher stand
// still meanwhile. In the other states the key lock decides which of those two is asked, so the
// answer depends on keylock being the path in use.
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
  // The stretcher already stands past the primed head, so the part of the head not yet played is
  // taken off: at 5000 with 100 frames left at rate 1.05, the deck is at 4895.
  return stretcher->sourcePosition() - static_cast<double>(primedHeadLeft) * primedHeadRate;
}

// A frame equal to the total is let through and means the track's end. A total of 0, or no source,
// leaves the frame as it is.
std::uint64_t Engine::DeckSlot::limitToLength(std::uint64_t frame) const noexcept {
  const std::uint64_t total = source != nullptr ? source->totalFrames() : 0;
  return total != 0 ? std::min(frame, total) : frame;
}

// Moves the source and both playing paths together, so either can go on from here whatever the key
// lock. The resampler is cleared to one frame before the target, just as -1 stands for a start at
// frame 0. Primed output from the old place is dropped. State, fades and pending jumps are left to
// the caller.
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
      // Only a real move restarts the pass; a repeated frame lets the loop run on instead of
      // cutting it at every command.
      if (frame != previewFrame) previewRestart = true;
      previewFrame = frame;
      break;
    case DeckState::scratching:
      // No source seek is needed, since readScratch seeks for each piece from this position.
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

// While active, a stopped, leaving or scratching deck enters the loop, and a deck already in it
// just moves. Letting go fades the loop out at the last frame. An inactive preview with no loop
// running acts as a plain seek.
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
      // A position at the full length counts as a finished pass, so readPreview begins with a seek
      // to previewFrame.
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

// The source stands somewhere inside the loop, so the deck is repositioned to previewFrame when
// the fade ends: by render, or right here when there is no fade.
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
    // The state is already stopped at this point, so a waiting jump is settled as a place to
    // stand. The return to the cue point comes after it and therefore wins.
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
        // Both sides are whole frames, so a deck at 48000.3 counts as standing on a cue point at
        // 48000. On the point, the press plays for as long as it is held; elsewhere it moves the
        // point here.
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
        // Set before the fade starts, because a fade of zero length reads it inside startFadeOut.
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
        // The state changes first: in leavingPreview, seek would just move previewFrame, while in
        // stopped it repositions the deck.
        state = DeckState::stopped;
        fadeLeft = 0;
        seek(cuePoint);
        break;
      case DeckState::scratching:
        break;
    }
    return;
  }
  // A release counts only if the press started playback. Play clears the flag, so pressing play
  // while cue is held lets the deck run on after the release.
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

// Needs a track in memory, as the scratch reader seeks for every piece, backwards as well.
// Touching takes over the present place and speed, so a playing deck glides from its own speed to
// the target and a stopped one starts from 0. Further touches just move the target, and letting go
// returns to playing or stopped at the rounded scratch position.
void Engine::DeckSlot::applyScratch(float scratchSpeedValue, bool touch) noexcept {
  if (!source->inMemory()) return;
  if (state == DeckState::previewing || state == DeckState::leavingPreview) return;
  // This limit also bounds the scratch window: 256 frames at speed 8 cover 2048 source frames,
  // which fit the 2568-frame buffer with the interpolation margin.
  const double target = std::clamp(static_cast<double>(scratchSpeedValue), -8.0, 8.0);
  if (touch) {
    if (state != DeckState::scratching) {
      // A deck that was fading out counts as paused and stays stopped after the scratch.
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
  // Seek and preview check for a source themselves, and the tempo and mixer settings apply to an
  // empty deck too.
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
          // The loop has moved the source, so it must be put back at previewFrame before the
          // playing readers use it.
          reposition(previewFrame);
          state = DeckState::playing;
          cueHeldPlay = false;
          returnToCue = false;
          resumePlaying = false;
          break;
        case DeckState::scratching:
          // The scratch keeps the deck; play and pause just choose what happens when it is let go.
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
      // std::clamp hands not-a-number through, and it would then stay in the scratch speed and
      // position; the other float commands are checked for the same reason.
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
      // Compared with the key lock the deck will have after a waiting jump, so switching on and
      // off again within one callback is not taken for no change.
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
      // Changed only after the position was taken, because position() reads the path that keylock
      // selects.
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

// Takes a count of floats but returns frames. With key lock the primed head goes first and the
// stretcher fills the rest: for 512 floats with 100 head frames left, 100 are copied and the
// stretcher is asked for 312 floats.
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

// The fade is linear and its gains add up to 1: the first tail frame mixes 1/256 new with 255/256
// old, the last is all new. The tail position carries over, so the fade may span several blocks.
std::uint64_t Engine::DeckSlot::readPlayingMixed(float* out, std::uint64_t frames) noexcept {
  const std::uint64_t got = std::min(readPlaying(out, 2 * frames), frames);
  if (jumpTailLeft == 0) return got;
  // The new place is short (a stream refilling after its seek, the track's
  // end): the old place fades out against silence.
  const std::uint64_t k = std::min(frames, jumpTailLeft);
  // Frames the new place did not deliver hold no valid audio yet are mixed below, so they are
  // zeroed first.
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
  // The tail can outlast the new audio: with 64 frames read and 256 of tail, 256 are valid.
  return std::max(got, k);
}

// Plays passes of previewLength frames from previewFrame, each with its own ramp up and down, so
// that the seam between passes falls at near silence. One call may finish a pass and begin the
// next.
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
      // At 48000 Hz the gain is 0 at frame 0, 0.5 at 96 and 1 from 192, and it falls to 1/192 on
      // the pass's last frame.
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
  // A pass cut short counts as finished, so the next block starts over at previewFrame. Retrying
  // in this call could loop forever at the track's end, where nothing is read.
  if (endedEarly) previewPosition = previewLength;
  return written;
}

// Works in pieces of up to 256 frames, each in two runs over the same speed path: the first finds
// the source frames needed, the second interpolates from them. Both runs must keep the same
// arithmetic, or the second would reach outside the window and read zeros.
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
    // Interpolation at a position uses one frame before it and two after. A piece going from 10000
    // to 12048 thus loads frames 9999 to 12050, a count of 2052.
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
        // Before the track's first frame there is nothing to load, so the missing neighbour counts
        // as silence.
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

// With 240 frames left of 240, the gains run from 239/240 down to 0. The subtraction is unsigned,
// so frames must not exceed fadeLeft; callers ensure this and lower fadeLeft themselves
// afterwards.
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
  // A tail left from before the deck stopped must not be mixed in when it plays again.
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
      // A short block alone does not end the track, as a stream may still be filling or a priming
      // held back. The deck stops once the path in use reports that it has run out.
      if (got < frames && (keylock ? stretcher->drained() : resampler.finished())) {
        state = DeckState::stopped;
        cueHeldPlay = false;
        finishPendingJump();
      }
      break;
    }
    case DeckState::fadingOut: {
      // Just the frames still in the fade are read: with 240 left and blocks of 128, the second
      // block plays 112 frames and is silent after them.
      const std::uint64_t k = std::min(frames, fadeLeft);
      const std::uint64_t got = readPlayingMixed(out, k);
      fade(out, got);
      silence(out, got, frames);
      fadeLeft -= k;
      // A short read also ends the fade. The state turns to stopped first, so the jump and the cue
      // seek below place the deck directly instead of asking for another jump.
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
        // Puts the playing paths where position() has been reporting the deck during the fade.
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

// A fading deck is already reported as not playing, and a scratched one reports whether it will
// play on when let go. Frames become seconds at the deck's rate. An empty deck gives duration 0
// and load progress 1.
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
