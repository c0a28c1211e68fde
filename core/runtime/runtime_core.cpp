#include "core/runtime/runtime_core.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "core/api/track_peaks.h"
#include "core/decode/memory_track.h"
#include "core/decode/streaming_source.h"

namespace vek::core::runtime {
namespace {

constexpr std::uint64_t kFirstSoundLimit = 1'440'000;

std::string unknownDeck(api::DeckId deck) { return "unknown deck " + std::to_string(deck); }

std::uint32_t deviceRate(audio_io::AudioDevice& device, const audio_io::AudioConfig& config) {
  const std::uint32_t rate = device.sampleRate();
  return rate != 0 ? rate : config.sampleRate;
}

// llround(seconds x rate) for a positive product; held below 2^63 so that
// an absurd start cannot overflow.
std::uint64_t framesAt(double seconds, std::uint32_t rate) {
  const double frames = seconds * static_cast<double>(rate);
  if (!(frames > 0.0)) return 0;
  constexpr double kLimit = 9.0e18;
  return static_cast<std::uint64_t>(std::llround(std::min(frames, kLimit)));
}

}  // namespace

RuntimeCore::RuntimeCore(std::unique_ptr<audio_io::AudioDevice> device,
                         const audio_io::AudioConfig& config, DecoderOpener openDecoder)
    : sampleRate_(deviceRate(*device, config)),
      maxInMemoryFrames_(std::uint64_t{sampleRate_} * config.maxInMemorySeconds),
      streamingBufferFrames_(sampleRate_),
      firstSoundLimit_(kFirstSoundLimit),
      blockFrames_(config.bufferFrames),
      engine_(sampleRate_, std::max<std::uint32_t>(config.bufferFrames, 1),
              std::max<std::uint32_t>(device->channels(), 2), config.keylockEngine),
      commandRing_(engine_.addCommandRing()),
      callback_(engine_),
      openDecoder_(std::move(openDecoder)),
      device_(std::move(device)),
      controlRing_(engine_.addCommandRing()),
      scratch_(std::uint64_t{engine_.blockFrames()} * engine_.channels(), 0.0F),
      headphones_(engine_.headphoneOutputs()) {
  if (!openDecoder_) openDecoder_ = decode::openDecoder;
  // Key-locked seeks prime off the audio thread.
  engine_.enableBackgroundPriming();
}

RuntimeCore::~RuntimeCore() {
  // The device thread must be gone before the engine it runs.
  if (device_) device_->stop();
  device_.reset();
  peaks_.clear();
}

api::DeckId RuntimeCore::addDeck() {
  engine_.reclaim();
  return engine_.addDeck();
}

std::expected<void, std::string> RuntimeCore::removeDeck(api::DeckId deck) {
  engine_.reclaim();
  if (!engine_.hasDeck(deck)) return std::unexpected(unknownDeck(deck));
  stopLoader(engine_.publishedSource(deck));
  engine_.removeDeck(deck);
  peaks_.erase(deck);
  return {};
}

std::unique_ptr<engine::AudioSource> RuntimeCore::buildSource(
    std::unique_ptr<decode::Decoder> decoder) {
  const std::uint64_t total = decoder->totalFrames();
  if (total != 0 && total <= maxInMemoryFrames_) {
    decode::SampleBuffer samples;
    try {
      samples.resize(total * 2);
    } catch (const std::bad_alloc&) {
      samples = {};
    }
    if (!samples.empty()) {
      const decode::MemoryTrack::Layout layout{total, decode::MemoryTrack::kChunkFrames,
                                               sampleRate_};
      return std::make_unique<decode::MemoryTrack>(std::move(decoder), layout, std::move(samples));
    }
    // Not enough memory for the whole track: stream it instead.
  }
  return std::make_unique<decode::StreamingSource>(std::move(decoder), streamingBufferFrames_);
}

std::uint64_t RuntimeCore::startFrame(const std::filesystem::path& file,
                                      const api::LoadOptions& options, std::uint64_t totalFrames,
                                      double& firstSoundSeconds, bool& found) {
  std::uint64_t start = 0;
  if (options.startSeconds.has_value()) {
    start = framesAt(*options.startSeconds, sampleRate_);
  } else if (options.startAtFirstSound) {
    // A decoder of its own, so the track's source keeps its position.
    auto search = openDecoder_(file, sampleRate_);
    if (search.has_value() && (*search)->seek(0).has_value()) {
      if (const auto frame = decode::firstAudibleFrame(**search, firstSoundLimit_)) {
        start = *frame;
        firstSoundSeconds = static_cast<double>(*frame) / sampleRate_;
        found = true;
      }
    }
  }
  if (totalFrames != 0 && start > totalFrames - 1) start = 0;
  return start;
}

std::expected<api::LoadResult, std::string> RuntimeCore::load(api::DeckId deck,
                                                              const std::filesystem::path& file,
                                                              const api::LoadOptions& options) {
  engine_.reclaim();
  if (!engine_.hasDeck(deck)) return std::unexpected(unknownDeck(deck));

  auto decoder = openDecoder_(file, sampleRate_);
  if (!decoder.has_value()) return std::unexpected(std::move(decoder.error()));
  std::unique_ptr<engine::AudioSource> source = buildSource(std::move(*decoder));

  api::LoadResult result;
  const std::uint64_t start =
      startFrame(file, options, source->totalFrames(), result.firstSoundSeconds,
                 result.firstSoundFound);
  source->startFrame = start;
  result.startSeconds = static_cast<double>(start) / sampleRate_;

  peaks_[deck] = source->peaks();
  // The track it replaces may still be read by a callback in flight; only
  // its loader ends now, the track itself is retired by the engine.
  stopLoader(engine_.publishedSource(deck));
  engine_.publishSource(deck, std::move(source));
  return result;
}

std::expected<void, std::string> RuntimeCore::startAudio() {
  if (started_) return {};
  if (!device_) return std::unexpected(std::string("cannot start audio output: no device"));
  auto result = device_->start(&callback_);
  started_ = result.has_value();
  return result;
}

api::TripleBuffer<api::DeckStatus>* RuntimeCore::deckStatus(api::DeckId deck) {
  return engine_.deckStatus(deck);
}

std::shared_ptr<api::TrackPeaks> RuntimeCore::peaks(api::DeckId deck) {
  const auto it = peaks_.find(deck);
  return it != peaks_.end() ? it->second : nullptr;
}

api::TripleBuffer<api::MasterStatus>* RuntimeCore::masterStatus() {
  return &engine_.masterStatus();
}

std::uint32_t RuntimeCore::sampleRate() { return device_ ? device_->sampleRate() : sampleRate_; }

std::optional<double> RuntimeCore::heardLatency(std::uint32_t bufferFrames) {
  return device_ ? device_->heardLatency(bufferFrames) : std::nullopt;
}

std::string RuntimeCore::outputDeviceName() { return device_ ? device_->name() : std::string(); }

void RuntimeCore::setDeviceOpener(DeviceOpener opener, Clock clock) {
  openDevice_ = std::move(opener);
  clock_ = clock ? std::move(clock) : Clock(std::chrono::steady_clock::now);
}

api::OutputChanges RuntimeCore::checkOutput() {
  api::OutputChanges changes;
  if (lost_) {
    applyCommandsWhileLost();
    tryReopen(changes);
    return changes;
  }
  if (!started_ || !device_) return changes;
  if (device_->lost()) {
    device_->stop();
    pauseEveryDeck();
    // Gone before a new one is opened: a card is often opened by one
    // program, or one stream, at a time.
    device_.reset();
    lost_ = true;
    attempts_ = 0;
    nextAttempt_ = clock_();
    changes.lost = true;
    return changes;
  }
  if (device_->takeMoved()) checkHeadphones(changes);
  return changes;
}

void RuntimeCore::pauseEveryDeck() {
  const std::vector<api::DeckId> decks = engine_.deckIds();
  for (const api::DeckId deck : decks) {
    if (controlRing_ != nullptr) controlRing_->push(api::EngineCommand::pause(deck));
  }
  // The device is stopped, so this thread stands in for the device thread:
  // the commands (the pauses with their short fade) are applied and the new
  // status published as a callback would.
  const std::uint64_t blocks = std::max<std::uint64_t>(sampleRate_ / std::max<std::uint32_t>(blockFrames_, 1), 1);
  for (std::uint64_t i = 0; i < blocks; ++i) {
    engine_.process(scratch_.data(), scratch_.size());
    if (!anyDeckPlaying(decks)) break;
  }
}

void RuntimeCore::applyCommandsWhileLost() {
  // What the user does while there is no output (a seek, a cue point, a
  // track loaded) takes effect now, as the status shows it; a deck asked to
  // play is paused again, so it does not start by itself when sound returns.
  engine_.process(scratch_.data(), scratch_.size());
  if (anyDeckPlaying(engine_.deckIds())) pauseEveryDeck();
}

bool RuntimeCore::anyDeckPlaying(const std::vector<api::DeckId>& decks) {
  for (const api::DeckId deck : decks) {
    if (auto* status = engine_.deckStatus(deck); status != nullptr && status->read().playing) return true;
  }
  return false;
}

void RuntimeCore::tryReopen(api::OutputChanges& changes) {
  if (!openDevice_) return;
  const auto now = clock_();
  if (now < nextAttempt_) return;
  auto opened = openDevice_();
  bool usable = opened.has_value() && *opened != nullptr && (*opened)->channels() == engine_.channels() &&
                (*opened)->sampleRate() == sampleRate_;
  if (usable) {
    device_ = std::move(*opened);
    // Before the first period, so the headphone pair never reaches a device
    // that would mix it into the speakers.
    checkHeadphones(changes);
    usable = device_->start(&callback_).has_value();
    if (!usable) device_.reset();
  }
  if (!usable) {
    ++attempts_;
    // 0.25 s, 0.5 s, 1 s, then every 2 s.
    const int doublings = std::min(attempts_ - 1, 3);
    nextAttempt_ = now + std::chrono::milliseconds{250} * (1 << doublings);
    return;
  }
  lost_ = false;
  changes.restored = true;
}

void RuntimeCore::checkHeadphones(api::OutputChanges& changes) {
  if (engine_.channels() < 4 || !device_) return;
  const bool four = device_->outputChannels() >= 4;
  if (headphones_ && !four) changes.masterOnly = true;
  headphones_ = four;
  engine_.setHeadphoneOutputs(four);
}

void RuntimeCore::stopLoader(engine::AudioSource* source) {
  if (auto* track = dynamic_cast<decode::MemoryTrack*>(source)) track->stopLoading();
}

}  // namespace vek::core::runtime
