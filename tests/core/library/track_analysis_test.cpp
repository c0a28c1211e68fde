/*
 * Checks the analysis of a track from the audio file down to its two results, an optional tempo
 * and a loudness overview. The first tests write generated audio into a temporary folder and pass
 * it to analyzeTrack, which needs the tempo tracker and takes an optional stop flag. Later ones
 * call the inner steps directly: bpmFromBeats and estimateBpm for the tempo rule, overviewBytes
 * for the loudness bytes. A missing tempo is a valid result, while a file that cannot be decoded
 * or a stopped analysis gives an error text.
 */
#include "core/library/track_analysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "tests/core/library/analysis_queue_fixture.h"
#include "tests/core/library/analysis_test_audio.h"
#include "core/library/track_tags.h"
#include "tests/support/hostile_files.h"

namespace vek::core::library {
namespace {

using test::ClickFormat;

// The program's tempo tracker; a test without it fails on the exception.
const TempoTracker& tracker() { return *TempoTracker::get().value(); }

// ---- tempo of click tracks ----

struct ClickCase {
  // The tempo the clicks are generated at, and also the one expected back.
  double bpm;
  ClickFormat format;
  double tolerance;
};

// GoogleTest finds this overload through the namespace of ClickCase, so it has to stay beside the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const ClickCase& c, std::ostream* out) {
  *out << c.bpm << " BPM " << test::formatName(c.format);
}

class ClickTempo : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickTempo, FindsTheTempoOfThirtySecondsOfKicks) {
  const ClickCase c = GetParam();
  test::TempFolder folder;
  auto file = test::writeAudio(folder.path(), "click", test::clickTrack(c.bpm, 30.0), c.format);
  ASSERT_TRUE(file) << file.error();

  auto result = analyzeTrack(*file, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->bpm.has_value());
  EXPECT_NEAR(*result->bpm, c.bpm, c.tolerance);
  // 30 s at 44100 Hz are 1,323,000 frames or 1292 blocks of 1024 frames, more than the overview
  // may hold, so its size is the maximum.
  EXPECT_EQ(result->loudness.size(), kMaxOverviewBytes);
}

// The wider bound, used for 120 and 128 BPM in each format; the other tempos of the list have to
// meet the tighter one.
constexpr double kWithin = 0.1;
// "Exact to 0.1": the tempo shown with one decimal is the true one.
constexpr double kExact = 0.05;

INSTANTIATE_TEST_SUITE_P(
    Tempos, ClickTempo,
    ::testing::Values(ClickCase{120, ClickFormat::wav, kWithin}, ClickCase{128, ClickFormat::wav, kWithin},
                      ClickCase{90, ClickFormat::wav, kExact}, ClickCase{100, ClickFormat::wav, kExact},
                      ClickCase{140, ClickFormat::wav, kExact}, ClickCase{120, ClickFormat::flac, kWithin},
                      ClickCase{128, ClickFormat::flac, kWithin}, ClickCase{90, ClickFormat::flac, kExact},
                      ClickCase{120, ClickFormat::ogg, kWithin}, ClickCase{128, ClickFormat::ogg, kWithin},
                      ClickCase{140, ClickFormat::ogg, kExact}, ClickCase{120, ClickFormat::mp3, kWithin},
                      ClickCase{128, ClickFormat::mp3, kWithin}, ClickCase{100, ClickFormat::mp3, kExact}));

// Both 174 and 87 lie within 70 to 180 BPM, so folding into that range cannot decide between them
// and either answer is accepted. As a plain TEST this belongs to the suite ClickTempo, apart from
// the parameterized Tempos/ClickTempo.
TEST(ClickTempo, FastDrumAndBassIsFoundAtItsTempoOrHalfOfIt) {
  test::TempFolder folder;
  for (ClickFormat format : {ClickFormat::wav, ClickFormat::mp3}) {
    auto file = test::writeAudio(folder.path(), "dnb", test::clickTrack(174.0, 30.0), format);
    ASSERT_TRUE(file) << file.error();
    auto result = analyzeTrack(*file, nullptr, tracker());
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->bpm.has_value()) << test::formatName(format);
    const double bpm = *result->bpm;
    EXPECT_TRUE(std::abs(bpm - 174.0) <= kWithin || std::abs(bpm - 87.0) <= kWithin)
        << test::formatName(format) << ": " << bpm;
  }
}

// ---- short, silent and empty tracks ----

std::uint64_t blocksOf(std::uint64_t frames) { return (frames + kOverviewBlockFrames - 1) / kOverviewBlockFrames; }

TEST(TrackAnalysis, ShortTracksGetAnOverviewOfOneBytePerBlockButNoTempo) {
  test::TempFolder folder;
  // 7.9 s of kicks at 120 BPM: enough beats, too little time.
  const std::vector<float> shortClicks = test::clickTrack(120.0, 7.9);
  auto file = test::writeAudio(folder.path(), "short", shortClicks, ClickFormat::wav);
  ASSERT_TRUE(file) << file.error();
  auto result = analyzeTrack(*file, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->bpm.has_value());
  // The samples are interleaved stereo, so half their number is the number of frames.
  EXPECT_EQ(result->loudness.size(), blocksOf(shortClicks.size() / 2));
  // A literal beside the computed size, so that a changed block size is noticed: 348,390 frames /
  // 1024 = 340.2, and the started block counts, which gives 341.
  EXPECT_EQ(result->loudness.size(), 341U);

  // Exactly 8 s may have a tempo; when it has one it lies in the range.
  auto eight = test::writeAudio(folder.path(), "eight", test::clickTrack(120.0, 8.0), ClickFormat::wav);
  ASSERT_TRUE(eight) << eight.error();
  result = analyzeTrack(*eight, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  // 352,800 frames are 8 s at 44100 Hz; 344.5 blocks round up to 345 bytes.
  EXPECT_EQ(result->loudness.size(), blocksOf(352'800));
  if (result->bpm) {
    EXPECT_GE(*result->bpm, 70.0);
    EXPECT_LE(*result->bpm, 180.0);
  }
}

TEST(TrackAnalysis, ATrackShorterThanOneBlockGivesOneByteFromItsMeanEnergy) {
  test::TempFolder folder;
  // 1000 frames: the first 500 at full scale (energy 1), the rest silent, so
  // the mean energy is 0.5 (242) where a mean over 1024 frames would give
  // 0.488 (241).
  std::vector<float> samples(2000, 0.0F);
  // Each pass fills both channels of one frame. The alternating sign keeps the energy of every
  // sample at 1 while the signal has no constant offset.
  for (std::size_t i = 0; i < 500; ++i) {
    samples[2 * i] = samples[2 * i + 1] = (i % 2 == 0) ? 1.0F : -1.0F;
  }
  const auto file = folder / "tiny.wav";
  ASSERT_TRUE(test::writeWav(file, samples, 2, test::kClickRate, test::WavEncoding::float32));
  auto result = analyzeTrack(file, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->bpm.has_value());
  EXPECT_EQ(result->loudness, std::vector<std::uint8_t>{242});
}

TEST(TrackAnalysis, SilenceHasNoTempoAndASilentOverview) {
  test::TempFolder folder;
  const auto file = folder / "silence.wav";
  // The factor 2 is for the channels. 20 s at 44100 Hz make 862 blocks, still below the cap of
  // 1024, so the overview has one zero byte per block.
  ASSERT_TRUE(test::writeWav(file, std::vector<float>(2 * 20 * test::kClickRate, 0.0F), 2, test::kClickRate));
  auto result = analyzeTrack(file, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->bpm.has_value());
  EXPECT_EQ(result->loudness, std::vector<std::uint8_t>(blocksOf(20 * test::kClickRate), 0));
}

// A WAV file with a header and no frames counts as decoded: the result is a success with nothing
// in it, not an error.
TEST(TrackAnalysis, AnEmptyFileGivesNoTempoAndAnEmptyOverview) {
  test::TempFolder folder;
  const auto file = folder / "empty.wav";
  ASSERT_TRUE(test::writeWav(file, std::vector<float>{}, 2, test::kClickRate));
  auto result = analyzeTrack(file, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->bpm.has_value());
  EXPECT_TRUE(result->loudness.empty());
}

TEST(TrackAnalysis, TheOverviewFollowsTheLoudnessOfTheTrack) {
  test::TempFolder folder;
  // 24 blocks at full scale, then 24 blocks at -60 dB: one byte per block.
  std::vector<float> samples(2 * 48 * kOverviewBlockFrames);
  // The level changes exactly on a block boundary, so no block mixes the two and each byte can be
  // predicted.
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const float level = i < 24 * kOverviewBlockFrames ? 1.0F : 0.001F;
    samples[2 * i] = samples[2 * i + 1] = (i % 2 == 0) ? level : -level;
  }
  const auto file = folder / "steps.wav";
  ASSERT_TRUE(test::writeWav(file, samples, 2, test::kClickRate, test::WavEncoding::float32));
  auto result = analyzeTrack(file, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  // An amplitude of 0.001 has the energy 0.000001, which is -60 dB and the bottom of the scale,
  // hence 0; full scale is 255.
  std::vector<std::uint8_t> expected(24, 255);
  expected.resize(48, 0);
  EXPECT_EQ(result->loudness, expected);
}

TEST(TrackAnalysis, DamagedSamplesGiveAResultWithoutCrashing) {
  test::TempFolder folder;
  std::vector<float> samples = test::clickTrack(120.0, 10.0);
  // The odd stride moves the damage from one channel to the other, and i + 2 is the next frame of
  // the same channel. With 882,000 samples the last i is 874,009, so i + 2 stays inside; check
  // this again when changing the length or the stride.
  for (std::size_t i = 1000; i < samples.size(); i += 97'001) {
    samples[i] = std::numeric_limits<float>::quiet_NaN();
    samples[i + 2] = std::numeric_limits<float>::infinity();
  }
  const auto file = folder / "damaged.wav";
  // Only a float encoding can carry NaN and infinity into the decoder; integer samples have no
  // such values.
  ASSERT_TRUE(test::writeWav(file, samples, 2, test::kClickRate, test::WavEncoding::float32));
  auto result = analyzeTrack(file, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  // Damaged audio may or may not yield a tempo; what must hold is the range, which a NaN would
  // fail too, as it compares false with both bounds.
  if (result->bpm) {
    EXPECT_GE(*result->bpm, 70.0);
    EXPECT_LE(*result->bpm, 180.0);
  }
  EXPECT_EQ(result->loudness.size(), blocksOf(samples.size() / 2));
}

// ---- errors and stopping ----

TEST(TrackAnalysis, FilesThatCannotBeDecodedGiveTheDecodersText) {
  test::TempFolder folder;
  const auto absent = folder / "absent.mp3";
  auto result = analyzeTrack(absent, nullptr, tracker());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("cannot decode " + absent.string() + ": ")) << result.error();

  const auto garbage = folder / "garbage.flac";
  {
    // The inner scope closes the stream, so all bytes are in the file before the analysis opens
    // it.
    std::ofstream out(garbage, std::ios::binary);
    out << std::string(5000, '\x5a');
  }
  result = analyzeTrack(garbage, nullptr, tracker());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("cannot decode " + garbage.string() + ": ")) << result.error();
}

TEST(TrackAnalysis, FilesOfZerosAreNotReadToTheirEnd) {
  // A pre-allocated download never filled, as a hole of 400 MB: a decoder
  // would look for the first frame through all of it.
  test::TempFolder folder;
  for (const char* name : {"zeros.mp3", "zeros.flac", "zeros.ogg"}) {
    const auto file = folder / name;
    { std::ofstream out(file, std::ios::binary); }
    // Growing the file this way writes no data, so the test stays quick and needs hardly any disk
    // space where the file system supports holes.
    std::filesystem::resize_file(file, std::uintmax_t{400} << 20);
    const auto result = analyzeTrack(file, nullptr, tracker());
    ASSERT_FALSE(result) << name;
    // The whole text is compared because a failure of the decoder would start with the same words;
    // only this ending shows that the search was given up early.
    EXPECT_EQ(result.error(), "cannot decode " + file.string() + ": no audio in its first megabytes");
  }
}

TEST(TrackAnalysis, AFileTheDecoderCanReadIsAnalysedWhateverItsName) {
  // Silence as WAV under an MP3 name: no MPEG frame header anywhere, but the
  // decoder finds the WAV header, so the file plays and is analysed.
  test::TempFolder folder;
  // 10 s are above the 8 s a tempo needs, so the missing tempo below comes from the silence and
  // not from the length.
  const std::vector<float> silence(2 * test::kClickRate * 10, 0.0F);
  const auto wav = test::writeAudio(folder.path(), "silence", silence, ClickFormat::wav);
  ASSERT_TRUE(wav) << wav.error();
  const auto renamed = folder / "silence.mp3";
  std::filesystem::rename(*wav, renamed);
  const auto result = analyzeTrack(renamed, nullptr, tracker());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->bpm);
}

TEST(TrackAnalysis, TheStopFlagEndsTheAnalysisBeforeTheNextRead) {
  test::TempFolder folder;
  std::atomic<bool> stop{true};
  // The flag is already set here, yet the absent file is what gets reported.
  auto result = analyzeTrack(folder / "never-opened.wav", &stop, tracker());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("cannot decode ")) << "the file is opened before the first check";

  auto file = test::writeAudio(folder.path(), "kicks", test::clickTrack(128.0, 20.0), ClickFormat::wav);
  ASSERT_TRUE(file) << file.error();
  // The same set flag with a readable file: opening succeeds, and the check before the first read
  // ends the analysis.
  result = analyzeTrack(*file, &stop, tracker());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "analysis stopped");

  // The audio comes through a pipe: half of it, then the flag is set while
  // the analysis waits for the rest, which can then no longer finish it.
  std::signal(SIGPIPE, SIG_IGN);
  stop = false;
  const std::string audio = test::flacBytes(test::clickTrack(128.0, 20.0), folder.path());
  test::Fifo pipe(folder / "stream.flac");
  // The thread writes to result and reads stop by address, so both must outlive it, and result may
  // not be touched here until the join.
  std::thread analysis([&] { result = analyzeTrack(pipe.path(), &stop, tracker()); });
  ASSERT_TRUE(pipe.waitOpened());
  EXPECT_TRUE(pipe.write(audio.substr(0, audio.size() / 2)));
  // The flag has to be set before the second half is sent; otherwise the analysis could reach the
  // end of the audio first and succeed. The outcome of feed is ignored, since the analysis may
  // close its end early, and with SIGPIPE ignored such a write fails instead of ending the
  // program.
  stop = true;
  (void)pipe.feed(audio.substr(audio.size() / 2));
  analysis.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "analysis stopped");
}

// ---- the tempo rule ----

// Beats at the given intervals (in onset frames), starting at frame 10.
std::vector<double> beatsWith(const std::vector<double>& intervals) {
  // n intervals give n + 1 beats, which matters wherever a test is about the least number of
  // beats.
  std::vector<double> beats{10.0};
  for (double interval : intervals) {
    beats.push_back(beats.back() + interval);
  }
  return beats;
}

std::vector<double> repeated(double interval, std::size_t count) { return std::vector<double>(count, interval); }

// Joins two lists of intervals. The first is taken by value, so the caller's list stays as it was.
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One onset frame stands for 512 samples at 44100 Hz, so a period of 43 frames is 60 * 44100 /
// (512 * 43) = 120.2 BPM.
double bpmOfPeriod(double period) { return 60.0 * 44100.0 / (512.0 * period); }

// Doubling and halving repeat until the tempo is in range, and both ends belong to it: a period of
// 200 frames is 25.8 BPM, then 51.7, then 103.4. The periods for 180 and 70 are computed rather
// than rounded to whole frames, so that they land on the bounds.
TEST(TempoRule, FoldsTheBeatPeriodIntoSeventyToOneHundredEighty) {
  struct Case {
    const char* name;
    std::vector<double> intervals;
    double bpm;
  } cases[] = {
      {"86 frames, 60.1 BPM, doubled", repeated(86, 20), 2 * bpmOfPeriod(86)},
      {"20 frames, 258.4 BPM, halved", repeated(20, 20), bpmOfPeriod(20) / 2},
      {"exactly 180 stays", repeated(44100.0 * 60 / (512.0 * 180), 20), 180.0},
      {"exactly 70 stays", repeated(44100.0 * 60 / (512.0 * 70), 20), 70.0},
      {"very slow, doubled twice", repeated(200, 10), 4 * bpmOfPeriod(200)},
  };
  for (const Case& c : cases) {
    const auto bpm = bpmFromBeats(beatsWith(c.intervals));
    ASSERT_TRUE(bpm) << c.name;
    EXPECT_NEAR(*bpm, c.bpm, 1e-9) << c.name;
  }
  // These two check the rounded figures in the case names against the formula, independently of
  // bpmFromBeats.
  EXPECT_NEAR(2 * bpmOfPeriod(86), 120.2, 0.05);
  EXPECT_NEAR(bpmOfPeriod(20) / 2, 129.2, 0.05);
}

// The expected period tells which rule was applied: a steady run gives the least-squares slope of
// its beat positions, while the median returns one of the intervals as it is. Intervals of 39 and
// 41 still count as steady; the jumps to 100 and 400 end a run.
TEST(TempoRule, UsesTheSlopeOfTheLongestSteadyRunOrElseTheMedianInterval) {
  // 41, 39, 41, ... : the median interval is 41 but the beats advance by
  // exactly 40 per beat.
  const std::vector<double> swinging = {41, 39, 41, 39, 41, 39, 41, 39};
  // The 400 appended in the table ends the run after its eighth beat, the fewest that count.
  const std::vector<double> swingingSeven = {41, 39, 41, 39, 41, 39, 41};  // 8 beats
  // Used twice with a 100 after each, this gives 14 intervals: six of 39, six of 41 and two of
  // 100. The upper middle of them, the eighth when sorted, is 41.
  const std::vector<double> swingingSix = {41, 39, 41, 39, 41, 39};        // 7 beats
  struct Case {
    const char* name;
    std::vector<double> intervals;
    double period;
  } cases[] = {
      {"steady throughout: least squares", swinging, 40.0},
      // Beats 10 + 40k + (k odd): slope 40 + 2/42.
      {"a steady run of exactly 8 beats counts", swingingSeven + std::vector<double>{400}, 40.0 + 1.0 / 21.0},
      {"steady runs of 7 beats only: median",
       swingingSix + std::vector<double>{100} + swingingSix + std::vector<double>{100}, 41.0},
      // 8 intervals: sorted 20 ... 90, the upper middle is 60 (not 50 or 55).
      {"even count: upper middle interval", {70, 20, 90, 40, 60, 30, 80, 50}, 60.0},
  };
  for (const Case& c : cases) {
    const auto bpm = bpmFromBeats(beatsWith(c.intervals));
    ASSERT_TRUE(bpm) << c.name;
    double expected = bpmOfPeriod(c.period);
    while (expected > 180) expected /= 2;
    while (expected < 70) expected *= 2;
    EXPECT_NEAR(*bpm, expected, 1e-9) << c.name;
  }
}

TEST(TempoRule, FewerThanEightBeatsOrNoUsablePeriodGiveNoTempo) {
  EXPECT_FALSE(bpmFromBeats(beatsWith(repeated(40, 6))));  // 7 beats
  EXPECT_TRUE(bpmFromBeats(beatsWith(repeated(40, 7))));   // 8 beats
  // Ten beats are enough, but they do not advance, so the period is 0 and cannot be turned into a
  // tempo.
  EXPECT_FALSE(bpmFromBeats(std::vector<double>(10, 5.0)));  // all at one place
  EXPECT_FALSE(bpmFromBeats({}));
}

TEST(TempoRule, EstimateNeedsEightSecondsAndSomeSignal) {
  OnsetEnvelope envelope;
  envelope.values.assign(1000, 0.0);
  // A peak every 43 frames is a clear pulse of 120.2 BPM, so the first refusal below can only come
  // from the length.
  for (std::size_t i = 0; i < envelope.values.size(); i += 43) {
    envelope.values[i] = 1.0;
  }
  // One sample frame less than 8 s. The length is taken from frames, not from the number of
  // values.
  envelope.frames = 8 * 44100 - 1;
  EXPECT_FALSE(estimateBpm(envelope, tracker())) << "under 8 seconds";
  // 1000 values of 512 frames each are 11.6 s, which now matches the envelope and is long enough.
  envelope.frames = 1000 * 512;
  const auto bpm = estimateBpm(envelope, tracker());
  ASSERT_TRUE(bpm);
  EXPECT_NEAR(*bpm, bpmOfPeriod(43), 0.5);

  // Not quite zero: values this small have to count as silence as well. The length is still 11.6
  // s.
  envelope.values.assign(1000, 1e-7);
  EXPECT_FALSE(estimateBpm(envelope, tracker())) << "silence";
  // The loud values and the unchanged length leave only their number as the reason for having no
  // tempo.
  envelope.values = {1.0, 1.0};
  EXPECT_FALSE(estimateBpm(envelope, tracker())) << "two values";
}

// ---- overview bytes ----

TEST(OverviewBytes, BlockEnergiesMapToSixtyDecibelsOfLoudness) {
  // The scale runs linearly in decibels from -60 (0) to 0 (255). Energy 0.5 is -3.01 dB: 255 *
  // 56.99 / 60 = 242.2, so 242; energy 0.001 is -30 dB, the middle at 127.5, and becomes 128.
  // Energies outside the scale are clamped, including 0 and negative ones, which have no
  // logarithm.
  const struct {
    double energy;
    std::uint8_t byte;
  } cases[] = {{1.0, 255}, {0.5, 242}, {0.001, 128}, {1e-6, 0}, {4.0, 255}, {1e-9, 0}, {0.0, 0}, {-1.0, 0}};
  for (const auto& c : cases) {
    const double energies[] = {c.energy};
    EXPECT_EQ(overviewBytes(energies), std::vector<std::uint8_t>{c.byte}) << c.energy;
  }
}

TEST(OverviewBytes, UpTo1024BlocksGiveOneByteEachAndLongerTracksExactly1024) {
  EXPECT_TRUE(overviewBytes({}).empty());
  EXPECT_EQ(overviewBytes(std::vector<double>(1024, 1.0)).size(), 1024U);
  EXPECT_EQ(overviewBytes(std::vector<double>(700, 1.0)).size(), 700U);

  // 2584 blocks: byte 0 averages blocks 0-1, byte 1 blocks 2-4, byte 2
  // blocks 5-6, byte 3 blocks 7-9.
  std::vector<double> energies(2584, 0.0);
  // Energies are averaged before they become decibels: 3.0 over three blocks is 1.0, so 255, and
  // 0.002 over two blocks is 0.001, so 128. Averaging finished bytes would give other values.
  energies[4] = 3.0;    // byte 1: mean 1.0
  energies[5] = 0.002;  // byte 2: mean 0.001
  energies[2583] = 1.0;
  const std::vector<std::uint8_t> bytes = overviewBytes(energies);
  ASSERT_EQ(bytes.size(), 1024U);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 255);
  EXPECT_EQ(bytes[2], 128);
  EXPECT_EQ(bytes[3], 0);
  // Byte 1023 covers blocks 2581 to 2583, so its mean is 1/3, about -4.8 dB or 235; dropping the
  // last block would leave it at 0.
  EXPECT_GT(bytes[1023], 200);  // the last block is in the last byte
}

}  // namespace
}  // namespace vek::core::library

// Damaged and hostile files through the library's tag reading (the scan) and
// the analysis: a clear error, or a result, never a crash.
namespace vek::core::library {
namespace {

// Each file states its expected outcome: one that plays may not fail, a refused one may not
// succeed, and for other outcomes both are accepted. An empty list means that the files could not
// be made.
TEST(TrackAnalysis, HostileFilesGiveAClearErrorOrAResult) {
  test::TempFolder folder;
  std::string error;
  const auto files = test::makeHostileFiles(folder.path(), error);
  ASSERT_FALSE(files.empty()) << error;
  for (const auto& file : files) {
    // Adds the kind of file to every failure message in this pass of the loop.
    SCOPED_TRACE(file.what);
    (void)readTags(file.path);
    auto result = analyzeTrack(file.path, nullptr, tracker());
    if (!result) {
      EXPECT_TRUE(result.error().starts_with("cannot decode " + file.path.string() + ": ") ||
                  result.error().starts_with("decoding failed: "))
          << result.error();
      EXPECT_NE(file.outcome, test::HostileOutcome::plays) << result.error();
      continue;
    }
    EXPECT_NE(file.outcome, test::HostileOutcome::refused);
    EXPECT_LE(result->loudness.size(), kMaxOverviewBytes);
  }
}

}  // namespace
}  // namespace vek::core::library
