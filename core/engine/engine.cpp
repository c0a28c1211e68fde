/*
 * Splits the engine between a main thread that owns decks, sources and command rings and an audio
 * callback that renders them. The main thread finishes an object, publishes a raw pointer to it
 * atomically, then keeps what it replaced in retired_ under the current epoch. process() advances
 * that epoch before loading the pointers, which lets reclaim() tell when an old object is out of
 * reach. Inside a callback, new sources come first, then commands, pending jumps, block rendering
 * and status, so a command already shapes the first block rendered after it.
 */
#include "core/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/engine/deck_slot.h"
#include "core/engine/mixer.h"
#include "core/engine/stretch/time_stretcher.h"

namespace vek::core::engine {
namespace {

using api::CommandType;

// One stretcher priming per this many frames of a callback (at least one).
constexpr std::uint64_t kPrimingFrames = 256;

// The hand-overs with the audio thread must never fall back to a lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<Engine::DeckList*>::is_always_lock_free);
static_assert(std::atomic<AudioSource*>::is_always_lock_free);

api::MasterStatus initialMasterStatus(std::uint64_t channels) {
  api::MasterStatus s;
  // Set here so that a reader sees the right flag before the first callback publishes a status:
  // true for 4 channels, false for 3.
  s.hasHeadphoneOutputs = channels > 3;
  return s;
}

// A corrupt file (a float WAV can hold any bit pattern) must not put
// not-a-number or infinite values on the buses, the meters or the device.
void dropNonFinite(float* samples, std::uint64_t count) noexcept {
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) samples[i] = 0.0F;
  }
}

}  // namespace

// The minimums carry later code: renderBlock writes two channels per frame, and process() advances
// by at most blockFrames_, so 0 would loop forever. The buffers and limiters are sized from the
// clamped members, which works because those are declared before them.
Engine::Engine(std::uint32_t sampleRate, std::uint32_t blockFrames, std::uint32_t channels,
               api::StretcherKind stretcherKind)
    : sampleRate_(std::max<std::uint32_t>(sampleRate, 1)),
      blockFrames_(std::max<std::uint32_t>(blockFrames, 1)),
      channels_(std::max<std::uint32_t>(channels, 2)),
      stretcherKind_(stretcherKind),
      deckBuffer_(2 * blockFrames_, 0.0F),
      masterBus_(2 * blockFrames_, 0.0F),
      cueBus_(2 * blockFrames_, 0.0F),
      phonesBus_(2 * blockFrames_, 0.0F),
      masterLimiter_(sampleRate_),
      masterMeter_(sampleRate_),
      phonesLimiter_(sampleRate_),
      masterStatus_(initialMasterStatus(channels_)),
      headphoneOutputs_(channels_ > 3),
      ownedDeckList_(std::make_unique<DeckList>()) {
  // An empty list is published at once because process() dereferences the pointer without a null
  // check.
  publishedDeckList_.store(ownedDeckList_.get());
}

Engine::~Engine() = default;

// ---- main thread ----

api::CommandRing* Engine::addCommandRing() {
  const std::size_t count = ringCount_.load();
  if (count == maxCommandRings) return nullptr;
  ownedRings_[count] = std::make_unique<api::CommandRing>();
  rings_[count] = ownedRings_[count].get();
  // Raised last: process() reads the count first and then the pointers below it, so a count raised
  // earlier could lead it to a null ring.
  ringCount_.store(count + 1);
  return rings_[count];
}

void Engine::enableBackgroundPriming() {
  if (!primer_) primer_ = std::make_unique<StretchPrimer>();
}

api::DeckId Engine::addDeck() {
  const api::DeckId id = nextDeckId_++;
  auto slot = std::make_unique<DeckSlot>(id, sampleRate_, makeTimeStretcher(stretcherKind_, sampleRate_));
  // A stretcher that reports no priming frames at speed 1 gets no job and no spare stretcher.
  if (primer_ && slot->stretcher->primingFrames(1.0) > 0) {
    slot->primeJob = std::make_shared<PrimeJob>(makeTimeStretcher(stretcherKind_, sampleRate_, WarmUp::primedElsewhere));
    primer_->add(slot->primeJob);
  }
  deckSlots_.push_back(std::move(slot));
  publishDecks();
  return id;
}

bool Engine::removeDeck(api::DeckId deck) {
  const auto it = std::find_if(deckSlots_.begin(), deckSlots_.end(), [deck](const auto& s) { return s->id == deck; });
  if (it == deckSlots_.end()) return false;
  std::shared_ptr<DeckSlot> slot(std::move(*it));
  deckSlots_.erase(it);
  // The list without this deck must be out before the deck is retired. With the order reversed,
  // the deck could get stamp 5, callback 6 could still load the old list, and reclaim() would free
  // the deck while it is being rendered.
  publishDecks();
  if (primer_ && slot->primeJob) primer_->remove(slot->primeJob.get());
  retire(std::move(slot));
  return true;
}

bool Engine::publishSource(api::DeckId deck, std::unique_ptr<AudioSource> source) {
  DeckSlot* const slot = deckSlot(deck);
  if (slot == nullptr) return false;
  // The old source is moved out first, since assigning over ownedSource would destroy it while a
  // callback may still be reading it. A source that was replaced before being taken over follows
  // the same path into retirement.
  std::unique_ptr<AudioSource> old = std::move(slot->ownedSource);
  slot->ownedSource = std::move(source);
  slot->pendingSource.exchange(slot->ownedSource.get());
  if (old) retire(std::shared_ptr<AudioSource>(std::move(old)));
  return true;
}

void Engine::publishDecks() {
  auto list = std::make_unique<DeckList>();
  list->slots.reserve(deckSlots_.size());
  // The list holds plain pointers. They survive growth of deckSlots_, because that moves the
  // unique_ptrs and not the slots themselves.
  for (const auto& slot : deckSlots_) list->slots.push_back(slot.get());
  // Exchanged before the previous list is retired, so the stamp is taken when new callbacks can no
  // longer load that list.
  publishedDeckList_.exchange(list.get());
  std::shared_ptr<DeckList> previous(std::move(ownedDeckList_));
  ownedDeckList_ = std::move(list);
  retire(std::move(previous));
}

void Engine::retire(std::shared_ptr<void> object) {
  if (!object) return;
  // shared_ptr<void> keeps the deleter of the original type, so lists, decks and sources can share
  // one vector.
  retired_.push_back({epoch_.load(), std::move(object)});
}

void Engine::reclaim() {
  const std::uint64_t now = epoch_.load();
  // An object stamped 7 may still be in use by callback 7. Once the epoch reads 8, callback 7 has
  // returned and callback 8 loads the newer pointers, so 7 < 8 frees it; an equal stamp must wait.
  std::erase_if(retired_, [now](const Retired& r) { return r.stamp < now; });
}

bool Engine::hasDeck(api::DeckId deck) const { return deckSlot(deck) != nullptr; }

std::vector<api::DeckId> Engine::deckIds() const {
  std::vector<api::DeckId> ids;
  ids.reserve(deckSlots_.size());
  for (const auto& slot : deckSlots_) ids.push_back(slot->id);
  return ids;
}

api::TripleBuffer<api::DeckStatus>* Engine::deckStatus(api::DeckId deck) {
  DeckSlot* const slot = deckSlot(deck);
  return slot != nullptr ? &slot->status : nullptr;
}

AudioSource* Engine::publishedSource(api::DeckId deck) const {
  DeckSlot* const slot = deckSlot(deck);
  return slot != nullptr ? slot->ownedSource.get() : nullptr;
}

bool Engine::primingsAnswered() const {
  return std::none_of(deckSlots_.begin(), deckSlots_.end(), [](const auto& slot) {
    return slot->primeJob != nullptr && slot->primeJob->state.load(std::memory_order_acquire) == PrimeJob::requested;
  });
}

// Searches the main thread's own vector. The audio thread looks decks up in its DeckList instead,
// since this vector can change during a callback.
Engine::DeckSlot* Engine::deckSlot(api::DeckId deck) const {
  for (const auto& slot : deckSlots_) {
    if (slot->id == deck) return slot.get();
  }
  return nullptr;
}

// ---- audio thread ----

void Engine::process(float* out, std::uint64_t samples) noexcept {
  // Must come before the pointer loads, or reclaim() could take a callback that still holds the
  // old list for a later one.
  epoch_.fetch_add(1);
  const DeckList& list = *publishedDeckList_.load();
  // Done before the commands are drained: taking over a source stops the deck, which would undo a
  // play command applied earlier in the same callback.
  for (DeckSlot* slot : list.slots) slot->takeOverPendingSource();

  const std::size_t ringCount = ringCount_.load();
  for (std::size_t r = 0; r < ringCount; ++r) {
    api::CommandRing& ring = *rings_[r];
    api::EngineCommand command;
    // The limit keeps a sender that pushes during the drain from prolonging the callback. It is
    // tested before pop, so no command is taken out and then lost.
    for (std::size_t i = 0; i < api::CommandRing::capacity && ring.pop(command); ++i) {
      applyCommand(command, list);
    }
  }

  const std::uint64_t frames = samples / channels_;
  // Priming a phase vocoder costs a large part of a short callback: a few
  // per callback, the rest wait for the next ones.
  std::uint64_t primings = std::max<std::uint64_t>(1, frames / kPrimingFrames);
  // The budget is 4 for 1,024 frames and 1 for 100 frames, where the division gives 0. The same
  // counter goes on to the blocks below, so it covers the whole callback.
  for (DeckSlot* slot : list.slots) slot->runPendingJump(frames, clock_, primings);
  for (std::uint64_t o = 0; o < frames;) {
    // The work buffers hold blockFrames_ frames, so 1,200 frames with blocks of 512 are rendered
    // as 512, 512 and 176.
    const std::uint64_t n = std::min(blockFrames_, frames - o);
    renderBlock(list, out + o * channels_, n, clock_ + o, primings);
    o += n;
  }
  clock_ += frames;
  // With 4 channels, 1,027 samples make 256 frames, and the last 3 samples are zeroed here.
  if (samples > frames * channels_) {
    std::memset(out + frames * channels_, 0, (samples - frames * channels_) * sizeof(float));
  }
  publishStatus(list);
}

void Engine::applyCommand(const api::EngineCommand& command, const DeckList& list) noexcept {
  // Checked before the type is classified, so a byte outside the enum reaches neither a deck nor
  // the switch.
  if (static_cast<std::uint8_t>(command.type) >= api::commandTypeCount) return;
  if (api::isDeckCommand(command.type)) {
    for (DeckSlot* slot : list.slots) {
      if (slot->id == command.deck) {
        slot->apply(command);
        return;
      }
    }
    return;
  }
  const float value = command.value;
  switch (command.type) {
    case CommandType::crossfader:
      // std::clamp passes not-a-number through, and it would then stay in the mixer state;
      // infinities end up at the limits.
      if (!std::isnan(value)) crossfader_ = std::clamp(value, -1.0F, 1.0F);
      break;
    case CommandType::crossfaderCut:
      // Stored unchecked, because crossfaderGains treats an unknown value as no cut.
      crossfaderCut_ = command.choice;
      break;
    case CommandType::masterVolume:
      if (!std::isnan(value)) masterVolume_ = std::clamp(value, 0.0F, 1.0F);
      break;
    case CommandType::headphoneMix:
      if (!std::isnan(value)) headphoneMix_ = std::clamp(value, 0.0F, 1.0F);
      break;
    case CommandType::headphoneVolume:
      if (!std::isnan(value)) headphoneVolume_ = std::clamp(value, 0.0F, 1.0F);
      break;
    case CommandType::play:
    case CommandType::pause:
    case CommandType::cue:
    case CommandType::seek:
    case CommandType::preview:
    case CommandType::scratch:
    case CommandType::pitch:
    case CommandType::bend:
    case CommandType::keylock:
    case CommandType::volume:
    case CommandType::crossfaderSide:
    case CommandType::headphoneCue:
    case CommandType::headphoneLevel:
      break;  // the decks' own, handled above
  }
}

void Engine::renderBlock(const DeckList& list, float* out, std::uint64_t n, std::uint64_t at,
                         std::uint64_t& primings) noexcept {
  float* const deck = deckBuffer_.data();
  float* const master = masterBus_.data();
  float* const cue = cueBus_.data();
  float* const phones = phonesBus_.data();
  // Read once per block: the flag can change at any moment, and the cue sum, the headphone mix and
  // the output routing below must agree on it.
  const bool headphones = headphoneOutputs_.load(std::memory_order_relaxed);
  const bool rearPair = channels_ > 3;
  const std::size_t busBytes = 2 * n * sizeof(float);
  std::memset(master, 0, busBytes);
  std::memset(cue, 0, busBytes);

  const CrossfaderGains sides = crossfaderGains(crossfader_, crossfaderCut_);
  for (DeckSlot* slot : list.slots) {
    slot->render(deck, n, at, primings);
    dropNonFinite(deck, 2 * n);
    slot->meter.process(deck, n);
    // A deck at volume 0.8 on a side with the crossfader centred gets 0.8 x 0.7071, about 0.57.
    // The meter above and the cue bus below use the signal without this gain.
    slot->targetGain = slot->volume * sides.forSide(slot->crossfaderSide);
    addWithRamp(master, deck, n, slot->gain, slot->targetGain);
    slot->gain = slot->targetGain;
    slot->targetHeadphoneGain = slot->headphoneCue ? slot->headphoneLevel : 0.0F;
    // Only a device with headphone outputs listens to the cue bus.
    if (headphones) addWithRamp(cue, deck, n, slot->headphoneGain, slot->targetHeadphoneGain);
    // Updated even while the outputs are off, so switching them on does not start a ramp from an
    // outdated gain.
    slot->headphoneGain = slot->targetHeadphoneGain;
  }

  // Volume is applied before the limiter, so the limiter reacts to the level that is actually sent
  // out.
  scaleWithRamp(master, n, masterGain_, masterVolume_);
  masterGain_ = masterVolume_;
  masterLimiter_.process(master, n);
  masterMeter_.process(master, n);

  if (headphones) {
    std::memset(phones, 0, busBytes);
    // Mix 0.25 at volume 0.8 gives the cue 0.6 and the master 0.2. The master added here is
    // already scaled and limited, so master volume 0 silences it in the headphones too.
    cueTarget_ = (1.0F - headphoneMix_) * headphoneVolume_;
    masterInPhonesTarget_ = headphoneMix_ * headphoneVolume_;
    addWithRamp(phones, cue, n, cueGain_, cueTarget_);
    addWithRamp(phones, master, n, masterInPhonesGain_, masterInPhonesTarget_);
    cueGain_ = cueTarget_;
    masterInPhonesGain_ = masterInPhonesTarget_;
    phonesLimiter_.process(phones, n);
  }

  const std::uint64_t channels = channels_;
  // Clears the channels not written below, such as the third of a three-channel device or those
  // past the fourth.
  std::memset(out, 0, n * channels * sizeof(float));
  for (std::uint64_t j = 0; j < n; ++j) {
    float* const frame = out + j * channels;
    frame[0] = master[2 * j];
    frame[1] = master[2 * j + 1];
    if (headphones) {
      frame[2] = phones[2 * j];
      frame[3] = phones[2 * j + 1];
    } else if (rearPair) {
      frame[2] = master[2 * j];
      frame[3] = master[2 * j + 1];
    }
  }
}

// Runs after the last block, so the peaks and limiter gain are those at the end of the callback.
void Engine::publishStatus(const DeckList& list) noexcept {
  for (DeckSlot* slot : list.slots) slot->status.publish(slot->makeStatus());
  api::MasterStatus s;
  s.crossfader = crossfader_;
  s.crossfaderCut = crossfaderCut_;
  s.masterVolume = masterVolume_;
  s.peakLeft = masterMeter_.peakLeft();
  s.peakRight = masterMeter_.peakRight();
  s.limiterGain = masterLimiter_.gain();
  s.hasHeadphoneOutputs = headphoneOutputs_.load(std::memory_order_relaxed);
  s.headphoneMix = headphoneMix_;
  s.headphoneVolume = headphoneVolume_;
  masterStatus_.publish(s);
}

}  // namespace vek::core::engine
