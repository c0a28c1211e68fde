// The view of the library window (a window of its own, or a pane of the one
// window): the application's menu bar, a free-text search field, four column
// filters (Artist, Title, Genre, Year) with a clear button, the sortable
// column header, the track list of search results, and a status bar with its
// status line and up to three buttons (Remove missing, Missing, Add to
// playlist). A text field laid over a cell edits that cell's tag; a context
// menu on a row offers tag editing and a rescan of the file.
//
// Every frame the view reads Library::status and runs its search again only
// when the query changed, when the library's change counter moved, or (while
// a scan stores files) about once a second; an unchanged query on an idle
// library costs no database work. A moved counter whose steps the library
// can tell (Library::changesSince) and that only stored tempos or cue points
// costs no search: no search condition reads either, so the shown set stays
// as it is and a shown track's row is read again by its id; only under the
// tempo sort, when a new tempo may move a row or bring one into a full list,
// does the search run again. The re-search while a scan runs waits for the
// scan to store files and, after a slow search, longer than a second, so
// that it takes at most a twentieth of the main thread. A search run again
// for the same query (a refresh: every second of a scan that stores files,
// after every finished job) keeps the selection, a
// pending double tap and an open tag edit on their tracks, wherever the rows
// move (the list scrolls to an edited row); it never ends an edit unless the
// track left the result, and then cancels it and says so in the status line.
// Only the user commits an edit (Enter, Tab, a press elsewhere, a sort click,
// a new search, scrolling the row away); no layout change does. Tag edits,
// single-track rescans and the removal of missing tracks are library jobs:
// their outcome shows later through the status and the change counter. The
// view talks to the library only through the Library interface.
// A file dialog of the application's that could not be shown at all
// (FileDialogs::takeFailure) shows "library.notice.no_file_dialog".
//
// Loading, the playlist tool, layouts, windows, dialogs and quitting belong to
// the application, which passes the first three callbacks to the constructor
// and installs the others right after it. An empty callback means the action
// is not offered: its menu entry is shown disabled (menu_model.h), the
// Add-to-playlist button is hidden, a double tap or Enter does nothing.
//
// What the application may touch besides the View operations: the search
// field and the four filters (type-to-search: commitTagEdit first, then focus
// the search field, unfocus the filters, hand it the text), the track list
// (its selection, moveSelection for controller steps), the notice
// (TimedNotice::show) and editing().
//
// Threads: main thread only. The library's reads run synchronously on the
// calling thread; nothing here is real-time safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/library.h"
#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "player_ui/sdl/browser/column_header.h"
#include "player_ui/sdl/browser/context_menu.h"
#include "player_ui/sdl/files/file_dialogs.h"
#include "player_ui/sdl/files/window_layout.h"
#include "player_ui/sdl/browser/menu_bar.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/tap_confirm.h"
#include "player_ui/sdl/toolkit/text_field.h"
#include "player_ui/sdl/toolkit/timed_notice.h"
#include "player_ui/sdl/browser/track_list.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/view.h"
#include "player_ui/sdl/files/window_layout.h"

namespace vek::player_ui::sdl {

// A year typed into a Year cell: at most four characters, each '0' to '9';
// empty means year 0. Anything else gives nothing.
std::optional<std::int32_t> parseTagYear(std::string_view text);

class LibraryView : public View {
 public:
  // What the Playlist menu and the playlist tool entry ask of the application.
  enum class PlaylistCommand : std::uint8_t {
    newPlaylist = 0,
    importPlaylist = 1,
    exportPlaylist = 2,
    toggleWindow = 3,  // show or hide the playlist tool
  };

  static constexpr std::uint64_t searchLimit = 1000;
  static constexpr std::int64_t longPressNanoseconds = 499'999'999;   // held longer than this
  static constexpr std::int64_t busySearchNanoseconds = 999'999'999;  // re-run while a scan runs
  // The re-search while a scan runs waits at least this many times as long
  // as the last search took.
  static constexpr std::int64_t busySearchShare = 20;
  // More shown rows to read again than this, and one search is cheaper.
  static constexpr std::size_t rowRereadsMax = 32;
  static constexpr float wheelStep = 40;
  static constexpr float barHeight = 40;
  static constexpr float statusTextScale = 0.85f;
  // A status line too long for its bar wraps onto at most this many lines,
  // taken from the bottom of the track list.
  static constexpr std::size_t statusLinesMax = 3;

  // The three pointers must not be null and must outlive the view; the view
  // owns none of them.
  LibraryView(core::api::Library* library, FileDialogs* fileDialogs, const Translator* translator,
              std::function<void(const core::api::LibraryTrack&)> onLoadTrack,
              std::function<bool(const std::filesystem::path&)> isTrackLoaded, NanoClock clock);
  LibraryView(const LibraryView&) = delete;
  LibraryView& operator=(const LibraryView&) = delete;

  void layout(Rect area) override;
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;
  bool wantsTextInput() const override;
  void handleInput(const InputEvent& event) override;
  void scroll(Point where, float steps) override;
  void contextClick(Point where) override;

  // In-cell tag editing (library_view_tags.cpp). beginTagEdit takes an
  // existing row of the current rows; BPM and Time are never edited, and a
  // track loaded in a deck is refused with "library.error.in_use".
  void beginTagEdit(TrackCell cell);
  // Keeps the tag editor over its cell. Only the user ends an edit by moving
  // the list: when the wheel or a selection step moved the row out of view
  // it commits. Anything else that moves the row (a refresh of the rows, a
  // lower list) scrolls the list back to it; when the track left the rows it
  // cancels and sets "library.error.edit_dropped". A list too low for the
  // row hides the editor and takes its focus until the row shows again.
  void placeTagEditor();
  // Ends a running edit and sends a changed value; does nothing when no edit
  // runs. Safe to call at any time.
  void commitTagEdit();
  // Ends a running edit without sending anything.
  void cancelTagEdit();
  // A tag edit runs.
  bool editing() const { return editStartText.has_value(); }

  // The row context menu: fills it and carries out a chosen entry.
  void updateContextMenu();
  // The main menu (menu_model.cpp): rebuilds the five menus and runs a chosen
  // entry.
  void updateMenus();
  void chooseMenuEntry(std::int32_t id);

  // The selected row's track, when a row is selected.
  const core::api::LibraryTrack* selectedTrack() const;

  // ---- borrowed ----
  core::api::Library* library;
  FileDialogs* fileDialogs;
  const Translator* translator;

  // ---- widgets, in the order collectWidgets appends them ----
  TextField searchField;
  TextField artistFilter;
  TextField titleFilter;
  TextField genreFilter;
  TextField yearFilter;
  ColumnHeader header;
  TrackList trackList;
  TextButton missingButton;
  TextButton clearFiltersButton;
  TextButton removeMissingButton;
  TextButton addToPlaylistButton;
  TextField tagEditor;
  ContextMenu contextMenu;
  MenuBar menuBar;

  // ---- callbacks: the first three from the constructor ----
  std::function<void(const core::api::LibraryTrack&)> onLoadTrack;
  std::function<bool(const std::filesystem::path&)> isTrackLoaded;
  NanoClock clock;
  // Installed by the application; empty means not offered.
  std::function<bool()> saveLayout;
  std::filesystem::path layoutsFolder;  // start folder of the layout dialogs; may be empty
  std::function<bool(const std::filesystem::path&)> saveLayoutAs;
  std::function<LayoutLoadResult(const std::filesystem::path&)> loadLayout;
  std::function<void()> editLayout;
  std::function<bool()> isArranging;
  std::function<void()> arrangeAutomatically;
  std::function<void()> resetLayout;
  std::function<void()> toggleFullscreen;
  std::function<void()> openDevices;
  std::function<void()> openLanguage;
  std::function<void()> openSound;
  std::function<void()> toggleDaylight;
  std::function<bool()> isDaylight;
  std::function<void()> quit;
  std::function<bool()> isFullscreen;
  std::function<void(const core::api::LibraryTrack&)> addToPlaylist;
  std::function<void(PlaylistCommand)> playlistCommand;
  std::function<bool()> isPlaylistWindowOpen;
  std::function<void()> newDeck;
  std::function<void()> toggleMixerWindow;
  std::function<bool()> isMixerWindowOpen;
  std::function<void()> toggleBeatsWindow;
  std::function<bool()> isBeatsWindowOpen;
  std::function<bool(WindowMode)> setNextWindowMode;
  std::function<WindowMode()> nextWindowMode;

  // ---- notices and confirmations ----
  TimedNotice notice;
  TapConfirm removeConfirm;

  // ---- state ----
  std::int64_t contextTrackId = 0;
  bool missingOnly = false;
  std::int64_t editTrackId = 0;
  TrackColumn editColumn = TrackColumn::artist;
  std::optional<std::string> editStartText;  // present exactly while a tag edit runs
  bool editorHidden = false;                 // the edit waits for a list tall enough for its row
  std::filesystem::path editTrackPath;       // file of the edited track, checked again at commit
  std::string tagErrorKey;                   // "library.error.in_use" / ".year" / ".edit_dropped" / empty
  std::string addFolderError;
  bool foldersChecked = false;
  bool updatedOnce = false;
  TrackColumn sortColumn = TrackColumn::artist;
  bool descending = false;
  Rect statusRect{};
  // The height the wrapped status line took above its bar at the last draw
  // (0 when it fits on one line); the layout keeps it free below the list.
  float statusExtra = 0;
  Rect clearButtonRect{};
  std::string statusText;
  std::string searchError;
  core::api::LibraryQuery lastQuery{};
  bool lastQueryValid = false;
  std::uint64_t lastChangeCounter = 0;
  std::int64_t lastSearchTime = 0;
  std::int64_t lastSearchCost = 0;      // clock time the last search took
  std::uint64_t filesReadAtSearch = 0;  // status.filesRead when the last search ran
  bool missingOffByLibrary = false;  // this update switched missing-only off: no missing track left

 private:
  std::int64_t now() const { return clock ? clock() : steadyNanoseconds(); }
  void arbitrateFocus();
  void runSearch(const core::api::LibraryStatus& status);
  // Brings the shown rows up to the change counter value `upTo` without a
  // search when the library's changes since the last update allow it; false
  // when the search has to run.
  bool followChanges(std::uint64_t upTo);
  bool editRowInView() const;
  void composeStatus(const core::api::LibraryStatus& status);
  void placeStatusButtons(const core::api::LibraryStatus& status);
  // The five fields in Tab order: search, Artist, Title, Genre, Year.
  TextField* field(std::size_t index);
  void addFolderCompleted(const std::filesystem::path& folder);
  void saveAsCompleted(const std::filesystem::path& file);
  void loadCompleted(const std::filesystem::path& file);

  Rect area_{};
  // File-dialog completions hold a weak reference to this, so an answer that
  // arrives after the view is gone does nothing.
  std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};

}  // namespace vek::player_ui::sdl
