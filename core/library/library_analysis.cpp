// The analysis queue and thread of the library service and the jobs that
// store an analysis result with the worker's connection.
//
// A rescan clears a track's analysis. When that happens while the track is
// being analysed, the running analysis is outdated: its result is not stored
// (the result job checks, on the worker thread where the rescan also ran) and
// the track is queued again at the front when the analysis ends.
#include <algorithm>
#include <system_error>

#include "core/api/thread_name.h"
#include "core/library/library_service.h"
#include "core/library/track_analysis.h"

namespace vek::core::library {

namespace {

// Tempo (NULL when none) and analysed flag, then the waveform; each statement
// commits on its own.
std::expected<void, std::string> storeAnalysis(Connection& connection, std::int64_t trackId,
                                               std::optional<double> bpm, const std::vector<std::uint8_t>& loudness) {
  Statement& setAnalysis = connection.trackStatements.setAnalysis;
  if (bpm) {
    setAnalysis.bindDouble(1, *bpm);
  } else {
    setAnalysis.bindNull(1);
  }
  setAnalysis.bindInt64(2, trackId);
  if (auto updated = stepCommand(setAnalysis); !updated) {
    return updated;
  }
  Statement& storeWaveform = connection.trackStatements.storeWaveform;
  storeWaveform.bindInt64(1, trackId).bindBlob(2, loudness.data(), loudness.size());
  return stepCommand(storeWaveform);
}

// A file on an unplugged drive or deleted meanwhile: its failed analysis says
// nothing about the file, so the track stays unanalysed. A status that
// cannot be read counts as absent too.
bool fileAbsent(const std::filesystem::path& file) {
  std::error_code error;
  const bool exists = std::filesystem::exists(file, error);
  return error || !exists;
}

}  // namespace

void LibraryService::enqueueAnalysis(AnalysisRequest request, bool front) {
  {
    std::lock_guard lock(analysisMutex);
    if (analysisRefused) {
      return;
    }
    const auto queued = std::find_if(analysisQueue.begin(), analysisQueue.end(),
                                     [&](const AnalysisRequest& r) { return r.trackId == request.trackId; });
    if (queued != analysisQueue.end()) {
      if (front && queued != analysisQueue.begin()) {
        std::rotate(analysisQueue.begin(), queued, queued + 1);
      }
      return;
    }
    if (request.trackId == analyzingId) {
      return;
    }
    if (front) {
      analysisQueue.push_front(std::move(request));
    } else {
      analysisQueue.push_back(std::move(request));
    }
  }
  analysisCondition.notify_all();
}

void LibraryService::enqueueRescanned(AnalysisRequest request) {
  {
    std::lock_guard lock(analysisMutex);
    if (analyzingId != 0 && request.trackId == analyzingId) {
      outdatedRun = analysisRun;
      return;
    }
  }
  enqueueAnalysis(std::move(request), true);
}

void LibraryService::outdateAnalysisOf(const std::filesystem::path& file) {
  std::lock_guard lock(analysisMutex);
  if (analyzingId != 0 && analyzingPath == file) {
    outdatedRun = analysisRun;
  }
}

bool LibraryService::analysisOutdated(std::uint64_t run) {
  std::lock_guard lock(analysisMutex);
  return outdatedRun == run;
}

void LibraryService::requestAnalysis(std::int64_t trackId) {
  Statement& select = connectionA.trackStatements.selectAnalyzed;
  select.bindInt64(1, trackId);
  auto analyzed = firstRow(select, [](Statement& row) { return sqlite3_column_int64(row.handle(), 0); });
  if (!analyzed || !*analyzed || **analyzed != 0) {
    return;
  }
  auto path = readTrackPath(connectionA.trackStatements, trackId);
  if (!path || !*path) {
    return;
  }
  enqueueAnalysis({trackId, std::move(**path)}, true);
}

void LibraryService::analyzeAll() {
  std::vector<AnalysisRequest> requests;
  auto read = forEachRow(connectionA.trackStatements.selectUnanalyzed, [&requests](Statement& row) {
    requests.push_back({sqlite3_column_int64(row.handle(), 0), columnText(row, 1)});
  });
  if (!read) {
    return;
  }
  for (AnalysisRequest& request : requests) {
    enqueueAnalysis(std::move(request), false);
  }
}

void LibraryService::analysisLoop() {
  api::nameThisThread("vek-analysis");
  while (true) {
    AnalysisRequest request;
    std::uint64_t run = 0;
    {
      std::unique_lock lock(analysisMutex);
      analysisCondition.wait(lock, [this] { return !analysisQueue.empty() || stop.load(); });
      if (stop.load()) {
        return;
      }
      request = std::move(analysisQueue.front());
      analysisQueue.pop_front();
      analyzingId = request.trackId;
      analyzingPath = request.path;
      run = ++analysisRun;
    }

    // Asked outside the lock: the first call loads the module. Its answer
    // holds for the rest of the run, so without the tracker every request
    // would fail alike, and a track marked analysed then would never get
    // its tempo.
    auto tracker = tempoTracker();
    if (!tracker) {
      // Posted before the queue empties, so that no status shows the
      // analysis done without the reason on its way.
      post([reason = std::move(tracker.error())]() -> std::expected<void, std::string> {
        return std::unexpected(reason);
      });
      std::lock_guard lock(analysisMutex);
      analysisRefused = true;
      analysisQueue.clear();
      analyzingId = 0;
      analyzingPath.clear();
      return;
    }
    auto result = analyzeTrack(request.path, &stop, **tracker);
    const std::int64_t trackId = request.trackId;
    if (result) {
      post([this, run, trackId, bpm = result->bpm,
            loudness = std::move(result->loudness)]() -> std::expected<void, std::string> {
        if (analysisOutdated(run)) {
          return {};
        }
        return storeAnalysis(connectionB, trackId, bpm, loudness);
      }, {.kind = api::LibraryChange::Kind::analysis, .trackId = trackId});
    } else if (!stop.load() && !fileAbsent(request.path)) {
      post([this, run, trackId]() -> std::expected<void, std::string> {
        if (analysisOutdated(run)) {
          return {};
        }
        return storeAnalysis(connectionB, trackId, std::nullopt, {});
      }, {.kind = api::LibraryChange::Kind::analysis, .trackId = trackId});
    }

    std::lock_guard lock(analysisMutex);
    analyzingId = 0;
    analyzingPath.clear();
    if (outdatedRun == run && !stop.load()) {
      // Nothing can have queued the track while it was being analysed.
      analysisQueue.push_front(std::move(request));
    }
  }
}

}  // namespace vek::core::library
