/*
 * Answers searches and playlist reads from plain vectors, while scans, tag edits, cue points,
 * analyses and M3U transfers are only logged. Playlist jobs are logged as text lines and, if
 * applyPlaylistJobs is set, also change the rows, the last error and the change counter. Errors
 * the test sets for adding folders, searching, listing or reading entries take precedence over the
 * stored data. noteChange ties a logged change to a counter value, and changesSince uses that to
 * tell whether its log is complete.
 */
#include "tests/support/fake_library.h"

#include <algorithm>
#include <cctype>

namespace vek::test {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of accented letters can be. Text is folded byte by byte, so in the default C locale
    // only ASCII letters change.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

}  // namespace

std::int64_t FakeLibrary::addTrack(core::api::LibraryTrack track) {
  // Id 0 asks for a new one, one above the highest in use: 8 after 2 and 7, or 1 in an empty
  // library. Other ids are taken as given, and with duplicates track() finds the first.
  if (track.id == 0) {
    std::int64_t next = 1;
    for (const auto& t : tracks) {
      next = std::max(next, t.id + 1);
    }
    track.id = next;
  }
  tracks.push_back(std::move(track));
  return tracks.back().id;
}

std::int64_t FakeLibrary::addPlaylist(const std::string& name, std::vector<std::int64_t> trackIds) {
  // Catches up with rows a test put straight into playlistRows: after a row with id 9, the next is
  // 10. The counter never falls, so removing a playlist does not free its id.
  for (const auto& p : playlistRows) {
    nextPlaylistId_ = std::max(nextPlaylistId_, p.id + 1);
  }
  playlistRows.push_back({nextPlaylistId_, name, std::move(trackIds)});
  return nextPlaylistId_++;
}

std::expected<void, std::string> FakeLibrary::addFolder(const std::filesystem::path& folder) {
  // The attempt is logged even when it fails; a failure then leaves the folder list and the scan
  // count alone.
  addedFolders.push_back(folder);
  if (addFolderError) {
    return std::unexpected(*addFolderError);
  }
  // A known folder is not listed twice, but adding it again still requests a scan.
  if (std::find(folderList.begin(), folderList.end(), folder) == folderList.end()) {
    folderList.push_back(folder);
  }
  ++scanRequests;
  return {};
}

void FakeLibrary::requestScan() { ++scanRequests; }

void FakeLibrary::updateTags(std::int64_t trackId, core::api::LibraryTagChange change) {
  tagUpdates.emplace_back(trackId, std::move(change));
}

void FakeLibrary::setCuePoint(std::int64_t trackId, std::optional<double> seconds) {
  cuePoints.emplace_back(trackId, seconds);
}

void FakeLibrary::requestAnalysis(std::int64_t trackId) { analysisRequests.push_back(trackId); }

void FakeLibrary::analyzeAll() { ++analyzeAllCalls; }

void FakeLibrary::rescanTrack(std::int64_t trackId) { rescans.push_back(trackId); }

std::vector<std::uint8_t> FakeLibrary::waveform(std::int64_t trackId) {
  const auto found = waveforms.find(trackId);
  return found == waveforms.end() ? std::vector<std::uint8_t>{} : found->second;
}

void FakeLibrary::removeMissing() { ++removeMissingCalls; }

core::api::LibraryStatus FakeLibrary::status() {
  ++statusCalls;
  return statusValue;
}

void FakeLibrary::noteChange(core::api::LibraryChange::Kind kind, std::int64_t trackId) {
  // The counter moves first so that the entry carries the new value. A caller holding the old
  // value then finds it as a later change.
  bumpChangeCounter();
  changeLog_.push_back({statusValue.changeCounter, kind, trackId});
}

std::optional<std::vector<core::api::LibraryChange>> FakeLibrary::changesSince(std::uint64_t counter) {
  ++changeQueries;
  const std::uint64_t now = statusValue.changeCounter;
  // A counter ahead of the current one cannot have come from this state, so there is no meaningful
  // list of changes.
  if (counter > now) return std::nullopt;
  std::vector<core::api::LibraryChange> changes;
  for (const auto& change : changeLog_) {
    if (change.counter > counter && change.counter <= now) changes.push_back(change);
  }
  // The log is complete only with one entry for each counter step. From 3 to 5 two entries are
  // needed; if one step came from a playlist job, which logs none, the result is nullopt rather
  // than a list with a gap.
  if (changes.size() != now - counter) return std::nullopt;
  return changes;
}

std::expected<std::vector<core::api::LibraryTrack>, std::string> FakeLibrary::search(
    const core::api::LibraryQuery& query) {
  searches.push_back(query);
  // Runs before the scripted error and rows are looked at, so the hook can still change what this
  // very search returns.
  if (duringSearch) duringSearch();
  if (searchError) {
    return std::unexpected(*searchError);
  }
  // Scripted rows go out as they are, without filter, sorting or limit.
  if (searchRows) {
    return *searchRows;
  }
  std::vector<core::api::LibraryTrack> rows;
  for (const auto& t : tracks) {
    if (query.missingOnly && !t.missing) {
      continue;
    }
    bool matches = true;
    // Every word must occur in some field, but not all in the same one: "red moon" finds the title
    // "Red" on the album "Moon". Only the file name of the path is searched, not its folders, and
    // the year is not searched at all.
    std::string_view text = query.text;
    while (matches && !text.empty()) {
      const auto start = text.find_first_not_of(" \t\r\n");
      if (start == std::string_view::npos) {
        break;
      }
      text.remove_prefix(start);
      // The last word has no space after it; min turns npos into the end of the text.
      const auto end = std::min(text.find_first_of(" \t\r\n"), text.size());
      const std::string_view word = text.substr(0, end);
      text.remove_prefix(end);
      matches = contains(t.artist, word) || contains(t.title, word) || contains(t.album, word) ||
                contains(t.genre, word) || contains(t.path.filename().string(), word);
    }
    // These filters compare the whole field, ignoring case, where the words above may match any
    // part. A track with year 0 fails every year filter, even "0".
    matches = matches && (query.artist.empty() || lower(t.artist) == lower(query.artist)) &&
              (query.title.empty() || lower(t.title) == lower(query.title)) &&
              (query.genre.empty() || lower(t.genre) == lower(query.genre)) &&
              (query.year.empty() || (t.year != 0 && std::to_string(t.year) == query.year));
    if (matches) {
      rows.push_back(t);
    }
  }
  const auto key = [&](const core::api::LibraryTrack& t) {
    switch (query.sort) {
      case core::api::TrackColumn::title: return lower(t.title);
      case core::api::TrackColumn::genre: return lower(t.genre);
      // Columns without a case of their own, here and in the comparison below, sort by artist.
      default: return lower(t.artist);
    }
  };
  // Stable, so equal rows keep the order they were added in. Descending swaps the comparison
  // instead of reversing the result, which keeps that order for ties in both directions.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    switch (query.sort) {
      case core::api::TrackColumn::year: return query.descending ? a.year > b.year : a.year < b.year;
      case core::api::TrackColumn::time:
        return query.descending ? a.duration > b.duration : a.duration < b.duration;
      case core::api::TrackColumn::bpm:
        // Tracks without a tempo last in both directions, as the library sorts.
        if (a.bpm.has_value() != b.bpm.has_value()) return a.bpm.has_value();
        // Here both tracks have a tempo or neither has; two without one compare as 0 and 0, hence
        // equal.
        return query.descending ? a.bpm.value_or(0) > b.bpm.value_or(0) : a.bpm.value_or(0) < b.bpm.value_or(0);
      default: return query.descending ? key(a) > key(b) : key(a) < key(b);
    }
  });
  // Cut after sorting, so the limit keeps the first rows of the requested order.
  if (rows.size() > query.limit) {
    rows.resize(query.limit);
  }
  return rows;
}

std::optional<core::api::LibraryTrack> FakeLibrary::track(std::int64_t trackId) {
  ++trackReads;
  for (const auto& t : tracks) {
    if (t.id == trackId) {
      return t;
    }
  }
  return std::nullopt;
}

// The pointer refers into playlistRows and is valid only until a playlist is added or removed.
FakeLibrary::Playlist* FakeLibrary::findPlaylist(std::int64_t id) {
  for (auto& p : playlistRows) {
    if (p.id == id) {
      return &p;
    }
  }
  return nullptr;
}

std::expected<std::vector<core::api::PlaylistSummary>, std::string> FakeLibrary::list() {
  ++listCalls;
  if (listError) {
    return std::unexpected(*listError);
  }
  std::vector<core::api::PlaylistSummary> rows;
  for (const auto& p : playlistRows) {
    // Counts the stored ids, including those no track has, so it can exceed the number of rows
    // entries() returns.
    rows.push_back({p.id, p.name, static_cast<std::int64_t>(p.trackIds.size())});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return lower(a.name) < lower(b.name); });
  return rows;
}

std::expected<std::vector<core::api::LibraryTrack>, std::string> FakeLibrary::entries(std::int64_t playlistId) {
  ++entriesCalls;
  if (entriesError) {
    return std::unexpected(*entriesError);
  }
  std::vector<core::api::LibraryTrack> rows;
  // An unknown playlist gives an empty list, not an error. Ids without a track are skipped, a
  // repeated id gives a row each time, and every lookup raises trackReads.
  if (Playlist* p = findPlaylist(playlistId)) {
    for (std::int64_t id : p->trackIds) {
      if (auto t = track(id)) {
        rows.push_back(*t);
      }
    }
  }
  return rows;
}

void FakeLibrary::create(const std::string& name) {
  // The job is logged first, so it shows up even when it is not applied or is refused.
  playlistJobs.push_back("create " + name);
  if (!applyPlaylistJobs) {
    return;
  }
  for (const auto& p : playlistRows) {
    // Names are compared with case, so "Mix" and "mix" can both exist. A refusal sets lastError
    // and leaves the change counter alone.
    if (p.name == name) {
      statusValue.lastError = "a playlist named " + name + " exists already";
      return;
    }
  }
  addPlaylist(name);
  statusValue.lastError.clear();
  // Called here because addPlaylist, which tests can also use for set-up, does not touch the
  // counter.
  bumpChangeCounter();
}

void FakeLibrary::rename(std::int64_t playlistId, const std::string& name) {
  playlistJobs.push_back("rename " + std::to_string(playlistId) + " " + name);
  if (!applyPlaylistJobs) {
    return;
  }
  for (const auto& p : playlistRows) {
    // The playlist's own row is left out, so renaming it to its present name succeeds.
    if (p.name == name && p.id != playlistId) {
      statusValue.lastError = "a playlist named " + name + " exists already";
      return;
    }
  }
  // An unknown id changes no row, yet the job still counts as done: the error is cleared and the
  // counter bumped.
  if (Playlist* p = findPlaylist(playlistId)) {
    p->name = name;
  }
  statusValue.lastError.clear();
  bumpChangeCounter();
}

void FakeLibrary::remove(std::int64_t playlistId) {
  playlistJobs.push_back("remove " + std::to_string(playlistId));
  if (!applyPlaylistJobs) {
    return;
  }
  std::erase_if(playlistRows, [&](const Playlist& p) { return p.id == playlistId; });
  statusValue.lastError.clear();
  bumpChangeCounter();
}

void FakeLibrary::add(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) {
  std::string line = "add " + std::to_string(playlistId);
  for (std::int64_t id : trackIds) {
    line += " " + std::to_string(id);
  }
  playlistJobs.push_back(line);
  if (!applyPlaylistJobs) {
    return;
  }
  if (Playlist* p = findPlaylist(playlistId)) {
    // Ids are appended without checking for duplicates or for a matching track.
    p->trackIds.insert(p->trackIds.end(), trackIds.begin(), trackIds.end());
  }
  statusValue.lastError.clear();
  bumpChangeCounter();
}

void FakeLibrary::removeEntry(std::int64_t playlistId, std::uint64_t position) {
  playlistJobs.push_back("removeEntry " + std::to_string(playlistId) + " " + std::to_string(position));
  if (!applyPlaylistJobs) {
    return;
  }
  // A position past the end removes nothing, and the job still ends as a success.
  if (Playlist* p = findPlaylist(playlistId); p != nullptr && position < p->trackIds.size()) {
    p->trackIds.erase(p->trackIds.begin() + static_cast<std::ptrdiff_t>(position));
  }
  statusValue.lastError.clear();
  bumpChangeCounter();
}

void FakeLibrary::moveEntry(std::int64_t playlistId, std::uint64_t from, std::uint64_t to) {
  playlistJobs.push_back("moveEntry " + std::to_string(playlistId) + " " + std::to_string(from) + " " +
                         std::to_string(to));
  if (!applyPlaylistJobs) {
    return;
  }
  if (Playlist* p = findPlaylist(playlistId);
      p != nullptr && from < p->trackIds.size() && to < p->trackIds.size() && from != to) {
    auto& ids = p->trackIds;
    const auto f = ids.begin() + static_cast<std::ptrdiff_t>(from);
    const auto t = ids.begin() + static_cast<std::ptrdiff_t>(to);
    // `to` is the entry's final position, and the entries between shift by one. In A B C D, moving
    // 0 to 2 gives B C A D, and moving 3 to 1 gives A D B C.
    if (from < to) {
      std::rotate(f, f + 1, t + 1);
    } else {
      std::rotate(t, f, f + 1);
    }
  }
  statusValue.lastError.clear();
  bumpChangeCounter();
}

// Only the path is noted: no file is read and no playlist appears.
void FakeLibrary::importM3u(const std::filesystem::path& listFile) { imports.push_back(listFile); }

void FakeLibrary::exportM3u(std::int64_t playlistId, const std::filesystem::path& file) {
  exports.emplace_back(playlistId, file);
}

}  // namespace vek::test
