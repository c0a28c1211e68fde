/*
 * Drives the vocoder stretcher with synthetic stereo sources and checks timing, input use and
 * sound through its public calls. Typically a test builds a quiet tone with clicks, puts source
 * and stretcher at the same frame, pulls output until a limit or an empty call, and looks for the
 * loudest frame. A click d frames after the start should be heard at output frame d / rate. The
 * source's count of delivered frames shows whether priming or starving lost or repeated input.
 * Where two stretchers must match sample for sample, they share a seed unless the rate is 1.
 */
#include "core/engine/stretch/vocoder_stretcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/engine/stretch/time_stretcher.h"
#include "tests/core/engine/stretch/stretch_signals.h"
#include "tests/support/fake_source.h"

namespace vek::core::engine {
namespace {

using stretch_test::measureFrequency;
using test::FakeSource;

constexpr std::uint32_t kRate = 48'000;
constexpr std::uint64_t kLatency = 2'880;  // input and output latency at 48,000 Hz

// Interleaved stereo: a quiet tone with single-frame clicks at the given frames.
std::vector<float> toneWithClicks(std::uint64_t frames, std::vector<std::uint64_t> clicks) {
  std::vector<float> s(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(0.05 * std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / kRate));
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  for (auto c : clicks) {
    // Added on top of the tone, so a click peaks between 0.95 and 1.05 against the tone's 0.05 and
    // loudestFrame can't mistake one for the other. Click frames must be below `frames`, as they
    // index the buffer directly.
    s[2 * c] += 1.0F;
    s[2 * c + 1] += 1.0F;
  }
  return s;
}

// Pulls output in calls of `frames` until `limit` frames or nothing comes.
std::vector<float> pull(TimeStretcher& st, AudioSource& src, std::uint64_t limit, double rate,
                        std::uint64_t frames = 256) {
  std::vector<float> out;
  std::vector<float> buf(2 * frames);
  // The limit is tested between whole calls, so the result can run past it: 5,000 frames in calls
  // of 256 give 5,120.
  while (out.size() / 2 < limit) {
    const auto got = st.process(src, buf.data(), buf.size(), rate);
    // An empty call means either a source with nothing ready or a drained stretcher; callers tell
    // them apart with drained().
    if (got == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(2 * got));
  }
  return out;
}

// Output frame with the largest left-channel magnitude.
std::uint64_t loudestFrame(const std::vector<float>& out) {
  std::uint64_t best = 0;
  for (std::uint64_t i = 0; i < out.size() / 2; ++i) {
    // Strictly greater, so the first of equal peaks wins; empty output gives 0.
    if (std::fabs(out[2 * i]) > std::fabs(out[2 * best])) best = i;
  }
  return best;
}

class VocoderRates : public ::testing::TestWithParam<double> {};

// 0.5 and 2.0 are the ends of the range that RatesOutsideTheRangeAreClamped checks.
INSTANTIATE_TEST_SUITE_P(Rates, VocoderRates, ::testing::Values(1.0, 0.8, 1.25, 0.5, 2.0, 0.7));

TEST_P(VocoderRates, FirstOutputAfterResetIsTheResetFrame) {
  const double rate = GetParam();
  const std::uint64_t f = 30'000, d = 9'000;
  FakeSource src(toneWithClicks(120'000, {f + d}));
  auto st = makeVocoderStretcher(kRate, 1);
  // The stretcher has not seen the source yet and reset gets only a frame number, so the source
  // has to be moved separately to the same place.
  src.seek(f);
  st->reset(f);
  EXPECT_EQ(st->sourcePosition(), static_cast<double>(f));
  std::vector<float> first(2 * 512);
  // One call has to prime and still fill the whole request; a short first call would mean latency
  // showing up as missing output.
  ASSERT_EQ(st->process(src, first.data(), first.size(), rate), 512U);
  EXPECT_NEAR(st->sourcePosition(), static_cast<double>(f) + 512.0 * rate, 1.0);
  auto out = pull(*st, src, 30'000, rate);
  out.insert(out.begin(), first.begin(), first.end());
  // Within a millisecond: the stretch smears the click a little.
  EXPECT_NEAR(static_cast<double>(loudestFrame(out)), static_cast<double>(d) / rate, 48.0);
}

TEST_P(VocoderRates, ReadsRateTimesTheOutputWithFractionsCarriedOver) {
  const double rate = GetParam();
  FakeSource src(toneWithClicks(200'000, {}));
  auto st = makeVocoderStretcher(kRate, 1);
  st->reset(0);
  std::vector<float> buf(2 * 300);
  std::uint64_t produced = 0;
  // Odd request sizes so that pieces and calls split the fractions differently.
  for (int i = 0; i < 200; ++i) produced += st->process(src, buf.data(), 2 * (97 + (i * 37) % 203), rate);
  // Priming reads the input latency plus the output latency scaled by the rate, cut to a whole
  // number: at 1.25 that is 3,600 + 2,880 = 6,480 frames. It is taken off because it was read
  // ahead of the output.
  const auto primed = static_cast<std::uint64_t>(static_cast<int>(
      static_cast<float>(kLatency) * static_cast<float>(rate) + static_cast<float>(kLatency)));
  const double read = static_cast<double>(src.framesDelivered() - primed);
  EXPECT_NEAR(read, static_cast<double>(produced) * rate, 1.0);
  EXPECT_NEAR(st->sourcePosition(), static_cast<double>(produced) * rate, 1.0);
}

TEST_P(VocoderRates, SourceEndingInsideAPieceDrainsItsTail) {
  const double rate = GetParam();
  const std::uint64_t frames = 40'000;
  FakeSource src(toneWithClicks(frames, {}));
  auto st = makeVocoderStretcher(kRate, 1);
  st->reset(0);
  // The limit is out of reach (rate 0.5 gives about 80,000 frames), so pulling ends only on an
  // empty call and the length below is that of the whole stretched source.
  const auto out = pull(*st, src, 1'000'000, rate, 500);
  EXPECT_TRUE(st->drained());
  EXPECT_NEAR(static_cast<double>(out.size() / 2), static_cast<double>(frames) / rate, 2.0);
  EXPECT_NEAR(st->sourcePosition(), static_cast<double>(frames), 1.0);
  // The tone runs on to the end of the tail.
  const std::uint64_t n = out.size() / 2;
  double tailLevel = 0.0;
  for (std::uint64_t i = n - 2'000; i < n - 1'000; ++i) tailLevel += out[2 * i] * out[2 * i];
  // The tone's level is 0.05 / sqrt(2), about 0.035, so a tail that faded out or was padded with
  // silence falls below 0.02.
  EXPECT_GT(std::sqrt(tailLevel / 1'000.0), 0.02);
  std::vector<float> more(64);
  EXPECT_EQ(st->process(src, more.data(), more.size(), rate), 0U);
}

TEST_P(VocoderRates, KeepsThePitchOfATone) {
  const double rate = GetParam();
  std::vector<float> s(2 * 200'000);
  for (std::size_t i = 0; i < s.size() / 2; ++i) {
    s[2 * i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 3'000.0 * static_cast<double>(i) / kRate));
    s[2 * i + 1] = s[2 * i];
  }
  FakeSource src(std::move(s));
  auto st = makeVocoderStretcher(kRate, 1);
  st->reset(0);
  // At rate 2 this takes about 144,000 source frames plus priming, well inside the 200,000
  // available, so the measured part never reaches the tail.
  const auto out = pull(*st, src, 72'000, rate);
  std::vector<float> left(out.size() / 2);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = out[2 * i];
  // Skips the first quarter second of output, then fits twelve blocks of 100 ms; the 3 Hz
  // allowance is 0.1 percent of the tone.
  EXPECT_NEAR(measureFrequency(left.data(), 12'000, left.size(), 3'000.0), 3'000.0, 3.0);
}

TEST(VocoderStretcher, OtherSampleRatesAlignTheFirstOutputToo) {
  for (std::uint32_t rate : {44'100U, 96'000U}) {
    const std::uint64_t f = 5'000, d = 20'000;
    FakeSource src(toneWithClicks(100'000, {f + d}));
    auto st = makeVocoderStretcher(rate, 1);
    src.seek(f);
    st->reset(f);
    const auto out = pull(*st, src, 40'000, 1.25);
    EXPECT_NEAR(static_cast<double>(loudestFrame(out)), static_cast<double>(d) / 1.25, 48.0) << rate;
    EXPECT_NEAR(st->sourcePosition(), static_cast<double>(f) + static_cast<double>(out.size() / 2) * 1.25, 1.0);
  }
}

TEST(VocoderStretcher, PartialPrimingReturnsNothingThenCompletesWithoutLosingAFrame) {
  const std::uint64_t f = 1'000;
  FakeSource src(toneWithClicks(60'000, {f + 4'000}));
  auto st = makeVocoderStretcher(kRate, 1);
  src.seek(f);
  st->reset(f);
  // Rate 1 needs 2 x 2,880 = 5,760 frames to prime, so 3,000 leave it unfinished.
  src.setAvailableFrames(f + 3'000);
  std::vector<float> buf(2 * 256);
  EXPECT_EQ(st->process(src, buf.data(), buf.size(), 1.0), 0U);
  EXPECT_EQ(st->sourcePosition(), static_cast<double>(f));
  src.setAvailableFrames(std::numeric_limits<std::uint64_t>::max());
  const auto out = pull(*st, src, 20'000, 1.0);
  EXPECT_NEAR(static_cast<double>(loudestFrame(out)), 4'000.0, 16.0);
  // Everything delivered is either matched by output or held as the two latencies. Reading the
  // first 3,000 frames again, or dropping them, would break the equality.
  EXPECT_EQ(src.framesDelivered(), out.size() / 2 + 2 * kLatency);
}

// Priming gathered at a high rate and completed at a lower one: all that was
// read goes into the engine, nothing is skipped, the position stays true.
TEST(VocoderStretcher, PrimingGatheredAtAHigherRateKeepsEveryFrame) {
  const std::uint64_t gathered = 6'000;  // more than the 5,760 rate 1 needs
  FakeSource src(toneWithClicks(80'000, {5'900}));
  auto st = makeVocoderStretcher(kRate, 1);
  st->reset(0);
  src.setAvailableFrames(gathered);
  std::vector<float> buf(2 * 256);
  // Rate 2 needs 5,760 + 2,880 = 8,640 frames, so the 6,000 are taken in but priming stays
  // incomplete.
  EXPECT_EQ(st->process(src, buf.data(), buf.size(), 2.0), 0U);
  EXPECT_EQ(src.framesDelivered(), gathered);
  src.setAvailableFrames(std::numeric_limits<std::uint64_t>::max());
  const auto out = pull(*st, src, 20'000, 1.0);
  // The 240 extra frames are caught up within the first output latency, so
  // the click (inside them) is heard, 240 frames early.
  EXPECT_NEAR(static_cast<double>(loudestFrame(out)), 5'900.0 - 240.0, 16.0);
  // Well above the 0.05 tone, so the loudest frame really is the click.
  EXPECT_GT(std::fabs(out[2 * loudestFrame(out)]), 0.3F);
  const double heard = static_cast<double>(src.framesDelivered()) - 2.0 * kLatency;
  EXPECT_NEAR(st->sourcePosition(), heard, 1.0);
  // The position leads the output count by the 240 frames gathered beyond what rate 1 needs (6,000
  // - 5,760).
  EXPECT_NEAR(st->sourcePosition(), static_cast<double>(out.size() / 2) + 240.0, 1.0);
}

TEST(VocoderStretcher, RequestsAtRateOneReadTheSourceInPiecesOf256Frames) {
  FakeSource src(toneWithClicks(60'000, {}));
  auto st = makeVocoderStretcher(kRate, 1);
  st->reset(0);
  std::vector<float> buf(2 * 1'024);
  st->process(src, buf.data(), buf.size(), 1.0);  // primes, then 1,024 frames
  const auto before = src.framesDelivered();
  // Cleared after the priming call, so the log holds the reads of the next call alone.
  src.clearReadLog();
  EXPECT_EQ(st->process(src, buf.data(), buf.size(), 1.0), 1'024U);
  EXPECT_EQ(src.framesDelivered() - before, 1'024U);
  // The log counts samples: 512 are 256 stereo frames, and four such reads make the 1,024 frames.
  EXPECT_EQ(src.recentReadRequests(), (std::vector<std::uint64_t>{512, 512, 512, 512}));
}

TEST(VocoderStretcher, SourceWithNothingReadyGivesFewerFramesAndContinues) {
  FakeSource src(toneWithClicks(60'000, {20'000}));
  auto st = makeVocoderStretcher(kRate, 1);
  st->reset(0);
  std::vector<float> out = pull(*st, src, 5'000, 1.0);
  // Counted from where the source now stands, so only 100 more frames can be read and a 512-frame
  // request must come up short.
  src.setAvailableFrames(src.readPosition() + 100);
  std::vector<float> buf(2 * 512);
  const auto got = st->process(src, buf.data(), buf.size(), 1.0);
  EXPECT_LT(got, 512U);
  out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(2 * got));
  EXPECT_EQ(st->process(src, buf.data(), buf.size(), 1.0), 0U);
  // Starving is not the end of the track: a stretcher that reported drained here would stop a deck
  // that only waits for data.
  EXPECT_FALSE(st->drained());
  src.setAvailableFrames(std::numeric_limits<std::uint64_t>::max());
  const auto rest = pull(*st, src, 30'000, 1.0);
  out.insert(out.end(), rest.begin(), rest.end());
  // The pieces before, during and after the gap are joined; a frame lost or played twice at the
  // gap would shift the click.
  EXPECT_NEAR(static_cast<double>(loudestFrame(out)), 20'000.0, 16.0);
}

TEST(VocoderStretcher, RatesOutsideTheRangeAreClamped) {
  for (const auto& [outside, inside] : {std::pair{4.0, 2.0}, std::pair{0.1, 0.5}, std::pair{std::nan(""), 1.0}}) {
    FakeSource a(toneWithClicks(60'000, {7'000}));
    FakeSource b(toneWithClicks(60'000, {7'000}));
    auto sa = makeVocoderStretcher(kRate, 3);
    auto sb = makeVocoderStretcher(kRate, 3);
    sa->reset(0);
    sb->reset(0);
    // Equal seeds matter here, since rates other than 1 can draw random offsets; with them the
    // clamped rate must give identical samples. NaN counts as rate 1.
    EXPECT_EQ(pull(*sa, a, 10'000, outside), pull(*sb, b, 10'000, inside)) << outside;
    EXPECT_EQ(sa->sourcePosition(), sb->sourcePosition());
  }
}

TEST(VocoderStretcher, MonoInputStaysMono) {
  FakeSource src(toneWithClicks(100'000, {10'000, 30'000, 50'000}));
  auto st = makeVocoderStretcher(kRate, 1);
  for (double rate : {1.08, 0.5, 2.0}) {
    // One stretcher serves all three rates, so each round also starts from whatever state the
    // previous one left behind.
    src.seek(0);
    st->reset(0);
    const auto out = pull(*st, src, 40'000, rate);
    // Guards the loop below, which would pass on empty output.
    ASSERT_GT(out.size(), 20'000U);
    for (std::size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
  }
}

TEST(VocoderStretcher, DamagedSamplesPassWithoutSpoilingWhatFollows) {
  auto samples = toneWithClicks(100'000, {});
  const float damaged[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1e30F, -1e30F};
  // Twenty frames from frame 20,000. The cycle of five values is odd, so each kind of damage
  // reaches both channels.
  for (std::size_t i = 0; i < 40; ++i) samples[2 * 20'000 + i] = damaged[i % std::size(damaged)];
  FakeSource src(std::move(samples));
  auto st = makeVocoderStretcher(kRate, 1);
  st->reset(0);
  const auto out = pull(*st, src, 70'000, 1.08);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  double level = 0.0;
  // The last 10,000 output frames come from beyond source frame 60,000, long after the damage, so
  // the plain tone's level must be back.
  for (std::size_t i = out.size() - 20'000; i < out.size(); ++i) level += out[i] * out[i];
  EXPECT_NEAR(std::sqrt(level / 20'000.0), 0.05 / std::sqrt(2.0), 0.005);
}

TEST(VocoderStretcher, TheFactoryBuildsItForTheVocoderKind) {
  FakeSource a(toneWithClicks(60'000, {7'000}));
  FakeSource b(toneWithClicks(60'000, {7'000}));
  auto fromFactory = makeTimeStretcher(StretcherKind::vocoder, kRate);
  auto direct = makeVocoderStretcher(kRate, 9);
  fromFactory->reset(0);
  direct->reset(0);
  // No random draws at rate 1, so the seeds do not matter.
  EXPECT_EQ(pull(*fromFactory, a, 10'000, 1.0), pull(*direct, b, 10'000, 1.0));
}

// The primer's spare skips the warm-up's paths; it must still start in the
// state the warm-up leaves (in long silence, the generator at its seed), or
// a jump into silence, or one at a rate that draws random offsets, would
// sound different from the same jump made by the deck's own stretcher.
TEST(VocoderStretcher, AStretcherBuiltToBePrimedElsewherePlaysAsAWarmedUpOne) {
  struct Case {
    std::uint32_t sampleRate;
    double rate;
    std::uint64_t silentLead;  // frames of digital silence before the tone
  };
  for (const Case c : {Case{kRate, 1.08, 0}, Case{kRate, 0.7, 20'000}, Case{44'100, 0.5, 0}, Case{44'100, 0.5, 20'000},
                       Case{96'000, 2.0, 30'000}}) {
    auto samples = toneWithClicks(80'000, {40'000});
    // Applied after the clicks are laid; the longest lead, 30,000 frames, ends before the click at
    // 40,000.
    std::fill(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(2 * c.silentLead), 0.0F);
    FakeSource a(samples);
    FakeSource b(samples);
    auto warmed = makeVocoderStretcher(c.sampleRate, 4);
    auto spare = makeVocoderStretcher(c.sampleRate, 4, WarmUp::primedElsewhere);
    EXPECT_EQ(spare->sourcePosition(), warmed->sourcePosition());
    warmed->reset(1'000);
    spare->reset(1'000);
    a.seek(1'000);
    b.seek(1'000);
    // Pulls to the end of the track: the longest case, 79,000 frames at rate 0.5, gives about
    // 158,000, below the limit.
    const auto heard = pull(*warmed, a, 400'000, c.rate, 512);
    // In samples, so 30,000 frames; the shortest case, rate 2, yields about 39,500.
    ASSERT_GT(heard.size(), 2U * 30'000);
    EXPECT_TRUE(pull(*spare, b, 400'000, c.rate, 512) == heard)
        << c.sampleRate << " Hz at " << c.rate << " after " << c.silentLead << " silent frames";
    EXPECT_TRUE(spare->drained() && warmed->drained());
  }
}

}  // namespace
}  // namespace vek::core::engine
