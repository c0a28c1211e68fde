// The analysis queue of the library service. The analysis itself (tempo and
// overview of one track) and the jobs that store its results plug into
// analysisLoop; until they do, requests wait in the queue.
#include "core/library/library_service.h"

#include <algorithm>

namespace vek::core::library {

namespace {

std::expected<std::optional<std::filesystem::path>, std::string> readTrackPath(Connection& connection,
                                                                               std::int64_t trackId) {
  Statement& select = connection.trackStatements.selectPath;
  select.bindInt64(1, trackId);
  std::optional<std::filesystem::path> path;
  while (true) {
    auto row = stepQuery(select);
    if (!row) {
      select.reset();
      return std::unexpected(row.error());
    }
    if (!*row) {
      break;
    }
    if (!path) {
      path = columnText(select, 0);
    }
  }
  select.reset();
  return path;
}

}  // namespace

void LibraryService::enqueueAnalysis(AnalysisRequest request, bool front) {
  {
    std::lock_guard lock(analysisMutex);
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

void LibraryService::requestAnalysis(std::int64_t trackId) {
  Statement& select = connectionA.trackStatements.selectAnalyzed;
  select.bindInt64(1, trackId);
  std::optional<std::int64_t> analyzed;
  bool failed = false;
  while (true) {
    auto row = stepQuery(select);
    if (!row) {
      failed = true;
      break;
    }
    if (!*row) {
      break;
    }
    if (!analyzed) {
      analyzed = sqlite3_column_int64(select.handle(), 0);
    }
  }
  select.reset();
  if (failed || !analyzed || *analyzed != 0) {
    return;
  }
  auto path = readTrackPath(connectionA, trackId);
  if (!path || !*path) {
    return;
  }
  enqueueAnalysis({trackId, std::move(**path)}, true);
}

void LibraryService::analyzeAll() {
  Statement& select = connectionA.trackStatements.selectUnanalyzed;
  std::vector<AnalysisRequest> requests;
  while (true) {
    auto row = stepQuery(select);
    if (!row) {
      select.reset();
      return;
    }
    if (!*row) {
      break;
    }
    requests.push_back({sqlite3_column_int64(select.handle(), 0), columnText(select, 1)});
  }
  select.reset();
  for (AnalysisRequest& request : requests) {
    enqueueAnalysis(std::move(request), false);
  }
}

void LibraryService::analysisLoop() {
  std::unique_lock lock(analysisMutex);
  // Requests stay queued (and counted as pending) until the analysis takes
  // them; the loop only has to end with the service.
  analysisCondition.wait(lock, [this] { return stop.load(); });
}

}  // namespace vek::core::library
