// A library view over the fake library, fake file dialogs, a fake clock and
// the English texts, driven frame by frame as a window drives it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/api/library_track.h"
#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/text/translator.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/fake_library.h"
#include "tests/support/widget_clicks.h"

namespace vek::player_ui::sdl {

// The fake library's track with this id, or null.
inline core::api::LibraryTrack* trackWithId(test::FakeLibrary& library, std::int64_t id) {
  for (core::api::LibraryTrack& t : library.tracks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

class LibraryViewFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t ms = 1'000'000;

  LibraryViewFixture()
      : view(
            &library, &dialogs, &translator,
            [this](const core::api::LibraryTrack& track) { loaded.push_back(track); },
            [this](const std::filesystem::path& path) { return loadedPaths.count(path) > 0; }, clock.function()) {
    library.folderList = {"/music"};
    view.collectWidgets(widgets);
  }

  // One frame as a window runs it after the frame's input.
  void frame() {
    view.layout(area);
    view.update();
  }

  // Tracks "Artist 00", "Artist 01", ... (sorted by artist in that order).
  void addTracks(int count) {
    for (int i = 0; i < count; ++i) {
      core::api::LibraryTrack t;
      const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      t.path = "/music/track" + n + ".flac";
      t.artist = "Artist " + n;
      t.title = "Title " + n;
      t.genre = "House";
      t.year = 2000 + i;
      t.duration = 180 + i;
      library.addTrack(t);
    }
    library.statusValue.trackCount = static_cast<std::int64_t>(library.tracks.size());
  }

  Widget* widgetAt(Point p) { return test::widgetAt(widgets, p); }
  void click(Point p) { test::clickAt(widgets, p); }
  static Point centre(const Rect& r) { return test::centre(r); }

  // The middle of a cell of the track list at the current scroll offset.
  Point cellPoint(std::size_t row, TrackColumn column) const {
    const Rect& list = view.trackList.bounds;
    const Rect c = columnRect(list, column);
    return Point{c.x + c.w / 2, list.y + (static_cast<float>(row) + 0.5f) * view.trackList.rowHeight() -
                                    view.trackList.scroll};
  }

  // Holds a cell until the long press fires in the next frame, then lets go.
  void longPress(std::size_t row, TrackColumn column) {
    const Point p = cellPoint(row, column);
    Widget* w = widgetAt(p);
    ASSERT_EQ(w, &view.trackList);
    w->press(p);
    frame();
    clock.advanceMilliseconds(500);
    frame();
    w->release(p);
    frame();
  }

  void type(const std::string& text) { view.handleInput(InputEvent{text}); }
  void key(InputKey k) { view.handleInput(InputEvent{k}); }

  test::FakeLibrary library;
  test::FakeFileDialogs dialogs;
  Translator translator;
  test::FakeClock clock;
  std::set<std::filesystem::path> loadedPaths;
  std::vector<core::api::LibraryTrack> loaded;
  LibraryView view;
  Rect area{0, 0, 1000, 700};
  std::vector<Widget*> widgets;
};

}  // namespace vek::player_ui::sdl
