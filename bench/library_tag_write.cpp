// One tag edit with the real tag writer on a 10 MB and a 200 MB MP3 file:
// an edit that fits the tag's padding (a new artist of the same length) and
// one that grows and shrinks the tag by 8 KB on alternate runs; each on a
// file of one name (a copy renamed over it) and of two names (written in
// place under a kept copy). Arguments: megabytes, names. Then what a start
// does after a write in place that moves the audio was killed once its new
// bytes were all written: the put-back of the old ones. Argument: megabytes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/api/file_replacement.h"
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

// Writes `content` over the file in a child, which stops once the new bytes
// are on disk and is killed there; false when it did not get so far.
bool killedWhenWritten(const fs::path& file, const std::string& content, const fs::path& backups) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    static int report = ends[1];
    vek::core::api::setBackupFolder(backups);
    vek::core::api::detail::setInPlaceStepHook([](vek::core::api::detail::InPlaceStep step) {
      if (step != vek::core::api::detail::InPlaceStep::written) return;
      if (write(report, "w", 1) != 1) _exit(2);
      while (true) pause();
    });
    _exit(vek::core::api::replaceFile(file, content) ? 0 : 1);
  }
  close(ends[1]);
  char byte = 0;
  const bool written = child > 0 && read(ends[0], &byte, 1) == 1;
  close(ends[0]);
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return written;
}

void BM_PutBackAfterAKill(benchmark::State& state) {
  std::string pattern = "/tmp/vek-bench-putback-XXXXXX";
  const fs::path folder = mkdtemp(pattern.data());
  const fs::path file = folder / "Track.mp3";
  const fs::path backups = folder / "backups";
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  // Bytes that differ as audio does, so that the moved audio differs from
  // the old wherever it lands.
  std::string old(size, '\0');
  std::uint32_t noise = 12345;
  for (char& byte : old) {
    noise = noise * 1664525U + 1013904223U;
    byte = static_cast<char>(noise >> 24);
  }
  // The audio moved by 8 KB: every block changes.
  const std::string content = std::string(8 * 1024, 't') + old;
  for (auto _ : state) {
    state.PauseTiming();
    {
      FILE* out = std::fopen(file.c_str(), "wb");
      if (out == nullptr || std::fwrite(old.data(), 1, old.size(), out) != old.size() || std::fclose(out) != 0) {
        std::abort();
      }
    }
    fs::remove(folder / "Other.mp3");
    fs::create_hard_link(file, folder / "Other.mp3");
    if (!killedWhenWritten(file, content, backups)) state.SkipWithError("the writer was not stopped");
    state.ResumeTiming();
    const auto messages = vek::core::api::restoreUnfinishedReplacements(backups);
    if (messages.size() != 1 || !messages.front().starts_with("put back ")) state.SkipWithError("not put back");
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_PutBackAfterAKill)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
