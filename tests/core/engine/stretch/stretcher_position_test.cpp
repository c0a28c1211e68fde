// Both key-lock stretchers report the position that is heard: a click train
// read in short calls, and each click's loudest output frame compared with
// the position the stretcher reported for that frame (the position before
// the call plus the frames into it times the rate).
//
// At rate 1 both are exact. Away from it SoundTouch copies the input in
// sequences at the original speed and its position follows them within a
// frame or two, except for a click inside the overlap where two sequences
// are joined: the output there stands for two places (sequence - overlap) x
// |1 - rate| apart, about 123 frames at 0.92 and 1.08. The vocoder's mapping
// is exact, but it sets each band's phase from its neighbours' input phase
// read between two bins, and reading it there by straight-line interpolation
// of the complex values bends that phase: a transient is played a little off
// the mapping, about 20 frames (0.4 ms) early at 0.92 and 14 late at 1.08
// (peak and energy centroid agree within half a frame). A position lagging
// by SoundTouch's look-ahead or by a latency of either stretcher fails at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/stretch/time_stretcher.h"
#include "core/engine/stretch/vocoder_stretcher.h"
#include "tests/support/fake_source.h"

namespace {

using vek::core::engine::makeSoundTouchStretcher;
using vek::core::engine::makeVocoderStretcher;
using vek::core::engine::TimeStretcher;
using vek::test::FakeSource;

constexpr std::uint32_t kRate = 48'000;
constexpr std::uint64_t kSpacing = kRate / 4;
constexpr int kClicks = 16;

struct Case {
  const char* stretcher;
  double rate;
  std::uint64_t block;  // frames per process call
  double allowed;       // frames, for the median and three clicks in four
  double joinAllowed;   // frames, for every click (SoundTouch's joins)
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.stretcher) + "_rate" + std::to_string(static_cast<int>(info.param.rate * 100)) +
         "_block" + std::to_string(info.param.block);
}

std::unique_ptr<TimeStretcher> make(const Case& c) {
  return std::string(c.stretcher) == "soundtouch" ? makeSoundTouchStretcher(kRate) : makeVocoderStretcher(kRate, 7);
}

// Single-sample clicks every kSpacing frames (the first at kSpacing) in silence.
std::vector<float> clickTrain() {
  std::vector<float> s(2 * kSpacing * (kClicks + 2), 0.0F);
  for (int c = 1; c <= kClicks; ++c) {
    s[2 * kSpacing * c] = 0.9F;
    s[2 * kSpacing * c + 1] = 0.9F;
  }
  return s;
}

class StretcherPosition : public ::testing::TestWithParam<Case> {};

// After a reset half-way between two clicks (as after a seek), every click is
// heard where the reported position says, within a few frames.
TEST_P(StretcherPosition, EveryClickIsHeardWhereThePositionSays) {
  const Case c = GetParam();
  FakeSource source(clickTrain());
  auto st = make(c);
  source.seek(kSpacing / 2);
  st->reset(kSpacing / 2);
  std::vector<float> out;
  std::vector<double> reported;  // per output frame
  std::vector<float> buf(2 * c.block);
  for (int idle = 0; !st->drained() && idle < 4;) {
    const double before = st->sourcePosition();
    const std::uint64_t got = st->process(source, buf.data(), buf.size(), c.rate);
    idle = got == 0 ? idle + 1 : 0;
    for (std::uint64_t j = 0; j < got; ++j) reported.push_back(before + static_cast<double>(j) * c.rate);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(2 * got));
  }
  std::vector<double> errors;
  for (int k = 1; k <= kClicks; ++k) {
    const auto frame = static_cast<double>(kSpacing * k);
    std::size_t peak = 0;
    float loudest = 0.0F;
    for (std::size_t i = 0; i < reported.size(); ++i) {
      if (std::fabs(reported[i] - frame) > static_cast<double>(kSpacing) / 2) continue;
      if (std::fabs(out[2 * i]) > loudest) {
        loudest = std::fabs(out[2 * i]);
        peak = i;
      }
    }
    if (loudest < 0.1F) continue;  // a click a stretcher smeared below this is not a timing mark
    errors.push_back(reported[peak] - frame);
  }
  ASSERT_GE(errors.size(), static_cast<std::size_t>(kClicks - 1));
  std::sort(errors.begin(), errors.end());
  EXPECT_NEAR(errors[errors.size() / 2], 0.0, c.allowed) << "median";
  // Inside the overlap where SoundTouch joins two sequences the output stands
  // for two places at once; a click there may be counted from the other one
  // (about 123 frames off). That is at most every fourth click here.
  const auto within = std::count_if(errors.begin(), errors.end(),
                                    [&](double e) { return std::fabs(e) <= c.allowed; });
  EXPECT_GE(4 * within, 3 * static_cast<std::ptrdiff_t>(errors.size()))
      << ::testing::PrintToString(errors);
  EXPECT_LE(std::max(-errors.front(), errors.back()), c.joinAllowed) << ::testing::PrintToString(errors);
}

INSTANTIATE_TEST_SUITE_P(BothStretchers, StretcherPosition,
                         ::testing::Values(Case{"soundtouch", 0.92, 16, 2.0, 131.0},
                                           Case{"soundtouch", 1.0, 16, 1.0, 1.0},
                                           Case{"soundtouch", 1.0, 256, 1.0, 1.0},
                                           Case{"soundtouch", 1.08, 16, 2.0, 131.0},
                                           Case{"vocoder", 0.92, 16, 22.0, 22.0},
                                           Case{"vocoder", 1.0, 16, 1.0, 1.0},
                                           Case{"vocoder", 1.0, 256, 1.0, 1.0},
                                           Case{"vocoder", 1.08, 16, 22.0, 22.0}),
                         caseName);

}  // namespace
