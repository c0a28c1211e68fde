// A library service for the analysis-queue tests, and named pipes that hold
// the analysis thread: opening a pipe for reading waits until the test opens
// its write end, and reading waits until the test writes or closes it, so the
// test decides when each analysis may go on and sees the order in which the
// analysis thread opens the tracks' files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/library/library_service.h"
#include "tests/core/library/analysis_test_audio.h"
#include "tests/core/library/library_test_util.h"

namespace vek::test {

class Fifo {
 public:
  explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
  }
  ~Fifo() { close(); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // True once a reader has the pipe open; the write end then stays open, so
  // the reader waits in its next read.
  bool tryOpen() {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd_ >= 0) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      }
    }
    return fd_ >= 0;
  }
  bool waitOpened() {
    return waitFor([&] { return tryOpen(); });
  }
  // The reader then sees the end of the file.
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Writes everything, waiting for the reader; false when it went away.
  bool write(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
  }
  // Writes everything, then closes.
  bool feed(const std::string& bytes) {
    const bool written = write(bytes);
    close();
    return written;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The bytes of a FLAC file of the samples: FLAC decodes from a pipe, which
// cannot seek back.
inline std::string flacBytes(const std::vector<float>& samples, const std::filesystem::path& scratchFolder) {
  auto file = writeAudio(scratchFolder, "piped", samples, ClickFormat::flac);
  EXPECT_TRUE(file) << file.error();
  std::string bytes = file ? readFile(*file) : std::string();
  std::filesystem::remove(scratchFolder / "piped.wav");
  std::filesystem::remove(scratchFolder / "piped.flac");
  return bytes;
}

class AnalysisQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
    std::filesystem::create_directories(music());
    start();
  }
  void TearDown() override { stopService(); }

  std::filesystem::path database() const { return dir / "library.db"; }
  std::filesystem::path music() const { return dir / "music"; }

  void start(core::library::TempoTrackerSource tempoTracker = &core::library::TempoTracker::get) {
    auto a = core::library::Connection::open(database());
    ASSERT_TRUE(a) << a.error();
    auto b = core::library::Connection::open(database());
    ASSERT_TRUE(b) << b.error();
    service = std::make_unique<core::library::LibraryService>(
        std::move(*a), std::move(*b),
        [](const std::filesystem::path& file) { return core::library::TrackTags{.title = file.stem().string()}; },
        [](const std::filesystem::path&, const core::api::LibraryTagChange&) -> std::expected<void, std::string> {
          return {};
        },
        std::move(tempoTracker));
  }

  // Destroys the service; pipes opened meanwhile are closed at once, so an
  // analysis thread waiting in one cannot hold the destructor up.
  void stopService() {
    std::atomic<bool> done{false};
    std::thread janitor([&] {
      while (!done.load()) {
        for (Fifo* fifo : fifos) {
          if (fifo->tryOpen()) {
            fifo->close();
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    service.reset();
    done = true;
    janitor.join();
  }

  // A track row for the file, written past the service as a scan would.
  std::int64_t insertTrack(const std::filesystem::path& file, bool missing = false) {
    RawDb raw(database());
    const std::string name = file.filename().string();
    raw.exec("INSERT INTO tracks (path, file_name, modified, size, artist, title, album, genre, year, duration, "
             "artist_key, title_key, genre_key, any_key, missing) VALUES ('" +
             file.string() + "', '" + name + "', 1, 1, '', '" + name + "', '', '', 0, 0, '', '', '', '', " +
             (missing ? "1" : "0") + ")");
    return raw.integer("SELECT id FROM tracks WHERE path = '" + file.string() + "'");
  }

  // A named pipe in the music folder with a track row.
  std::pair<Fifo*, std::int64_t> heldTrack(const std::string& name, bool missing = false) {
    Fifo* fifo = pipeAt(music() / name);
    return {fifo, insertTrack(fifo->path(), missing)};
  }

  // A named pipe at the path, closed by stopService when the analysis
  // thread waits in it.
  Fifo* pipeAt(const std::filesystem::path& path) {
    owned.push_back(std::make_unique<Fifo>(path));
    fifos.push_back(owned.back().get());
    return owned.back().get();
  }

  // Keeps opening and closing the pipes until the predicate holds; gives
  // the pipes in the order the analysis thread first opened them, after
  // those in `order`.
  std::vector<Fifo*> serveUntil(const std::function<bool()>& done, std::vector<Fifo*> order = {}) {
    const bool held = waitFor([&] {
      for (Fifo* fifo : fifos) {
        if (fifo->tryOpen()) {
          if (std::find(order.begin(), order.end(), fifo) == order.end()) {
            order.push_back(fifo);
          }
          fifo->close();
        }
      }
      return done();
    });
    EXPECT_TRUE(held);
    return order;
  }

  // No request is queued or analysed and every result job has run.
  bool settled() {
    return waitFor([&] {
      const auto s = service->status();
      return s.pendingAnalyses == 0 && s.pendingJobs == 0;
    });
  }

  // analyzed, bpm and the waveform's type and length, as texts.
  std::vector<std::string> stored(std::int64_t id) {
    RawDb raw(database());
    auto rows = raw.rows("SELECT t.analyzed, t.bpm, CASE WHEN w.track_id IS NULL THEN 'none' ELSE typeof(w.loudness) END, "
                         "coalesce(length(w.loudness), -1) FROM tracks t LEFT JOIN waveforms w "
                         "ON w.track_id = t.id WHERE t.id = " +
                         std::to_string(id));
    return rows.empty() ? std::vector<std::string>{} : rows[0];
  }

  TempDir dir;
  std::vector<std::unique_ptr<Fifo>> owned;
  std::vector<Fifo*> fifos;
  std::unique_ptr<core::library::LibraryService> service;
};

}  // namespace vek::test
