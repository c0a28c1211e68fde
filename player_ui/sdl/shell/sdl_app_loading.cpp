// Every road of a track onto a deck, and the library's tempo and overview
// levels shown on the deck once they exist.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/shell/sdl_app.h"

namespace vek::player_ui::sdl {

namespace {

namespace fs = std::filesystem;

// A path in the form the library stores (canonical), so that a file named
// through a link or a relative path compares equal; as absolute and
// normalised as can be when the file cannot be resolved.
fs::path comparable(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  if (!error) return canonical;
  fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

}  // namespace

LevelRange levelRange(const std::vector<std::uint8_t>& levels) {
  if (levels.empty()) return {};
  std::vector<std::uint8_t> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const int top = sorted.back();
  const auto index = static_cast<std::size_t>(static_cast<double>(sorted.size() - 1) * 0.05);
  int floor = sorted[index];
  floor = std::max(std::min(floor, top - 51), 0);
  return LevelRange{static_cast<std::uint8_t>(floor), static_cast<std::uint8_t>(top)};
}

std::vector<std::uint8_t> overviewFromPeaks(const core::api::TrackPeaks& peaks, std::size_t columns) {
  const std::size_t bins = peaks.binCount();
  const std::size_t count = std::min(columns, bins);
  std::vector<std::uint8_t> levels(count, 0);
  for (std::size_t c = 0; c < count; ++c) {
    // Bins [c * bins / count, (c + 1) * bins / count): every bin in one column.
    const std::size_t from = c * bins / count;
    const std::size_t to = std::max((c + 1) * bins / count, from + 1);
    std::uint8_t loudest = 0;
    for (std::size_t b = from; b < to; ++b) {
      const std::uint32_t v = peaks.bin(b);
      loudest = std::max({loudest, core::api::TrackPeaks::low(v), core::api::TrackPeaks::mid(v),
                          core::api::TrackPeaks::high(v)});
    }
    levels[c] = loudest;
  }
  return levels;
}

void SdlApp::showOwnOverview(DeckWindow& window) {
  if (window.analysisShown) return;
  std::shared_ptr<core::api::TrackPeaks> peaks = core.peaks(window.deck);
  if (!peaks) return;  // a streamed track: no overview until the library's
  DeckView& view = *window.view;
  // The peaks fill while the track loads: read anew every frame until the
  // deck reports it loaded, then twice a second (the clock counts
  // milliseconds), since the status of the track before may still show for
  // a frame after a load.
  const std::uint64_t now = clock ? clock() : 0;
  const bool loading = !view.lastStatus.loaded || view.lastStatus.loadProgress < 1.0f;
  if (peaks == window.overviewPeaks && !loading && now - window.overviewTime < 500) return;
  view.waveform.levels = overviewFromPeaks(*peaks, ownOverviewColumns);
  const LevelRange range = levelRange(view.waveform.levels);
  view.waveform.floorLevel = range.floor;
  view.waveform.topLevel = range.top;
  window.overviewPeaks = std::move(peaks);
  window.overviewTime = now;
}

void SdlApp::loadIntoDeck(DeckWindow& window, const core::api::LibraryTrack& track) {
  DeckView& view = *window.view;
  if (view.lastStatus.playing) {
    view.showNotice("player.notice.playing");
    showLibraryNotice("library.notice.player_playing");
    return;
  }

  core::api::LoadOptions options;
  if (view.cueLoad()) {
    options.startSeconds = track.cue;
    options.startAtFirstSound = true;
  }
  auto loaded = core.load(window.deck, track.path, options);
  if (!loaded) {
    logMessage(loaded.error());
    const std::string file = track.path.filename().string();
    std::error_code error;
    const bool exists = fs::exists(fs::status(track.path, error)) && !error;
    const char* key = exists ? "deck.cannot_load" : "deck.file_missing";
    view.titleLine = translator.translate(key, {textArgument("file", file)});
    view.artistLine.clear();
    return;
  }

  window.loadedFile = track.path;
  window.trackId = track.id;
  view.waveform.levels.clear();
  view.waveform.floorLevel = 0;
  view.waveform.topLevel = 255;
  view.baseBpm.reset();
  window.analysisShown = false;
  window.overviewPeaks.reset();
  if (library != nullptr && track.id != 0) {
    library->requestAnalysis(track.id);
    refreshDeckFromLibrary(window);
  }
  view.titleLine = track.title.empty() ? track.path.stem().string() : track.title;
  view.artistLine = track.artist;
}

void SdlApp::loadIntoFreeDeck(const core::api::LibraryTrack& track) {
  if (deckWindows.empty()) {
    pendingTrack = track;
    ++newDeckRequests;
    return;
  }
  for (const auto& record : deckWindows) {
    if (!record->view->lastStatus.playing) {
      loadIntoDeck(*record, track);
      return;
    }
  }
  showLibraryNotice("library.notice.all_playing");
}

void SdlApp::loadSelectedIntoDeck(core::api::DeckId deck) {
  DeckWindow* window = findDeckWindow(deck);
  if (!libraryView || window == nullptr) return;
  if (auto track = selectedLibraryTrack()) {
    loadIntoDeck(*window, *track);
  } else {
    showLibraryNotice("library.notice.select_first");
  }
}

void SdlApp::refreshDeckFromLibrary(DeckWindow& window) {
  if (library == nullptr) return;
  const std::optional<core::api::LibraryTrack> track = library->track(window.trackId);
  if (!track || !track->analyzed) return;
  DeckView& view = *window.view;
  view.baseBpm = track->bpm;
  view.waveform.levels = library->waveform(window.trackId);
  const LevelRange range = levelRange(view.waveform.levels);
  view.waveform.floorLevel = range.floor;
  view.waveform.topLevel = range.top;
  window.analysisShown = true;
}

void SdlApp::showCommandLineFile(const fs::path& file) {
  if (deckWindows.empty()) return;
  DeckWindow& deck = *deckWindows.front();
  std::error_code error;
  deck.loadedFile = fs::absolute(file, error);
  if (error) deck.loadedFile = file;
  deck.trackId = 0;
  deck.view->artistLine.clear();
  deck.view->titleLine = file.filename().string();
}

bool SdlApp::isTrackLoaded(const fs::path& path) const {
  if (path.empty()) return false;
  const fs::path wanted = comparable(path);
  return std::any_of(deckWindows.begin(), deckWindows.end(), [&](const auto& record) {
    return !record->loadedFile.empty() && comparable(record->loadedFile) == wanted;
  });
}

}  // namespace vek::player_ui::sdl
