// The main thread asks what moved the change counter while the worker keeps
// moving it: every answer is whole (one change for each step from the asked
// counter on, in order, each of the posted kind) and none reaches past the
// counter that a later status shows.
#include <gtest/gtest.h>

#include <vector>

#include "core/library/library_service.h"
#include "tests/core/library/library_service_fixture.h"

namespace vek::core::library {
namespace {

using api::LibraryChange;

class ServiceChangesConcurrencyTest : public test::LibraryServiceTest {};

TEST_F(ServiceChangesConcurrencyTest, AnswersStayWholeWhileTheWorkerMovesTheCounter) {
  makeFiles(music(), 1);
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  const std::int64_t id = idOf(music() / "track0.mp3");
  const std::uint64_t first = status().changeCounter;
  constexpr int kCues = 400;
  for (int i = 0; i < kCues; ++i) service->setCuePoint(id, static_cast<double>(i));

  std::uint64_t seen = first;
  int answers = 0;
  while (seen < first + kCues) {
    const auto changes = service->changesSince(seen);
    const std::uint64_t now = status().changeCounter;
    if (!changes) {
      // Only when more steps passed than the service keeps.
      ASSERT_GT(now - seen, 256U);
      seen = now;
      continue;
    }
    ++answers;
    for (std::size_t k = 0; k < changes->size(); ++k) {
      ASSERT_EQ((*changes)[k], (LibraryChange{seen + 1 + k, LibraryChange::Kind::cue, id}));
    }
    ASSERT_LE(seen + changes->size(), now);
    seen += changes->size();
  }
  EXPECT_GT(answers, 0);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().changeCounter, first + kCues);
}

}  // namespace
}  // namespace vek::core::library
