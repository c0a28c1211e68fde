// Search over a generated library of 100,000 tracks with the view's row
// limit of 1,000: every kind of query the library view makes. Each sort
// column in both directions, each column filter alone with common, rare and
// no matches, the missing-only switch, free text with common and rare words
// and with wildcard words, and combinations.
//
// Each benchmark reports the median and the 99th percentile of the thread's
// CPU time per search (median_ms, p99_ms), which stay meaningful on a shared
// machine, and the searching connection's page reads per search. With VEK_BENCH_PRINT_SQL set the program prints, instead of
// measuring, one line per query: its name, a tab and the statement the
// search is specified by, with its parameters written in as literals. The
// script library_search_raw.sh runs those in the sqlite3 shell on the same
// file for reference.
//
// The searches go through the library's in-memory search index, kept
// current by the database's change log as the library service's is;
// its build (on its own thread) is waited for before measuring, and its
// time and size are printed. After the quiet library, unless
// VEK_BENCH_PHASES says otherwise ("quiet", "scan", "analysis", "other" and
// the service phases below, comma separated), every query is measured again, round robin, while a writer
// adds 10,000 new tracks in batches of 100 (a scan's commits, at 1,000
// files a second), and while one analysis result (tempo and overview)
// arrives each second for 30 seconds, and while another program commits
// to the same file ten times a second ("other") for 20 seconds, the
// library's writer idle; VEK_BENCH_DURING_ONLY, when set,
// keeps there only the queries whose names hold it (a user who searches
// in one order). Those phases print a table of their own: per query the median and 99th percentile of the search thread's CPU
// time (which includes the index's upkeep, done in the search), then the
// upkeep's CPU, the searching connection's page reads per search (SQLite
// drops that connection's page cache whenever another one commits), the
// answer rows given from memory and read, the
// search thread's and the writer's CPU, and what the program's other
// threads used meanwhile (index builds).
//
// Then, through LibraryService::search as the library view calls it (one
// search every 33 ms, the queries above in turn, on the thread that drives
// the service), on generated libraries of 20,000 and 100,000 tracks
// (VEK_BENCH_SERVICE_TRACKS, comma separated) whose tracks are empty files
// in a music folder: still ("service-still"), during analysis of 300 short
// files, about 15 results a second ("service-analysis"), with ten cue points
// written a second ("service-cues"), with another connection committing a
// change once a second and once every 4 s ("service-other-1s",
// "service-other-4s"), during the scan of a folder of 4,000 new files
// ("service-scan") and during a rescan that finds 4,000 new files
// ("service-rescan"); "service" names them all. Each reports the median and
// p99 of a search's wall time and of the searching thread's CPU, its mean
// CPU, the share of searches the index answered, its builds and the CPU per
// second of the program's other threads.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/library/database.h"
#include "core/library/library_files.h"
#include "core/library/library_service.h"
#include "core/library/search/search_index.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"

namespace {

// The `q` quantile of the samples.
double at(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
}

using vek::core::api::LibraryQuery;
using vek::core::api::TrackColumn;
using vek::core::library::Connection;

const std::vector<std::string>& syllables() {
  static const std::vector<std::string> s{"ka", "ro", "mi", "ne", "lu", "ta", "vo", "shi", "an", "del",
                                          "ma", "zu", "ri", "po", "el", "tor", "ven", "sa", "li", "gor"};
  return s;
}

std::string word(std::mt19937& rng, int parts) {
  std::uniform_int_distribution<std::size_t> pick(0, syllables().size() - 1);
  std::string w;
  for (int i = 0; i < parts; ++i) {
    w += syllables()[pick(rng)];
  }
  w[0] = static_cast<char>(w[0] - 32);
  return w;
}

// The generated library's tags: 4,000 artists, titles of two or three words
// from a vocabulary where "Love" stands in about one title in six and the
// word Zyxwv in one title in 10,000, six common genres and a rare one (one
// track in 1,000), years from 1970 to 2019 and a few in 1969, 70 % with a
// tempo, and one missing file in 2,000.
class Generator {
 public:
  Generator() {
    for (int i = 0; i < 4000; ++i) {
      artists_.push_back(word(rng_, 2) + (i % 3 == 0 ? " " + word(rng_, 2) : ""));
    }
    for (int i = 0; i < 3000; ++i) {
      vocabulary_.push_back(word(rng_, 2 + i % 2));
    }
  }
  vek::core::library::TrackTags tags(int i) {
    std::uniform_int_distribution<std::size_t> artistPick(0, artists_.size() - 1);
    std::uniform_int_distribution<std::size_t> wordPick(0, vocabulary_.size() - 1);
    vek::core::library::TrackTags tags;
    tags.artist = percent() < 3 ? "" : artists_[artistPick(rng_)];
    tags.title = vocabulary_[wordPick(rng_)] + " " + vocabulary_[wordPick(rng_)];
    if (percent() < 17) {
      tags.title += " Love";
    }
    if (i % 10000 == 0) {
      tags.title += " Zyxwv";
    }
    tags.album = vocabulary_[wordPick(rng_)];
    tags.genre = i % 1000 == 3 ? "Dub Ambient" : genres_[static_cast<std::size_t>(percent()) % genres_.size()];
    tags.year = percent() < 10 ? 0 : 1970 + percent() / 2;
    if (i % 5000 == 11) {
      tags.year = 1969;
    }
    tags.duration = 120 + percent() * 3;
    return tags;
  }
  // The tempo (70 %) and the missing mark of track `id`, the `i`th made.
  void analyse(vek::core::library::TrackStatements& statements, std::int64_t id, int i) {
    std::uniform_int_distribution<int> tempo(9000, 17999);
    if (percent() < 70) {
      statements.setAnalysis.bindDouble(1, tempo(rng_) / 100.0).bindInt64(2, id);
      vek::core::library::stepCommand(statements.setAnalysis);
    }
    if (i % 2000 == 5) {
      statements.setMissing.bindInt64(1, 1).bindInt64(2, id);
      vek::core::library::stepCommand(statements.setMissing);
    }
  }

 private:
  int percent() { return std::uniform_int_distribution<int>(0, 99)(rng_); }
  std::mt19937 rng_{7};
  std::vector<std::string> artists_;
  std::vector<std::string> vocabulary_;
  const std::vector<std::string> genres_{"House", "Techno", "Deep House", "Disco", "Drum & Bass", "Ambient", ""};
};

// A library of 100,000 generated tracks (see Generator).
class Library {
 public:
  // VEK_BENCH_LIBRARY_DB names a database file to keep between runs (made
  // when missing); otherwise a temporary one is made and removed.
  Library() {
    std::filesystem::path file;
    bool generate = true;
    if (const char* keep = std::getenv("VEK_BENCH_LIBRARY_DB")) {
      file = keep;
      generate = !std::filesystem::exists(file);
    } else {
      char pattern[] = "/tmp/vek-bench-search-XXXXXX";
      dir_ = mkdtemp(pattern);
      file = dir_ / "library.db";
    }
    auto opened = Connection::open(file);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      std::abort();
    }
    connection_ = std::move(*opened);
    if (generate) {
      fill();
    }
    heapBefore_ = liveHeap();
    index_ = std::make_unique<vek::core::library::SearchIndex>(file);
    auto writer = Connection::open(file);
    if (!writer) {
      std::fprintf(stderr, "%s\n", writer.error().c_str());
      std::abort();
    }
    writer_ = std::move(*writer);
  }

  // Asks for the index until it is built; prints the build's figures.
  void awaitIndex() {
    namespace library = vek::core::library;
    if (ready_) {
      return;
    }
    while (true) {
      library::execSql(db(), "BEGIN");
      index_->prepare(db());
      library::execSql(db(), "COMMIT");
      const library::SearchIndex::Stats stats = index_->stats();
      if (stats.ready) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr,
                     "search index: %zu tracks, %.1f MiB, built in %.0f ms CPU (own thread); "
                     "live heap %.1f MiB more than before it; peak resident size of the program %.1f MiB\n",
                     stats.tracks, static_cast<double>(stats.bytes) / 1048576.0, stats.buildCpuMilliseconds,
                     static_cast<double>(liveHeap() - heapBefore_) / 1048576.0,
                     static_cast<double>(usage.ru_maxrss) / 1024.0);
        ready_ = true;
        return;
      }
      if (!stats.lastError.empty()) {
        std::fprintf(stderr, "%s\n", stats.lastError.c_str());
        std::abort();
      }
      usleep(1000);
    }
  }
  vek::core::library::SearchIndex* index() const { return index_.get(); }
  Connection& writer() { return writer_; }

  void fill() {
    namespace library = vek::core::library;
    Generator generate;
    library::TrackStatements& statements = connection_.trackStatements;
    library::execSql(connection_.db(), "BEGIN");
    for (int i = 0; i < 100000; ++i) {
      const library::TrackTags tags = generate.tags(i);
      const std::string path = "/music/" + tags.artist + "/" + std::to_string(i) + " " + tags.title + ".mp3";
      library::upsertTrack(statements, path, {i, 1000}, tags, false);
      generate.analyse(statements, i + 1, i);
    }
    library::execSql(connection_.db(), "COMMIT");
  }
  ~Library() {
    index_.reset();
    writer_ = Connection{};
    connection_ = Connection{};
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  sqlite3* db() const { return connection_.db(); }

 private:
  // Bytes malloc has handed out and not had back, in every arena.
  static std::int64_t liveHeap() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
  }

  std::int64_t heapBefore_ = 0;
  std::filesystem::path dir_;
  Connection connection_;
  Connection writer_;
  std::unique_ptr<vek::core::library::SearchIndex> index_;
  bool ready_ = false;
};

Library& library() {
  static Library instance;
  return instance;
}

std::int64_t threadNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void runQuery(benchmark::State& state, const LibraryQuery& query) {
  sqlite3* db = library().db();
  library().awaitIndex();
  vek::core::library::SearchIndex* index = library().index();
  std::size_t rows = 0;
  std::vector<double> samples;
  int misses = 0;
  int highWater = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highWater, 1);
  for (auto _ : state) {
    const std::int64_t start = threadNanoseconds();
    auto found = vek::core::library::searchTracks(db, query, index);
    samples.push_back(static_cast<double>(threadNanoseconds() - start) / 1e6);
    if (!found) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    rows = found->size();
    benchmark::DoNotOptimize(found);
  }
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highWater, 1);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["page_reads"] = static_cast<double>(misses) / static_cast<double>(std::max<std::size_t>(samples.size(), 1));
  state.counters["median_ms"] = at(samples, 0.5);
  state.counters["p99_ms"] = at(samples, 0.99);
}

struct Shape {
  std::string name;
  LibraryQuery query;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  const std::vector<std::pair<const char*, TrackColumn>> columns{
      {"artist", TrackColumn::artist}, {"title", TrackColumn::title}, {"genre", TrackColumn::genre},
      {"year", TrackColumn::year},     {"time", TrackColumn::time},   {"bpm", TrackColumn::bpm}};
  for (const auto& [name, column] : columns) {
    out.push_back({std::string("Sort/") + name, LibraryQuery{.sort = column}});
    out.push_back({std::string("Sort/") + name + "_desc", LibraryQuery{.sort = column, .descending = true}});
  }
  // Column filters: common, rare and no matches.
  out.push_back({"Artist/common_prefix", LibraryQuery{.artist = "ka*"}});
  out.push_back({"Artist/rare_exact", LibraryQuery{.artist = "karo"}});
  out.push_back({"Artist/rare_inside", LibraryQuery{.artist = "*shishi*"}});
  out.push_back({"Artist/none", LibraryQuery{.artist = "qq"}});
  out.push_back({"Title/common_prefix", LibraryQuery{.title = "m*"}});
  out.push_back({"Title/common_inside", LibraryQuery{.title = "* love"}});
  out.push_back({"Title/rare", LibraryQuery{.title = "*zyxwv"}});
  out.push_back({"Title/none", LibraryQuery{.title = "qq"}});
  out.push_back({"Genre/common", LibraryQuery{.genre = "house"}});
  out.push_back({"Genre/rare", LibraryQuery{.genre = "dub*"}});
  out.push_back({"Genre/none", LibraryQuery{.genre = "t"}});
  out.push_back({"Year/common", LibraryQuery{.year = "19*"}});
  out.push_back({"Year/exact", LibraryQuery{.year = "1985"}});
  out.push_back({"Year/rare", LibraryQuery{.year = "1969"}});
  out.push_back({"Year/none", LibraryQuery{.year = "19"}});
  out.push_back({"Year/inside", LibraryQuery{.year = "*69"}});
  out.push_back({"Missing/only", LibraryQuery{.missingOnly = true}});
  out.push_back({"Missing/by_bpm_desc", LibraryQuery{.missingOnly = true, .sort = TrackColumn::bpm, .descending = true}});
  // Free text.
  out.push_back({"Text/common_word", LibraryQuery{.text = "love"}});
  out.push_back({"Text/rare_word", LibraryQuery{.text = "zyxwv"}});
  out.push_back({"Text/no_word", LibraryQuery{.text = "qqqq"}});
  out.push_back({"Text/two_words", LibraryQuery{.text = "love ka"}});
  out.push_back({"Text/common_wildcard", LibraryQuery{.text = "*ove*"}});
  out.push_back({"Text/rare_wildcard", LibraryQuery{.text = "zyx*"}});
  out.push_back({"Text/no_wildcard", LibraryQuery{.text = "q?q"}});
  out.push_back({"Text/common_word_by_bpm", LibraryQuery{.text = "love", .sort = TrackColumn::bpm}});
  out.push_back({"Text/common_word_by_title_desc",
                 LibraryQuery{.text = "love", .sort = TrackColumn::title, .descending = true}});
  out.push_back({"Text/rare_word_by_year", LibraryQuery{.text = "zyxwv", .sort = TrackColumn::year}});
  // Combinations.
  out.push_back({"Combined/word_and_genre", LibraryQuery{.text = "love", .genre = "house"}});
  out.push_back({"Combined/word_and_genre_by_bpm_desc",
                 LibraryQuery{.text = "love", .genre = "techno", .sort = TrackColumn::bpm, .descending = true}});
  out.push_back({"Combined/artist_and_year_by_time",
                 LibraryQuery{.artist = "ka*", .year = "19*", .sort = TrackColumn::time}});
  out.push_back({"Combined/wildcard_and_genre_by_year",
                 LibraryQuery{.text = "*ove*", .genre = "disco", .sort = TrackColumn::year}});
  out.push_back({"Combined/word_and_missing", LibraryQuery{.text = "love", .missingOnly = true}});
  out.push_back({"Combined/genre_and_year_none", LibraryQuery{.title = "qq", .genre = "house", .year = "1969"}});
  out.push_back({"Combined/everything", LibraryQuery{.text = "love *a*", .artist = "*a*", .title = "*",
                                                     .genre = "*house", .year = "19??", .sort = TrackColumn::genre}});
  for (Shape& shape : out) {
    shape.query.limit = 1000;
  }
  return out;
}

// The statement with each parameter written in as an SQL string literal.
std::string literalStatement(const LibraryQuery& query) {
  const vek::core::library::SearchStatement s = vek::core::library::buildSearch(query);
  std::string out;
  std::size_t next = 0;
  for (char c : s.sql) {
    if (c != '?' || next >= s.parameters.size()) {
      out.push_back(c);
      continue;
    }
    out.push_back('\'');
    for (char p : s.parameters[next++]) {
      if (p == '\'') {
        out.push_back('\'');
      }
      out.push_back(p);
    }
    out.push_back('\'');
  }
  return out;
}

double processCpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Every shape, round robin, while `write` runs on a thread of its own (it
// gets a flag that says to stop early and sets nothing); prints the table.
void measureDuring(const char* phase, const std::function<void(const std::atomic<bool>&)>& write) {
  namespace vl = vek::core::library;
  Library& lib = library();
  lib.awaitIndex();
  std::vector<Shape> all = shapes();
  if (const char* only = std::getenv("VEK_BENCH_DURING_ONLY")) {
    std::erase_if(all, [only](const Shape& shape) { return shape.name.find(only) == std::string::npos; });
  }
  std::vector<std::vector<double>> samples(all.size());
  const vl::SearchIndex::Stats before = lib.index()->stats();
  int misses = 0;
  int highWater = 0;
  sqlite3_db_status(lib.db(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highWater, 1);
  const double processStart = processCpuMilliseconds();
  const std::int64_t searchStart = threadNanoseconds();
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> writerNanoseconds{0};
  std::thread writer([&] {
    write(stop);
    writerNanoseconds = threadNanoseconds();
    done = true;
  });
  std::size_t failures = 0;
  for (std::size_t n = 0; !done; ++n) {
    const std::size_t i = n % all.size();
    const std::int64_t start = threadNanoseconds();
    auto found = vl::searchTracks(lib.db(), all[i].query, lib.index());
    samples[i].push_back(static_cast<double>(threadNanoseconds() - start) / 1e6);
    failures += found ? 0 : 1;
  }
  writer.join();
  const double searchCpu = static_cast<double>(threadNanoseconds() - searchStart) / 1e6;
  sqlite3_db_status(lib.db(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highWater, 1);
  const double processCpu = processCpuMilliseconds() - processStart;
  const vl::SearchIndex::Stats after = lib.index()->stats();
  std::printf("\n%s: search thread CPU per search in ms\n%-40s %9s %9s %7s\n", phase, "query", "median", "p99",
              "runs");
  double worstMedian = 0;
  double worstP99 = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::vector<double>& s = samples[i];
    worstMedian = std::max(worstMedian, at(s, 0.5));
    worstP99 = std::max(worstP99, at(s, 0.99));
    std::printf("%-40s %9.3f %9.3f %7zu\n", all[i].name.c_str(), at(s, 0.5), at(s, 0.99), s.size());
  }
  const double writerCpu = static_cast<double>(writerNanoseconds.load()) / 1e6;
  std::printf("%s: worst median %.3f ms, worst p99 %.3f ms; failed searches %zu\n", phase, worstMedian, worstP99,
              failures);
  if (after.lastError != before.lastError) {
    std::printf("%s: the index failed: %s\n", phase, after.lastError.c_str());
  }
  std::printf("%s: index upkeep %.1f ms CPU (%llu rows read again), builds %llu (%.1f ms CPU); answered %llu, declined "
              "%llu\n",
              phase, after.upkeepCpuMilliseconds - before.upkeepCpuMilliseconds,
              static_cast<unsigned long long>(after.updates - before.updates),
              static_cast<unsigned long long>(after.builds - before.builds),
              after.buildCpuMilliseconds - before.buildCpuMilliseconds,
              static_cast<unsigned long long>(after.answered - before.answered),
              static_cast<unsigned long long>(after.declined - before.declined));
  std::size_t searches = 0;
  for (const auto& s : samples) {
    searches += s.size();
  }
  std::printf("%s: %zu searches, %.1f page reads of the searching connection per search\n", phase, searches,
              static_cast<double>(misses) / static_cast<double>(std::max<std::size_t>(searches, 1)));
  std::printf("%s: answer rows %llu from memory, %llu read from the database; kept rows %zu in %.2f MiB\n", phase,
              static_cast<unsigned long long>(after.rowsKept - before.rowsKept),
              static_cast<unsigned long long>(after.rowsRead - before.rowsRead), after.rowsHeld,
              static_cast<double>(after.rowBytes) / 1048576.0);
  std::printf("%s: CPU of the search thread %.0f ms, the writer %.0f ms, the other threads %.0f ms\n", phase,
              searchCpu, writerCpu, processCpu - searchCpu - writerCpu);
}

// A scan's writes: 10,000 new tracks, committed 100 at a time, 1,000 a second.
void scanWrites(const std::atomic<bool>& stop) {
  namespace vl = vek::core::library;
  vl::TrackStatements& statements = library().writer().trackStatements;
  sqlite3* db = library().writer().db();
  std::mt19937 rng(11);
  const auto start = std::chrono::steady_clock::now();
  for (int batch = 0; batch < 100 && !stop; ++batch) {
    vl::execSql(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < 100; ++i) {
      const int n = batch * 100 + i;
      vl::TrackTags tags;
      tags.artist = word(rng, 2);
      tags.title = word(rng, 2) + " " + word(rng, 3) + (n % 7 == 0 ? " Love" : "");
      tags.album = word(rng, 2);
      tags.genre = n % 3 == 0 ? "House" : "Techno";
      tags.year = 1990 + n % 30;
      tags.duration = 200 + n % 100;
      vl::upsertTrack(statements, "/new/" + std::to_string(n) + " " + tags.title + ".mp3", {n, 1000}, tags,
                           false);
    }
    vl::execSql(db, "COMMIT");
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (batch + 1)));
  }
}

// Analysis results: a tempo and an overview for one track each second.
void analysisWrites(const std::atomic<bool>& stop) {
  namespace vl = vek::core::library;
  vl::TrackStatements& statements = library().writer().trackStatements;
  sqlite3* db = library().writer().db();
  std::mt19937 rng(12);
  std::uniform_int_distribution<std::int64_t> track(1, 100000);
  const std::vector<std::uint8_t> overview(1200, 100);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < 30 && !stop; ++n) {
    std::this_thread::sleep_until(start + std::chrono::seconds(n + 1));
    const std::int64_t id = track(rng);
    vl::execSql(db, "BEGIN IMMEDIATE");
    statements.setAnalysis.bindDouble(1, 100.0 + static_cast<double>(id % 60)).bindInt64(2, id);
    vl::stepCommand(statements.setAnalysis);
    statements.storeWaveform.bindInt64(1, id).bindBlob(2, overview.data(), overview.size());
    vl::stepCommand(statements.storeWaveform);
    vl::execSql(db, "COMMIT");
  }
}

// Another program's writes to the same file, ten commits a second for 20
// seconds: a track's missing mark flipped, or its tempo set or cleared; the
// library's writer is idle meanwhile.
void otherWrites(const std::atomic<bool>& stop) {
  namespace vl = vek::core::library;
  sqlite3* other = nullptr;
  if (sqlite3_open(sqlite3_db_filename(library().db(), "main"), &other) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open the library a second time\n");
    std::abort();
  }
  sqlite3_busy_timeout(other, 5000);
  std::mt19937 rng(13);
  std::uniform_int_distribution<std::int64_t> track(1, 100000);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < 200 && !stop; ++n) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (n + 1)));
    const std::string id = std::to_string(track(rng));
    vl::execSql(other, n % 2 == 0 ? "UPDATE tracks SET missing = 1 - missing WHERE id = " + id
                                  : "UPDATE tracks SET bpm = CASE WHEN bpm IS NULL THEN 124.5 END WHERE id = " + id);
  }
  sqlite3_close(other);
}

// VEK_BENCH_PHASES: comma-separated phase names; unset, every phase.
bool phaseWanted(const char* phase) {
  const char* phases = std::getenv("VEK_BENCH_PHASES");
  if (phases == nullptr) {
    return true;
  }
  const std::string list = std::string(",") + phases + ",";
  return list.find(std::string(",") + phase + ",") != std::string::npos;
}

// ---- through the library service ----

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A mono 16-bit WAV of `seconds`, a short tone every half second, for the
// analysis to find a tempo in.
void writeClickWav(const fs::path& file, double seconds) {
  constexpr int rate = 22050;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::int16_t> samples(frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::uint32_t inBeat = i % (rate / 2);
    samples[i] = inBeat < 600 ? static_cast<std::int16_t>(12000.0 * std::sin(static_cast<double>(i) * 0.3)) : 0;
  }
  const auto put32 = [](std::FILE* f, std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
  const auto put16 = [](std::FILE* f, std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) {
    std::abort();
  }
  std::fwrite("RIFF", 1, 4, f);
  put32(f, 36 + frames * 2);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);
  put16(f, 1);
  put32(f, rate);
  put32(f, rate * 2);
  put16(f, 2);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, frames * 2);
  std::fwrite(samples.data(), 2, samples.size(), f);
  std::fclose(f);
}

// Empty audio files folder/<name><i>.mp3, 200 to a subfolder.
std::vector<fs::path> makeEmptyFiles(const fs::path& folder, const std::string& name, int count) {
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    const fs::path sub = folder / ("f" + std::to_string(i / 200));
    if (i % 200 == 0) {
      fs::create_directories(sub);
    }
    files.push_back(sub / (name + std::to_string(i) + ".mp3"));
    std::FILE* f = std::fopen(files.back().c_str(), "wb");
    if (f == nullptr) {
      std::abort();
    }
    std::fclose(f);
  }
  return files;
}

// A library of `tracks` generated tracks as the program has it: every
// track an (empty) file in the music folder, stored with its file's facts,
// analysed, and behind a LibraryService (the tag reader gives tags made
// from the file name after about 0.8 ms, as reading a file's tags takes;
// nothing is written to files). Beside them `analysisFiles` short WAVs not
// yet analysed, for the analysis phase.
class ServiceLibrary {
 public:
  static constexpr int analysisFiles = 300;

  explicit ServiceLibrary(int tracks) : tracks_(tracks) {
    namespace library = vek::core::library;
    char pattern[] = "/tmp/vek-bench-service-XXXXXX";
    dir_ = mkdtemp(pattern);
    music_ = dir_ / "music";
    const std::vector<fs::path> files = makeEmptyFiles(music_, "t", tracks);
    fs::create_directories(music_ / "analysis");
    std::vector<fs::path> wavs;
    for (int i = 0; i < analysisFiles; ++i) {
      wavs.push_back(music_ / "analysis" / ("a" + std::to_string(i) + ".wav"));
      writeClickWav(wavs.back(), 5.0);
    }
    {
      auto connection = Connection::open(dir_ / "library.db");
      if (!connection) {
        std::fprintf(stderr, "%s\n", connection.error().c_str());
        std::abort();
      }
      library::TrackStatements& statements = connection->trackStatements;
      library::execSql(connection->db(), "BEGIN");
      library::execSql(connection->db(), "INSERT INTO folders (path) VALUES ('" + fs::canonical(music_).string() + "')");
      Generator generate;
      const auto store = [&](const fs::path& file, const library::TrackTags& tags) {
        auto facts = library::readFileFacts(fs::canonical(file));
        if (!facts || !library::upsertTrack(statements, fs::canonical(file), *facts, tags, false)) {
          std::abort();
        }
      };
      for (int i = 0; i < tracks; ++i) {
        store(files[static_cast<std::size_t>(i)], generate.tags(i));
        const std::int64_t id = sqlite3_last_insert_rowid(connection->db());
        statements.setAnalysis.bindNull(1).bindInt64(2, id);
        library::stepCommand(statements.setAnalysis);
        generate.analyse(statements, id, i);
      }
      for (const fs::path& wav : wavs) {
        store(wav, {.artist = "Analysed", .title = wav.stem().string(), .duration = 5.0});
      }
      library::execSql(connection->db(), "COMMIT");
    }
    auto a = Connection::open(dir_ / "library.db");
    auto b = Connection::open(dir_ / "library.db");
    if (!a || !b) {
      std::abort();
    }
    service_ = std::make_unique<library::LibraryService>(
        std::move(*a), std::move(*b),
        [](const fs::path& file) -> std::expected<library::TrackTags, std::string> {
          const auto until = Clock::now() + std::chrono::microseconds(800);
          while (Clock::now() < until) {
          }
          return library::TrackTags{.artist = "Scanned " + file.parent_path().filename().string(),
                                    .title = file.stem().string() + " Love",
                                    .genre = "House",
                                    .duration = 200};
        },
        [](const fs::path&, const vek::core::api::LibraryTagChange&) -> std::expected<void, std::string> {
          return {};
        });
    // Until the index is built and the first scan found nothing to do.
    while (!service_->searchStats().ready || service_->status().busy) {
      (void)service_->search({.limit = 1});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ServiceLibrary() {
    service_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  vek::core::library::LibraryService& service() { return *service_; }
  const fs::path& music() const { return music_; }
  const fs::path& dir() const { return dir_; }
  int tracks() const { return tracks_; }

 private:
  int tracks_;
  fs::path dir_;
  fs::path music_;
  std::unique_ptr<vek::core::library::LibraryService> service_;
};

ServiceLibrary& serviceLibrary(int tracks) {
  static std::unique_ptr<ServiceLibrary> instance;
  if (!instance || instance->tracks() != tracks) {
    instance.reset();
    instance = std::make_unique<ServiceLibrary>(tracks);
  }
  return *instance;
}

// Searches through LibraryService::search every 33 ms, the view's queries
// in turn, while `step` (called between searches, on the same thread, as
// the user-interface thread drives the library) returns true; reports the
// median and p99 of a search's wall time, the searching thread's CPU per
// search, the share the index answered, its builds and the CPU of the
// program's other threads per second.
void measureService(benchmark::State& state, int tracks, const std::function<void()>& begin,
                    const std::function<bool(double seconds)>& step) {
  ServiceLibrary& lib = serviceLibrary(tracks);
  vek::core::library::LibraryService& service = lib.service();
  const std::vector<Shape> all = shapes();
  // What an earlier phase left running (a scan, analyses) ends first.
  for (int i = 0; i < 3000; ++i) {
    const auto s = service.status();
    if (!s.busy && s.pendingJobs == 0 && s.pendingAnalyses == 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto _ : state) {
    std::vector<double> wall;
    std::vector<double> cpu;
    const auto before = service.searchStats();
    const double processStart = processCpuMilliseconds();
    const std::int64_t threadStart = threadNanoseconds();
    begin();
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    for (std::size_t n = 0;; ++n) {
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!step(seconds)) {
        break;
      }
      if (Clock::now() < next) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --n;
        continue;
      }
      next += std::chrono::milliseconds(33);
      const Clock::time_point t0 = Clock::now();
      const std::int64_t c0 = threadNanoseconds();
      auto found = service.search(all[n % all.size()].query);
      cpu.push_back(static_cast<double>(threadNanoseconds() - c0) / 1e6);
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!found) {
        state.SkipWithError(found.error().c_str());
        return;
      }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double threadCpu = static_cast<double>(threadNanoseconds() - threadStart) / 1e6;
    const double otherCpu = processCpuMilliseconds() - processStart - threadCpu;
    const auto after = service.searchStats();
    double cpuTotal = 0;
    for (double c : cpu) {
      cpuTotal += c;
    }
    const auto answered = static_cast<double>(after.answered - before.answered);
    const auto declined = static_cast<double>(after.declined - before.declined);
    state.counters["median_ms"] = at(wall, 0.5);
    state.counters["p99_ms"] = at(wall, 0.99);
    state.counters["cpu_ms"] = cpu.empty() ? 0.0 : cpuTotal / static_cast<double>(cpu.size());
    state.counters["cpu_median_ms"] = at(cpu, 0.5);
    state.counters["cpu_p99_ms"] = at(cpu, 0.99);
    state.counters["searches"] = static_cast<double>(wall.size());
    state.counters["index_share"] = answered + declined > 0 ? answered / (answered + declined) : 0.0;
    state.counters["builds"] = static_cast<double>(after.builds - before.builds);
    state.counters["other_cpu_ms_per_s"] = otherCpu / std::max(elapsed, 1e-3);
    state.counters["seconds"] = elapsed;
  }
}

// Busy until the worker (and the analysis queue) is done, at most `limit`
// seconds; it may take a moment to begin.
std::function<bool(double)> whileBusy(vek::core::library::LibraryService& service, double limit) {
  return [&service, limit](double seconds) {
    const auto s = service.status();
    const bool busy = s.busy || s.pendingJobs > 0 || s.pendingAnalyses > 0;
    return seconds < limit && (busy || seconds < 0.2);
  };
}

void registerServicePhases(int tracks) {
  namespace vl = vek::core::library;
  const std::string size = "Service" + std::to_string(tracks) + "/";
  const auto add = [&](const char* phase, auto run) {
    if (!phaseWanted(phase) && !phaseWanted("service")) {
      return;
    }
    benchmark::RegisterBenchmark((size + phase).c_str(), [tracks, run](benchmark::State& state) { run(state, tracks); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  };
  add("service-still", [](benchmark::State& state, int n) {
    measureService(state, n, [] {}, [](double seconds) { return seconds < 6; });
  });
  // Analyze all: the short files, about 15 results a second.
  add("service-analysis", [](benchmark::State& state, int n) {
    ServiceLibrary& lib = serviceLibrary(n);
    const auto pending = std::make_shared<std::uint64_t>(0);
    measureService(
        state, n, [&lib] { lib.service().analyzeAll(); },
        [&lib, busy = whileBusy(lib.service(), 20), pending](double seconds) {
          *pending = std::max(*pending, lib.service().status().pendingAnalyses);
          return busy(seconds);
        });
    const auto left = lib.service().status().pendingAnalyses;
    state.counters["results_per_s"] =
        static_cast<double>(*pending - std::min(*pending, left)) / state.counters["seconds"].value;
  });
  // Ten cue points a second for 10 s.
  add("service-cues", [](benchmark::State& state, int n) {
    ServiceLibrary& lib = serviceLibrary(n);
    auto writes = std::make_shared<int>(0);
    std::mt19937 rng(21);
    measureService(state, n, [] {}, [&lib, writes, rng](double seconds) mutable {
      while (*writes < seconds * 10) {
        lib.service().setCuePoint(1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(lib.tracks())),
                                  static_cast<double>(*writes));
        ++*writes;
      }
      return seconds < 10;
    });
  });
  // Another program commits a change of one track every `period` seconds.
  const auto other = [](double period) {
    return [period](benchmark::State& state, int n) {
      ServiceLibrary& lib = serviceLibrary(n);
      auto database = std::shared_ptr<sqlite3>(nullptr, sqlite3_close);
      sqlite3* opened = nullptr;
      if (sqlite3_open((lib.dir() / "library.db").c_str(), &opened) != SQLITE_OK) {
        std::abort();
      }
      database.reset(opened, sqlite3_close);
      sqlite3_busy_timeout(opened, 5000);
      auto commits = std::make_shared<int>(0);
      std::mt19937 rng(22);
      measureService(state, n, [] {}, [database, commits, period, rng, n](double seconds) mutable {
        while (*commits * period <= seconds) {
          const std::string id = std::to_string(1 + rng() % static_cast<unsigned>(n));
          vl::execSql(database.get(), *commits % 2 == 0
                                          ? "UPDATE tracks SET missing = 1 - missing WHERE id = " + id
                                          : "UPDATE tracks SET bpm = CASE WHEN bpm IS NULL THEN 124.5 END WHERE id = " + id);
          ++*commits;
        }
        return seconds < 20;
      });
    };
  };
  add("service-other-1s", other(1.0));
  add("service-other-4s", other(4.0));
  // The scans last: the tracks they add are not analysed.
  // A folder of 4,000 new files added, which the worker then scans.
  add("service-scan", [](benchmark::State& state, int n) {
    static int round = 0;
    ServiceLibrary& lib = serviceLibrary(n);
    const fs::path folder = lib.dir() / ("added" + std::to_string(round++));
    makeEmptyFiles(folder, "s", 4000);
    measureService(state, n, [&lib, folder] { (void)lib.service().addFolder(folder); },
                   whileBusy(lib.service(), 120));
  });
  // File > Rescan after 4,000 files came into the music folder.
  add("service-rescan", [](benchmark::State& state, int n) {
    static int round = 0;
    ServiceLibrary& lib = serviceLibrary(n);
    makeEmptyFiles(lib.music() / ("new" + std::to_string(round++)), "r", 4000);
    measureService(state, n, [&lib] { lib.service().requestScan(); }, whileBusy(lib.service(), 120));
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VEK_BENCH_PRINT_SQL") != nullptr) {
    library();  // makes the file when it is missing
    for (const Shape& shape : shapes()) {
      std::printf("%s\t%s\n", shape.name.c_str(), literalStatement(shape.query).c_str());
    }
    return 0;
  }
  for (const Shape& shape : shapes()) {
    benchmark::RegisterBenchmark(shape.name.c_str(),
                                 [query = shape.query](benchmark::State& state) { runQuery(state, query); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(200);
  }
  // VEK_BENCH_SERVICE_TRACKS: the library sizes of the service phases
  // (comma separated; 20,000 and 100,000 unless set).
  std::vector<int> sizes{20000, 100000};
  if (const char* listed = std::getenv("VEK_BENCH_SERVICE_TRACKS")) {
    sizes.clear();
    std::stringstream list(listed);
    for (std::string size; std::getline(list, size, ',');) {
      sizes.push_back(std::stoi(size));
    }
  }
  benchmark::Initialize(&argc, argv);
  if (phaseWanted("quiet")) {
    benchmark::RunSpecifiedBenchmarks();
    const vek::core::library::SearchIndex::Stats stats = library().index()->stats();
    std::fprintf(stderr,
                 "after the quiet searches: index %.2f MiB, kept answer rows %zu in %.2f MiB, together %.2f MB\n",
                 static_cast<double>(stats.bytes) / 1048576.0, stats.rowsHeld,
                 static_cast<double>(stats.rowBytes) / 1048576.0,
                 static_cast<double>(stats.bytes + stats.rowBytes) / 1e6);
  }
  benchmark::ClearRegisteredBenchmarks();
  for (int tracks : sizes) {
    registerServicePhases(tracks);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (phaseWanted("scan")) {
    measureDuring("during a scan", scanWrites);
  }
  if (phaseWanted("analysis")) {
    measureDuring("during analysis", analysisWrites);
  }
  if (phaseWanted("other")) {
    measureDuring("beside another program's writes", otherWrites);
  }
  return 0;
}
