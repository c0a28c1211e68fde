/*
 * Turns an audio file into a tempo and a row of loudness bytes in a single decoding pass.
 * `analyzeTrack` sends each decoded frame two ways: as a mono sample into the onset envelope,
 * which collects one detection value per hop, and as energy into fixed-size blocks. When the
 * decoder runs dry, `estimateBpm` has the tracker find beats in those values and `bpmFromBeats`
 * turns their spacing into a tempo, while `overviewBytes` condenses the blocks. The envelope's
 * detector calls back into the tracker, so the tracker must outlive it.
 */
#include "core/library/track_analysis.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/decode/decoder.h"
#include "core/library/track_tags.h"

namespace vek::core::library {

namespace {

constexpr std::size_t kReadFrames = 4096;
// Applies twice: to the beats needed for any tempo, and to the steady run needed before a line is
// fitted through it.
constexpr std::size_t kMinBeats = 8;
constexpr double kSteadyTolerance = 0.15;
// The range spans more than one octave, so folding by 2 cannot jump across it: anything under 70
// doubles to less than 140, anything over 180 halves to more than 90.
constexpr double kMinBpm = 70.0;
constexpr double kMaxBpm = 180.0;

// Block energy of -60 dB or less is silence, 0 dB or more full scale.
std::uint8_t loudnessByte(double meanEnergy) {
  // Written as a negation so that NaN also ends here instead of reaching `lround`.
  if (!(meanEnergy > 0.0)) {
    return 0;
  }
  // For example, a mean energy of 0.01 is -20 dB, which gives 40 / 60 = 0.667 and the byte 170.
  const double level = std::clamp((10.0 * std::log10(meanEnergy) + 60.0) / 60.0, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::lround(level * 255.0));
}

}  // namespace

OnsetEnvelope::OnsetEnvelope() { window.reserve(2 * static_cast<std::size_t>(kOnsetHop)); }

OnsetEnvelope::~OnsetEnvelope() = default;

std::expected<std::unique_ptr<OnsetEnvelope>, std::string> makeOnsetEnvelope(const TempoTracker& tracker) {
  auto envelope = std::make_unique<OnsetEnvelope>();
  // A frame is two hops long, so neighbouring frames overlap by half. The deleter carries the
  // tracker, which `addOnsetSample` also reads from there.
  envelope->detector =
      OnsetDetector(tracker.newDetector(static_cast<unsigned>(kOnsetHop), 2 * static_cast<unsigned>(kOnsetHop)),
                    OnsetDetectorDeleter{&tracker});
  if (!envelope->detector) return std::unexpected(std::string("cannot make the onset detector"));
  return envelope;
}

// Needs an envelope from `makeOnsetEnvelope`, and `hop` must equal the `kOnsetHop` the detector
// was made with. The first value comes after two hops of samples, then one per hop, because the
// newer half of the window is kept.
void addOnsetSample(OnsetEnvelope& envelope, double sample) {
  envelope.window.push_back(sample);
  ++envelope.frames;
  if (envelope.window.size() == 2 * static_cast<std::size_t>(envelope.hop)) {
    const TempoTracker& tracker = *envelope.detector.get_deleter().tracker;
    envelope.values.push_back(tracker.process(envelope.detector.get(), envelope.window.data()));
    envelope.window.erase(envelope.window.begin(), envelope.window.begin() + envelope.hop);
  }
}

std::expected<TrackAnalysis, std::string> analyzeTrack(const std::filesystem::path& file,
                                                       const std::atomic<bool>* stop, const TempoTracker& tracker) {
  // The decoder's own signature checks read a bounded head of the file, so a
  // file of zeros is turned down without being read to its end; the probe is
  // only asked, after a refusal, which reason to give.
  auto opened = decode::openDecoder(file, kAnalysisRate);
  if (!opened) {
    if (!mayHoldAudio(file)) {
      return std::unexpected("cannot decode " + file.string() + ": no audio in its first megabytes");
    }
    return std::unexpected(opened.error());
  }
  decode::Decoder& decoder = **opened;
  auto envelope = makeOnsetEnvelope(tracker);
  if (!envelope) return std::unexpected(envelope.error());
  OnsetEnvelope& onset = **envelope;

  std::vector<float> buffer(2 * kReadFrames, 0.0F);
  std::vector<double> blockEnergies;
  double blockSum = 0.0;
  std::size_t blockCount = 0;

  while (true) {
    // Checked once per read, so a stop request takes effect at the next chunk; a null `stop` means
    // the analysis runs to its end.
    if (stop != nullptr && stop->load()) {
      return std::unexpected(std::string("analysis stopped"));
    }
    auto read = decoder.read(buffer.data(), buffer.size());
    if (!read) {
      return std::unexpected(read.error());
    }
    if (*read == 0) {
      break;
    }
    const std::size_t frames = std::min<std::uint64_t>(*read, kReadFrames);
    // The onset and loudness passes are independent, so one walk over the
    // frames feeds both, each in frame order.
    for (std::size_t i = 0; i < frames; ++i) {
      const double left = buffer[2 * i];
      const double right = buffer[2 * i + 1];
      addOnsetSample(onset, (left + right) * 0.5);
      // Energy is taken per channel, not from the mono mix: left 0.5 and right -0.5 cancel to 0 in
      // the mix but still count as 0.25 here.
      blockSum += (left * left + right * right) * 0.5;
      if (++blockCount == kOverviewBlockFrames) {
        blockEnergies.push_back(blockSum * (1.0 / static_cast<double>(kOverviewBlockFrames)));
        blockSum = 0.0;
        blockCount = 0;
      }
    }
  }

  TrackAnalysis result;
  result.bpm = estimateBpm(onset, tracker);
  // The last, partly filled block is divided by its own frame count, so a short tail does not look
  // quieter than it is.
  if (blockCount > 0) {
    blockEnergies.push_back(blockSum / static_cast<double>(blockCount));
  }
  result.loudness = overviewBytes(blockEnergies);
  return result;
}

std::optional<double> estimateBpm(const OnsetEnvelope& envelope, const TempoTracker& tracker) {
  // Less than eight seconds of audio gives no tempo.
  if (static_cast<double>(envelope.sampleRate) * 8.0 > static_cast<double>(envelope.frames)) {
    return std::nullopt;
  }
  // Also keeps the range below from being empty, which `max_element` is dereferenced on.
  if (envelope.values.size() <= 2) {
    return std::nullopt;
  }
  // The first two values describe the detector's start-up, not the music.
  const std::vector<double> df(envelope.values.begin() + 2, envelope.values.end());
  if (*std::max_element(df.begin(), df.end()) < 1e-6) {
    return std::nullopt;  // silence
  }

  // At most one beat per detection value.
  std::vector<double> beats(df.size(), 0.0);
  const long found = tracker.trackBeats(static_cast<float>(envelope.sampleRate), static_cast<std::size_t>(envelope.hop),
                                        df.data(), df.size(), beats.data(), beats.size());
  if (found < 0) return std::nullopt;
  beats.resize(std::min(static_cast<std::size_t>(found), beats.size()));
  // Positions count from the third detection value, but only the distances between beats matter,
  // so the shift changes nothing.
  return bpmFromBeats(beats, envelope.sampleRate, envelope.hop);
}

std::optional<double> bpmFromBeats(std::span<const double> beats, std::uint32_t sampleRate, std::int32_t hop) {
  // This also keeps `beats.size() - 1` from wrapping round on an empty span.
  if (beats.size() < kMinBeats) {
    return std::nullopt;
  }
  std::vector<double> intervals(beats.size() - 1);
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    intervals[i] = beats[i + 1] - beats[i];
  }
  std::vector<double> sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];

  // Longest stretch of intervals within 15 % of the median; the earliest of
  // equal ones stays.
  std::size_t bestStart = 0;
  std::size_t bestLength = 0;
  std::size_t runStart = 0;
  std::size_t runLength = 0;
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    if (std::abs(intervals[i] - median) <= kSteadyTolerance * median) {
      if (runLength == 0) {
        runStart = i;
      }
      ++runLength;
      if (runLength > bestLength) {
        bestLength = runLength;
        bestStart = runStart;
      }
    } else {
      runLength = 0;
    }
  }

  // The median stands when no steady run is long enough. A run of n intervals joins n + 1 beats.
  double period = median;
  const std::size_t runBeats = bestLength + 1;
  if (runBeats >= kMinBeats) {
    const std::span<const double> run = beats.subspan(bestStart, runBeats);
    const double n = static_cast<double>(run.size());
    const double meanIndex = (n - 1.0) / 2.0;
    double meanBeat = 0.0;
    for (const double b : run) {
      meanBeat += b;
    }
    meanBeat /= n;
    double covariance = 0.0;
    double variance = 0.0;
    // Least-squares slope of beat position over beat index, so every beat of the run weighs in,
    // not just its ends. With three beats at 10, 12 and 14, the covariance is 4 and the variance
    // 2, a period of 2.
    for (std::size_t k = 0; k < run.size(); ++k) {
      const double dk = static_cast<double>(k) - meanIndex;
      covariance += (run[k] - meanBeat) * dk;
      variance += dk * dk;
    }
    period = covariance / variance;
  }

  // 60 / (hop / sampleRate * period), ordered so that a period of an exact
  // tempo such as 180 gives exactly that tempo.
  double bpm = 60.0 * static_cast<double>(sampleRate) / (static_cast<double>(hop) * period);
  // Must come before the folding: zero would be doubled and infinity halved without end.
  if (!std::isfinite(bpm) || bpm <= 0.0) {
    return std::nullopt;
  }
  if (bpm < kMinBpm) {
    while (bpm < kMinBpm) {
      bpm *= 2.0;
    }
  } else {
    while (bpm > kMaxBpm) {
      bpm /= 2.0;
    }
  }
  return bpm;
}

std::vector<std::uint8_t> overviewBytes(std::span<const double> blockEnergies) {
  const std::size_t blocks = blockEnergies.size();
  const std::size_t count = std::min(blocks, kMaxOverviewBytes);
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t b = 0; b < count; ++b) {
    // Integer bounds share the blocks out without gaps or overlaps: 10 blocks over 4 bytes split
    // at 0, 2, 5, 7 and 10. As `count` never exceeds `blocks`, each byte covers at least one
    // block; no blocks give an empty result.
    const std::size_t start = b * blocks / count;
    const std::size_t end = std::max((b + 1) * blocks / count, start + 1);
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i) {
      sum += blockEnergies[i];
    }
    bytes[b] = loudnessByte(sum / static_cast<double>(end - start));
  }
  return bytes;
}

}  // namespace vek::core::library
