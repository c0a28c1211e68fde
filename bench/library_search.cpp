// Search over a generated library of 100,000 tracks with the view's row
// limit of 1,000: every kind of query the library view makes. Each sort
// column in both directions, each column filter alone with common, rare and
// no matches, the missing-only switch, free text with common and rare words
// and with wildcard words, and combinations.
//
// Each benchmark reports the median and the 99th percentile of the thread's
// CPU time per search (median_ms, p99_ms), which stay meaningful on a shared
// machine. With VEK_BENCH_PRINT_SQL set the program prints, instead of
// measuring, one line per query: its name, a tab and the statement the
// search is specified by, with its parameters written in as literals. The
// script library_search_raw.sh runs those in the sqlite3 shell on the same
// file for reference.
//
// The searches go through the library's search cache, as the library view's
// do once the cache is built; the build (on its own thread) is waited for
// before measuring, and its time and the snapshot's size are printed. With
// VEK_BENCH_NO_CACHE set they go through the index plan alone, which is what
// answers while a build runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/search_cache.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"

namespace {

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

// A library of 100,000 tracks: 4,000 artists, titles of two or three words
// from a vocabulary where "Love" stands in about one title in six and the
// word Zyxwv in ten titles, six common genres and a rare one (about 100
// tracks), years from 1970 to 2019 and a few in 1969, 70 % analysed, and 50
// missing files.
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
    if (std::getenv("VEK_BENCH_NO_CACHE") == nullptr) {
      cache_ = std::make_unique<vek::core::library::SearchCache>(file);
    }
  }

  // Asks for the snapshot until the cache has it; prints the build's figures.
  void awaitCache() {
    namespace library = vek::core::library;
    if (!cache_ || ready_) {
      return;
    }
    while (true) {
      library::execSql(db(), "BEGIN");
      auto stamp = library::readDataStamp(db());
      auto snapshot = stamp ? cache_->snapshotFor(*stamp) : nullptr;
      library::execSql(db(), "COMMIT");
      if (snapshot) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr,
                     "search cache: %zu tracks, %.1f MiB, built in %.0f ms (wall clock, own thread; %.0f ms CPU); "
                     "peak resident size of the program %.1f MiB\n",
                     library::snapshotTracks(*snapshot), library::snapshotBytes(*snapshot) / 1048576.0,
                     cache_->lastBuildMilliseconds(), cache_->lastBuildCpuMilliseconds(), usage.ru_maxrss / 1024.0);
        ready_ = true;
        return;
      }
      if (!cache_->building() && !cache_->lastError().empty()) {
        std::fprintf(stderr, "%s\n", cache_->lastError().c_str());
        std::abort();
      }
      usleep(1000);
    }
  }
  vek::core::library::SearchCache* cache() const { return cache_.get(); }

  void fill() {
    namespace library = vek::core::library;
    std::mt19937 rng(7);
    std::vector<std::string> artists;
    for (int i = 0; i < 4000; ++i) {
      artists.push_back(word(rng, 2) + (i % 3 == 0 ? " " + word(rng, 2) : ""));
    }
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 3000; ++i) {
      vocabulary.push_back(word(rng, 2 + i % 2));
    }
    const std::vector<std::string> genres{"House", "Techno", "Deep House", "Disco", "Drum & Bass", "Ambient", ""};
    std::uniform_int_distribution<std::size_t> artistPick(0, artists.size() - 1);
    std::uniform_int_distribution<std::size_t> wordPick(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> tempo(9000, 17999);
    library::TrackStatements& statements = connection_.trackStatements;
    library::execSql(connection_.db(), "BEGIN");
    for (int i = 0; i < 100000; ++i) {
      library::TrackTags tags;
      tags.artist = percent(rng) < 3 ? "" : artists[artistPick(rng)];
      tags.title = vocabulary[wordPick(rng)] + " " + vocabulary[wordPick(rng)];
      if (percent(rng) < 17) {
        tags.title += " Love";
      }
      if (i % 10000 == 0) {
        tags.title += " Zyxwv";
      }
      tags.album = vocabulary[wordPick(rng)];
      tags.genre = i % 1000 == 3 ? "Dub Ambient" : genres[static_cast<std::size_t>(percent(rng)) % genres.size()];
      tags.year = percent(rng) < 10 ? 0 : 1970 + percent(rng) / 2;
      if (i % 5000 == 11) {
        tags.year = 1969;
      }
      tags.duration = 120 + percent(rng) * 3;
      const std::string path = "/music/" + tags.artist + "/" + std::to_string(i) + " " + tags.title + ".mp3";
      library::upsertTrack(statements, path, {i, 1000}, tags, false);
      const std::int64_t id = i + 1;
      if (percent(rng) < 70) {
        statements.setAnalysis.bindDouble(1, tempo(rng) / 100.0).bindInt64(2, id);
        library::stepCommand(statements.setAnalysis);
      }
      if (i % 2000 == 5) {
        statements.setMissing.bindInt64(1, 1).bindInt64(2, id);
        library::stepCommand(statements.setMissing);
      }
    }
    library::execSql(connection_.db(), "COMMIT");
  }
  ~Library() {
    cache_.reset();
    connection_ = Connection{};
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  sqlite3* db() const { return connection_.db(); }

 private:
  std::filesystem::path dir_;
  Connection connection_;
  std::unique_ptr<vek::core::library::SearchCache> cache_;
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
  library().awaitCache();
  vek::core::library::SearchCache* cache = library().cache();
  std::size_t rows = 0;
  std::vector<double> samples;
  for (auto _ : state) {
    const std::int64_t start = threadNanoseconds();
    auto found = vek::core::library::searchTracks(db, query, cache);
    samples.push_back(static_cast<double>(threadNanoseconds() - start) / 1e6);
    if (!found) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    rows = found->size();
    benchmark::DoNotOptimize(found);
  }
  std::sort(samples.begin(), samples.end());
  const auto at = [&samples](double q) {
    return samples.empty() ? 0.0 : samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
