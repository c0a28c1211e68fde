/*
 * Keeps a status buffer per deck and one command ring, and serves both sides of them: the user
 * interface adds, loads and removes decks, while the test publishes status and drains commands in
 * the engine's place. Loading or starting audio only records the call and answers it. Neither
 * publishes a status, so a test that expects a deck to change must call publishDeck itself.
 */
#include "tests/support/fake_core.h"

namespace vek::test {
namespace {

core::api::MasterStatus initialMaster(bool headphoneOutputs) {
  core::api::MasterStatus master;
  master.hasHeadphoneOutputs = headphoneOutputs;
  return master;
}

std::string unknownDeck(core::api::DeckId deck) { return "unknown deck " + std::to_string(deck); }

}  // namespace

FakeCore::FakeCore(bool headphoneOutputs)
    : ring_(std::make_unique<core::api::CommandRing>()), master_(initialMaster(headphoneOutputs)) {}

FakeCore::DeckStatus FakeCore::initialStatus(DeckId deck) {
  DeckStatus status;
  status.deck = deck;
  status.volume = 1.0F;
  status.loadProgress = 1.0F;
  status.headphoneLevel = 1.0F;
  return status;
}

FakeCore::DeckId FakeCore::addDeck() {
  const DeckId deck = nextDeck_++;
  decks_.emplace(deck, std::make_unique<core::api::TripleBuffer<DeckStatus>>(initialStatus(deck)));
  return deck;
}

std::expected<void, std::string> FakeCore::removeDeck(DeckId deck) {
  // Destroys the deck's buffer, so a pointer obtained from deckStatus must not be used afterwards.
  // Peaks are shared and live on for whoever still holds them.
  if (decks_.erase(deck) == 0) return std::unexpected(unknownDeck(deck));
  peaks_.erase(deck);
  removedDecks.push_back(deck);
  return {};
}

std::expected<core::api::LoadResult, std::string> FakeCore::load(DeckId deck, const std::filesystem::path& file,
                                                                 const core::api::LoadOptions& options) {
  // Recorded before the outcome is decided, so failed loads are in the list too.
  loads.push_back(LoadCall{deck, file, options});
  if (onLoad) return onLoad(deck, file, options);
  if (!decks_.contains(deck)) return std::unexpected(unknownDeck(deck));
  core::api::LoadResult result;
  // A missing, zero or negative start leaves the result's default in place.
  if (options.startSeconds && *options.startSeconds > 0) result.startSeconds = *options.startSeconds;
  return result;
}

std::expected<void, std::string> FakeCore::startAudio() {
  ++startCalls;
  // A scripted failure still counts in startCalls but leaves audioStarted as it was.
  if (!startResult) return startResult;
  audioStarted = true;
  return {};
}

core::api::TripleBuffer<FakeCore::DeckStatus>* FakeCore::deckStatus(DeckId deck) {
  const auto found = decks_.find(deck);
  return found == decks_.end() ? nullptr : found->second.get();
}

std::shared_ptr<core::api::TrackPeaks> FakeCore::peaks(DeckId deck) {
  const auto found = peaks_.find(deck);
  return found == peaks_.end() ? nullptr : found->second;
}

bool FakeCore::publishDeck(const DeckStatus& status) {
  auto* buffer = deckStatus(status.deck);
  if (buffer == nullptr) return false;
  buffer->publish(status);
  return true;
}

std::vector<FakeCore::EngineCommand> FakeCore::drainCommands() {
  std::vector<EngineCommand> out;
  EngineCommand command;
  while (ring_->pop(command)) out.push_back(command);
  return out;
}

std::size_t FakeCore::fillRing(std::size_t count, const EngineCommand& filler) {
  std::size_t pushed = 0;
  while (pushed < count && ring_->push(filler)) ++pushed;
  return pushed;
}

void FakeCore::setPeaks(DeckId deck, std::shared_ptr<core::api::TrackPeaks> trackPeaks) {
  // The deck need not exist yet. Storing null has the same effect for peaks() as storing nothing.
  peaks_[deck] = std::move(trackPeaks);
}

std::vector<FakeCore::DeckId> FakeCore::decks() const {
  std::vector<DeckId> out;
  out.reserve(decks_.size());
  // Deck numbers only grow and the map is sorted by number, so this order is the creation order.
  for (const auto& entry : decks_) out.push_back(entry.first);
  return out;
}

}  // namespace vek::test
