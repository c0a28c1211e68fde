// RuntimeCore: the one implementation of api::Core. It owns the audio output
// device and the engine, and does on the main thread everything that may
// allocate, block or fail: creating and removing decks, opening files and
// building their sources, deciding where a track starts, handing new objects
// to the audio thread.
//
// Threads: every public operation runs on the main thread. The audio thread
// only runs the engine through the device's callback. Objects the audio
// thread may still be using (an old deck list, a removed deck, a replaced
// source) are retired with the engine's epoch and freed by the reclaim that
// starts addDeck, removeDeck and load, once a later callback has started. No
// mutex is shared with the audio thread.
//
// Destruction stops the device (its thread is gone afterwards), destroys it,
// drops the track peaks and then the engine with everything it still holds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/api/core.h"
#include "core/audio_io/audio_config.h"
#include "core/audio_io/audio_device.h"
#include "core/decode/decoder.h"
#include "core/engine/engine.h"

namespace vek::core::runtime {

class alignas(64) RuntimeCore final : public api::Core {
 public:
  // How the core opens a file (decode::openDecoder unless a test gives its
  // own).
  using DecoderOpener = std::function<std::expected<std::unique_ptr<decode::Decoder>, std::string>(
      const std::filesystem::path&, std::uint32_t)>;

  // `device` is open and not started.
  RuntimeCore(std::unique_ptr<audio_io::AudioDevice> device, const audio_io::AudioConfig& config,
              DecoderOpener openDecoder = decode::openDecoder);
  ~RuntimeCore() override;
  RuntimeCore(const RuntimeCore&) = delete;
  RuntimeCore& operator=(const RuntimeCore&) = delete;

  api::DeckId addDeck() override;
  std::expected<void, std::string> removeDeck(api::DeckId deck) override;
  std::expected<api::LoadResult, std::string> load(api::DeckId deck,
                                                   const std::filesystem::path& file,
                                                   const api::LoadOptions& options) override;
  std::expected<void, std::string> startAudio() override;
  api::CommandRing* commandRing() override { return commandRing_; }
  api::TripleBuffer<api::DeckStatus>* deckStatus(api::DeckId deck) override;
  std::shared_ptr<api::TrackPeaks> peaks(api::DeckId deck) override;
  api::TripleBuffer<api::MasterStatus>* masterStatus() override;
  std::uint32_t sampleRate() override;
  std::uint32_t bufferFrames() override { return blockFrames_; }
  std::string outputDeviceName() override;

  // How many frames a track of known length may have to be held in memory.
  std::uint64_t maxInMemoryFrames() const { return maxInMemoryFrames_; }

 private:
  // The device's callback: runs the engine; owns nothing.
  class EngineCallback final : public audio_io::AudioCallback {
   public:
    explicit EngineCallback(engine::Engine& engine) : engine_(engine) {}
    void process(float* out, std::uint64_t samples) override { engine_.process(out, samples); }

   private:
    engine::Engine& engine_;
  };

  std::unique_ptr<engine::AudioSource> buildSource(std::unique_ptr<decode::Decoder> decoder);
  std::uint64_t startFrame(const std::filesystem::path& file, const api::LoadOptions& options,
                           std::uint64_t totalFrames, double& firstSoundSeconds, bool& found);
  // Ends the loader thread of a track held in memory that is being retired.
  static void stopLoader(engine::AudioSource* source);

  std::uint32_t sampleRate_;
  std::uint64_t maxInMemoryFrames_;
  std::uint64_t streamingBufferFrames_;
  std::uint64_t firstSoundLimit_;
  std::uint32_t blockFrames_;
  engine::Engine engine_;
  api::CommandRing* commandRing_;
  EngineCallback callback_;
  bool started_ = false;
  std::map<api::DeckId, std::shared_ptr<api::TrackPeaks>> peaks_;
  DecoderOpener openDecoder_;
  std::unique_ptr<audio_io::AudioDevice> device_;
};

}  // namespace vek::core::runtime
