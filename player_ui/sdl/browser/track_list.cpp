/*
 * Implements a scrolling table of tracks that handles touch, wheel-style offsets and keys. press,
 * drag and release turn a pointer's path into a scroll, a fling, a selection or an activated row;
 * the owner then calls stepFling with the current time and collects the row through takeActivated.
 * Selection, last tap and activation are stored as row indices, so new rows have to come in
 * through setRows, which carries these over by track id. Scroll changes made here are clamped to
 * the range from 0 to maxScroll, and draw visits just the rows in view.
 */
#include "player_ui/sdl/browser/track_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "player_ui/sdl/toolkit/number_text.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

using core::api::LibraryTrack;

namespace {

// A number cell written into a caller's buffer, so drawing a frame formats
// the visible rows without allocating. Returns the text's length.
std::size_t formatYear(std::int32_t year, char* out, std::size_t size) {
  // A year of 0 gives an empty cell.
  if (year == 0) return 0;
  const int n = std::snprintf(out, size, "%d", static_cast<int>(year));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t formatTime(double duration, char* out, std::size_t size) {
  // A duration that is not a finite positive number shows as 0:00; the cap
  // keeps llround inside its range.
  const double seconds = std::isfinite(duration) && duration > 0 ? std::min(duration, 1e15) : 0.0;
  // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and shows as
  // 1:00, not 0:60. Minutes are not folded into hours: 3725 seconds show as 62:05. At the cap the
  // text has 17 characters, which fits the 32-byte buffers.
  const long long s = std::llround(seconds);
  const int n = std::snprintf(out, size, "%lld:%02lld", s / 60, s % 60);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The view points into the track's own string and is valid only as long as the track is. The
// number columns would fall through to the artist, so callers format those themselves.
std::string_view textColumn(const LibraryTrack& track, TrackColumn column) {
  switch (column) {
    case TrackColumn::title:
      return track.title;
    case TrackColumn::genre:
      return track.genre;
    case TrackColumn::artist:
    case TrackColumn::year:
    case TrackColumn::time:
    case TrackColumn::bpm:
      break;
  }
  return track.artist;
}

}  // namespace

std::string trackCellText(const LibraryTrack& track, TrackColumn column) {
  char buffer[32];
  switch (column) {
    case TrackColumn::year:
      // The format call is an argument of the string's constructor, so the buffer is filled before
      // its characters are copied.
      return std::string(buffer, formatYear(track.year, buffer, sizeof buffer));
    case TrackColumn::time:
      return std::string(buffer, formatTime(track.duration, buffer, sizeof buffer));
    case TrackColumn::bpm:
      return track.bpm ? formatTwoDecimals(*track.bpm) : std::string{};
    case TrackColumn::artist:
    case TrackColumn::title:
    case TrackColumn::genre:
      break;
  }
  return std::string(textColumn(track, column));
}

// An empty clock is replaced here, so press, drag and release can call it unchecked. The times
// passed to stepFling must come from the same source, because they are compared with
// flingStartTime, which is taken from this clock.
TrackList::TrackList(NanoClock clockFunction)
    : clock(clockFunction ? std::move(clockFunction) : NanoClock(steadyNanoseconds)) {}

float TrackList::maxScroll() const {
  // Zero when the rows fit. Twenty rows of height 30 in a list 424 high give 600 - 424 = 176.
  return std::max(0.0f, static_cast<float>(rows.size()) * rowHeight() - bounds.h);
}

void TrackList::clampScroll() {
  // max/min rather than std::clamp: a NaN offset written by an owner becomes 0.
  scroll = std::min(std::max(scroll, 0.0f), maxScroll());
  // With NaN as their first argument both std::max and std::min return it, so it reaches this
  // test, where the negated comparison catches it.
  if (!(scroll >= 0)) scroll = 0;
}

std::optional<std::size_t> TrackList::rowAt(Point p) const {
  const float h = rowHeight();
  if (!bounds.contains(p) || !(h > 0)) return std::nullopt;
  // Worked in double before the division. With the list's top at 116, a scroll of 50 and rows of
  // 30, a point at y = 250 gives (250 - 116 + 50) / 30 = 6.13, which is row 6. A point below the
  // last row gives none.
  const double index = std::trunc((static_cast<double>(p.y) - bounds.y + scroll) / h);
  if (!(index >= 0) || index >= static_cast<double>(rows.size())) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// Hands out an activation once and clears it. The index is checked against the current rows, so
// the caller may use it directly.
std::optional<std::size_t> TrackList::takeActivated() {
  const std::optional<std::size_t> row = std::exchange(activated, std::nullopt);
  if (row && *row < rows.size()) return row;
  return std::nullopt;
}

void TrackList::dropOldSamples(std::int64_t now) {
  std::erase_if(samples, [now](const ScrollSample& s) { return now - s.time > sampleWindow; });
}

// Records the anchor for the gesture that drag and release work from. A press also stops a running
// fling, and pressedEvent tells the owner about it; the playlist view commits a rename on it.
void TrackList::press(Point p) {
  samples.clear();
  flinging = false;
  pressPoint = p;
  pressTime = clock();
  scrollAtPress = scroll;
  longPressFired = false;
  held = true;
  dragging = false;
  pressedEvent = true;
}

void TrackList::drag(Point p) {
  if (!held) return;
  const float dy = p.y - pressPoint.y;
  if (!dragging) {
    // Movement up to the threshold still counts as a tap. Once it is passed, dragging stays set
    // until release, so returning to the starting point does not turn the gesture back into a tap.
    if (!(std::fabs(dy) > dragThreshold)) return;
    dragging = true;
  }
  // Computed from the offset at the press and the whole distance moved, not step by step, so the
  // content stays tied to the pointer and rounding does not add up.
  scroll = scrollAtPress - dy;
  clampScroll();
  const std::int64_t now = clock();
  // The sample holds the clamped offset, so pulling against either end adds no speed to a fling.
  samples.push_back(ScrollSample{now, scroll});
  dropOldSamples(now);
}

void TrackList::release(Point p) {
  if (dragging) {
    const std::int64_t now = clock();
    // Samples are pruned again at release: if the pointer rested before it was lifted, the old
    // ones drop out, fewer than two remain and no fling starts.
    dropOldSamples(now);
    if (samples.size() >= 2) {
      const ScrollSample& first = samples.front();
      const ScrollSample& last = samples.back();
      const double d = static_cast<double>(last.time - first.time) / 1e9;
      // Average speed over the remaining samples: 60 units in 0.1 s give 600 units per second.
      // Samples with equal times would divide by zero, so they count as no speed.
      const double v = d > 0 ? (static_cast<double>(last.scroll) - first.scroll) / d : 0.0;
      if (std::fabs(v) >= flingMinimumSpeed) {
        flingStartTime = now;
        flingVelocity = v;
        flingStartScroll = scroll;
        flinging = true;
      }
    }
  } else if (!longPressFired) {
    if (const std::optional<std::size_t> row = rowAt(p)) {
      const std::int64_t now = clock();
      // Both taps must hit the same row, with their releases no further apart than
      // doubleTapWindow. Clearing lastTap afterwards makes a third quick tap start a new pair
      // instead of activating again.
      if (lastTap && lastTap->row == *row && now - lastTap->time <= doubleTapWindow) {
        lastTap.reset();
        activated = row;
      } else {
        lastTap = Tap{now, *row};
      }
      selected = row;
    }
  }
  held = false;
  dragging = false;
  samples.clear();
}

// The position follows from the time since the fling began, start + T * v * (1 - e^(-t/T)), so it
// does not depend on the frame rate. It approaches start + T * v; after one time constant T about
// 63 percent of that distance is covered.
void TrackList::stepFling(std::int64_t now) {
  if (!flinging) return;
  const double t = static_cast<double>(now - flingStartTime) / 1e9;
  const double e = std::exp(-t / flingTimeConstant);
  const float position =
      static_cast<float>(flingStartScroll + flingTimeConstant * flingVelocity * (1.0 - e));
  scroll = position;
  clampScroll();
  // If clamping changed the position, the list has reached an end; otherwise the fling stops once
  // the decayed speed is too low.
  if (scroll != position || std::fabs(flingVelocity * e) < flingStopSpeed) flinging = false;
}

namespace {

// Which occurrence of its track a row is: 0 for the first row with that id.
std::size_t occurrenceOf(const std::vector<LibraryTrack>& rows, std::size_t row) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < row; ++i) {
    if (rows[i].id == rows[row].id) ++n;
  }
  return n;
}

// The row of the new rows that holds the same track as `row` of the old ones:
// the same occurrence of it, or its last one when fewer are left.
std::optional<std::size_t> followTrack(const std::vector<LibraryTrack>& oldRows,
                                       const std::vector<LibraryTrack>& newRows, std::optional<std::size_t> row) {
  if (!row || *row >= oldRows.size()) return std::nullopt;
  const std::int64_t id = oldRows[*row].id;
  // With old rows A, B, A and row 2, the occurrence wanted is 1. New rows A, A, B give row 1,
  // while A, B has just one A left and gives row 0.
  std::size_t wanted = occurrenceOf(oldRows, *row);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < newRows.size(); ++i) {
    if (newRows[i].id != id) continue;
    found = i;
    // The decrement wraps the unsigned counter only when it was zero, and the loop ends at that
    // point.
    if (wanted-- == 0) break;
  }
  return found;
}

}  // namespace

// Returns the first match, so for a track listed more than once later rows are not found.
std::optional<std::size_t> TrackList::rowOf(std::int64_t trackId) const {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == trackId) return i;
  }
  return std::nullopt;
}

// With keep set, the indices follow their tracks and a running fling goes on; otherwise the list
// starts from the top with nothing selected.
void TrackList::setRows(std::vector<LibraryTrack> newRows, bool keep) {
  if (keep) {
    // The lookups need the old rows, so they run before the new ones are moved in. Carrying over
    // the last tap as well lets a double tap succeed across a refresh.
    selected = followTrack(rows, newRows, selected);
    activated = followTrack(rows, newRows, activated);
    if (lastTap) {
      if (const std::optional<std::size_t> row = followTrack(rows, newRows, lastTap->row)) {
        lastTap->row = *row;
      } else {
        lastTap.reset();
      }
    }
    rows = std::move(newRows);
    clampScroll();
    return;
  }
  rows = std::move(newRows);
  flinging = false;
  scroll = 0;
  selected.reset();
  lastTap.reset();
  activated.reset();
}

void TrackList::moveSelection(std::int64_t delta) {
  flinging = false;
  if (rows.empty()) return;
  const auto count = static_cast<std::int64_t>(std::min<std::size_t>(
      rows.size(), static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
  // Without a selection the start lies just outside the list, so one step down gives -1 + 1 = 0,
  // the first row, and one step up gives count - 1, the last.
  const std::int64_t start = selected ? static_cast<std::int64_t>(*selected) : (delta > 0 ? -1 : count);
  // Saturating start + delta: a huge step simply ends at the first or last row.
  std::int64_t target;
  if (delta > 0 && start > std::numeric_limits<std::int64_t>::max() - delta) {
    target = count - 1;
  } else if (delta < 0 && start < std::numeric_limits<std::int64_t>::min() - delta) {
    target = 0;
  } else {
    target = std::clamp<std::int64_t>(start + delta, 0, count - 1);
  }
  selected = static_cast<std::size_t>(target);

  const float h = rowHeight();
  const float top = static_cast<float>(target) * h;
  const float before = scroll;
  // Scrolls just far enough to bring the row fully into view. With rows of 30 in a list 424 high
  // and no scroll, row 14 ends at 450, so the offset becomes 26.
  if (scroll > top) {
    scroll = top;
  } else if (top + h > scroll + bounds.h) {
    scroll = top + h - bounds.h;
  }
  clampScroll();
  // Raised only if the offset really changed, and not lowered here when it did not.
  scrolledByUser = scrolledByUser || scroll != before;
}

bool TrackList::handleKey(InputKey key) {
  const float h = rowHeight();
  // A page is the number of whole rows that fit: 424 / 30 gives 14. It is at least 1, so the page
  // keys still move in a list lower than one row, and the cap keeps the conversion to an integer
  // in range.
  const float rowsPerPage = h > 0 ? std::trunc(bounds.h / h) : 1.0f;
  const std::int64_t page =
      rowsPerPage >= 1 ? static_cast<std::int64_t>(std::min(rowsPerPage, 1e9f)) : 1;
  switch (key) {
    case InputKey::up:
    case InputKey::shiftUp:
    case InputKey::ctrlUp:
    case InputKey::ctrlShiftUp:
      moveSelection(-1);
      return true;
    case InputKey::down:
    case InputKey::shiftDown:
    case InputKey::ctrlDown:
    case InputKey::ctrlShiftDown:
      moveSelection(1);
      return true;
    case InputKey::pageUp:
      moveSelection(-page);
      return true;
    case InputKey::pageDown:
      moveSelection(page);
      return true;
    case InputKey::backspace:
    case InputKey::enter:
    case InputKey::escape:
    case InputKey::tab:
    case InputKey::shiftTab:
    case InputKey::left:
    case InputKey::right:
    case InputKey::shiftLeft:
    case InputKey::shiftRight:
    case InputKey::ctrlLeft:
    case InputKey::ctrlRight:
    case InputKey::ctrlShiftLeft:
    case InputKey::ctrlShiftRight:
      break;
  }
  // False tells the caller that the key had no effect here and can be used elsewhere.
  return false;
}

void TrackList::draw(Canvas& canvas) {
  // The first and last visible rows may stick out of the bounds, so drawing is clipped to them.
  canvas.setClip(bounds);
  const float h = rowHeight();
  if (h > 0 && !rows.empty()) {
    const float textOffset = (h - canvas.lineHeight()) / 2;
    const float bottom = bounds.y + bounds.h;
    const Rect table{bounds.x, bounds.y, bounds.w, h};
    std::array<Rect, 6> columns;
    // Column positions are the same in each row, so they are computed once per call.
    for (std::size_t c = 0; c < displayColumns.size(); ++c) columns[c] = columnRect(table, displayColumns[c]);
    const float margin = 10 * rowScale;
    char buffer[32];

    // Starts at the first row that is at least partly visible: a scroll of 50 with rows of 30
    // starts at row 1, drawn 20 above the top edge. The loop ends at the first row below the
    // bottom, so its cost does not grow with the list.
    for (auto i = static_cast<std::size_t>(std::max(0.0f, std::trunc(scroll / h))); i < rows.size(); ++i) {
      const float y = bounds.y + static_cast<float>(i) * h - scroll;
      if (y >= bottom) break;
      const LibraryTrack& track = rows[i];
      const bool isSelected = selected == i;
      const Rect rowRect{bounds.x, y, bounds.w, h};
      if (isSelected) {
        canvas.fillRoundedRect(rowRect, themeColor(23), themeColor(24), 0);
      } else {
        // The stripes depend on the row index, not the screen position, so they move along with
        // the rows.
        canvas.fillRect(rowRect, themeColor(i % 2 == 0 ? 19 : 20));
      }
      for (std::size_t c = 0; c < displayColumns.size(); ++c) {
        const TrackColumn column = displayColumns[c];
        std::string_view text;
        std::string tempo;
        switch (column) {
          case TrackColumn::year:
            // The buffer is shared by the number cells, so this view is valid only until the next
            // one is formatted; the text is drawn before that.
            text = std::string_view(buffer, formatYear(track.year, buffer, sizeof buffer));
            break;
          case TrackColumn::time:
            text = std::string_view(buffer, formatTime(track.duration, buffer, sizeof buffer));
            break;
          case TrackColumn::bpm:
            if (track.bpm) tempo = formatTwoDecimals(*track.bpm);  // short: no allocation
            text = tempo;
            break;
          case TrackColumn::artist:
          case TrackColumn::title:
          case TrackColumn::genre:
            text = textColumn(track, column);
            break;
        }
        Color color;
        // A missing track keeps its own colour even when its row is selected.
        if (track.missing) {
          color = themeColor(22);
        } else if (isSelected) {
          color = themeColor(25);
        } else {
          const bool primary = column == TrackColumn::artist || column == TrackColumn::title;
          color = themeColor(primary ? 5 : 21);
        }
        canvas.drawTextFitted(text, color, Point{columns[c].x + margin, y + textOffset},
                              columns[c].w - 2 * margin);
      }
    }
  }
  // Lifts the clip, so what the owner draws next, such as the playlist view's status line, is not
  // cut off.
  canvas.setClip(std::nullopt);
}

}  // namespace vek::player_ui::sdl
