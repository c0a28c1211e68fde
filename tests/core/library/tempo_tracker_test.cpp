#include "core/library/tempo_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vek::core::library {
namespace {

TEST(TempoTracker, TheProgramsRunPathFindsTheModuleAndItsDetectorWorks) {
  const auto tracker = TempoTracker::get();
  ASSERT_TRUE(tracker.has_value()) << tracker.error();
  EXPECT_EQ(TempoTracker::get().value(), *tracker) << "loaded once";
  OnsetDetector detector((*tracker)->newDetector(512, 1024), OnsetDetectorDeleter{*tracker});
  ASSERT_NE(detector, nullptr);
  std::vector<double> frame(1024, 0.0);
  double quiet = 0;
  for (int i = 0; i < 4; ++i) quiet = (*tracker)->process(detector.get(), frame.data());
  frame[700] = 1.0;  // a click
  EXPECT_GT((*tracker)->process(detector.get(), frame.data()), quiet);
}

TEST(TempoTracker, AModuleThatCannotBeLoadedOrLacksTheFunctionsSaysWhy) {
  struct Case {
    std::string file;
    std::string reason;  // the end of the message; empty: the loader's own
  };
  for (const Case& c : {Case{"/nonexistent/libvek_tempo_qm.so", ""},
                        Case{"libm.so.6", ": it lacks the tracker's functions"}}) {
    SCOPED_TRACE(c.file);
    const auto loaded = TempoTracker::load(c.file);
    ASSERT_FALSE(loaded.has_value());
    const std::string start = "cannot load the tempo tracker " + c.file + ": ";
    EXPECT_EQ(loaded.error().substr(0, start.size()), start) << loaded.error();
    if (!c.reason.empty()) {
      EXPECT_TRUE(loaded.error().ends_with(c.reason)) << loaded.error();
    }
    EXPECT_GT(loaded.error().size(), start.size());
  }
}

}  // namespace
}  // namespace vek::core::library
