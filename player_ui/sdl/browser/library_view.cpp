/*
 * Runs the library window frame by frame from polled state. Widgets leave one-shot flags; update()
 * takes them with std::exchange and turns them into sort, filter and edit state, then runSearch
 * compares the resulting query with the last one and decides between searching, patching single
 * rows through followChanges and doing nothing. handleInput routes keys to the menu, the tag
 * editor, the list or the fields. trackList.rows is the shared result: pointers and indexes into
 * it hold only until the rows are replaced, so tracks are copied before callbacks get them.
 */
#include "player_ui/sdl/browser/library_view.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/api/version.h"
#include "player_ui/sdl/toolkit/text_fitting.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

using core::api::LibraryChange;
using core::api::LibraryQuery;
using core::api::LibraryStatus;
using core::api::LibraryTrack;

namespace {

// A value above the signed maximum is capped there, as a plain cast would make it negative.
std::int64_t asCount(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// Keys that confirm a tag edit: Enter, and Tab either way as in a table.
bool commitsEdit(InputKey key) {
  return key == InputKey::enter || key == InputKey::tab || key == InputKey::shiftTab;
}

// The order of two tempos under the tempo sort by its first key alone
// (tracks without a tempo last in either direction): below 0 when a comes
// first, above 0 when b does, 0 when only the tie-breaks can tell.
int tempoOrder(const std::optional<double>& a, const std::optional<double>& b, bool descending) {
  if (a.has_value() != b.has_value()) return a ? -1 : 1;
  if (!a || *a == *b) return 0;
  // 120 against 128 gives -1 ascending; descending, the same pair gives 1, since "less" then
  // equals the flag.
  return (*a < *b) != descending ? -1 : 1;
}

}  // namespace

std::optional<std::int32_t> parseTagYear(std::string_view text) {
  // Checked before the digits are added up, so the year cannot pass 9999 and the arithmetic cannot
  // overflow.
  if (text.size() > 4) return std::nullopt;
  std::int32_t year = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    year = year * 10 + (c - '0');
  }
  return year;
}

// Members are initialised in the order the class declares them: trackList copies clockFunction
// before clock takes it by move, and notice and removeConfirm, declared after clock, copy from
// that. Moving these fields about in the class could hand one of them an emptied function.
LibraryView::LibraryView(core::api::Library* libraryService, FileDialogs* dialogs, const Translator* texts,
                         std::function<void(const LibraryTrack&)> loadTrack,
                         std::function<bool(const std::filesystem::path&)> trackLoaded, NanoClock clockFunction)
    : library(libraryService),
      fileDialogs(dialogs),
      translator(texts),
      trackList(clockFunction),
      onLoadTrack(std::move(loadTrack)),
      isTrackLoaded(std::move(trackLoaded)),
      clock(std::move(clockFunction)),
      notice(clock),
      removeConfirm(clock) {
  header.titles = {"Artist", "Title", "Genre", "Year", "BPM", "Time"};
  header.sortColumn = TrackColumn::artist;
  header.descending = false;
  clearFiltersButton.icon = IconKind::clearFilters;
  menuBar.versionText = std::string(core::api::versionNumber);
}

// The pointer leads into trackList.rows, so it must not be kept across a search. The range check
// covers a selection index beyond the current rows.
const LibraryTrack* LibraryView::selectedTrack() const {
  if (!trackList.selected || *trackList.selected >= trackList.rows.size()) return nullptr;
  return &trackList.rows[*trackList.selected];
}

// The index order is shared by focus arbitration, Tab stepping and the filter loops; an index of 4
// or more gives the year filter.
TextField* LibraryView::field(std::size_t index) {
  switch (index) {
    case 0: return &searchField;
    case 1: return &artistFilter;
    case 2: return &titleFilter;
    case 3: return &genreFilter;
    default: return &yearFilter;
  }
}

void LibraryView::layout(Rect area) {
  area_ = area;
  const float b = std::min(area.h, barHeight);
  menuBar.place(Rect{area.x, area.y, area.w, b}, area);
  contextMenu.place(area);

  const float left = area.x + 12;
  const float width = std::max(area.w - 24, 0.0f);
  const float available = std::max(area.h - b - 24, 0.0f);
  const float searchTop = area.y + b + 12;
  searchField.bounds = Rect{left, searchTop, width, std::min(available, 48.0f)};

  const float filterTop = searchTop + 48 + 8;
  // The filters take 0.25, 0.26, 0.15 and 0.10 of the width, less 4 for a gap. With left 12 and
  // width 1000 they start at 12, 262, 522 and 672; the year filter is 96 wide, so the clear button
  // lands at 772, well short of its right limit of 972.
  artistFilter.bounds = Rect{left, filterTop, std::max(0.25f * width - 4, 0.0f), 40};
  titleFilter.bounds = Rect{left + 0.25f * width, filterTop, std::max(0.26f * width - 4, 0.0f), 40};
  const float genreX = left + 0.25f * width + 0.26f * width;
  genreFilter.bounds = Rect{genreX, filterTop, std::max(0.15f * width - 4, 0.0f), 40};
  const float yearX = genreX + 0.15f * width;
  yearFilter.bounds = Rect{yearX, filterTop, std::max(0.10f * width - 4, 0.0f), 40};
  clearButtonRect = Rect{std::min(left + width - 40, yearX + yearFilter.bounds.w + 4), filterTop, 40, 40};

  const float headerTop = filterTop + 40 + 4;
  header.bounds = Rect{left, headerTop, width, 30};
  const float statusTop = std::max(searchTop, searchTop + available - 28);
  statusRect = Rect{left, statusTop, width, std::min(available, 28.0f)};
  const float listTop = headerTop + 30;
  // The height taken by the last draw's wrapped status line is kept, but cut to the space there
  // is. With the list top at 200, the status top at 600 and 20 taken, the list gets 372.
  statusExtra = std::clamp(statusExtra, 0.0f, std::max(statusTop - 8 - listTop, 0.0f));
  trackList.bounds = Rect{left, listTop, width, std::max(statusTop - 8 - statusExtra - listTop, 0.0f)};
  trackList.clampScroll();

  // Needs the list's new bounds and clamped scroll, so it comes last.
  placeTagEditor();
}

void LibraryView::collectWidgets(std::vector<Widget*>& out) {
  out.insert(out.end(), {&searchField, &artistFilter, &titleFilter, &genreFilter, &yearFilter, &header, &trackList,
                         &missingButton, &clearFiltersButton, &removeMissingButton, &addToPlaylistButton, &tagEditor,
                         &contextMenu, &menuBar});
}

bool LibraryView::wantsTextInput() const {
  return searchField.focused || artistFilter.focused || titleFilter.focused || genreFilter.focused ||
         yearFilter.focused || tagEditor.focused;
}

// Leaves at most one text field focused after new focus events. Every event flag is taken first,
// so none is left over for a later call, and an event on the tag editor beats the others. It runs
// in update and again at the start of handleInput, so a key typed right after a press reaches the
// field pressed.
void LibraryView::arbitrateFocus() {
  std::array<bool, 5> events{};
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i] = std::exchange(field(i)->focusEvent, false);
  }
  const bool editorEvent = std::exchange(tagEditor.focusEvent, false);
  if (editorEvent) {
    tagEditor.focused = true;
    for (std::size_t i = 0; i < events.size(); ++i) field(i)->focused = false;
    return;
  }
  std::optional<std::size_t> winner;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // A later index overwrites an earlier one: events on fields 1 and 3 focus field 3.
    if (events[i]) winner = i;
  }
  if (!winner) return;
  for (std::size_t i = 0; i < events.size(); ++i) field(i)->focused = (i == *winner);
  tagEditor.focused = false;
  if (editing()) commitTagEdit();
}

// The order of the steps carries the logic: focus and clicks settle the query first, then the
// search runs, then the status line reports its outcome, and the editor is placed over the rows
// that resulted.
void LibraryView::update() {
  const Translator& t = *translator;

  // 1. Texts of this frame's language.
  searchField.placeholder = t.text("search.placeholder");
  header.titles = {t.text("column.artist"), t.text("column.title"), t.text("column.genre"),
                   t.text("column.year"),   t.text("column.bpm"),   t.text("column.time")};
  artistFilter.placeholder = header.titles[0];
  titleFilter.placeholder = header.titles[1];
  genreFilter.placeholder = header.titles[2];
  yearFilter.placeholder = header.titles[3];
  addToPlaylistButton.label = t.text("library.add_to_playlist");

  // 2.
  arbitrateFocus();

  // 3. A library without music folders asks for one, once per view, at the
  // view's second update: the first frame is on screen before SDL looks for
  // a file dialog back end, which starts a helper program or asks the
  // desktop's bus and waits for the answer.
  if (!foldersChecked && std::exchange(updatedOnce, true)) {
    foldersChecked = true;
    if (library->folders().empty()) chooseMenuEntry(1);
  }

  // 4.
  if (std::exchange(trackList.pressedEvent, false)) commitTagEdit();

  // 5.
  trackList.stepFling(now());

  // 6. Long press on a cell starts a tag edit.
  if (trackList.held && !trackList.dragging && !trackList.longPressFired &&
      now() - trackList.pressTime > longPressNanoseconds) {
    // Set before the cell is looked up, so a long press that hits no editable place is not tried
    // again every frame.
    trackList.longPressFired = true;
    const std::optional<std::size_t> row = trackList.rowAt(trackList.pressPoint);
    const std::optional<TrackColumn> column = columnAt(trackList.bounds, trackList.pressPoint);
    if (row && column) {
      trackList.selected = *row;
      beginTagEdit(TrackCell{*row, *column});
    }
  }

  // 7. Sort clicks.
  if (const std::optional<TrackColumn> clicked = std::exchange(header.clickedColumn, std::nullopt)) {
    commitTagEdit();
    if (*clicked == sortColumn) {
      descending = !descending;
    } else {
      sortColumn = *clicked;
      descending = false;
    }
  }
  header.sortColumn = sortColumn;
  header.descending = descending;

  // 8.
  const LibraryStatus status = library->status();

  // 9.
  if (std::exchange(missingButton.clicked, false)) {
    commitTagEdit();
    missingOnly = !missingOnly;
    removeConfirm.disarm();
  }
  // 10.
  if (std::exchange(removeMissingButton.clicked, false)) {
    if (removeConfirm.tap()) {
      commitTagEdit();
      library->removeMissing();
      missingOnly = false;
    }
  }
  // 11.
  if (status.missingCount == 0) {
    // Noted before missingOnly is cleared, so that runSearch can tell this switch from a click and
    // leave an open edit alone.
    missingOffByLibrary = missingOffByLibrary || missingOnly;
    missingOnly = false;
    removeConfirm.disarm();
  }
  // 12.
  if (std::exchange(addToPlaylistButton.clicked, false)) {
    if (const LibraryTrack* track = selectedTrack(); track != nullptr && addToPlaylist) {
      // A copy, since the callback may cause the rows to change while it still uses the track.
      const LibraryTrack copy = *track;
      addToPlaylist(copy);
    }
  }
  // 13.
  placeStatusButtons(status);

  // 14. Clear button.
  if (std::exchange(clearFiltersButton.clicked, false)) {
    commitTagEdit();
    for (std::size_t i = 0; i < 5; ++i) field(i)->text.clear();
    missingOnly = false;
    removeConfirm.disarm();
  }
  bool filterActive = missingOnly;
  for (std::size_t i = 0; i < 5; ++i) filterActive = filterActive || !field(i)->text.empty();
  clearFiltersButton.bounds = filterActive ? clearButtonRect : Rect{};
  clearFiltersButton.icon = IconKind::clearFilters;
  clearFiltersButton.label.clear();
  clearFiltersButton.tip = t.text("library.clear_filters");

  // 15.
  updateMenus();
  updateContextMenu();
  // A file dialog asked for here, by the playlist tool or by the devices
  // dialog could not be shown: the user hears why nothing opened.
  if (fileDialogs != nullptr && fileDialogs->takeFailure()) notice.show("library.notice.no_file_dialog");

  // 16, 17.
  runSearch(status);
  // Moves on only after runSearch, which compares with the old value and asks for the changes
  // since it.
  lastChangeCounter = status.changeCounter;

  // 18.
  composeStatus(status);

  // 19.
  placeTagEditor();

  // 20. A double tap loads the row.
  if (const std::optional<std::size_t> row = trackList.takeActivated(); row && onLoadTrack) {
    const LibraryTrack copy = trackList.rows[*row];
    onLoadTrack(copy);
  }
}

void LibraryView::placeStatusButtons(const LibraryStatus& status) {
  const Translator& t = *translator;
  const float right = statusRect.x + statusRect.w;
  const float y = statusRect.y;
  const float h = statusRect.h;

  const bool addShown = addToPlaylist && selectedTrack() != nullptr;
  addToPlaylistButton.bounds = addShown ? Rect{right - 170, y, 170, h} : Rect{};

  // Buttons are laid out from the right edge. With right = 1000 and all three shown, Add starts at
  // 830, Missing at 672 and Remove at 444; without Add, Missing moves to 850 and Remove to 622.
  const float m = addShown ? right - 170 - 8 - 150 : right - 150;
  const bool anyMissing = status.missingCount != 0;
  missingButton.bounds = anyMissing ? Rect{m, y, 150, h} : Rect{};
  missingButton.label = t.translate("library.missing", {numberArgument("count", status.missingCount)});
  missingButton.active = missingOnly;

  removeMissingButton.bounds = anyMissing && missingOnly ? Rect{m - 8 - 220, y, 220, h} : Rect{};
  removeMissingButton.label =
      removeConfirm.confirming()
          ? t.translate("library.remove_confirm", {numberArgument("count", status.missingCount)})
          : t.text("library.remove_missing");
}

// Builds the query from the fields and compares it with the last one. A different query searches
// at once; an equal one searches only on a scan tick or when followChanges cannot bring the rows
// up to date.
void LibraryView::runSearch(const LibraryStatus& status) {
  LibraryQuery query;
  query.text = searchField.text;
  query.artist = artistFilter.text;
  query.title = titleFilter.text;
  query.genre = genreFilter.text;
  query.year = yearFilter.text;
  query.missingOnly = missingOnly;
  query.sort = sortColumn;
  query.descending = descending;
  query.limit = searchLimit;

  const bool same = lastQueryValid && query == lastQuery;
  // The library switching missing-only off (no missing track left) is no
  // step of the user's; every other change of the query is.
  LibraryQuery withMissing = query;
  // With missing-only forced on, equality with the last query proves that nothing else changed. If
  // the user also typed a letter in this frame, the two differ and the change counts as the
  // user's.
  withMissing.missingOnly = true;
  const bool changedByLibrary = std::exchange(missingOffByLibrary, false) && lastQueryValid && withMissing == lastQuery;
  const std::int64_t t = now();
  if (same) {
    const bool changed = status.changeCounter != lastChangeCounter;
    // A last search of 100 ms makes the wait 2 s; one of 10 ms would give 200 ms, so the floor of
    // about a second applies instead.
    const bool scanTick = status.busy && status.filesRead != filesReadAtSearch &&
                          t - lastSearchTime > std::max(busySearchNanoseconds, busySearchShare * lastSearchCost);
    // A due scan tick skips followChanges, because the full search covers those changes anyway.
    if (!scanTick && (!changed || followChanges(status.changeCounter))) return;
  } else if (!changedByLibrary) {
    commitTagEdit();  // a new search of the user's ends the edit, as a press elsewhere does
  }
  // Remembered even if the search below fails, so a failing query is not repeated every frame; it
  // runs again at the next counter change or scan tick.
  lastQuery = query;
  lastQueryValid = true;
  lastSearchTime = t;
  filesReadAtSearch = status.filesRead;
  auto result = library->search(query);
  lastSearchCost = now() - t;
  if (result) {
    searchError.clear();
    // "same" marks a refresh of an unchanged query, as opposed to the answer to a new one.
    trackList.setRows(std::move(*result), same);
    placeTagEditor();
  } else {
    // The earlier rows stay on show beside the error; followChanges refuses to patch them while it
    // is set.
    searchError = std::move(result.error());
  }
}

// Collects the ids of tracks with new tempos or cue points, then rereads those that matter. It may
// return false after some rows were already replaced; the caller then runs the full search, whose
// answer takes their place.
bool LibraryView::followChanges(std::uint64_t upTo) {
  if (!searchError.empty()) return false;  // the shown rows are not the last search's answer
  const auto changes = library->changesSince(lastChangeCounter);
  if (!changes) return false;
  std::vector<std::int64_t> ids;
  for (const LibraryChange& change : *changes) {
    if (change.counter > upTo) break;  // after this frame's status: the next frame follows it
    if (change.kind != LibraryChange::Kind::analysis && change.kind != LibraryChange::Kind::cue) return false;
    // A track with both a new tempo and a new cue point is read once and counts once towards
    // rowRereadsMax.
    if (std::find(ids.begin(), ids.end(), change.trackId) == ids.end()) ids.push_back(change.trackId);
  }
  std::vector<LibraryTrack>& rows = trackList.rows;
  const bool tempoSort = lastQuery.sort == TrackColumn::bpm;
  const bool descendingSort = lastQuery.descending;
  // Below the limit no matching track was cut off, so a tempo change can only move rows already
  // shown.
  const bool full = rows.size() >= lastQuery.limit;
  std::size_t rereads = 0;
  for (const std::int64_t id : ids) {
    const std::optional<std::size_t> row = trackList.rowOf(id);
    // A track not shown matches the query as little as before; only a new
    // tempo sorted ahead of the last row of a full list brings it in.
    if (!row && !(tempoSort && full)) continue;
    // Counts tracks outside the list too, when the tempo sort makes them worth reading. The 33rd
    // gives up before its read.
    if (++rereads > rowRereadsMax) return false;
    std::optional<LibraryTrack> fresh = library->track(id);
    if (!row) {
      // A tie also searches, as the tie-breaks are not known here. The empty check guards
      // rows.back().
      if (fresh && (rows.empty() || tempoOrder(fresh->bpm, rows.back().bpm, descendingSort) <= 0)) return false;
      continue;
    }
    // A shown track that can no longer be read has to leave the list, which takes a search.
    if (!fresh) return false;
    const std::size_t i = *row;
    // Between neighbours at 120 and 128, ascending, a new 124 stays and is patched in place; a new
    // 128 ties with the next row, so the search decides.
    if (tempoSort && fresh->bpm != rows[i].bpm) {
      // The row keeps its place only strictly between its neighbours, and,
      // as the last row of a full list, not at all: a track beyond may now
      // come first.
      if (i > 0 && tempoOrder(rows[i - 1].bpm, fresh->bpm, descendingSort) >= 0) return false;
      if (i + 1 < rows.size() ? tempoOrder(fresh->bpm, rows[i + 1].bpm, descendingSort) >= 0 : full) return false;
    }
    rows[i] = std::move(*fresh);
  }
  return true;
}

// Starts with the track count and appends what is going on. The local line replaces statusText
// only when complete.
void LibraryView::composeStatus(const LibraryStatus& status) {
  const Translator& t = *translator;
  std::string line = t.translate("tracks.count", {numberArgument("count", status.trackCount)});
  const auto append = [&line](const std::string& part) {
    line += " - ";
    line += part;
  };
  if (status.busy) {
    append(t.translate("library.scanning",
                       {textArgument("files", t.translate("files.count",
                                                          {numberArgument("count", asCount(status.filesSeen))}))}));
  }
  if (status.pendingJobs != 0) append(t.text("library.saving_tags"));
  if (status.pendingAnalyses != 0) {
    append(t.translate("library.analyzing", {numberArgument("count", asCount(status.pendingAnalyses))}));
  }
  if (notice.visible()) append(t.text(notice.key));
  // Only the first message that applies is shown: the view's own errors come before the library's
  // last error, and the scan message comes last.
  if (!searchError.empty()) {
    append(searchError);
  } else if (!tagErrorKey.empty()) {
    append(t.text(tagErrorKey));
  } else if (!addFolderError.empty()) {
    append(addFolderError);
  } else if (!status.lastError.empty()) {
    append(status.lastError);
  } else if (!status.scanMessage.empty()) {
    append(status.scanMessage);
  }
  statusText = std::move(line);
}

void LibraryView::handleInput(const InputEvent& event) {
  // Done before editorTyping is read, because a press on another field may have just ended the
  // edit.
  arbitrateFocus();
  const bool editorTyping = editing() && tagEditor.focused;

  if (const InputKey* key = std::get_if<InputKey>(&event)) {
    // With the menu open, Escape closes it and a running edit goes on; without the menu, Escape
    // cancels the edit. Keys not taken here fall through to the list and the fields.
    if (menuBar.open) {
      if (*key == InputKey::escape) {
        menuBar.close();
        return;
      }
      if (editorTyping) {
        if (commitsEdit(*key)) {
          commitTagEdit();
        } else {
          tagEditor.handleInput(event);
        }
        return;
      }
    } else if (editorTyping) {
      if (commitsEdit(*key)) {
        commitTagEdit();
      } else if (*key == InputKey::escape) {
        cancelTagEdit();
      } else {
        tagEditor.handleInput(event);
      }
      return;
    }

    if (*key == InputKey::enter) {
      if (const LibraryTrack* track = selectedTrack(); track != nullptr && onLoadTrack) {
        const LibraryTrack copy = *track;
        onLoadTrack(copy);
      }
      // Enter ends here even with no row selected, so it does not reach the list or the fields.
      return;
    }
    if (*key == InputKey::tab || *key == InputKey::shiftTab) {
      std::optional<std::size_t> focusedIndex;
      for (std::size_t i = 0; i < 5 && !focusedIndex; ++i) {
        if (field(i)->focused) focusedIndex = i;
      }
      std::size_t next = 0;
      if (*key == InputKey::tab) {
        // Wraps round the five fields: Tab from 4 gives 0, and Shift+Tab from 0 gives (0 + 4) % 5
        // = 4. With none focused, Tab starts at the search field and Shift+Tab at Year.
        next = focusedIndex ? (*focusedIndex + 1) % 5 : 0;
      } else {
        next = focusedIndex ? (*focusedIndex + 4) % 5 : 4;
      }
      for (std::size_t i = 0; i < 5; ++i) field(i)->focused = (i == next);
      return;
    }
    // The list gets the key first; one it does not handle goes on to the editor or the fields.
    if (trackList.handleKey(*key)) return;
  } else if (!std::holds_alternative<std::string>(event)) {
    return;  // deck actions are not for the library
  }

  if (editorTyping) {
    tagEditor.handleInput(event);
    return;
  }
  for (std::size_t i = 0; i < 5; ++i) field(i)->handleInput(event);
}

void LibraryView::scroll(Point where, float steps) {
  if (!trackList.bounds.contains(where)) return;
  // Stops a running fling, which would otherwise carry on moving the list after the wheel step.
  trackList.flinging = false;
  trackList.scroll -= steps * wheelStep;
  trackList.clampScroll();
  // Marks the move as the user's, which lets placeTagEditor commit an edit whose row was wheeled
  // out of view.
  trackList.scrolledByUser = true;
}

void LibraryView::draw(Canvas& canvas) {
  canvas.setTextScale(statusTextScale);
  // Measured first: a status line that now wraps (or no longer does) moves
  // the list's bottom in this very frame.
  float limit = statusRect.x + statusRect.w;
  for (const TextButton* button : {&addToPlaylistButton, &missingButton, &removeMissingButton}) {
    // Hidden buttons have zero width and do not count. With the bar starting at 12 and the
    // leftmost button at 672, the text gets 652.
    if (button->bounds.w > 0) limit = std::min(limit, button->bounds.x);
  }
  const float statusWidth = std::max(limit - 8 - statusRect.x, 0.0f);
  const std::size_t statusLines =
      statusRect.h > 0 && statusWidth > 0 ? std::min(wrapText(canvas, statusText, statusWidth).size(), statusLinesMax)
                                          : 1;
  const float room = std::max(trackList.bounds.h + statusExtra, 0.0f);  // the most the list can give
  // Each line beyond the first takes one line height from the list. At 20 per line, three lines
  // need 40; a list 300 high that had already given up 20 shrinks to 280.
  const float extra =
      statusLines > 1 ? std::min(canvas.lineHeight() * static_cast<float>(statusLines - 1), room) : 0.0f;
  if (extra != statusExtra) {
    trackList.bounds.h = std::max(trackList.bounds.h + statusExtra - extra, 0.0f);
    // Kept for the next layout, which reserves the same height, so the list does not jump between
    // layout and draw.
    statusExtra = extra;
    trackList.clampScroll();
    placeTagEditor();  // the edited row stays in the shorter list
  }

  searchField.draw(canvas);
  artistFilter.draw(canvas);
  titleFilter.draw(canvas);
  genreFilter.draw(canvas);
  yearFilter.draw(canvas);
  header.draw(canvas);
  trackList.draw(canvas);
  if (editing()) tagEditor.draw(canvas);

  if (statusLines > 1) {
    // Wrapped upwards from the bar, each line as wide as the bar's text.
    drawWrappedText(canvas, statusText, themeColor(8),
                    Rect{statusRect.x, statusRect.y - statusExtra, statusWidth, statusRect.h + statusExtra},
                    statusTextScale);
  } else {
    const float textY = statusRect.y + (statusRect.h - canvas.lineHeight()) / 2;
    canvas.drawTextFitted(statusText, themeColor(8), Point{statusRect.x, textY}, statusWidth);
  }
  // Restores the full text size before the buttons and menus are drawn.
  canvas.setTextScale(1);

  missingButton.draw(canvas);
  clearFiltersButton.draw(canvas);
  removeMissingButton.draw(canvas);
  addToPlaylistButton.draw(canvas);
  // The two menus come last so that they cover everything else, the menu bar on top.
  contextMenu.draw(canvas);
  menuBar.draw(canvas);
}

}  // namespace vek::player_ui::sdl
