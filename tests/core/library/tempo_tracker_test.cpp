/*
 * Feeds silence and then a click to a detector of the loaded tempo module, and checks the error
 * texts of modules that cannot be used.
 */
#include "core/library/tempo_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module_load_failures.h"

namespace vek::core::library {
namespace {

TEST(TempoTracker, TheProgramsRunPathFindsTheModuleAndItsDetectorWorks) {
  const auto tracker = TempoTracker::get();
  ASSERT_TRUE(tracker.has_value()) << tracker.error();
  // The deleter holds the tracker, since the detector has to be freed by the module that made it.
  OnsetDetector detector((*tracker)->newDetector(512, 1024), OnsetDetectorDeleter{*tracker});
  ASSERT_NE(detector, nullptr);
  std::vector<double> frame(1024, 0.0);
  double quiet = 0;
  // Only the last of the four silent results is kept, as the level the click has to exceed; no
  // absolute scale is assumed.
  for (int i = 0; i < 4; ++i) quiet = (*tracker)->process(detector.get(), frame.data());
  frame[700] = 1.0;  // a click
  EXPECT_GT((*tracker)->process(detector.get(), frame.data()), quiet);
}

TEST(TempoTracker, AModuleThatCannotBeLoadedOrLacksTheFunctionsSaysWhy) {
  test::expectModuleLoadFailuresSayWhy([](const std::string& file) { return TempoTracker::load(file); },
                                       "/nonexistent/libvek_tempo_qm.so", "cannot load the tempo tracker ",
                                       ": it lacks the tracker's functions");
}

}  // namespace
}  // namespace vek::core::library
