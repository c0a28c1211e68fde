// The main thread's cost of the library view while the library changes under
// it: the real LibraryView over the real LibraryService, updated 60 times a
// second as a window does (layout and update, without drawing), on libraries
// of 20,000 and 100,000 tracks whose files exist (empty files, all
// analysed, sorted by artist, the view's default search).
//
// Phases, in this order on the same library:
// - Rescan: a rescan that finds every file unchanged.
// - Scan: a rescan that adds 4,000 new files.
// - Analysis: 200 short tracks (one second of kicks, WAV) analysed by the
//   library's own analysis thread, one result after the other.
// - AnalysisByTempo: 200 more, while the view sorts by tempo.
// Each reports the view's update time on the main thread as thread CPU:
// per analysis result (an update in which the change counter moved, its time
// split among the results it took in) median, p99 and max; every update's
// p99 and max; the view's own searches (how many, and their update's
// median and p99) and the main thread's CPU over the whole phase.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/library/database.h"
#include "core/library/library_files.h"
#include "core/library/library_service.h"
#include "core/library/track_rows.h"
#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/text/translator.h"
#include "tests/core/library/analysis_test_audio.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace library = vek::core::library;
using vek::core::api::LibraryStatus;
using vek::player_ui::sdl::LibraryView;
using vek::player_ui::sdl::TrackColumn;

constexpr int kShortTracks = 200;  // per analysis phase
constexpr int kNewFiles = 4000;

std::int64_t threadNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

void touch(const fs::path& file) { std::ofstream(file, std::ios::binary).flush(); }

// A library of `tracks` empty files under music/, stored as a finished scan
// stores them and analysed, and two folders of short unanalysed tracks; the
// service and the view over it.
class Bench {
 public:
  explicit Bench(int tracks) {
    const fs::path music = folder_.path() / "music";
    const fs::path database = folder_.path() / "library.db";
    std::mt19937 rng(static_cast<unsigned>(tracks));
    std::uniform_int_distribution<int> pick(0, 3999);
    std::uniform_int_distribution<int> tempo(9000, 17999);
    {
      auto writer = library::Connection::open(database);
      if (!writer) die(writer.error());
      library::TrackStatements& s = writer->trackStatements;
      library::execSql(writer->db(), "BEGIN");
      s.insertFolder.bindString(1, music.string());
      (void)library::stepCommand(s.insertFolder);
      std::int64_t id = 0;
      const auto store = [&](const fs::path& file, library::TrackTags tags, bool analysed) {
        auto facts = library::readFileFacts(file);
        if (!facts) die(facts.error());
        if (auto stored = library::upsertTrack(s, file, *facts, tags, false); !stored) die(stored.error());
        ++id;
        if (analysed) {
          s.setAnalysis.bindDouble(1, tempo(rng) / 100.0).bindInt64(2, id);
          (void)library::stepCommand(s.setAnalysis);
        }
        return id;
      };
      for (int i = 0; i < tracks; ++i) {
        const fs::path dir = music / ("d" + std::to_string(i / 1000));
        if (i % 1000 == 0) fs::create_directories(dir);
        const fs::path file = dir / ("t" + std::to_string(i) + ".mp3");
        touch(file);
        const int artist = pick(rng);
        store(file,
              {.artist = "Artist " + std::to_string(artist), .title = "Title " + std::to_string(i),
               .album = "Album " + std::to_string(artist % 500), .genre = i % 3 == 0 ? "House" : "Techno",
               .year = 1970 + i % 50, .duration = 120.0 + i % 300},
              true);
      }
      auto shortTrack = vek::test::writeAudio(folder_.path(), "short", vek::test::clickTrack(128.0, 1.0),
                                              vek::test::ClickFormat::wav);
      if (!shortTrack) die(shortTrack.error());
      for (int set = 0; set < 2; ++set) {
        const fs::path dir = music / ("short" + std::to_string(set));
        fs::create_directories(dir);
        for (int i = 0; i < kShortTracks; ++i) {
          const fs::path file = dir / ("s" + std::to_string(i) + ".wav");
          fs::copy_file(*shortTrack, file);
          const int artist = pick(rng);
          shortIds_[set].push_back(store(file,
                                         {.artist = "Artist " + std::to_string(artist),
                                          .title = "Short " + std::to_string(i), .genre = "Techno", .duration = 1.0},
                                         false));
        }
      }
      library::execSql(writer->db(), "COMMIT");
    }
    auto a = library::Connection::open(database);
    auto b = library::Connection::open(database);
    if (!a || !b) die("cannot open the library");
    service_ = std::make_unique<library::LibraryService>(
        std::move(*a), std::move(*b),
        [](const fs::path& file) -> std::expected<library::TrackTags, std::string> {
          return library::TrackTags{.artist = "New", .title = file.stem().string(), .duration = 60.0};
        },
        [](const fs::path&, const vek::core::api::LibraryTagChange&) -> std::expected<void, std::string> {
          return {};
        });
    view_ = std::make_unique<LibraryView>(
        service_.get(), &dialogs_, &translator_, [](const vek::core::api::LibraryTrack&) {},
        [](const fs::path&) { return false; }, [] { return steadyNow(); });
  }

  library::LibraryService& service() { return *service_; }
  LibraryView& view() { return *view_; }
  const std::vector<std::int64_t>& shortIds(int set) const { return shortIds_[set]; }
  fs::path music() const { return folder_.path() / "music"; }

 private:
  vek::test::TempFolder folder_;
  std::vector<std::int64_t> shortIds_[2];
  vek::test::FakeFileDialogs dialogs_;
  vek::player_ui::sdl::Translator translator_;
  std::unique_ptr<library::LibraryService> service_;
  std::unique_ptr<LibraryView> view_;
};

Bench& bench(int tracks) {
  static std::map<int, std::unique_ptr<Bench>> made;
  auto& b = made[tracks];
  if (!b) {
    b = std::make_unique<Bench>(tracks);
    // A few seconds of frames: the first search, and the search index built
    // on its own thread.
    LibraryView& view = b->view();
    for (int frame = 0; frame < 300; ++frame) {
      view.layout({0, 0, 1200, 900});
      view.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }
  return *b;
}

double at(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
}

// Runs frames at 60 a second until `done` holds for the status (at most
// two minutes); reports the phase's figures.
void frames(benchmark::State& state, Bench& b, const std::function<bool(const LibraryStatus&)>& done) {
  LibraryView& view = b.view();
  std::vector<double> perResult;  // microseconds
  std::vector<double> perFrame;
  std::vector<double> searchFrames;
  std::int64_t total = 0;
  const std::int64_t deadline = steadyNow() + 120'000'000'000;
  std::int64_t next = steadyNow();
  while (steadyNow() < deadline) {
    const std::uint64_t counterBefore = view.lastChangeCounter;
    const std::int64_t searchBefore = view.lastSearchTime;
    const std::int64_t start = threadNanoseconds();
    view.layout({0, 0, 1200, 900});
    view.update();
    const std::int64_t spent = threadNanoseconds() - start;
    total += spent;
    const double us = static_cast<double>(spent) / 1e3;
    perFrame.push_back(us);
    if (view.lastSearchTime != searchBefore) searchFrames.push_back(us);
    if (const std::uint64_t steps = view.lastChangeCounter - counterBefore; steps > 0) {
      for (std::uint64_t i = 0; i < steps; ++i) perResult.push_back(us / static_cast<double>(steps));
    }
    if (done(b.service().status())) break;
    next += 16'666'667;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(0, next - steadyNow())));
  }
  state.counters["results"] = static_cast<double>(perResult.size());
  state.counters["result_median_us"] = at(perResult, 0.5);
  state.counters["result_p99_us"] = at(perResult, 0.99);
  state.counters["result_max_us"] = at(perResult, 1.0);
  state.counters["frame_p99_us"] = at(perFrame, 0.99);
  state.counters["frame_max_us"] = at(perFrame, 1.0);
  state.counters["searches"] = static_cast<double>(searchFrames.size());
  state.counters["search_median_ms"] = at(searchFrames, 0.5) / 1e3;
  state.counters["search_p99_ms"] = at(searchFrames, 0.99) / 1e3;
  state.counters["main_cpu_ms"] = static_cast<double>(total) / 1e6;
  state.counters["frames"] = static_cast<double>(perFrame.size());
}

// A scan request that the phase waits out: busy seen, then not busy.
std::function<bool(const LibraryStatus&)> scanDone() {
  auto seen = std::make_shared<bool>(false);
  return [seen](const LibraryStatus& s) {
    if (s.busy) *seen = true;
    return *seen && !s.busy && s.pendingJobs == 0;
  };
}

bool analysesDone(const LibraryStatus& s) { return s.pendingAnalyses == 0 && s.pendingJobs == 0; }

void BM_Rescan(benchmark::State& state) {
  Bench& b = bench(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    b.service().requestScan();
    frames(state, b, scanDone());
  }
}

void BM_Scan(benchmark::State& state) {
  Bench& b = bench(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = b.music() / "new";
    fs::create_directories(dir);
    for (int i = 0; i < kNewFiles; ++i) touch(dir / ("n" + std::to_string(i) + ".mp3"));
    state.ResumeTiming();
    b.service().requestScan();
    frames(state, b, scanDone());
  }
}

void analyse(benchmark::State& state, int set, TrackColumn sort) {
  Bench& b = bench(static_cast<int>(state.range(0)));
  LibraryView& view = b.view();
  for (auto _ : state) {
    view.sortColumn = sort;
    view.header.sortColumn = sort;
    view.layout({0, 0, 1200, 900});
    view.update();  // the new sort's search, outside the measured frames
    for (const std::int64_t id : b.shortIds(set)) b.service().requestAnalysis(id);
    frames(state, b, analysesDone);
  }
}

void BM_Analysis(benchmark::State& state) { analyse(state, 0, TrackColumn::artist); }
void BM_AnalysisByTempo(benchmark::State& state) { analyse(state, 1, TrackColumn::bpm); }

BENCHMARK(BM_Rescan)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analysis)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysisByTempo)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
