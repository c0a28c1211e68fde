// One tag edit with the real tag writer on a 10 MB and a 200 MB MP3 file:
// an edit that fits the tag's padding (a new artist of the same length) and
// one that grows and shrinks the tag by 8 KB on alternate runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/library/track_tags.h"
#include "tests/support/tag_fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrameBytes = 417;

struct TaggedFile {
  fs::path folder;
  fs::path file;
  explicit TaggedFile(std::int64_t megabytes) {
    std::string pattern = "/tmp/vek-bench-tags-XXXXXX";
    folder = mkdtemp(pattern.data());
    file = folder / "Track.mp3";
    vek::test::writeSilentMp3(file, static_cast<int>((megabytes << 20) / kFrameBytes));
    if (!vek::core::library::writeTags(file, {.artist = std::string("Artist 0"), .title = std::string("Title")})) {
      std::abort();
    }
  }
  ~TaggedFile() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void BM_TagEditFittingThePadding(benchmark::State& state) {
  const TaggedFile tagged(state.range(0));
  int n = 0;
  for (auto _ : state) {
    const auto written =
        vek::core::library::writeTags(tagged.file, {.artist = std::string("Artist ") + std::to_string(++n % 10)});
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_TagEditFittingThePadding)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TagEditGrowingTheTag(benchmark::State& state) {
  const TaggedFile tagged(state.range(0));
  int n = 0;
  for (auto _ : state) {
    const auto written = vek::core::library::writeTags(
        tagged.file, {.artist = ++n % 2 == 0 ? std::string("Artist") : std::string(8 * 1024, 'a')});
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_TagEditGrowingTheTag)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
