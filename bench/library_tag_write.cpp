// One tag edit with the real tag writer on a 10 MB and a 200 MB MP3 file:
// an edit that fits the tag's padding (a new artist of the same length) and
// one that grows and shrinks the tag by 8 KB on alternate runs; each on a
// file of one name (a copy renamed over it) and of two names (written in
// place under a kept copy). Arguments: megabytes, names.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/api/kept_copy.h"
#include "core/library/track_tags.h"
#include "tests/support/tag_fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrameBytes = 417;

struct TaggedFile {
  fs::path folder;
  fs::path file;
  TaggedFile(std::int64_t megabytes, std::int64_t names) {
    std::string pattern = "/tmp/vek-bench-tags-XXXXXX";
    folder = mkdtemp(pattern.data());
    file = folder / "Track.mp3";
    vek::test::writeSilentMp3(file, static_cast<int>((megabytes << 20) / kFrameBytes));
    if (names > 1) fs::create_hard_link(file, folder / "Other.mp3");
    vek::core::api::setBackupFolder(folder / "backups");
    if (!vek::core::library::writeTags(file, {.artist = std::string("Artist 0"), .title = std::string("Title")})) {
      std::abort();
    }
  }
  ~TaggedFile() {
    vek::core::api::setBackupFolder({});
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void BM_TagEditFittingThePadding(benchmark::State& state) {
  const TaggedFile tagged(state.range(0), state.range(1));
  int n = 0;
  for (auto _ : state) {
    const auto written =
        vek::core::library::writeTags(tagged.file, {.artist = std::string("Artist ") + std::to_string(++n % 10)});
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_TagEditFittingThePadding)->ArgsProduct({{10, 200}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TagEditGrowingTheTag(benchmark::State& state) {
  const TaggedFile tagged(state.range(0), state.range(1));
  int n = 0;
  for (auto _ : state) {
    const auto written = vek::core::library::writeTags(
        tagged.file, {.artist = ++n % 2 == 0 ? std::string("Artist") : std::string(8 * 1024, 'a')});
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_TagEditGrowingTheTag)->ArgsProduct({{10, 200}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
