#include <gtest/gtest.h>

#include "tests/core/library/analysis_queue_fixture.h"

namespace vek::test {
namespace {

using Stored = std::vector<std::string>;
const Stored kFailed = {"1", "NULL", "blob", "0"};
const Stored kUnanalysed = {"0", "NULL", "none", "-1"};

std::uint64_t pending(core::library::LibraryService& service) { return service.status().pendingAnalyses; }

TEST_F(AnalysisQueueTest, RequestsGoToTheFrontAndNoTrackIsQueuedTwice) {
  auto [a, idA] = heldTrack("a.mp3");
  auto [b, idB] = heldTrack("b.mp3");
  auto [c, idC] = heldTrack("c.mp3");
  auto [d, idD] = heldTrack("d.mp3");

  service->requestAnalysis(idA);
  ASSERT_TRUE(a->waitOpened());  // A is being analysed and waits for audio
  EXPECT_EQ(pending(*service), 1U);

  service->analyzeAll();  // B, C, D at the back; A is being analysed
  EXPECT_EQ(pending(*service), 4U);
  service->requestAnalysis(idD);  // D, B, C
  service->requestAnalysis(idD);  // already first
  service->requestAnalysis(idA);  // being analysed
  service->analyzeAll();          // each once; D keeps its place
  EXPECT_EQ(pending(*service), 4U);

  a->close();
  const auto order = serveUntil([&] { return pending(*service) == 0; }, {a});
  EXPECT_EQ(order, (std::vector<Fifo*>{a, d, b, c}));
  ASSERT_TRUE(settled());
  for (std::int64_t id : {idA, idB, idC, idD}) {
    EXPECT_EQ(stored(id), kFailed) << id;  // a pipe is there but holds no audio
  }
}

TEST_F(AnalysisQueueTest, OnlyUnanalysedTracksAreQueuedAndAnalyseAllSkipsMissingOnes) {
  auto [a, idA] = heldTrack("a.mp3");
  auto [m, idM] = heldTrack("missing-requested.mp3", true);
  auto [n, idN] = heldTrack("missing.mp3", true);
  const std::int64_t idE = insertTrack(music() / "done.mp3");
  RawDb(database()).exec("UPDATE tracks SET analyzed = 1, bpm = 123.0 WHERE id = " + std::to_string(idE));

  service->requestAnalysis(idA);
  ASSERT_TRUE(a->waitOpened());
  service->requestAnalysis(idE);  // analysed already
  service->requestAnalysis(987654);  // no such track
  EXPECT_EQ(pending(*service), 1U);
  service->requestAnalysis(idM);  // the missing flag is not looked at here
  EXPECT_EQ(pending(*service), 2U);
  service->analyzeAll();  // N is missing, M queued, A being analysed
  EXPECT_EQ(pending(*service), 2U);

  a->close();
  const auto order = serveUntil([&] { return pending(*service) == 0; }, {a});
  EXPECT_EQ(order, (std::vector<Fifo*>{a, m}));
  ASSERT_TRUE(settled());
  EXPECT_EQ(stored(idM), kFailed);
  EXPECT_EQ(stored(idN), kUnanalysed);
  EXPECT_EQ(stored(idE), (Stored{"1", "123.0", "none", "-1"}));
}

TEST_F(AnalysisQueueTest, TheResultIsStoredAndReportedThroughTheChangeCounter) {
  const auto file = music() / "kicks.wav";
  ASSERT_TRUE(writeWav(file, clickTrack(120.0, 12.0), 2, kClickRate));
  const std::int64_t id = insertTrack(file);
  const std::uint64_t before = service->status().changeCounter;

  service->requestAnalysis(id);
  ASSERT_TRUE(waitFor([&] { return service->status().changeCounter > before; }));
  ASSERT_TRUE(settled());
  const auto track = service->track(id);
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->analyzed);
  ASSERT_TRUE(track->bpm);
  EXPECT_NEAR(*track->bpm, 120.0, 0.1);
  // 529,200 frames: 517 blocks of 1024.
  const std::vector<std::uint8_t> waveform = service->waveform(id);
  EXPECT_EQ(waveform.size(), 517U);
  EXPECT_TRUE(std::any_of(waveform.begin(), waveform.end(), [](std::uint8_t v) { return v > 200; }));
  EXPECT_EQ(service->status().lastError, "");

  service->requestAnalysis(id);
  EXPECT_EQ(pending(*service), 0U);
}

TEST_F(AnalysisQueueTest, AFileThatCannotBeDecodedIsMarkedAnalysedWithoutTempoOrWaveform) {
  const auto file = music() / "garbage.mp3";
  writeFile(file, std::string(20'000, 'x'));
  const std::int64_t id = insertTrack(file);
  const std::uint64_t before = service->status().changeCounter;

  service->requestAnalysis(id);
  ASSERT_TRUE(waitFor([&] { return service->status().changeCounter > before; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(stored(id), kFailed);
  const auto track = service->track(id);
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->analyzed);
  EXPECT_FALSE(track->bpm);
  EXPECT_TRUE(service->waveform(id).empty());

  service->requestAnalysis(id);
  EXPECT_EQ(pending(*service), 0U);
}

TEST_F(AnalysisQueueTest, ATrackWhoseFileIsAbsentStaysUnanalysedAndIsAnalysedOnceItIsBack) {
  const auto file = music() / "unplugged.wav";
  const std::int64_t id = insertTrack(file);
  const std::uint64_t before = service->status().changeCounter;

  service->requestAnalysis(id);
  ASSERT_TRUE(settled());
  EXPECT_EQ(stored(id), kUnanalysed);
  EXPECT_EQ(service->status().changeCounter, before);

  ASSERT_TRUE(writeWav(file, clickTrack(100.0, 10.0), 2, kClickRate));
  service->requestAnalysis(id);
  ASSERT_TRUE(waitFor([&] { return service->status().changeCounter > before; }));
  ASSERT_TRUE(settled());
  const auto track = service->track(id);
  ASSERT_TRUE(track && track->bpm);
  EXPECT_NEAR(*track->bpm, 100.0, 0.1);
}

TEST_F(AnalysisQueueTest, WithoutTheTempoTrackerNothingIsStoredTheReasonIsToldOnceAndRequestsAreRefused) {
  const std::string unavailable = "cannot load the tempo tracker libvek_tempo_qm.so: libqm-dsp.so: gone";
  stopService();
  auto asked = std::make_shared<std::atomic<int>>(0);
  start([asked, unavailable]() -> std::expected<const core::library::TempoTracker*, std::string> {
    ++*asked;
    return std::unexpected(unavailable);
  });
  // Files that decode to nothing: analysed, they would be marked so.
  std::vector<std::int64_t> ids;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    writeFile(music() / name, "");
    ids.push_back(insertTrack(music() / name));
  }
  service->analyzeAll();
  ASSERT_TRUE(settled());
  EXPECT_EQ(service->status().lastError, unavailable);
  EXPECT_EQ(asked->load(), 1) << "the queue is not run through";
  service->requestAnalysis(ids[0]);
  service->analyzeAll();
  EXPECT_EQ(pending(*service), 0U);
  ASSERT_TRUE(settled());
  EXPECT_EQ(asked->load(), 1);
  for (std::int64_t id : ids) {
    EXPECT_EQ(stored(id), kUnanalysed) << id;
  }

  // A run that has the tracker analyses them.
  stopService();
  start();
  service->analyzeAll();
  ASSERT_TRUE(waitFor([&] { return stored(ids.back()) == kFailed; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(service->status().lastError, "");
  for (std::int64_t id : ids) {
    EXPECT_EQ(stored(id), kFailed) << id;
  }
}

TEST_F(AnalysisQueueTest, AResultForATrackRemovedMeanwhileBecomesTheLastError) {
  auto [a, idA] = heldTrack("a.mp3");
  service->requestAnalysis(idA);
  ASSERT_TRUE(a->waitOpened());
  RawDb(database()).exec("DELETE FROM tracks WHERE id = " + std::to_string(idA));
  a->close();
  serveUntil([&] { return pending(*service) == 0; });
  ASSERT_TRUE(settled());
  EXPECT_TRUE(service->status().lastError.starts_with("database query failed: ")) << service->status().lastError;
  EXPECT_EQ(RawDb(database()).integer("SELECT count(*) FROM waveforms"), 0);
}

// A rescan while the track is being analysed: the analysis under way read
// the file as it was before, so its result must not be stored over the
// rescan, and the track is analysed again at once.
enum class Rescan { track, folderScan };

class RescanDuringAnalysis : public AnalysisQueueTest, public ::testing::WithParamInterface<Rescan> {};

TEST_P(RescanDuringAnalysis, DropsTheOutdatedResultAndAnalysesTheTrackAgain) {
  const auto file = music() / "track.flac";
  writeFile(file, "as first scanned");
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(waitFor([&] {
    const auto s = service->status();
    return !s.busy && s.pendingJobs == 0 && s.trackCount == 1;
  }));
  const std::int64_t id = RawDb(database()).integer("SELECT id FROM tracks");

  // The analysis opens the track's file: a pipe, so it waits for its audio.
  std::filesystem::remove(file);
  Fifo* before = pipeAt(file);
  service->requestAnalysis(id);
  ASSERT_TRUE(before->waitOpened());

  // The file changes and is read again while the analysis waits.
  std::filesystem::remove(file);
  writeFile(file, "as changed meanwhile");
  if (GetParam() == Rescan::track) {
    service->rescanTrack(id);
  } else {
    service->requestScan();
  }
  ASSERT_TRUE(waitFor([&] {
    const auto s = service->status();
    return !s.busy && s.pendingJobs == 0;
  }));
  EXPECT_EQ(stored(id), kUnanalysed);

  // The waiting analysis gets a whole track and finishes with a result; the
  // track's file is a pipe again, so its next analysis waits as well.
  std::filesystem::remove(file);
  Fifo* after = pipeAt(file);
  EXPECT_TRUE(before->feed(flacBytes(clickTrack(90.0, 9.0), dir.path())));
  ASSERT_TRUE(after->waitOpened());
  EXPECT_EQ(pending(*service), 1U);
  ASSERT_TRUE(waitFor([&] { return service->status().pendingJobs == 0; }));
  EXPECT_EQ(stored(id), kUnanalysed) << "the outdated result was stored";

  EXPECT_TRUE(after->feed(flacBytes(clickTrack(120.0, 10.0), dir.path())));
  ASSERT_TRUE(settled());
  const auto track = service->track(id);
  ASSERT_TRUE(track && track->bpm);
  EXPECT_NEAR(*track->bpm, 120.0, 0.1);
  EXPECT_EQ(service->waveform(id).size(), 431U);  // 441,000 frames
}

INSTANTIATE_TEST_SUITE_P(Rescans, RescanDuringAnalysis, ::testing::Values(Rescan::track, Rescan::folderScan),
                         [](const auto& row) { return row.param == Rescan::track ? "Track" : "FolderScan"; });

}  // namespace
}  // namespace vek::test
