// Thread names: the helper cuts a name to what the system keeps, and the
// threads the program starts (library, analysis, track loading, streaming,
// stretcher priming) show their names to ps and a profiler.
#include "core/api/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/decode/memory_track.h"
#include "core/decode/streaming_source.h"
#include "core/engine/stretch_primer.h"
#include "tests/core/library/library_service_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_decoder.h"

namespace {

using vek::core::api::nameThisThread;

// The names of this process's threads, as ps shows them.
std::multiset<std::string> threadNames() {
  std::multiset<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST(ThreadName, NamesTheCallingThreadOnlyAndCutsWhatTheSystemCannotKeep) {
  char before[16] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), before, sizeof before), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"vek-library", "vek-library"},
      {"vek-fifteen-byt", "vek-fifteen-byt"},
      {"vek-a-name-far-too-long", "vek-a-name-far-"},
      {"", ""},
  };
  for (const auto& [asked, kept] : cases) {
    std::string got;
    std::thread([&, name = asked] {
      nameThisThread(name);
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      got = buffer;
    }).join();
    EXPECT_EQ(got, kept) << asked;
  }
  char after[16] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), after, sizeof after), 0);
  EXPECT_STREQ(after, before);
}

class ProgramThreads : public vek::test::LibraryServiceTest {};

TEST_F(ProgramThreads, CarryTheirNames) {
  using vek::test::FakeDecoder;
  using vek::test::FakeDecoderControl;
  start();
  // A track held in memory whose loader waits inside a read, and a
  // streaming track whose fill thread keeps its buffer full.
  constexpr std::uint64_t frames = 4 * vek::core::decode::MemoryTrack::kChunkFrames;
  auto held = std::make_shared<FakeDecoderControl>(std::vector<float>(2 * frames, 0.25F));
  held->setGated(true);
  held->allowReads(1);  // the first chunk, which the constructor decodes itself
  vek::core::decode::MemoryTrack track(std::make_unique<FakeDecoder>(held),
                                       vek::core::decode::MemoryTrack::Layout{frames, frames / 4, 48'000},
                                       vek::core::decode::SampleBuffer(2 * frames));
  auto streamed = std::make_shared<FakeDecoderControl>(std::vector<float>(2 * frames, 0.5F));
  vek::core::decode::StreamingSource stream(std::make_unique<FakeDecoder>(streamed), 4096);
  vek::core::engine::StretchPrimer primer;
  primer.add(std::make_shared<vek::core::engine::PrimeJob>(nullptr));

  const std::set<std::string> wanted{"vek-library", "vek-analysis", "vek-loader", "vek-fill", "vek-primer"};
  std::multiset<std::string> names;
  // Each thread names itself as it starts, which may be a little later.
  vek::test::waitUntil(
      [&] {
        names = threadNames();
        return std::ranges::all_of(wanted, [&](const std::string& name) { return names.contains(name); });
      },
      std::chrono::seconds(10));
  for (const auto& name : wanted) EXPECT_EQ(names.count(name), 1U) << name;
  held->setGated(false);
}

}  // namespace
