// The audio-side interface the user interface and start-up hold.
//
// Every operation is called on the main thread only and none blocks on the
// audio thread. Fallible operations return a value or a short lower-case
// error text; nothing throws. The command ring and the status buffers handed
// out here are shared with the audio thread through lock-free structures; the
// TrackPeaks are shared with a loader thread.
//
// Lifetimes: commandRing() and masterStatus() are valid as long as the core
// lives; deckStatus(d) is valid until removeDeck(d) returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/api/command_ring.h"
#include "core/api/engine_command.h"
#include "core/api/status.h"
#include "core/api/triple_buffer.h"

namespace vek::core::api {

class TrackPeaks;

struct LoadOptions {
  // When present and > 0, playback starts at llround(startSeconds x rate).
  std::optional<double> startSeconds;
  // Only when startSeconds is absent: start at the first audible frame.
  bool startAtFirstSound = false;
};

struct LoadResult {
  double startSeconds = 0.0;       // where the deck will start
  double firstSoundSeconds = 0.0;  // 0 when not searched or not found
  bool firstSoundFound = false;
};

// What happened to the audio output since the last Core::checkOutput.
struct OutputChanges {
  // It stopped or lost its sound server: every deck was paused, and the core
  // tries to open it again on the following checks.
  bool lost = false;
  // It was opened again and plays.
  bool restored = false;
  // Headphone mode, but the output now plays to a device with fewer than four
  // channels: the master only, on every channel.
  bool masterOnly = false;
};

class Core {
 public:
  virtual ~Core() = default;

  // Creates an empty, stopped deck, known to the audio thread on return.
  virtual DeckId addDeck() = 0;
  // "unknown deck N" for a number never handed out or already removed.
  virtual std::expected<void, std::string> removeDeck(DeckId deck) = 0;
  // Opens the file and hands a new source to the deck; on failure the deck's
  // previous track plays on unchanged.
  virtual std::expected<LoadResult, std::string> load(DeckId deck, const std::filesystem::path& file,
                                                      const LoadOptions& options) = 0;
  // A second call after a successful one succeeds without doing anything.
  virtual std::expected<void, std::string> startAudio() = 0;
  virtual CommandRing* commandRing() = 0;
  virtual TripleBuffer<DeckStatus>* deckStatus(DeckId deck) = 0;  // null when unknown
  // Empty for a streamed track, an empty deck or an unknown deck.
  virtual std::shared_ptr<TrackPeaks> peaks(DeckId deck) = 0;
  virtual TripleBuffer<MasterStatus>* masterStatus() = 0;
  virtual std::uint32_t sampleRate() = 0;
  virtual std::uint32_t bufferFrames() = 0;
  // Empty while the output is lost.
  virtual std::string outputDeviceName() = 0;
  // The latency a listener hears on the output in use with a period of
  // `bufferFrames` (128, 256, 512 or 1024), in seconds, as the output was
  // granted it when opened; none while the output is lost or cannot tell,
  // and for a choice not in use whose queue the sound server decides itself.
  virtual std::optional<double> heardLatency(std::uint32_t /*bufferFrames*/) { return std::nullopt; }
  // Looks after the audio output; called once per frame. Notices a lost
  // output (pausing every deck, so nothing counts as playing into nothing),
  // tries to reopen it with a growing pause between the attempts, and keeps
  // the headphone pair out of a device that would mix it into the speakers.
  virtual OutputChanges checkOutput() = 0;
};

}  // namespace vek::core::api
