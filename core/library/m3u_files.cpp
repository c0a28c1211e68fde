#include "core/library/m3u_files.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include "core/api/file_reading.h"
#include "core/api/file_replacement.h"
#include "core/library/library_files.h"
#include "core/library/playlist_store.h"
#include "core/library/track_rows.h"

namespace vek::core::library {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string fileUrl(std::string_view path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      url.push_back(c);
    } else {
      url.push_back('%');
      url.push_back(digits[byte >> 4]);
      url.push_back(digits[byte & 0x0F]);
    }
  }
  return url;
}

// A path the importer would not read back as written: a line break splits
// the line, blanks at either end are trimmed, a leading "#" is a comment.
bool needsUrl(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return path.find_first_of("\r\n") != std::string_view::npos || blank(path.front()) || blank(path.back()) ||
         path.front() == '#';
}

std::string extinfText(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return text;
}

}  // namespace

std::vector<std::optional<std::filesystem::path>> resolveM3uLines(std::string_view content,
                                                                  const std::filesystem::path& listFolder) {
  std::vector<std::optional<std::filesystem::path>> paths;
  if (content.starts_with("\xEF\xBB\xBF")) {
    content.remove_prefix(3);
  }
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);

    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      line.remove_prefix(1);
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    // A NUL byte cannot be part of a file name: the system would read the
    // name only up to it, another file than the line names.
    if (line.find('\0') != std::string_view::npos) {
      paths.emplace_back(std::nullopt);
      continue;
    }
    std::filesystem::path path;
    if (line.starts_with("file://")) {
      std::string_view rest = line.substr(7);
      if (rest.size() >= 10 && rest.starts_with("localhost/")) {
        rest.remove_prefix(9);
      }
      const std::string decoded = percentDecode(rest);
      // Only local absolute paths: a URL naming another host leaves a path
      // relative to nothing, and a NUL byte cannot be part of a file name.
      if (!decoded.starts_with('/') || decoded.find('\0') != std::string::npos) {
        paths.emplace_back(std::nullopt);
        continue;
      }
      path = decoded;
    } else if (line.front() == '/') {
      path = std::string(line);
    } else {
      path = listFolder / std::string(line);
    }
    paths.emplace_back(path.lexically_normal());
  }
  return paths;
}

std::expected<api::ImportReport, std::string> parseM3u(const std::filesystem::path& listFile, Connection& connection,
                                                       const TagReader& tagReader) {
  auto content = api::readWholeFile(listFile, maxM3uFileBytes);
  if (!content) {
    return std::unexpected("cannot read " + listFile.string() + ": " + content.error());
  }
  // Relative lines are taken relative to the list's own folder, made
  // absolute so that the library never stores a relative path.
  std::error_code ignored;
  std::filesystem::path absoluteList = std::filesystem::absolute(listFile, ignored);
  if (absoluteList.empty()) {
    absoluteList = listFile;
  }
  const auto resolved = resolveM3uLines(*content, absoluteList.parent_path());

  // The lookups share one read transaction, which blocks no writer. Only
  // this thread's connection writes tracks and playlists, so what they find
  // still holds when the rows are written below.
  sqlite3* db = connection.db();
  if (auto begun = execSql(db, "BEGIN"); !begun) {
    return std::unexpected(begun.error());
  }
  const auto endReading = [db] {
    if (inTransaction(db)) {
      (void)commitOrRollBack(db);
    }
  };
  TrackStatements& tracks = connection.trackStatements;
  // Per resolved path: the known track's id, or none (a file to look at).
  std::vector<std::optional<std::int64_t>> known(resolved.size());
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (!resolved[i]) {
      continue;
    }
    auto id = trackIdByPath(tracks, *resolved[i]);
    if (!id) {
      endReading();
      return std::unexpected(id.error());
    }
    known[i] = *id;
  }
  PlaylistStatements& playlists = connection.playlistStatements;
  const std::string stem = listFile.stem().string();
  std::string name = stem;
  for (std::uint64_t n = 2;; ++n) {
    auto existing = playlistIdByName(playlists, name);
    if (!existing) {
      endReading();
      return std::unexpected(existing.error());
    }
    if (!*existing) {
      break;
    }
    name = stem + " (" + std::to_string(n) + ")";
  }
  endReading();

  // Files the library does not know are examined and their tags read
  // outside any transaction, each once however often the list names it.
  std::vector<ReadFile> newFiles;
  std::map<std::string, std::size_t> newFileOf;  // path text -> index into newFiles
  std::set<std::string> unusable;
  // Per resolved path: the index of its new file, or none.
  std::vector<std::optional<std::size_t>> fresh(resolved.size());
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (!resolved[i] || known[i]) {
      continue;
    }
    const std::filesystem::path& path = *resolved[i];
    const std::string text = path.string();
    if (auto found = newFileOf.find(text); found != newFileOf.end()) {
      fresh[i] = found->second;
      continue;
    }
    if (unusable.contains(text)) {
      continue;
    }
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::status(path, error)) && isAudioFile(path)) {
      if (auto facts = readFileFacts(path)) {
        // Nothing is written yet: the import fails whole rather than store
        // made-up tags or leave the file out of the playlist.
        auto tags = tagReader(path);
        if (!tags) {
          return std::unexpected(tags.error());
        }
        newFileOf.emplace(text, newFiles.size());
        fresh[i] = newFiles.size();
        newFiles.push_back({path, *facts, std::move(*tags)});
        continue;
      }
    }
    unusable.insert(text);
  }

  // The new tracks first, in batches like a scan's, taking turns with the
  // other connection's announced writes; they are upserts, so a retry or a
  // later import writes them alike. Tracks stored before a failure stay, as
  // a scan's would.
  std::vector<StoredFile> stored;
  if (auto written = storeReadFiles(connection, newFiles, true, true, stored); !written) {
    return std::unexpected(written.error());
  }
  std::vector<std::int64_t> entries;
  std::uint64_t skipped = 0;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    const std::optional<std::int64_t> id = known[i] ? known[i] : fresh[i] ? stored[*fresh[i]].id : std::nullopt;
    if (id) {
      entries.push_back(*id);
    } else {
      ++skipped;
    }
  }
  // The track pages the entries' checks will read come into the
  // connection's cache first, in a read transaction that blocks no one, so
  // that the write below holds the lock for its own work only.
  if (!entries.empty()) {
    if (auto warm = prepareStatement(db, "SELECT count(*) FROM tracks WHERE id IN (SELECT value FROM json_each(?1))")) {
      warm->bindString(1, jsonIdArray(entries));
      if (execSql(db, "BEGIN")) {
        (void)countRows(*warm);
        endReading();
      }
    }
  }
  // Then the playlist and its entries in one short transaction: a list is in
  // the library whole or not at all. Its first statement writes, so it waits
  // for the write lock before reading.
  auto written = runWriteTransaction(db, [&]() -> std::expected<void, std::string> {
    auto playlistId = insertPlaylist(playlists, name);
    if (!playlistId) {
      return std::unexpected(playlistId.error());
    }
    return setEntries(playlists, *playlistId, entries);
  });
  if (!written) {
    return std::unexpected(written.error());
  }
  return api::ImportReport{name, entries.size(), skipped};
}

std::string m3uText(const std::vector<api::LibraryTrack>& tracks) {
  std::string text = "#EXTM3U\n";
  for (const api::LibraryTrack& track : tracks) {
    const double duration = std::isfinite(track.duration) ? std::clamp(track.duration, -1e15, 1e15) : 0.0;
    text += "#EXTINF:";
    text += std::to_string(std::llround(duration));
    text += ",";
    text += extinfText(track.artist.empty() ? track.title : track.artist + " - " + track.title);
    text += "\n";
    const std::string path = track.path.string();
    text += needsUrl(path) ? fileUrl(path) : path;
    text += "\n";
  }
  return text;
}

std::expected<void, std::string> writeM3u(std::int64_t playlistId, const std::filesystem::path& file,
                                          PlaylistStatements& statements) {
  statements.selectEntryTracks.bindInt64(1, playlistId);
  auto tracks = collectTracks(statements.selectEntryTracks);
  if (!tracks) {
    return std::unexpected(tracks.error());
  }
  const std::string text = m3uText(*tracks);
  const auto failure = [&file](const std::string& reason) -> std::expected<void, std::string> {
    return std::unexpected("cannot write " + file.string() + ": " + reason);
  };
  if (auto replaced = api::replaceFile(file, text); !replaced) {
    return failure(replaced.error());
  }
  return {};
}

}  // namespace vek::core::library
