/*
 * Runs a pane that shows one library playlist and turns widget events into library jobs. Presses
 * and clicks arrive as flags on the widgets; update takes those flags, posts the jobs, then reads
 * the library status and re-reads the playlists when the change counter has moved or an awaited
 * name is still outstanding. refreshList picks the playlist to show and hands it to showPlaylist,
 * which fills the name field and the rows. The methods share shownId, summaries and the name
 * field's focus, so typed text survives a switch of playlist only if commitRename runs before
 * shownId changes.
 */
#include "player_ui/sdl/browser/playlist_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

using core::api::ImportReport;
using core::api::LibraryStatus;
using core::api::LibraryTrack;
using core::api::PlaylistSummary;

namespace {

// Maps a rectangle from design units to the window: the position is scaled and then offset, the
// size is only scaled. With s = 0.5, left = 100 and top = 0, the design rectangle 68, 12, 424, 44
// becomes 134, 6, 212, 22.
Rect scaled(float left, float top, float s, float x, float y, float w, float h) {
  return Rect{left + x * s, top + y * s, w * s, h * s};
}

}  // namespace

std::string freePlaylistName(const std::vector<PlaylistSummary>& listed,
                             const std::function<std::string(std::int64_t)>& numberedName) {
  // Names are compared exactly, so one that differs only in case or spacing counts as free.
  const auto taken = [&listed](const std::string& name) {
    return std::any_of(listed.begin(), listed.end(), [&name](const PlaylistSummary& s) { return s.name == name; });
  };
  // With one more try than there are playlists a free name must turn up as
  // long as the text carries the number; a translation without it would
  // otherwise give the same taken name forever.
  const auto tries = static_cast<std::int64_t>(listed.size()) + 1;
  for (std::int64_t n = 1; n <= tries; ++n) {
    std::string name = numberedName(n);
    if (!taken(name)) return name;
  }
  std::string name;
  for (std::int64_t n = 1; n <= tries; ++n) {
    // The appended number makes the tries differ even when numberedName ignores n: a constant
    // "List" gives "List 1", "List 2" and so on.
    name = numberedName(n) + " " + std::to_string(n);
    if (!taken(name)) return name;
  }
  return name;  // every try taken: the job reports the clash
}

// deleteConfirm and entryList are built from the member clock, because the parameter has been
// moved from by then. This relies on clock being declared before both in the class, since members
// are initialised in declaration order.
PlaylistView::PlaylistView(core::api::Library* libraryService, FileDialogs* dialogs, const Translator* texts,
                           std::function<void(const LibraryTrack&)> loadTrack, NanoClock clockFunction)
    : library(libraryService),
      playlists(&libraryService->playlists()),
      fileDialogs(dialogs),
      translator(texts),
      onLoadTrack(std::move(loadTrack)),
      clock(std::move(clockFunction)),
      deleteConfirm(clock),
      entryList(clock) {}

// Returns a copy, so a caller can keep the result while refreshList replaces summaries. A shownId
// whose playlist has left the list gives none, which refreshList uses to detect that the shown
// playlist is gone.
std::optional<PlaylistSummary> PlaylistView::currentPlaylist() const {
  if (!shownId) return std::nullopt;
  for (const PlaylistSummary& summary : summaries) {
    if (summary.id == *shownId) return summary;
  }
  return std::nullopt;
}

void PlaylistView::layout(Rect area) {
  // The smaller ratio makes the whole design fit. Spare width is split evenly on both sides and
  // spare height stays at the bottom: an area of 1120 by 640 gives s = 1 and a left margin of 280.
  const float s = std::min(area.h / designHeight, area.w / designWidth);
  std::array<TextButton*, 9> buttons{&previousButton, &nextButton, &newButton,  &deleteButton, &importButton,
                                     &exportButton,   &upButton,   &downButton, &removeButton};
  // Written as a negation so that a NaN scale is caught along with zero and negative ones. The
  // widgets then get empty rectangles, while the row and text scales take the lower limit used
  // further down.
  if (!(s > 0)) {
    for (TextButton* b : buttons) b->bounds = Rect{};
    nameField.bounds = Rect{};
    entryList.bounds = Rect{};
    statusRect = Rect{};
    entryList.rowScale = 0.5f;
    textScale = 0.5f;
    entryList.clampScroll();
    return;
  }
  const float left = area.x + (area.w - designWidth * s) / 2;
  const float top = area.y;
  constexpr float inner = designWidth - 24;  // 536
  previousButton.bounds = scaled(left, top, s, 12, 12, 48, 44);
  // The field fills the space between the two step buttons: 536 - 112 = 424 wide from 68 to 492,
  // which leaves a gap of 8 before the next button at 500.
  nameField.bounds = scaled(left, top, s, 68, 12, std::max(inner - 112, 0.0f), 44);
  nextButton.bounds = scaled(left, top, s, 12 + inner - 48, 12, 48, 44);
  // Four equal buttons with three gaps of 8: (536 - 24) / 4 = 128, so they start at 12, 148, 284
  // and 420 and end at 548, the right edge of the inner area.
  constexpr float c = std::max((inner - 24) / 4, 0.0f);
  const std::array<TextButton*, 4> actions{&newButton, &deleteButton, &importButton, &exportButton};
  for (std::size_t k = 0; k < actions.size(); ++k) {
    actions[k]->bounds = scaled(left, top, s, 12 + static_cast<float>(k) * (c + 8), 64, c, 44);
  }
  entryList.bounds = scaled(left, top, s, 12, 116, inner, std::max(548.0f - 8 - 116, 0.0f));
  constexpr float g = std::max((inner - 16) / 3, 0.0f);
  const std::array<TextButton*, 3> moves{&upButton, &downButton, &removeButton};
  for (std::size_t k = 0; k < moves.size(); ++k) {
    moves[k]->bounds = scaled(left, top, s, 12 + static_cast<float>(k) * (g + 8), 548, g, 44);
  }
  statusRect = scaled(left, top, s, 12, 600, inner, 28);
  // Rows and text stop shrinking at 0.5 although the rectangles go on shrinking. At s = 0.25 the
  // list is a quarter of its design height but its rows are still half size, so fewer rows fit.
  const float factor = std::clamp(s, 0.5f, 6.0f);
  entryList.rowScale = factor;
  textScale = factor;
  // The scroll limit depends on both the list's bounds and its row scale, so the offset is clamped
  // after both are set.
  entryList.clampScroll();
}

void PlaylistView::collectWidgets(std::vector<Widget*>& out) {
  out.insert(out.end(), {&previousButton, &nextButton, &newButton, &deleteButton, &importButton, &exportButton,
                         &upButton, &downButton, &removeButton, &nameField, &entryList});
}

void PlaylistView::stepPlaylist(int direction) {
  if (summaries.empty()) return;
  // Must come before the switch: commitRename applies the typed name to the playlist that shownId
  // names at that moment.
  commitRename();
  const std::size_t n = summaries.size();
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < n && shownId; ++i) {
    if (summaries[i].id == *shownId) at = i;
  }
  std::size_t target = 0;
  if (direction < 0) {
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: with three
    // playlists and the first one shown, (0 + 3 - 1) % 3 = 2, the last. When the shown playlist is
    // not listed, stepping back starts at the last one and stepping forward at the first.
    target = at ? (*at + n - 1) % n : n - 1;
  } else {
    target = at ? (*at + 1) % n : 0;
  }
  showPlaylist(summaries[target].id);
}

// The order of the steps matters. Each flag is taken with std::exchange, so a click acts once;
// clicks are handled before the status is read; and the activated row is taken last, after a
// refresh may have moved it to another index.
void PlaylistView::update() {
  const Translator& t = *translator;

  // 1.
  entryList.stepFling(now());
  // 2. A press on the name field lets the name be typed.
  if (std::exchange(nameField.focusEvent, false)) nameField.focused = true;
  // 3.
  if (std::exchange(entryList.pressedEvent, false)) commitRename();
  // 4, 5.
  if (std::exchange(previousButton.clicked, false)) stepPlaylist(-1);
  if (std::exchange(nextButton.clicked, false)) stepPlaylist(+1);
  // 6.
  if (std::exchange(newButton.clicked, false)) {
    // Showing the new playlist later overwrites the name field, so a name still being typed is
    // posted first.
    commitRename();
    createPlaylist();
  }
  // 7. Two taps delete; the next refresh drops the playlist.
  if (std::exchange(deleteButton.clicked, false) && shownId) {
    if (deleteConfirm.tap()) playlists->remove(*shownId);
  }
  // 8.
  nameField.placeholder = t.text("playlist.name_placeholder");
  newButton.label = t.text("playlist.new");
  // Chosen after the tap above has been handled, so the label reflects that tap in the same
  // update.
  deleteButton.label = t.text(deleteConfirm.confirming() ? "playlist.delete_confirm" : "playlist.delete");
  importButton.label = t.text("playlist.import");
  exportButton.label = t.text("playlist.export");
  upButton.label = t.text("playlist.up");
  downButton.label = t.text("playlist.down");
  removeButton.label = t.text("playlist.remove");
  // 9.
  if (std::exchange(importButton.clicked, false)) importFile();
  if (std::exchange(exportButton.clicked, false)) exportShown();
  if (std::exchange(upButton.clicked, false)) moveSelectedEntry(-1);
  if (std::exchange(downButton.clicked, false)) moveSelectedEntry(+1);
  // 10. Removal shows at once in the own copy of the rows.
  if (std::exchange(removeButton.clicked, false) && shownId && entryList.selected &&
      *entryList.selected < entryList.rows.size()) {
    // The index is saved because setRows rewrites entryList.selected. If the track occurs more
    // than once, the selection could follow it to another copy, so it is set again by position
    // afterwards: removing row 2 of 5 leaves row 2 selected, removing row 4 leaves none.
    const std::size_t index = *entryList.selected;
    playlists->removeEntry(*shownId, index);
    std::vector<LibraryTrack> rows = entryList.rows;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    entryList.setRows(std::move(rows), true);
    // The selection stays in its place, on the entry that moved up into it.
    entryList.selected = index < entryList.rows.size() ? std::optional<std::size_t>(index) : std::nullopt;
  }
  // 11.
  const LibraryStatus status = library->status();
  // 12. A new import report: show the imported playlist once the list has it.
  if (status.lastImport != lastImport) {
    // In the first update lastChangeCounter is still empty, so a report from before this view
    // started is recorded without being announced or changing the shown playlist.
    if (lastChangeCounter && status.lastImport) {
      pendingSelectName = status.lastImport->name;
      showImportMessage = true;
    }
    lastImport = status.lastImport;
  }
  // 13.
  if (!lastChangeCounter || status.changeCounter != *lastChangeCounter || pendingSelectName) {
    // The counter comes from a status taken before the list is read, so a change that lands in
    // between makes the next update read again instead of being missed.
    lastChangeCounter = status.changeCounter;
    refreshList();
  }
  // 14.
  composeStatus(status);
  // 15.
  if (const std::optional<std::size_t> row = entryList.takeActivated(); row && onLoadTrack) {
    // The callback gets a copy, so its argument stays valid even if the call leads to the rows
    // being replaced.
    const LibraryTrack copy = entryList.rows[*row];
    onLoadTrack(copy);
  }
}

// Picks the playlist to show in this order: the awaited name, the one already shown if it is still
// listed, the first in the list, none. Deleting the shown playlist therefore leads to the first
// one. A failed read keeps the previous summaries and rows and only records the error.
void PlaylistView::refreshList() {
  auto listed = playlists->list();
  if (!listed) {
    messageText = std::move(listed.error());
    return;
  }
  summaries = std::move(*listed);
  std::optional<std::int64_t> choice;
  bool found = false;
  if (pendingSelectName) {
    for (const PlaylistSummary& summary : summaries) {
      if (summary.name == *pendingSelectName) {
        choice = summary.id;
        found = true;
        break;
      }
    }
    // Until the name turns up the request stays pending, which makes update refresh again in the
    // next frame.
    if (found) pendingSelectName.reset();
  }
  if (!found) {
    if (currentPlaylist()) {
      choice = shownId;
    } else if (!summaries.empty()) {
      choice = summaries.front().id;
    }
  }
  showPlaylist(choice);
}

// An unchanged id means a re-read, which must not disturb the user: text being typed is kept, and
// the rows are replaced with scroll and selection preserved. A different id resets all of these.
void PlaylistView::showPlaylist(std::optional<std::int64_t> id) {
  const bool same = id == shownId;
  // Set before currentPlaylist is called below, which looks up the name through shownId.
  shownId = id;
  if (!same || !nameField.focused) {
    const std::optional<PlaylistSummary> current = currentPlaylist();
    nameField.text = current ? current->name : std::string{};
    nameField.focused = false;
  }
  if (!shownId) {
    entryList.setRows({}, false);
    return;
  }
  auto rows = playlists->entries(*shownId);
  if (rows) {
    entryList.setRows(std::move(*rows), same);
  } else {
    messageText = std::move(rows.error());
  }
}

void PlaylistView::createPlaylist() {
  const Translator& t = *translator;
  std::string name = freePlaylistName(summaries, [&t](std::int64_t n) {
    return t.translate("playlist.default_name", {numberArgument("number", n)});
  });
  // The name is passed on before it is moved into pendingSelectName on the next line; the other
  // order would post a moved-from string.
  playlists->create(name);
  pendingSelectName = std::move(name);
}

void PlaylistView::commitRename() {
  const std::optional<PlaylistSummary> current = currentPlaylist();
  // Only a field that had focus can post a rename. After a rename is posted, summaries still holds
  // the old name until the next refresh, so without this check a second call would see a
  // difference and post it again.
  const bool hadFocus = nameField.focused;
  nameField.focused = false;
  if (!current || !hadFocus) return;
  if (nameField.text.empty()) {
    nameField.text = current->name;
    return;
  }
  if (nameField.text != current->name) playlists->rename(current->id, nameField.text);
}

// Only the sign of step counts, and a move past either end does nothing. The job and the local
// copy get the same change, so the view already matches what the refresh is expected to bring.
void PlaylistView::moveSelectedEntry(int step) {
  if (!shownId || !entryList.selected) return;
  const std::size_t from = *entryList.selected;
  const std::size_t count = entryList.rows.size();
  if (from >= count) return;
  if ((step < 0 && from == 0) || (step > 0 && from + 1 >= count) || step == 0) return;
  const std::size_t to = step < 0 ? from - 1 : from + 1;
  playlists->moveEntry(*shownId, from, to);
  std::vector<LibraryTrack> rows = entryList.rows;
  std::swap(rows[from], rows[to]);
  entryList.setRows(std::move(rows), true);
  // Set by position because setRows follows tracks, not rows. With the same track in rows 0 and 1
  // and row 0 moved down, it would find the first occurrence and leave the selection on 0 instead
  // of 1.
  entryList.selected = to;
}

void PlaylistView::importFile() {
  fileDialogs->openPlaylistFile(
      [lists = playlists, token = std::weak_ptr<int>(lifeToken_)](const std::filesystem::path& path) {
        if (!token.expired()) lists->importM3u(path);
      });
}

void PlaylistView::exportShown() {
  const std::optional<PlaylistSummary> current = currentPlaylist();
  if (!current) return;
  fileDialogs->savePlaylistFile(
      current->name + ".m3u8",
      [lists = playlists, id = current->id, token = std::weak_ptr<int>(lifeToken_)](const std::filesystem::path& path) {
        if (!token.expired()) lists->exportM3u(id, path);
      });
}

// Builds the line from the entry count, a note while jobs are pending and at most one message. The
// first one present wins: the application's key, a failed read of this view, the library's last
// error, then the import report.
void PlaylistView::composeStatus(const LibraryStatus& status) {
  const Translator& t = *translator;
  const std::optional<PlaylistSummary> current = currentPlaylist();
  std::string line = current ? t.translate("tracks.count", {numberArgument("count", current->trackCount)})
                             : t.text("playlist.none");
  if (status.pendingJobs != 0) {
    line += " - ";
    line += t.text("playlist.saving");
  }
  std::string message;
  if (!messageKey.empty()) {
    message = t.text(messageKey);
  } else if (!messageText.empty()) {
    message = messageText;
  } else if (!status.lastError.empty()) {
    message = status.lastError;
  } else if (showImportMessage && lastImport) {
    const ImportReport& report = *lastImport;
    const auto asNumber = [](std::uint64_t v) {
      // The report's counters are unsigned 64-bit; capping them at INT64_MAX keeps the conversion
      // from turning a huge count negative.
      return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
    };
    message = t.translate("playlist.imported",
                          {textArgument("name", report.name),
                           textArgument("tracks", t.translate("tracks.count",
                                                              {numberArgument("count", asNumber(report.added))})),
                           numberArgument("not_found", asNumber(report.skipped))});
  }
  if (!message.empty()) {
    line += " - ";
    line += message;
  }
  statusText = std::move(line);
}

// While the name field has focus it receives the input, apart from Enter and Escape, so arrow keys
// edit the text instead of moving the selection. Without focus only keys are handled, and Enter
// loads the selected row directly.
void PlaylistView::handleInput(const InputEvent& event) {
  if (nameField.focused) {
    if (const InputKey* key = std::get_if<InputKey>(&event)) {
      if (*key == InputKey::enter) {
        commitRename();
        return;
      }
      if (*key == InputKey::escape) {
        // Dropping the focus without commitRename is what discards the typed text; no rename is
        // posted.
        nameField.focused = false;
        const std::optional<PlaylistSummary> current = currentPlaylist();
        nameField.text = current ? current->name : std::string{};
        return;
      }
    }
    nameField.handleInput(event);
    return;
  }
  const InputKey* key = std::get_if<InputKey>(&event);
  if (key == nullptr) return;
  if (*key == InputKey::enter) {
    if (entryList.selected && *entryList.selected < entryList.rows.size() && onLoadTrack) {
      const LibraryTrack copy = entryList.rows[*entryList.selected];
      onLoadTrack(copy);
    }
    return;
  }
  entryList.handleKey(*key);
}

void PlaylistView::scroll(Point where, float steps) {
  if (!entryList.bounds.contains(where)) return;
  // A running fling computes its own offset in each update and would overwrite the wheel's change.
  entryList.flinging = false;
  // Positive steps move towards the first row: 1.5 steps lower the offset by 60.
  entryList.scroll -= steps * wheelStep;
  entryList.clampScroll();
}

void PlaylistView::draw(Canvas& canvas) {
  // Set before any text is drawn and before lineHeight is used to centre the status line.
  canvas.setTextScale(textScale);
  for (TextButton* b : {&previousButton, &nextButton, &newButton, &deleteButton, &importButton, &exportButton,
                        &upButton, &downButton, &removeButton}) {
    b->draw(canvas);
  }
  nameField.draw(canvas);
  entryList.draw(canvas);
  const float textY = statusRect.y + (statusRect.h - canvas.lineHeight()) / 2;
  canvas.drawTextFitted(statusText, themeColor(8), Point{statusRect.x, textY}, statusRect.w);
}

}  // namespace vek::player_ui::sdl
