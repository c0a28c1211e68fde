// FakeCore: a Core for user-interface and shell tests, with a real
// CommandRing and real TripleBuffers but no engine and no audio device.
//
// The test plays the audio thread: it publishes status records
// (publishDeck, publishMaster) and takes the commands out of the ring
// (drainCommands), in between the calls it makes on the main-thread side. A
// test that really runs two threads may drain and publish from its audio
// thread, since those paths touch only the ring's consumer side and the
// buffers' writer side.
//
// Decks are numbered 1, 2, ... and never reused; every deck's buffer starts
// with the engine's initial record (deck number, volume 1, load progress 1,
// headphone level 1). Loads, audio starts and removed decks are recorded;
// load and start results can be scripted, and peaks set per deck.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/api/core.h"
#include "core/api/track_peaks.h"

namespace vek::test {

class FakeCore final : public core::api::Core {
 public:
  using DeckId = core::api::DeckId;
  using DeckStatus = core::api::DeckStatus;
  using MasterStatus = core::api::MasterStatus;
  using EngineCommand = core::api::EngineCommand;
  using LoadFunction = std::function<std::expected<core::api::LoadResult, std::string>(
      DeckId, const std::filesystem::path&, const core::api::LoadOptions&)>;

  struct LoadCall {
    DeckId deck = 0;
    std::filesystem::path file;
    core::api::LoadOptions options;
  };

  explicit FakeCore(bool headphoneOutputs = false);

  // ---- Core ----
  DeckId addDeck() override;
  std::expected<void, std::string> removeDeck(DeckId deck) override;
  // Records the call; then onLoad decides when set. Otherwise an unknown
  // deck fails with "unknown deck N" and a known one succeeds, starting at
  // the requested start when it is positive.
  std::expected<core::api::LoadResult, std::string> load(DeckId deck, const std::filesystem::path& file,
                                                          const core::api::LoadOptions& options) override;
  std::expected<void, std::string> startAudio() override;
  core::api::CommandRing* commandRing() override { return ring_.get(); }
  core::api::TripleBuffer<DeckStatus>* deckStatus(DeckId deck) override;
  std::shared_ptr<core::api::TrackPeaks> peaks(DeckId deck) override;
  core::api::TripleBuffer<MasterStatus>* masterStatus() override { return &master_; }
  std::uint32_t sampleRate() override { return rate; }
  std::uint32_t bufferFrames() override { return blockFrames; }
  std::string outputDeviceName() override { return deviceName; }
  std::optional<double> heardLatency(std::uint32_t bufferFrames) override {
    const auto found = heard.find(bufferFrames);
    if (found == heard.end()) return std::nullopt;
    return found->second;
  }
  // Hands out outputChanges once, then no changes.
  core::api::OutputChanges checkOutput() override {
    ++outputChecks;
    return std::exchange(outputChanges, core::api::OutputChanges{});
  }

  // ---- the audio thread's side ----

  // The record a new deck's buffer holds.
  static DeckStatus initialStatus(DeckId deck);
  // Publishes to the buffer of status.deck; false when there is no such deck.
  bool publishDeck(const DeckStatus& status);
  void publishMaster(const MasterStatus& status) { master_.publish(status); }
  // Every command waiting in the ring, oldest first; leaves the ring empty.
  std::vector<EngineCommand> drainCommands();
  // Pushes copies of the filler until `count` were pushed or the ring is
  // full; returns how many went in.
  std::size_t fillRing(std::size_t count, const EngineCommand& filler = EngineCommand::masterVolume(1));
  std::size_t ringSize() const { return ring_->size(); }

  // ---- scripting and records ----

  void setPeaks(DeckId deck, std::shared_ptr<core::api::TrackPeaks> trackPeaks);
  // The decks that exist, in creation order.
  std::vector<DeckId> decks() const;
  bool hasDeck(DeckId deck) const { return decks_.contains(deck); }

  LoadFunction onLoad;
  std::expected<void, std::string> startResult{};
  std::uint32_t rate = 48000;
  std::uint32_t blockFrames = 256;
  std::string deviceName = "Fake Output";
  // What heardLatency reports per buffer size, in seconds (none when absent).
  std::map<std::uint32_t, double> heard;
  // What the next checkOutput reports.
  core::api::OutputChanges outputChanges;
  int outputChecks = 0;

  std::vector<LoadCall> loads;
  std::vector<DeckId> removedDecks;
  int startCalls = 0;
  bool audioStarted = false;

 private:
  std::unique_ptr<core::api::CommandRing> ring_;
  core::api::TripleBuffer<MasterStatus> master_;
  std::map<DeckId, std::unique_ptr<core::api::TripleBuffer<DeckStatus>>> decks_;
  std::map<DeckId, std::shared_ptr<core::api::TrackPeaks>> peaks_;
  DeckId nextDeck_ = 1;
};

}  // namespace vek::test
