// The view of the playlist tool (a window of its own or a pane): one playlist
// of the library at a time. Buttons step to the previous or next playlist
// (wrapping), a text field shows and renames the playlist, buttons create,
// delete (two taps within three seconds), import and export playlists, move
// the selected entry up or down and remove it; the entries are listed in a
// track list where a double tap or Enter loads an entry into a free deck. A
// one-line status at the bottom tells the entry count and what the library is
// doing.
//
// Every change is a library job: the view asks and forgets, and learns the
// outcome only through Library::status. The list of playlists and the shown
// entries are read again when the change counter moves (and every frame
// while a playlist the view created or imported has not shown up yet), never
// otherwise. Moves and removals are also shown at once in the view's own copy
// of the rows, before the job has run.
//
// The application builds one playlist view when a library exists, drives it
// through the View operations while the tool is shown, and calls update,
// commitRename, createPlaylist, importFile and exportShown directly for the
// Playlist menu; its add-to-playlist action reads shownId and writes
// messageKey and messageText.
//
// Threads: main thread only. The library's reads run synchronously on the
// calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/library.h"
#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "core/api/playlists.h"
#include "player_ui/sdl/files/file_dialogs.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/tap_confirm.h"
#include "player_ui/sdl/toolkit/text_field.h"
#include "player_ui/sdl/browser/track_list.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/view.h"

namespace vek::player_ui::sdl {

// The first name numberedName(n), n = 1, 2, ..., that no listed playlist has
// exactly, trying one more n than there are playlists. When a text without
// the number repeats itself through all tries, the number is appended to it
// instead (" " and n), so the search always ends.
std::string freePlaylistName(const std::vector<core::api::PlaylistSummary>& listed,
                             const std::function<std::string(std::int64_t)>& numberedName);

class PlaylistView : public View {
 public:
  static constexpr float designWidth = 560;
  static constexpr float designHeight = 640;
  static constexpr float wheelStep = 40;

  // The three pointers must not be null and must outlive the view; the view
  // owns none of them. No list is read before the first update.
  PlaylistView(core::api::Library* library, FileDialogs* fileDialogs, const Translator* translator,
               std::function<void(const core::api::LibraryTrack&)> onLoadTrack, NanoClock clock);
  PlaylistView(const PlaylistView&) = delete;
  PlaylistView& operator=(const PlaylistView&) = delete;

  void layout(Rect area) override;
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;
  bool wantsTextInput() const override { return nameField.focused; }
  void handleInput(const InputEvent& event) override;
  void scroll(Point where, float steps) override;

  // Shows the playlist (none: empty rows) and reads its entries. Showing the
  // playlist already shown keeps the list's scroll and selection, and a name
  // being typed.
  void showPlaylist(std::optional<std::int64_t> id);
  // The listed playlist whose id is shownId; none when nothing is shown or
  // it is not in the list.
  std::optional<core::api::PlaylistSummary> currentPlaylist() const;
  // Ends typing in the name field; a changed, non-empty name is posted as a
  // rename, an empty one puts the current name back.
  void commitRename();
  // Posts a new playlist with the first free default name and shows it once
  // a list refresh finds it.
  void createPlaylist();
  // Opens the playlist open dialog; the chosen file is imported.
  void importFile();
  // Opens the playlist save dialog for the shown playlist, suggesting its
  // name followed by ".m3u8".
  void exportShown();
  // Moves the selected entry by -1 or +1, in the view at once and as a job.
  void moveSelectedEntry(int step);

  // ---- borrowed ----
  core::api::Library* library;
  core::api::Playlists* playlists;
  FileDialogs* fileDialogs;
  const Translator* translator;

  std::function<void(const core::api::LibraryTrack&)> onLoadTrack;
  NanoClock clock;
  TapConfirm deleteConfirm;

  // ---- widgets, in the order collectWidgets appends them (then the name
  // field and the entry list) ----
  TextButton previousButton{"<"};
  TextButton nextButton{">"};
  TextButton newButton;
  TextButton deleteButton;
  TextButton importButton;
  TextButton exportButton;
  TextButton upButton;
  TextButton downButton;
  TextButton removeButton;
  TextField nameField;
  TrackList entryList;

  Rect statusRect{};
  float textScale = 1;

  // ---- state ----
  std::vector<core::api::PlaylistSummary> summaries;  // the last successful list read
  std::optional<std::int64_t> shownId;
  std::optional<std::string> pendingSelectName;
  std::string messageText;  // error of the last failed read
  std::string messageKey;   // translation key set by the application; empty for none
  std::string statusText;
  std::optional<std::uint64_t> lastChangeCounter;  // of the last list refresh
  std::optional<core::api::ImportReport> lastImport;
  bool showImportMessage = false;

 private:
  std::int64_t now() const { return clock ? clock() : steadyNanoseconds(); }
  void refreshList();
  void composeStatus(const core::api::LibraryStatus& status);
  void stepPlaylist(int direction);

  // See LibraryView: dialog completions outliving the view do nothing.
  std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};

}  // namespace vek::player_ui::sdl
