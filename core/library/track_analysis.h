// Tempo and overview analysis of one track.
//
// analyzeTrack decodes the whole file once at 44,100 Hz in reads of 4096
// frames and feeds two accumulators from the same audio: qm-dsp's complex
// spectral difference onset function (one value per 512 frames), from which
// estimateBpm finds the tempo with qm-dsp's TempoTrackV2 and the library's own
// tempo rule, and the mean energy of every block of 1024 frames, from which
// overviewBytes makes at most 1024 loudness bytes.
//
// Threads: analyzeTrack runs on the library's analysis thread; it shares
// nothing but the stop flag, which it loads once before every read, holds no
// lock and touches no database. The other functions are pure. Nothing here is
// real-time safe; nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/library/tempo_tracker.h"

namespace vek::core::library {

inline constexpr std::uint32_t kAnalysisRate = 44100;
inline constexpr std::int32_t kOnsetHop = 512;
inline constexpr std::size_t kOverviewBlockFrames = 1024;
inline constexpr std::size_t kMaxOverviewBytes = 1024;

// The result of one analysis.
struct TrackAnalysis {
  // Beats per minute, always within 70..180 when present.
  std::optional<double> bpm;
  // 0..1024 bytes: 0 = -60 dB or quieter, 255 = 0 dB or louder.
  std::vector<std::uint8_t> loudness;
};

// The onset state of one analysis. `detector` is set by makeOnsetEnvelope;
// estimateBpm reads only sampleRate, hop, values and frames.
struct OnsetEnvelope {
  OnsetEnvelope();
  ~OnsetEnvelope();
  OnsetEnvelope(const OnsetEnvelope&) = delete;
  OnsetEnvelope& operator=(const OnsetEnvelope&) = delete;

  std::uint32_t sampleRate = kAnalysisRate;
  std::int32_t hop = kOnsetHop;
  OnsetDetector detector;
  // Mono samples not yet consumed, at most 2 * hop.
  std::vector<double> window;
  // One detection value per hop, in time order.
  std::vector<double> values;
  // Stereo frames fed so far.
  std::uint64_t frames = 0;
};

// An envelope with the tracker's complex-spectral-difference detector (step
// 512, frame 1024, no adaptive whitening), or "cannot make the onset
// detector". The tracker outlives the envelope (TempoTracker::get's does).
std::expected<std::unique_ptr<OnsetEnvelope>, std::string> makeOnsetEnvelope(const TempoTracker& tracker);

// One mono sample more for a made envelope: a detection value every hop
// samples, once a whole frame (two hops) has come in.
void addOnsetSample(OnsetEnvelope& envelope, double sample);

// Decodes and analyses the file. Errors: the decoder's texts unchanged,
// "cannot decode " + file + ": no audio in its first megabytes" for a file
// the decoder refuses and mayHoldAudio turns down, makeOnsetEnvelope's error,
// or "analysis stopped" when *stop was set before a read (stop may be null).
std::expected<TrackAnalysis, std::string> analyzeTrack(const std::filesystem::path& file,
                                                       const std::atomic<bool>* stop, const TempoTracker& tracker);

// The tempo of a finished envelope: none for under 8 seconds of audio,
// silence, fewer than 8 beats or no usable beat period, or a failed beat
// tracker.
std::optional<double> estimateBpm(const OnsetEnvelope& envelope, const TempoTracker& tracker);

// The tempo rule applied to beat positions in onset frames (ascending): the
// period of the longest steady run of at least 8 beats (least squares), else
// the median interval, as BPM folded into 70..180.
std::optional<double> bpmFromBeats(std::span<const double> beats, std::uint32_t sampleRate = kAnalysisRate,
                                   std::int32_t hop = kOnsetHop);

// The overview bytes of a list of block energies (mean squares): at most
// 1024, each the dB level of its blocks' mean energy over a 60 dB range.
std::vector<std::uint8_t> overviewBytes(std::span<const double> blockEnergies);

}  // namespace vek::core::library
