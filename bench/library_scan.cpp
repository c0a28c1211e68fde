// Folder scans with the real tag reader: a first scan of 10,000 small tagged
// MP3 files, and the rescan of an unchanged library of 100,000 files.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void waitIdle(LibraryService& service) {
  while (true) {
    const auto s = service.status();
    if (!s.busy && s.pendingJobs == 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Copies of one small MP3 (40 silent frames, about 1 s) with ID3v2 and ID3v1
// tags written by TagLib.
void makeTaggedFiles(const fs::path& folder, int count) {
  fs::create_directories(folder);
  const fs::path first = folder / "t0.mp3";
  vek::test::writeSilentMp3(first, 40);
  vek::test::appendId3v1(first, {.title = "Title", .artist = "Artist", .album = "Album", .year = "1999",
                                 .comment = "", .genre = 17});
  (void)vek::core::library::writeTags(first, {.artist = std::string("Some Artist"), .title = std::string("A Title"),
                                              .album = std::string("An Album"), .genre = std::string("House")});
  for (int i = 1; i < count; ++i) {
    fs::copy_file(first, folder / ("t" + std::to_string(i) + ".mp3"));
  }
}

void BM_FirstScanOfTaggedFiles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path dir = makeTempDir("scan");
  makeTaggedFiles(dir / "music", count);
  int round = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    const fs::path database = dir / ("library" + std::to_string(round++) + ".db");
    auto service = openService(database);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    (void)service->addFolder(dir / "music");
    waitIdle(*service);
    cpuSeconds += processCpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (service->status().trackCount != count) {
      state.SkipWithError("not every file was stored");
    }
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  // Every thread of the program (worker, search index, the waiting one).
  state.counters["files/cpu_s"] =
      static_cast<double>(count) * static_cast<double>(state.iterations()) / std::max(cpuSeconds, 1e-9);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void BM_UnchangedRescan(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path dir = makeTempDir("rescan");
  const fs::path music = dir / "music";
  for (int i = 0; i < count; ++i) {
    const fs::path sub = music / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) {
      fs::create_directories(sub);
    }
    std::ofstream(sub / ("t" + std::to_string(i) + ".mp3")).put('x');
  }
  auto service = openService(dir / "library.db");
  (void)service->addFolder(music);
  waitIdle(*service);
  if (service->status().trackCount != count) {
    state.SkipWithError("the first scan did not store every file");
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    service->requestScan();
    waitIdle(*service);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (service->status().filesRead != 0) {
      state.SkipWithError("an unchanged file was read again");
    }
  }
  service.reset();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

BENCHMARK(BM_FirstScanOfTaggedFiles)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedRescan)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
