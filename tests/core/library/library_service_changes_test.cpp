// What the service tells about the steps of its change counter: every step
// with the kind and track of its change, the failed jobs none, and nothing
// at all once more steps passed than it keeps.
#include <gtest/gtest.h>

#include <vector>

#include "core/library/library_service.h"
#include "tests/core/library/library_service_fixture.h"

namespace vek::core::library {
namespace {

using api::LibraryChange;
using Kind = LibraryChange::Kind;

class ServiceChangesTest : public test::LibraryServiceTest {
 protected:
  // Waits until every job and analysis is done.
  bool settled() {
    return test::waitFor([&] {
      const auto s = service->status();
      return !s.busy && s.pendingJobs == 0 && s.pendingAnalyses == 0;
    });
  }
};

TEST_F(ServiceChangesTest, EveryStepOfTheCounterTellsWhatItChanged) {
  makeFiles(music(), 3);
  start();
  EXPECT_EQ(service->changesSince(0), std::vector<LibraryChange>{});
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(settled());
  const std::int64_t a = idOf(music() / "track0.mp3");
  const std::int64_t b = idOf(music() / "track1.mp3");
  const std::int64_t c = idOf(music() / "track2.mp3");

  service->setCuePoint(a, 1.5);
  service->updateTags(b, {.title = "New"});
  service->updateTags(999, {.title = "gone"});  // fails: no step
  service->playlists().create("Set");
  service->removeMissing();
  ASSERT_TRUE(settled());
  service->rescanTrack(c);  // then analyses its (empty, undecodable) file again
  ASSERT_TRUE(test::waitFor([&] {
    const auto t = service->track(c);
    return t && t->analyzed && settled();
  }));

  const std::vector<LibraryChange> expected = {
      {1, Kind::scan, 0},  {2, Kind::cue, a},  {3, Kind::tags, b},     {4, Kind::other, 0},
      {5, Kind::other, 0}, {6, Kind::tags, c}, {7, Kind::analysis, c},
  };
  EXPECT_EQ(status().changeCounter, 7U);
  EXPECT_EQ(service->changesSince(0), expected);
  EXPECT_EQ(service->changesSince(5), std::vector<LibraryChange>(expected.begin() + 5, expected.end()));
  EXPECT_EQ(service->changesSince(7), std::vector<LibraryChange>{});
  EXPECT_EQ(service->changesSince(8), std::nullopt);  // a counter it never gave
}

TEST_F(ServiceChangesTest, MoreStepsThanItKeepsCannotBeTold) {
  makeFiles(music(), 1);
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(settled());
  const std::int64_t id = idOf(music() / "track0.mp3");
  const std::uint64_t start = status().changeCounter;
  const std::uint64_t steps = 300;
  for (std::uint64_t i = 0; i < steps; ++i) service->setCuePoint(id, static_cast<double>(i));
  ASSERT_TRUE(settled());
  const std::uint64_t now = status().changeCounter;
  ASSERT_EQ(now, start + steps);
  EXPECT_EQ(service->changesSince(start), std::nullopt);
  EXPECT_EQ(service->changesSince(now - 257), std::nullopt);
  const auto kept = service->changesSince(now - 256);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 256U);
  EXPECT_EQ(kept->front(), (LibraryChange{now - 255, Kind::cue, id}));
  EXPECT_EQ(kept->back(), (LibraryChange{now, Kind::cue, id}));
}

}  // namespace
}  // namespace vek::core::library
