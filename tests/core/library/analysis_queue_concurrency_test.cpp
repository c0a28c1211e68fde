#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/core/library/analysis_queue_fixture.h"

namespace vek::test {
namespace {

TEST_F(AnalysisQueueTest, DestroyingTheServiceEndsARunningAnalysisAndLeavesTheTrackUnanalysed) {
  auto [fifo, id] = heldTrack("long.flac");
  const std::string audio = flacBytes(clickTrack(125.0, 90.0), dir.path());
  service->requestAnalysis(id);
  ASSERT_TRUE(fifo->waitOpened());

  // The audio arrives slowly, as from a slow drive; the service goes while
  // the analysis is in the middle of the track.
  std::atomic<std::size_t> written{0};
  std::atomic<bool> complete{false};
  std::thread writer([&, fifo = fifo] {
    constexpr std::size_t kChunk = 2048;
    bool ok = true;
    for (std::size_t at = 0; ok && at < audio.size(); at += kChunk) {
      ok = fifo->write(audio.substr(at, kChunk));
      written += kChunk;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    complete = ok;
    fifo->close();
  });
  ASSERT_TRUE(waitFor([&] { return written.load() > audio.size() / 4; }));
  fifos.clear();  // the writer serves this pipe
  stopService();
  writer.join();
  EXPECT_FALSE(complete.load()) << "the analysis read the whole track before it stopped";
  EXPECT_EQ(stored(id), (std::vector<std::string>{"0", "NULL", "none", "-1"}));
}

TEST_F(AnalysisQueueTest, RequestsRescansAndStatusReadsWhileTracksAreAnalysed) {
  constexpr int kTracks = 4;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < kTracks; ++i) {
    const auto file = music() / ("kicks" + std::to_string(i) + ".wav");
    ASSERT_TRUE(writeWav(file, clickTrack(100.0 + 10 * i, 9.0), 2, kClickRate));
    ids.push_back(insertTrack(file));
  }
  std::uint64_t lastCounter = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    const std::int64_t id = ids[static_cast<std::size_t>(round) % ids.size()];
    switch (round % 4) {
      case 0:
        service->requestAnalysis(id);
        break;
      case 1:
        service->analyzeAll();
        break;
      case 2:
        service->rescanTrack(id);  // on the worker thread, against the running analysis
        break;
      default:
        (void)service->waveform(id);
        (void)service->track(id);
    }
    const auto s = service->status();
    EXPECT_LE(s.pendingAnalyses, static_cast<std::uint64_t>(kTracks));
    EXPECT_GE(s.changeCounter, lastCounter);
    lastCounter = s.changeCounter;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // A rescan of the last moment may still be under way; afterwards every
  // track is analysed from its file as it is.
  ASSERT_TRUE(waitFor(
      [&] {
        const auto s = service->status();
        return s.pendingAnalyses == 0 && s.pendingJobs == 0;
      },
      std::chrono::seconds(60)));
  service->analyzeAll();
  ASSERT_TRUE(settled());
  EXPECT_EQ(service->status().lastError, "");
  for (int i = 0; i < kTracks; ++i) {
    const auto track = service->track(ids[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(track && track->analyzed && track->bpm) << i;
    EXPECT_NEAR(*track->bpm, 100.0 + 10 * i, 0.5) << i;  // each its own tempo
    EXPECT_EQ(service->waveform(track->id).size(), 388U) << i;  // 396,900 frames
  }
}

}  // namespace
}  // namespace vek::test
