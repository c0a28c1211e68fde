// The table of library tracks shown by the library view (search results) and
// the playlist tool (a playlist's entries): six columns, rows 40 units high
// times rowScale, scrolled by dragging with a fling after a fast release, by
// the owner's wheel handling and by selection moves.
//
// Gestures: a press followed by more than 8 units of vertical movement drags
// the content; a release without a drag is a tap that selects the row under
// it, and a second tap on the same row within 400 ms activates it (a third
// quick tap starts a new pair). A long press is timed by the owner from
// `held`, `dragging` and `pressTime`; it sets `longPressFired`, after which
// the release neither selects nor taps.
//
// The widget calls nothing back: the owner reads and clears `pressedEvent`
// and takes the activated row with takeActivated in its update, calls
// stepFling once per frame, and may write `selected`, `scroll` (followed by
// clampScroll) and `flinging` itself. The scroll offset lies in
// [0, maxScroll()] after every operation here.
//
// The selection, a pending activation and the last tap belong to tracks, not
// to row numbers: setRows with keep moves each of them to the row that now
// holds the same track (the same occurrence of it, in a list that holds a
// track more than once) and drops it when the track is gone; setRows without
// keep drops all three. So a double tap, Enter or Load in the frame the rows
// change still acts on the track the user chose.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/browser/column_header.h"
#include "player_ui/sdl/toolkit/view.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

// One cell of the table: a row index and a column.
struct TrackCell {
  std::size_t row = 0;
  TrackColumn column = TrackColumn::artist;

  friend constexpr bool operator==(const TrackCell&, const TrackCell&) = default;
};

struct ScrollSample {
  std::int64_t time = 0;  // clock value, ns
  float scroll = 0;
};

// The text a cell shows: Year empty for 0, BPM with two decimals and empty
// without a tempo, Time as minutes:seconds of the rounded duration.
std::string trackCellText(const core::api::LibraryTrack& track, TrackColumn column);

class TrackList : public Widget {
 public:
  static constexpr float baseRowHeight = 40;
  static constexpr float dragThreshold = 8;                       // units, vertical
  static constexpr std::int64_t doubleTapWindow = 400'000'000;    // ns
  static constexpr std::int64_t sampleWindow = 100'000'000;       // ns
  static constexpr double flingMinimumSpeed = 60;                 // units per second
  static constexpr double flingStopSpeed = 15;                    // units per second
  static constexpr double flingTimeConstant = 0.325;              // seconds

  struct Tap {
    std::int64_t time = 0;
    std::size_t row = 0;
  };

  // The clock is copied; an empty one falls back to the steady clock.
  explicit TrackList(NanoClock clockFunction);

  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  // Replaces the rows. keep: the selection, the activation and the last tap
  // follow their tracks into the new rows (or are dropped with them), the
  // scroll offset is pulled into range and a fling goes on. Otherwise the
  // list starts afresh: no fling, offset 0, no selection, no pending tap or
  // activation.
  void setRows(std::vector<core::api::LibraryTrack> newRows, bool keep);
  // The row showing the track, if any.
  std::optional<std::size_t> rowOf(std::int64_t trackId) const;
  // Moves the selection by delta rows (from before the first row when nothing
  // is selected and delta > 0, from after the last otherwise), stops a fling
  // and scrolls the selected row into view.
  void moveSelection(std::int64_t delta);
  // Up and Down with any modifiers, PageUp and PageDown; true when taken.
  bool handleKey(InputKey key);
  // Advances a running fling to the clock value `now`.
  void stepFling(std::int64_t now);
  // The row under a point inside the bounds, or none.
  std::optional<std::size_t> rowAt(Point p) const;
  // The activated row when it is still a row of the list; clears it in any
  // case.
  std::optional<std::size_t> takeActivated();

  float rowHeight() const { return baseRowHeight * rowScale; }
  float maxScroll() const;
  // Clamps the scroll offset into [0, maxScroll()].
  void clampScroll();

  NanoClock clock;
  std::vector<core::api::LibraryTrack> rows;
  float scroll = 0;
  std::optional<std::size_t> selected;
  std::optional<std::size_t> activated;  // a double tap waiting for the owner
  std::optional<Tap> lastTap;
  bool pressedEvent = false;  // one-shot: set by every press
  // One-shot: a step of the user's moved the offset (a selection move here,
  // the wheel through the owner); the owner reads and clears it.
  bool scrolledByUser = false;
  Point pressPoint{};
  std::int64_t pressTime = 0;
  float scrollAtPress = 0;
  bool held = false;
  bool dragging = false;
  bool longPressFired = false;  // set by the owner when it acted on a long press
  std::vector<ScrollSample> samples;
  bool flinging = false;
  std::int64_t flingStartTime = 0;
  float flingStartScroll = 0;
  double flingVelocity = 0;
  float rowScale = 1;

 private:
  void dropOldSamples(std::int64_t now);
};

}  // namespace vek::player_ui::sdl
