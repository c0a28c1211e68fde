// Search over a generated library of 100,000 tracks with the view's row
// limit of 1,000: the track list's typical queries.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"

namespace {

using vek::core::api::LibraryQuery;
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
// from a vocabulary where "Love" stands in about one title in six and a few
// words are rare.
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
  }

  void fill() {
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
    vek::core::library::execSql(connection_.db(), "BEGIN");
    for (int i = 0; i < 100000; ++i) {
      vek::core::library::TrackTags tags;
      tags.artist = percent(rng) < 3 ? "" : artists[artistPick(rng)];
      tags.title = vocabulary[wordPick(rng)] + " " + vocabulary[wordPick(rng)];
      if (percent(rng) < 17) {
        tags.title += " Love";
      }
      if (i % 10000 == 0) {
        tags.title += " Zyxwv";  // the selective word: 10 tracks
      }
      tags.album = vocabulary[wordPick(rng)];
      tags.genre = genres[static_cast<std::size_t>(percent(rng)) % genres.size()];
      tags.year = percent(rng) < 10 ? 0 : 1970 + percent(rng) / 2;
      tags.duration = 120 + percent(rng) * 3;
      const std::string path = "/music/" + tags.artist + "/" + std::to_string(i) + " " + tags.title + ".mp3";
      vek::core::library::upsertTrack(connection_.trackStatements, path, {i, 1000}, tags, false);
    }
    vek::core::library::execSql(connection_.db(), "COMMIT");
  }
  ~Library() {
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
};

Library& library() {
  static Library instance;
  return instance;
}

void runQuery(benchmark::State& state, const LibraryQuery& query) {
  sqlite3* db = library().db();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto found = vek::core::library::searchTracks(db, query);
    if (!found) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    rows = found->size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_EmptyTextByArtist(benchmark::State& state) { runQuery(state, LibraryQuery{}); }
void BM_EmptyTextByArtistDescending(benchmark::State& state) { runQuery(state, LibraryQuery{.descending = true}); }
void BM_CommonWord(benchmark::State& state) { runQuery(state, LibraryQuery{.text = "love"}); }
void BM_SelectiveWord(benchmark::State& state) { runQuery(state, LibraryQuery{.text = "zyxwv"}); }
void BM_ArtistFilter(benchmark::State& state) { runQuery(state, LibraryQuery{.artist = "ka*"}); }
void BM_WildcardWord(benchmark::State& state) { runQuery(state, LibraryQuery{.text = "*ove*"}); }
void BM_RareWildcardWord(benchmark::State& state) { runQuery(state, LibraryQuery{.text = "zyx*"}); }
void BM_CommonWordByBpm(benchmark::State& state) {
  runQuery(state, LibraryQuery{.text = "love", .sort = vek::core::api::TrackColumn::bpm});
}

BENCHMARK(BM_EmptyTextByArtist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyTextByArtistDescending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectiveWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArtistFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RareWildcardWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonWordByBpm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
