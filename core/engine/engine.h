// Engine: the real-time audio engine (decks, mixer, headphone bus, limiters,
// meters, command intake and status output).
//
// The engine renders every deck of its deck list through a cubic resampler or
// the deck's time stretcher, mixes the decks through the crossfader into the
// master bus and, before their faders, into a cue bus, limits and meters the
// master, builds the headphone mix on channels 3 and 4 of a device with four
// or more channels, and publishes one DeckStatus per deck and one
// MasterStatus at the end of every callback.
//
// Thread contract
// - Audio thread: process() only. It takes no lock, allocates nothing and
//   makes no system call but one that never waits: posting the primer's
//   semaphore after posting it a job. At its start it advances the epoch, loads the
//   published deck list once, lets every listed deck take over a newly
//   published source, and drains the registered command rings (at most 256
//   commands per ring per callback). Phase-vocoder primings (after a seek
//   with key lock) are limited to one per 256 frames of the callback; decks
//   beyond that play on from where they were and seek in a later callback.
//   With background priming on, decks playing a track in memory have those
//   primings made by the primer's thread instead (stretch_primer.h) and play
//   on from where they were until it hands the primed stretcher back.
// - Main thread: everything else. addDeck, removeDeck, publishSource and
//   publishDecks build new objects and hand them over by atomic pointer
//   exchange; what they replace (an old deck list, a removed deck, a replaced
//   source) is retired with the current epoch and freed by reclaim() once a
//   callback has started after the retirement. Call reclaim() before the
//   main-thread operations that create or replace objects; while no callback
//   runs (audio not started) nothing retired is freed.
// - addCommandRing may be called at any time from the main thread (a ring
//   becomes visible to the next callback); rings live as long as the engine.
// - deckStatus(d) and masterStatus() hand out the triple buffers whose reader
//   side belongs to the main thread; deckStatus(d) stays valid until
//   removeDeck(d) returns.
// - deckSlot(d) exposes a deck's audio-side state for inspection; read it only
//   while no callback runs (tests, or before the audio output starts).
// - setHeadphoneOutputs may be called from any thread, the audio thread
//   included (an atomic flag the next block reads).
// - The engine must be destroyed after the audio output has stopped.
//
// Commands are clamped, never refused; a command whose float value is not a
// number is dropped; a deck command for a deck not in the current list is
// dropped silently.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/api/command_ring.h"
#include "core/api/engine_command.h"
#include "core/api/status.h"
#include "core/api/stretcher_kind.h"
#include "core/api/triple_buffer.h"
#include "core/engine/audio_source.h"
#include "core/engine/limiter.h"
#include "core/engine/peak_meter.h"

namespace vek::core::engine {

class StretchPrimer;

class Engine {
 public:
  struct DeckSlot;  // core/engine/deck_slot.h

  // The list of decks the audio thread renders, in creation order.
  struct DeckList {
    std::vector<DeckSlot*> slots;
  };

  static constexpr std::size_t maxCommandRings = 4;

  // sampleRate: the device's rate; blockFrames: the largest block rendered at
  // once (at least 1); channels: the device's output channels (at least 2);
  // stretcherKind: the decks' key-lock stretcher.
  Engine(std::uint32_t sampleRate, std::uint32_t blockFrames, std::uint32_t channels,
         api::StretcherKind stretcherKind);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- main thread ----

  // Creates a ring owned by the engine and registers it with the audio
  // thread. nullptr when maxCommandRings rings exist already.
  api::CommandRing* addCommandRing();

  // Starts the thread that primes phase-vocoder stretchers off the audio
  // thread for the decks added afterwards (each gets a spare stretcher).
  void enableBackgroundPriming();

  // Creates an empty, stopped deck (its stretcher made and warmed up here),
  // publishes the new deck list and returns the new deck number (1, 2, ...;
  // never reused).
  api::DeckId addDeck();

  // Takes the deck out of the published list and retires it. False when the
  // engine has no such deck.
  bool removeDeck(api::DeckId deck);

  // Hands a new source to the deck: the next callback takes it over (the deck
  // stops and moves to the source's startFrame). The source it replaces is
  // retired. False (and the source is dropped) when the deck is unknown.
  bool publishSource(api::DeckId deck, std::unique_ptr<AudioSource> source);

  // Publishes a new deck list made of the current decks in creation order and
  // retires the previous one. addDeck and removeDeck call it.
  void publishDecks();

  // Keeps `object` alive until a callback that started after this call.
  void retire(std::shared_ptr<void> object);

  // Frees every retired object no callback can still see.
  void reclaim();

  bool hasDeck(api::DeckId deck) const;
  // The decks in creation order.
  std::vector<api::DeckId> deckIds() const;
  // null for an unknown deck.
  api::TripleBuffer<api::DeckStatus>* deckStatus(api::DeckId deck);
  api::TripleBuffer<api::MasterStatus>& masterStatus() noexcept { return masterStatus_; }
  // No priming posted to the primer's thread is waiting for its answer
  // (always true without background priming).
  bool primingsAnswered() const;
  // The source last published to the deck (null when none or unknown deck).
  AudioSource* publishedSource(api::DeckId deck) const;
  // Inspection only; see the thread contract above. null for an unknown deck.
  DeckSlot* deckSlot(api::DeckId deck) const;

  std::uint64_t epoch() const noexcept { return epoch_.load(); }
  std::size_t retiredCount() const noexcept { return retired_.size(); }

  std::uint32_t sampleRate() const noexcept { return sampleRate_; }
  std::uint64_t blockFrames() const noexcept { return blockFrames_; }
  std::uint64_t channels() const noexcept { return channels_; }
  api::StretcherKind stretcherKind() const noexcept { return stretcherKind_; }

  // Whether channels 3 and 4 carry the headphone mix; only possible with
  // four or more channels, and on from the start there. Switched off when
  // the output turns out to mix those channels into the main speakers: they
  // then carry the master as well, so a mix-down keeps the master's level.
  void setHeadphoneOutputs(bool on) noexcept {
    headphoneOutputs_.store(on && channels_ > 3, std::memory_order_relaxed);
  }
  bool headphoneOutputs() const noexcept {
    return headphoneOutputs_.load(std::memory_order_relaxed);
  }

  // ---- audio thread ----

  // Renders one device period: `samples` = frames x channels interleaved
  // floats into out (samples that do not make a whole frame are zeroed).
  void process(float* out, std::uint64_t samples) noexcept;

 private:
  struct Retired {
    std::uint64_t stamp;
    std::shared_ptr<void> object;
  };

  void applyCommand(const api::EngineCommand& command, const DeckList& list) noexcept;
  // `at`: the engine's output frame of out's first frame.
  void renderBlock(const DeckList& list, float* out, std::uint64_t n, std::uint64_t at,
                   std::uint64_t& primings) noexcept;
  void publishStatus(const DeckList& list) noexcept;

  const std::uint32_t sampleRate_;
  const std::uint64_t blockFrames_;
  const std::uint64_t channels_;
  const api::StretcherKind stretcherKind_;

  // Command rings: written by the main thread before the count is raised.
  std::array<std::unique_ptr<api::CommandRing>, maxCommandRings> ownedRings_;
  std::array<api::CommandRing*, maxCommandRings> rings_{};
  std::atomic<std::size_t> ringCount_{0};

  // Work buffers of 2 x blockFrames floats.
  std::vector<float> deckBuffer_;
  std::vector<float> masterBus_;
  std::vector<float> cueBus_;
  std::vector<float> phonesBus_;

  // Output frames rendered so far (audio thread): the clock the decks keep
  // their stretchers' blocks apart on.
  std::uint64_t clock_ = 0;

  // Mixer state (audio thread).
  float crossfader_ = 0.0F;
  std::uint8_t crossfaderCut_ = 0;
  float masterGain_ = 1.0F;
  float masterVolume_ = 1.0F;
  Limiter masterLimiter_;
  PeakMeter masterMeter_;
  float headphoneMix_ = 0.0F;
  float headphoneVolume_ = 1.0F;
  float cueGain_ = 1.0F;
  float cueTarget_ = 1.0F;
  float masterInPhonesGain_ = 0.0F;
  float masterInPhonesTarget_ = 0.0F;
  Limiter phonesLimiter_;
  api::TripleBuffer<api::MasterStatus> masterStatus_;
  std::atomic<bool> headphoneOutputs_;

  // Hand-over and retirement.
  std::atomic<std::uint64_t> epoch_{0};
  std::vector<Retired> retired_;
  std::vector<std::unique_ptr<DeckSlot>> deckSlots_;
  std::unique_ptr<DeckList> ownedDeckList_;
  std::atomic<DeckList*> publishedDeckList_{nullptr};
  api::DeckId nextDeckId_ = 1;
  // Last, so its thread stops before any deck it primes for is freed.
  std::unique_ptr<StretchPrimer> primer_;
};

}  // namespace vek::core::engine
