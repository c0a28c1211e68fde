// RuntimeCore: the one implementation of api::Core. It owns the audio output
// device and the engine, and does on the main thread everything that may
// allocate, block or fail: creating and removing decks, opening files and
// building their sources, deciding where a track starts, handing new objects
// to the audio thread.
//
// Threads: every public operation runs on the main thread, or on one other
// thread at a time that hands the core over to it in order (the program's
// start creates the core and its first decks that way, beside the main
// thread's start of the desktop). The audio thread
// only runs the engine through the device's callback. Objects the audio
// thread may still be using (an old deck list, a removed deck, a replaced
// source) are retired with the engine's epoch and freed by the reclaim that
// starts addDeck, removeDeck and load, once a later callback has started. No
// mutex is shared with the audio thread.
//
// The output can be lost while running (its sound server ends, a card goes
// away). checkOutput, called once per frame, notices it: it stops the device
// (no callback runs after that), pauses every deck by running the engine's
// callback itself on the main thread until the pauses are published, drops
// the device and then asks the device opener for a new one, at once on the
// next check and then with a growing pause between attempts, up to 2 s.
// Until then each check applies the commands sent meanwhile the same way,
// and pauses again any deck they started.
// An output the sound server moves to a device with fewer than four
// channels, or one reopened on such a device, plays the master only (an
// atomic flag of the engine; the device thread clears it the moment the
// move happens, the main thread sets it again for a device that has them).
//
// Destruction stops the device (its thread is gone afterwards), destroys it,
// drops the track peaks and then the engine with everything it still holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  // How the core opens a new output after losing one: the device must have
  // the lost one's channel count and sample rate.
  using DeviceOpener =
      std::function<std::expected<std::unique_ptr<audio_io::AudioDevice>, std::string>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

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
  std::optional<double> heardLatency(std::uint32_t bufferFrames) override;
  std::uint32_t bufferFrames() override { return blockFrames_; }
  std::string outputDeviceName() override;
  api::OutputChanges checkOutput() override;

  // Without an opener a lost output stays lost. Main thread, any time.
  void setDeviceOpener(DeviceOpener opener, Clock clock = std::chrono::steady_clock::now);
  // The output was lost and has not been opened again yet.
  bool outputLost() const { return lost_; }
  // Failed reopen attempts since the output was lost.
  int reopenAttempts() const { return attempts_; }

  // The primer's thread has answered every priming the decks posted to it
  // (a test pacing callbacks as a device would waits for this).
  bool primingsAnswered() const { return engine_.primingsAnswered(); }

  // How many frames a track of known length may have to be held in memory.
  std::uint64_t maxInMemoryFrames() const { return maxInMemoryFrames_; }

 private:
  // The device's callback: runs the engine; owns nothing.
  class EngineCallback final : public audio_io::AudioCallback {
   public:
    explicit EngineCallback(engine::Engine& engine) : engine_(engine) {}
    void process(float* out, std::uint64_t samples) override { engine_.process(out, samples); }
    void outputMoved() noexcept override { engine_.setHeadphoneOutputs(false); }

   private:
    engine::Engine& engine_;
  };

  std::unique_ptr<engine::AudioSource> buildSource(std::unique_ptr<decode::Decoder> decoder);
  std::uint64_t startFrame(const std::filesystem::path& file, const api::LoadOptions& options,
                           std::uint64_t totalFrames, double& firstSoundSeconds, bool& found);
  // Ends the loader thread of a track held in memory that is being retired.
  static void stopLoader(engine::AudioSource* source);
  // With no callback running: pauses every deck and renders until that is
  // published (bounded by one second of audio).
  void pauseEveryDeck();
  void applyCommandsWhileLost();
  // What the decks' published status says.
  bool anyDeckPlaying(const std::vector<api::DeckId>& decks);
  void tryReopen(api::OutputChanges& changes);
  // Headphone outputs only while the device really has four channels.
  void checkHeadphones(api::OutputChanges& changes);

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

  // Keeping the output alive (main thread).
  api::CommandRing* controlRing_;
  std::vector<float> scratch_;
  bool headphones_;
  bool lost_ = false;
  int attempts_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_{};
  DeviceOpener openDevice_;
  Clock clock_ = std::chrono::steady_clock::now;
};

}  // namespace vek::core::runtime
