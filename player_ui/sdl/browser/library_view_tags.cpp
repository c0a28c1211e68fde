// In-cell tag editing and the row context menu of the library view.
#include <string>
#include <utility>

#include "player_ui/sdl/browser/library_view.h"

namespace vek::player_ui::sdl {

using core::api::LibraryTagChange;
using core::api::LibraryTrack;

namespace {

constexpr std::int32_t editTagsEntry = 4;
constexpr std::int32_t rescanTrackEntry = 5;
constexpr const char* inUseKey = "library.error.in_use";
constexpr const char* yearKey = "library.error.year";
constexpr const char* droppedKey = "library.error.edit_dropped";

std::optional<std::string> editableText(const LibraryTrack& track, TrackColumn column) {
  switch (column) {
    case TrackColumn::artist: return track.artist;
    case TrackColumn::title: return track.title;
    case TrackColumn::genre: return track.genre;
    case TrackColumn::year: return track.year == 0 ? std::string{} : std::to_string(track.year);
    case TrackColumn::time:
    case TrackColumn::bpm: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void LibraryView::beginTagEdit(TrackCell cell) {
  if (cell.row >= trackList.rows.size()) return;
  const LibraryTrack& track = trackList.rows[cell.row];
  std::optional<std::string> text = editableText(track, cell.column);
  if (!text) return;

  if (isTrackLoaded && isTrackLoaded(track.path)) {
    tagErrorKey = inUseKey;
  } else {
    tagErrorKey.clear();
    editTrackId = track.id;
    editColumn = cell.column;
    editTrackPath = track.path;
    tagEditor.text = *text;
    editStartText = std::move(text);
    editorHidden = false;
    trackList.flinging = false;  // a running fling would carry the row away
    for (TextField* f : {&searchField, &artistFilter, &titleFilter, &genreFilter, &yearFilter}) f->focused = false;
    tagEditor.focused = true;
  }
  placeTagEditor();
}

bool LibraryView::editRowInView() const {
  const std::optional<std::size_t> row = trackList.rowOf(editTrackId);
  if (!row) return false;
  const float h = trackList.rowHeight();
  const Rect& list = trackList.bounds;
  const float y = list.y + static_cast<float>(*row) * h - trackList.scroll;
  return y >= list.y && y + h <= list.y + list.h;
}

void LibraryView::placeTagEditor() {
  // Taken in every call, so that a scroll from before an edit never ends it.
  const bool userScrolled = std::exchange(trackList.scrolledByUser, false);
  if (!editing()) return;
  const std::optional<std::size_t> row = trackList.rowOf(editTrackId);
  if (!row) {
    // A refresh dropped the track: nothing the user typed is written, and the
    // status line says why the editor went away.
    cancelTagEdit();
    tagErrorKey = droppedKey;
    return;
  }
  if (!editRowInView()) {
    if (userScrolled) {
      commitTagEdit();  // the user moved the row out of view
      return;
    }
    // Anything else that moved the row (new rows, a lower list) scrolls the
    // list back to it.
    const float h = trackList.rowHeight();
    const float top = static_cast<float>(*row) * h;
    if (trackList.scroll > top || h > trackList.bounds.h) {
      trackList.scroll = top;
    } else {
      trackList.scroll = top + h - trackList.bounds.h;
    }
    trackList.flinging = false;
    trackList.clampScroll();
  }
  if (!editRowInView()) {
    // A list lower than one row shows no cell to edit in: the edit waits,
    // and the keys go where they would without it.
    tagEditor.bounds = Rect{};
    if (tagEditor.focused) {
      tagEditor.focused = false;
      editorHidden = true;
    }
    return;
  }
  const float y = trackList.bounds.y + static_cast<float>(*row) * trackList.rowHeight() - trackList.scroll;
  const Rect cell = columnRect(trackList.bounds, editColumn);
  tagEditor.bounds = Rect{cell.x, y, cell.w, trackList.rowHeight()};
  if (std::exchange(editorHidden, false)) {
    bool otherFocused = false;
    for (TextField* f : {&searchField, &artistFilter, &titleFilter, &genreFilter, &yearFilter}) {
      otherFocused = otherFocused || f->focused;
    }
    tagEditor.focused = !otherFocused;
  }
}

void LibraryView::cancelTagEdit() {
  editStartText.reset();
  editorHidden = false;
  tagEditor.focused = false;
  tagEditor.bounds = Rect{};
}

void LibraryView::commitTagEdit() {
  if (!editing()) return;
  const std::string startText = *editStartText;
  const std::int64_t id = editTrackId;
  const TrackColumn column = editColumn;
  const std::string value = tagEditor.text;
  cancelTagEdit();

  if (value == startText) return;

  LibraryTagChange change;
  switch (column) {
    case TrackColumn::artist: change.artist = value; break;
    case TrackColumn::title: change.title = value; break;
    case TrackColumn::genre: change.genre = value; break;
    case TrackColumn::year: {
      const std::optional<std::int32_t> year = parseTagYear(value);
      if (!year) {
        tagErrorKey = yearKey;
        return;
      }
      change.year = *year;
      break;
    }
    case TrackColumn::time:
    case TrackColumn::bpm: return;
  }

  // A deck may have loaded the file while its cell was being edited; a loaded
  // file is never rewritten under the player.
  if (isTrackLoaded && isTrackLoaded(editTrackPath)) {
    tagErrorKey = inUseKey;
    return;
  }

  if (const std::optional<std::size_t> row = trackList.rowOf(id)) {
    LibraryTrack& shown = trackList.rows[*row];
    if (change.artist) shown.artist = *change.artist;
    if (change.title) shown.title = *change.title;
    if (change.genre) shown.genre = *change.genre;
    if (change.year) shown.year = *change.year;
  }
  tagErrorKey.clear();
  library->updateTags(id, std::move(change));
}

void LibraryView::contextClick(Point where) {
  if (menuBar.open || editing()) return;
  if (const std::optional<std::size_t> row = trackList.rowAt(where)) {
    trackList.selected = *row;
    contextTrackId = trackList.rows[*row].id;
    updateContextMenu();
    contextMenu.openAt(where);
  } else {
    contextMenu.close();
  }
}

void LibraryView::updateContextMenu() {
  std::vector<MenuEntry> entries(2);
  entries[0].id = editTagsEntry;
  entries[0].label = translator->text("context.edit_tags");
  entries[1].id = rescanTrackEntry;
  entries[1].label = translator->text("context.rescan_track");
  contextMenu.setEntries(std::move(entries));
  const std::optional<std::int32_t> chosen = std::exchange(contextMenu.chosenId, std::nullopt);
  if (!chosen) return;
  if (*chosen == editTagsEntry) {
    if (const std::optional<std::size_t> row = trackList.rowOf(contextTrackId)) {
      commitTagEdit();
      beginTagEdit(TrackCell{*row, TrackColumn::artist});
    }
  } else if (*chosen == rescanTrackEntry) {
    library->rescanTrack(contextTrackId);
  }
}

}  // namespace vek::player_ui::sdl
