// Folder scans with the real tag reader: a first scan of 10,000 small tagged
// MP3 files, and the rescan of an unchanged library of 100,000 files. Then
// how long the main thread waits in addFolder while the worker scans: the
// rescan of an unchanged library of 150,000 small files and the first scan
// of 5,000 tagged MP3 files, with a folder added every 20 ms during the scan;
// and the same during the M3U import of a list of 5,000 tagged MP3 files the
// library does not know. There one iteration is one scan or import; the counters give the worst wait of all of
// them (and how much of it the main thread spent on the processor) and the
// number of additions that failed, and every try's worst wait is printed to
// standard error. Last, the one transaction that stores an imported list of
// 5,000 entries, as the worker writes it (thread CPU per list in the counter).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/library/library_service.h"
#include "core/library/playlist_store.h"
#include "core/library/track_rows.h"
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

// A service on a new, empty library at `database`, whatever was there.
std::unique_ptr<LibraryService> openEmptyService(const fs::path& database) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
  return openService(database);
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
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

// One-byte files named like MP3s (no tags to read), a thousand a folder.
void makeSmallFiles(const fs::path& music, int count) {
  for (int i = 0; i < count; ++i) {
    const fs::path sub = music / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) {
      fs::create_directories(sub);
    }
    std::ofstream(sub / ("t" + std::to_string(i) + ".mp3")).put('x');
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
  makeSmallFiles(music, count);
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

struct Waits {
  double worstMs = 0;
  // The main thread's own processor time in the worst call: the rest of it
  // was spent waiting (for the lock, the disk or a turn on a busy machine).
  double worstCpuMs = 0;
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
    const double cpuBefore = threadCpuMilliseconds();
    const auto before = std::chrono::steady_clock::now();
    const auto added = service.addFolder(folder);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    if (ms > waits.worstMs) {
      waits.worstMs = ms;
      waits.worstCpuMs = threadCpuMilliseconds() - cpuBefore;
    }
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

// Prints one try's figures and adds them to all tries'.
void add(Waits& all, const char* scan, int attempt, const Waits& w) {
  std::fprintf(stderr, "%s try %d: worst wait %.2f ms (%.3f ms of it on the processor) over %d additions, %d failed\n",
               scan, attempt, w.worstMs, w.worstCpuMs, w.added, w.failed);
  if (w.worstMs > all.worstMs) {
    all.worstMs = w.worstMs;
    all.worstCpuMs = w.worstCpuMs;
  }
  all.failed += w.failed;
  all.added += w.added;
}

void report(benchmark::State& state, const Waits& all) {
  state.counters["worst_ms"] = all.worstMs;
  state.counters["worst_cpu_ms"] = all.worstCpuMs;
  state.counters["failed"] = all.failed;
  state.counters["added"] = all.added;
}

void BM_AddFolderDuringRescanOfUnchangedFiles(benchmark::State& state) {
  const fs::path dir = makeTempDir("lockwait-rescan");
  const fs::path music = dir / "music";
  const int count = static_cast<int>(state.range(0));
  makeSmallFiles(music, count);
  auto service = openService(dir / "library.db");
  (void)service->addFolder(music);
  waitIdle(*service);
  int counter = 0;
  Waits all;
  int attempt = 0;
  for (auto _ : state) {
    add(all, "rescan", ++attempt, addFoldersDuringScan(*service, dir / "spare", counter, [&] { service->requestScan(); }));
  }
  report(state, all);
  service.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_AddFolderDuringRescanOfUnchangedFiles)->Arg(150'000)->Iterations(10)->Unit(benchmark::kMillisecond);

// Tries of a work on a new, empty library each, with folders added while it
// runs; what the service says after each try goes to `check`.
template <typename Work, typename Check>
void triesOnEmptyLibraries(benchmark::State& state, const fs::path& dir, const char* what, Work work, Check check) {
  int counter = 0;
  Waits all;
  int attempt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = openEmptyService(dir / "library.db");
    state.ResumeTiming();
    add(all, what, ++attempt, addFoldersDuringScan(*service, dir / "spare", counter, [&] { work(*service); }));
    check(*service);
  }
  report(state, all);
}

void BM_AddFolderDuringFirstScan(benchmark::State& state) {
  const fs::path dir = makeTempDir("lockwait-first");
  const fs::path music = dir / "music";
  makeTaggedFiles(music, static_cast<int>(state.range(0)));
  triesOnEmptyLibraries(
      state, dir, "first scan", [&](LibraryService& service) { (void)service.addFolder(music); },
      [](LibraryService&) {});
  fs::remove_all(dir);
}
BENCHMARK(BM_AddFolderDuringFirstScan)->Arg(5'000)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_AddFolderDuringImportOfNewFiles(benchmark::State& state) {
  const fs::path dir = makeTempDir("lockwait-import");
  const fs::path music = dir / "music";
  const int count = static_cast<int>(state.range(0));
  makeTaggedFiles(music, count);
  const fs::path list = dir / "set.m3u";
  {
    std::ofstream out(list);
    for (int i = 0; i < count; ++i) {
      out << (music / ("t" + std::to_string(i) + ".mp3")).string() << '\n';
    }
  }
  // The import's successful end moves the change counter.
  triesOnEmptyLibraries(
      state, dir, "import", [&](LibraryService& service) { service.playlists().importM3u(list); },
      [&](LibraryService& service) {
        const auto s = service.status();
        if (!s.lastImport || s.lastImport->added != static_cast<std::uint64_t>(count) || !s.lastError.empty()) {
          state.SkipWithError("the import did not take every file");
        }
      });
  fs::remove_all(dir);
}
BENCHMARK(BM_AddFolderDuringImportOfNewFiles)->Arg(5'000)->Iterations(10)->Unit(benchmark::kMillisecond);

// The playlist and its entries in one transaction over a library of as many
// tracks; the write lock is held for all of it.
void BM_StorePlaylistOfNewTracks(benchmark::State& state) {
  const fs::path dir = makeTempDir("playlist-write");
  auto connection = Connection::open(dir / "library.db");
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  std::vector<std::int64_t> ids;
  auto stored = vek::core::library::runWriteTransaction(connection->db(), [&]() -> std::expected<void, std::string> {
    for (int i = 0; i < count; ++i) {
      const fs::path file = dir / "music" / ("t" + std::to_string(i) + ".mp3");
      vek::core::library::TrackTags tags{"Artist " + std::to_string(i % 97), "Title " + std::to_string(i), "Album", "House",
                                         2020, 180.0};
      if (auto up = upsertTrack(connection->trackStatements, file, {i, 1000}, tags, false); !up) {
        return up;
      }
      ids.push_back(i + 1);
    }
    return {};
  });
  if (!stored) {
    state.SkipWithError(stored.error().c_str());
    return;
  }
  int list = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    const double before = threadCpuMilliseconds();
    auto written = vek::core::library::runWriteTransaction(connection->db(), [&]() -> std::expected<void, std::string> {
      auto id = insertPlaylist(connection->playlistStatements, "list " + std::to_string(++list));
      if (!id) {
        return std::unexpected(id.error());
      }
      return setEntries(connection->playlistStatements, *id, ids);
    });
    cpu += threadCpuMilliseconds() - before;
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
    // Each list alone in the library, as an import's is.
    state.PauseTiming();
    (void)vek::core::library::execSql(connection->db(), "DELETE FROM playlists");
    state.ResumeTiming();
  }
  state.counters["cpu_ms_per_list"] = cpu / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  connection = std::unexpected(std::string("closed"));
  fs::remove_all(dir);
}
BENCHMARK(BM_StorePlaylistOfNewTracks)->Arg(5'000)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
