// How long the main thread waits in addFolder while the worker scans: the
// rescan of an unchanged library of 150,000 small files and the first scan
// of 5,000 tagged MP3 files, with a folder added every 20 ms during the scan.
// One iteration is one scan; the counters give the worst wait of all of
// them and the number of additions that failed, and every try's worst wait
// is printed to standard error.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/library/library_service.h"
#include "core/library/track_tags.h"
#include "tests/support/tag_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vek::core::library::Connection;
using vek::core::library::LibraryService;
using Clock = std::chrono::steady_clock;

fs::path makeTempDir(const char* name) {
  std::string pattern = "/tmp/vek-bench-" + std::string(name) + "-XXXXXX";
  return mkdtemp(pattern.data());
}

std::unique_ptr<LibraryService> openService(const fs::path& database) {
  auto a = Connection::open(database);
  auto b = Connection::open(database);
  if (!a || !b) {
    std::fprintf(stderr, "%s\n", (!a ? a.error() : b.error()).c_str());
    std::abort();
  }
  return std::make_unique<LibraryService>(std::move(*a), std::move(*b), vek::core::library::readTags,
                                          vek::core::library::writeTags);
}

void waitIdle(LibraryService& service) {
  while (true) {
    const auto s = service.status();
    if (!s.busy && s.pendingJobs == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Waits {
  double worstMs = 0;
  int failed = 0;
  int added = 0;
};

// Adds a new empty folder every 20 ms until the scan that `start` begins is
// over; the time of each addFolder call.
Waits addFoldersDuringScan(LibraryService& service, const fs::path& spare, int& counter,
                           const std::function<void()>& start) {
  // The scan's end moves the change counter (nothing else here does); each
  // addition asks for one more scan, which is not measured.
  const std::uint64_t scansBefore = service.status().changeCounter;
  start();
  Waits waits;
  // The first addition may come before the worker has picked the request
  // up, which is a fair moment too.
  while (service.status().changeCounter == scansBefore) {
    const fs::path folder = spare / ("added-" + std::to_string(counter++));
    fs::create_directories(folder);
    const auto before = Clock::now();
    const auto added = service.addFolder(folder);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    waits.worstMs = std::max(waits.worstMs, ms);
    ++waits.added;
    if (!added) {
      ++waits.failed;
      std::fprintf(stderr, "addFolder failed: %s\n", added.error().c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waitIdle(service);
  return waits;
}

void report(benchmark::State& state, const Waits& all) {
  state.counters["worst_ms"] = all.worstMs;
  state.counters["failed"] = all.failed;
  state.counters["added"] = all.added;
}

void BM_AddFolderDuringRescanOfUnchangedFiles(benchmark::State& state) {
  const fs::path dir = makeTempDir("lockwait-rescan");
  const fs::path music = dir / "music";
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) {
    const fs::path sub = music / ("d" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(sub);
    std::FILE* f = std::fopen((sub / ("f" + std::to_string(i) + ".mp3")).c_str(), "wb");
    std::fputs("x", f);
    std::fclose(f);
  }
  auto service = openService(dir / "library.db");
  (void)service->addFolder(music);
  waitIdle(*service);
  int counter = 0;
  Waits all;
  int attempt = 0;
  for (auto _ : state) {
    const Waits w = addFoldersDuringScan(*service, dir / "spare", counter, [&] { service->requestScan(); });
    std::fprintf(stderr, "rescan try %d: worst wait %.2f ms over %d additions, %d failed\n", ++attempt, w.worstMs,
                 w.added, w.failed);
    all.worstMs = std::max(all.worstMs, w.worstMs);
    all.failed += w.failed;
    all.added += w.added;
  }
  report(state, all);
  service.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_AddFolderDuringRescanOfUnchangedFiles)->Arg(150'000)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_AddFolderDuringFirstScan(benchmark::State& state) {
  const fs::path dir = makeTempDir("lockwait-first");
  const fs::path music = dir / "music";
  fs::create_directories(music);
  const int count = static_cast<int>(state.range(0));
  const fs::path first = music / "t0.mp3";
  vek::test::writeSilentMp3(first, 40);
  (void)vek::core::library::writeTags(first, {.artist = std::string("Some Artist"), .title = std::string("A Title"),
                                              .album = std::string("An Album"), .genre = std::string("House")});
  for (int i = 1; i < count; ++i) fs::copy_file(first, music / ("t" + std::to_string(i) + ".mp3"));
  int counter = 0;
  Waits all;
  int attempt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir / "library.db");
    fs::remove(dir / "library.db-wal");
    fs::remove(dir / "library.db-shm");
    auto service = openService(dir / "library.db");
    state.ResumeTiming();
    const Waits w = addFoldersDuringScan(*service, dir / "spare", counter, [&] { (void)service->addFolder(music); });
    std::fprintf(stderr, "first scan try %d: worst wait %.2f ms over %d additions, %d failed\n", ++attempt,
                 w.worstMs, w.added, w.failed);
    all.worstMs = std::max(all.worstMs, w.worstMs);
    all.failed += w.failed;
    all.added += w.added;
  }
  report(state, all);
  fs::remove_all(dir);
}
BENCHMARK(BM_AddFolderDuringFirstScan)->Arg(5'000)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
