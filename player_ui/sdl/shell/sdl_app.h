// The whole user interface as one object: SDL and SDL3_ttf, every window and
// pane, the deck, tool and library views, the dialogs, the file dialogs, the
// translations and (once start-up hands it over) the controller hub.
//
// Start-up creates it once the runtime core, the first deck and, when it could
// be opened, the library exist (`create`), hands it the settings file path,
// the controller hub and the file it loaded into the first deck
// (`showCommandLineFile`), calls `runFrame` until that returns false and
// destroys it. It borrows the core and the library; both must outlive it.
//
// One frame (`runFrame`): drain SDL's events (quit and close requests, keys
// with the Left-Alt deck shortcuts and type-to-search, pointers and touch,
// drops), complete an answered file dialog, poll the library's change counter,
// look after the audio output (`checkAudioOutput`), run the controller pass
// (rescan, events, lights), arrange the one window's panes, render every
// window (a settled program only every few frames: `renderThisFrame`), follow
// the crossfader sides and the mixer, and at the very end carry out the window
// requests the frame collected (`applyWindowRequests`). Views, dialogs, menu
// commands and keys only record requests while windows are walked; windows,
// panes and views are created and destroyed only by the requests, by window
// close events and by Ctrl+F.
//
// Where the pieces live: sdl_app.cpp (creation, destruction, hand-overs),
// sdl_app_frame.cpp (the frame and its input), sdl_app_windows.cpp (deck and
// tool windows, arrangement), sdl_app_requests.cpp (window requests, applying
// a layout, quitting), sdl_app_loading.cpp (tracks into decks),
// sdl_app_controllers.cpp (controller events and lights),
// sdl_app_library.cpp (everything that touches the library browser's views),
// sdl_app_commands.cpp (menu commands, dialog openers and layout commands).
//
// Members are public: they are the application's state, read and changed by
// those files and inspected by tests; what is fixed at creation (the settled
// render period) is private. Destruction runs in reverse declaration
// order (the controller hub first, then the tool slots, the windows, the
// views, the deck records), and SDL is shut down last of all.
//
// Threads: main thread only. The only shared data are the controller hub's
// event queue (taken under its mutex) and the file-dialog answer (under its
// own mutex); both are the owners' business.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/controllers.h"
#include "core/api/core.h"
#include "core/api/library.h"
#include "core/api/library_track.h"
#include "player_ui/sdl/shell/app_window.h"
#include "player_ui/sdl/player/beat_view.h"
#include "player_ui/sdl/dialogs/confirm_dialog.h"
#include "player_ui/sdl/shell/deck_window.h"
#include "player_ui/sdl/dialogs/devices_dialog.h"
#include "player_ui/sdl/files/file_dialogs.h"
#include "player_ui/sdl/text/language.h"
#include "player_ui/sdl/dialogs/language_dialog.h"
#include "player_ui/sdl/shell/layout_commands.h"
#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/player/mixer_view.h"
#include "player_ui/sdl/shell/pane_arrangement.h"
#include "player_ui/sdl/toolkit/pane_frame.h"
#include "player_ui/sdl/browser/playlist_view.h"
#include "player_ui/sdl/files/settings_file.h"
#include "player_ui/sdl/shell/settings_commands.h"
#include "player_ui/sdl/dialogs/sound_dialog.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/files/window_layout.h"

namespace vek::player_ui::sdl {

// SDL and SDL3_ttf as far as they were initialised; shut down when destroyed.
// Start-up starts it early (so that SDL connects to the desktop while the
// audio output opens) and hands it to the shell, which then owns it and ends
// SDL last of all; a moved-from session ends nothing. Start-up may also have
// opened the UI font (on a thread of its own, meanwhile), which the shell's
// windows then share instead of opening it again.
struct SdlSession {
  bool eventsReady = false;  // SDL_Init (events) succeeded
  bool sdlReady = false;     // SDL_Init (video) succeeded
  bool ttfReady = false;     // TTF_Init succeeded
  std::shared_ptr<UiFonts> fonts;  // none: the shell opens the font itself

  SdlSession() = default;
  SdlSession(SdlSession&& other) noexcept;
  SdlSession& operator=(SdlSession&& other) noexcept;
  ~SdlSession();

 private:
  void end() noexcept;
};

// The shell's metadata and hints, then SDL's event subsystem, which also
// makes SDL's D-Bus connection: without a session bus libdbus forks there to
// launch one, and a child forked while other threads allocate may wait for
// ever on a lock one of them held (a sanitizer's allocator has no fork
// handlers). So start-up calls this while it has no other thread. Nothing
// for a session that has it. Main thread.
void startSdlEvents(SdlSession& session);

// startSdlEvents, then SDL's video subsystem and SDL3_ttf, for what the
// session has not started yet; nothing for a session that has them all.
// Main thread.
void startSdl(SdlSession& session);

class SdlApp {
 public:
  enum class Tool : std::uint8_t { playlist = 0, mixer = 1, beats = 2 };
  // SDL's millisecond ticks: the controller rescan and the cue light's blink.
  using Clock = std::function<std::uint64_t()>;

  static constexpr std::string_view displayName = "Vek-Studio";
  static constexpr std::string_view applicationId = "studio.vek.Vek";
  static constexpr std::int32_t deckWindowWidth = 380;
  static constexpr std::int32_t deckWindowHeight = 514;
  static constexpr std::int32_t libraryWindowWidth = 720;
  static constexpr std::int32_t libraryWindowHeight = 640;
  static constexpr std::int32_t oneWindowMaxWidth = 1047;
  static constexpr std::int32_t oneWindowMaxHeight = 927;
  static constexpr std::int32_t cascadeOffset = 40;
  static constexpr std::uint64_t rescanIntervalMs = 999;
  static constexpr std::uint64_t cueBlinkMs = 250;
  static constexpr double cueLightTolerance = 0.02;

  // Errors: "unknown deck" (SDL untouched), "cannot initialize SDL: …",
  // "cannot initialize SDL_ttf: …", "cannot open the window", "cannot open
  // the window of the deck", or the library window's opening error. A failure
  // destroys what was built and shuts SDL down again.
  //
  // `started`: SDL as the caller already started it (the shell takes it
  // over and starts only what is missing; any failure, "unknown deck" too,
  // ends it). `spareDecks`: decks the core
  // already has, which the layout's further decks take, in order, before any
  // is added; those the layout leaves over are removed from the core again.
  // `idleRenderPeriodMs`: how seldom a settled program renders its windows
  // (`renderThisFrame`); 0 renders every frame.
  static std::expected<std::unique_ptr<SdlApp>, std::string> create(
      core::api::Core& core, core::api::DeckId firstDeck, core::api::Library* library, Language language,
      std::function<SettingsWrite(Language)> onLanguageChanged, std::filesystem::path layoutFile,
      SdlSession started = {}, std::vector<core::api::DeckId> spareDecks = {}, std::uint64_t idleRenderPeriodMs = 0);

  SdlApp(const SdlApp&) = delete;
  SdlApp& operator=(const SdlApp&) = delete;
  ~SdlApp();

  // ---- Hand-overs from start-up ----

  // Stores the path; with a library view and a path, the Settings menu's
  // devices and sound entries are offered.
  void setSettingsFile(std::filesystem::path path);
  // Takes over the controller hub (a hub held before is destroyed).
  void setControllers(std::unique_ptr<core::api::Controllers> hub);

  // ---- The frame ----

  // One pass of the user-interface loop; false when the loop is to end.
  bool runFrame();
  // Whether this frame renders the windows. Every frame does while
  // idleRenderPeriodMs (given at creation) is 0, and otherwise for livelyFrames
  // frames after news (an SDL event, a controller event, a library change, a
  // window that presented a changed frame) and while a deck plays, a fade
  // runs, a pointer holds a widget, a window arranges its panes or must
  // redraw. Past that the program is settled and renders once per
  // idleRenderPeriodMs of `clock`: its windows would present nothing anyway,
  // and the rest of the frame (events, controllers, the mixer) still runs.
  bool renderThisFrame(bool news);
  bool settled() const { return idleRenderPeriodMs > 0 && framesSinceNews >= livelyFrames; }
  // Settled, and no controller is open whose input would wait: the loop may
  // then rest until an SDL event comes or the next settled render is due.
  bool mayWaitForEvents() const;
  // Gives the program's icon to the first window that has presented a frame
  // but has no icon yet: one window per frame, none before a window's first
  // frame is on screen.
  void giveWindowIcon();
  static constexpr std::uint32_t livelyFrames = 60;
  // At least one window presents with vsync (then the loop needs no sleep).
  bool anyWindowPresentsWithVsync() const;
  // Some deck window's view shows a playing deck.
  bool anyDeckPlaying() const;
  // The library view's quit entry: quits when nothing plays, else asks.
  void quit();
  // The one SDL event as the frame handles it; running becomes false for a
  // quit that is not ignored.
  void handleEvent(const SDL_Event& event, bool& running);

  // ---- Deck and tool windows ----

  bool openDeckWindow(core::api::DeckId deck, std::optional<Placement> placement);
  void newDeck(std::optional<Placement> placement);
  // Refuses a playing deck; removes the deck from the core after its record.
  void closeDeckWindow(core::api::DeckId deck);
  void openTool(Tool tool);
  void closeTool(Tool tool);
  ToolSlot& tool(Tool t) { return tools[static_cast<std::size_t>(t)]; }
  const ToolSlot& tool(Tool t) const { return tools[static_cast<std::size_t>(t)]; }
  // "vek - Player 01" in English.
  std::string deckWindowTitle(std::int32_t number) const;
  // A window title without its "vek - " prefix.
  static std::string paneTitle(std::string title);
  void setFullscreen(bool on);
  void toggleFullscreen();
  std::vector<MixerDeck> mixerDecks() const;
  BeatLanes beatLanes() const;
  DeckWindow* findDeckWindow(core::api::DeckId deck);
  AppWindow* findWindow(std::uint32_t sdlWindowId);

  // ---- One-window arrangement ----

  OneWindowPanes oneWindowPanes() const;
  void applyEditedPanes(float width, float height);
  void startArranging();
  void finishArranging();
  void rememberPanePlacement(const View& view, const Rect& rect);

  // ---- Window requests ----

  void applyWindowRequests();
  void applyLayout(const WindowLayout& layout);
  // Sends a layout's crossfader side for the deck; a side the full ring
  // refuses waits in the record and is sent again by followSides.
  void sendSide(DeckWindow& record, std::uint8_t side);
  // Once a frame: sides that waited go out, sides the status shows are done.
  void followSides();
  // The mixer's side commands as they reach the ring.
  void noteMixerCommand(const core::api::EngineCommand& command);
  // The layout of a first start for the primary display.
  WindowLayout defaultLayout() const;
  // A devices, language, sound or confirm dialog is open.
  bool anyDialogOpen() const;
  // Shows the dialog as the modal pane of the one window, else the main
  // window, and makes it the active view; false when there is no host.
  bool hostDialog(View& dialog);
  // Takes the dialog out of its host's panes (the caller destroys it).
  void unhostDialog(const View& dialog);
  // What a settings write came to, in the library's status line when it
  // failed or found a file it cannot read.
  void reportSettingsWrite(SettingsWrite outcome);

  // ---- Loading tracks ----

  void loadIntoDeck(DeckWindow& window, const core::api::LibraryTrack& track);
  void loadIntoFreeDeck(const core::api::LibraryTrack& track);
  void loadSelectedIntoDeck(core::api::DeckId deck);
  void refreshDeckFromLibrary(DeckWindow& window);
  // The overview from the track's own peaks, for a deck without the
  // library's overview (a dropped file, a track not analysed yet).
  void showOwnOverview(DeckWindow& window);
  // Some deck has this file loaded (canonical paths compared).
  bool isTrackLoaded(const std::filesystem::path& path) const;
  // The file start-up loaded into the first deck before the shell existed:
  // the first deck window shows it as a file of no library track, titled
  // with its name, and it counts as loaded (made absolute).
  void showCommandLineFile(const std::filesystem::path& file);

  // ---- Controllers ----

  // True when a controller event came.
  bool controllerPass();
  void applyControlEvent(const core::api::ControlEvent& event);
  std::vector<core::api::DeckLights> deckLights() const;

  // ---- The library browser (sdl_app_library.cpp) ----

  // Builds the library view (and, with it, the playlist view) and installs
  // the callbacks the shell always offers.
  void createLibraryViews();
  // The views as the window code sees them; null when absent.
  View* libraryAsView() const;
  View* playlistAsView() const;
  void showLibraryNotice(std::string_view key);
  std::optional<core::api::LibraryTrack> selectedLibraryTrack() const;
  void moveLibrarySelection(std::int64_t steps);
  // Type-to-search: ends a running tag edit, focuses the search field (the
  // filters lose the focus) and types the text into it.
  void typeIntoLibrarySearch(const std::string& text);
  // The Settings menu's devices and sound entries (given a settings file).
  void installSettingsCallbacks();
  // Fullscreen and edit layout, offered in one-window mode only.
  void installOneWindowCallbacks();
  // Where the layout file dialogs start; empty when the folder could not be made.
  void setLayoutsFolder(const std::filesystem::path& layoutsFolder);

  // ---- Menu commands, dialog openers and layout commands (sdl_app_commands.cpp) ----

  // The library view's command callbacks beyond the shell's own; called once
  // by create after the library view and its window or pane exist
  // (layoutPath says whether the layout-file commands are offered, oneWindow
  // whether the one-window ones are).
  void installCommandCallbacks();
  void openLanguageDialog();
  void openSoundDialog();
  void openDevicesDialog();
  void finishMappingImport(const std::filesystem::path& path);
  // Tools, playlists, daylight and the one window's arrangement.
  void toggleTool(Tool t);
  void preparePlaylistTool();
  void playlistCommand(LibraryView::PlaylistCommand command);
  void addToPlaylist(const core::api::LibraryTrack& track);
  void arrangeAutomatically();
  // The daylight command: the theme at once, then the settings file.
  void saveSettings(bool daylight);
  // No dialog is open and a window can host one.
  bool mayOpenDialog() const;
  // The layout commands.
  LayoutSnapshot layoutSnapshot() const;
  WindowLayout captureLayout() const;
  void resetLayout();
  bool saveLayout();
  bool saveLayoutAs(const std::filesystem::path& path);
  LayoutLoadResult loadLayout(const std::filesystem::path& path);
  bool setNextWindowMode(WindowMode mode);
  // The playback device names for the devices dialog; empty: the audio
  // library's own listing (tests give their own).
  std::function<std::vector<std::string>()> outputDeviceNames;

  // ---- State, in destruction order reversed ----

  SdlSession session;
  SdlFileDialogs fileDialogs;
  Translator translator;
  // Stores a new language in the settings file (start-up's).
  std::function<SettingsWrite(Language)> onLanguageChanged;
  core::api::Core& core;
  core::api::Library* library = nullptr;
  std::filesystem::path layoutPath;
  std::filesystem::path settingsPath;
  std::string devicesMessage;
  std::uint64_t lastChangeCounter = 0;
  std::vector<std::unique_ptr<DeckWindow>> deckWindows;  // in opening order
  std::int32_t deckWindowCounter = 0;
  std::unique_ptr<LibraryView> libraryView;
  std::unique_ptr<PaneFrame> libraryFrame;
  std::unique_ptr<DevicesDialog> devicesDialog;
  std::unique_ptr<LanguageDialog> languageDialog;
  std::unique_ptr<SoundDialog> soundDialog;
  std::unique_ptr<ConfirmDialog> confirmDialog;
  bool quitRequested = false;
  std::uint64_t lastRescan = 0;
  AppWindow* dialogHost = nullptr;
  Clock clock;
  std::unique_ptr<PlaylistView> playlistView;
  std::unique_ptr<MixerView> mixerView;
  std::unique_ptr<BeatView> beatView;
  std::vector<std::unique_ptr<AppWindow>> windows;  // in rendering order
  AppWindow* mainWindow = nullptr;                  // the library window (separate mode)
  AppWindow* oneWindow = nullptr;                   // the single window (one-window mode)
  std::array<ToolSlot, 3> tools;                    // in Tool order
  WindowMode currentMode = WindowMode::separate;
  WindowMode nextMode = WindowMode::separate;
  std::optional<WindowLayout> storedLayout;
  std::optional<WindowLayout> pendingLayout;
  std::vector<core::api::DeckId> closeRequests;
  std::optional<EditedPanes> editedPanes;
  EditedPanesMemo editedPanesMemo;
  bool fullscreen = true;
  bool maximized = false;
  std::int32_t savedWindowWidth = 0;
  std::int32_t savedWindowHeight = 0;
  std::unique_ptr<core::api::Controllers> controllers;
  std::int32_t newDeckRequests = 0;
  // Decks made ahead for the start's layout, taken by newDeck first.
  std::vector<core::api::DeckId> spareDecks;
  std::optional<core::api::LibraryTrack> pendingTrack;
  // The UI font, opened with the first window and shared by all of them.
  std::shared_ptr<UiFonts> fonts;
  // Every window of the shell is opened here, where and at the size the
  // placement says when it has a size (placedAt), else placed by it once
  // made; the font's opening error when it cannot be had.
  std::expected<std::unique_ptr<AppWindow>, std::string> openAppWindow(
      const WindowSpec& spec, const std::optional<Placement>& placement = std::nullopt);
  // Frames since the last news, up to livelyFrames; when a settled program
  // last rendered (`clock`).
  std::uint32_t framesSinceNews = 0;
  std::uint64_t lastSettledRender = 0;
  // The icon as drawn once for every window.
  struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const noexcept { SDL_DestroySurface(surface); }
  };
  std::unique_ptr<SDL_Surface, SurfaceDeleter> windowIcon;

 private:
  std::uint64_t idleRenderPeriodMs = 0;

  SdlApp(core::api::Core& core, Language language, std::function<SettingsWrite(Language)> languageChanged,
         std::filesystem::path layoutFile);

  std::optional<std::string> build(core::api::DeckId firstDeck, core::api::Library* lib);
  std::optional<std::string> buildLibrary(const std::optional<WindowLayout>& layout);
  void restoreLayout(const WindowLayout& layout);

  // Frame pieces (sdl_app_frame.cpp).
  void noteRedrawNeeded(const SDL_Event& event);
  bool shellShortcut(const SDL_Event& event);
  bool typeToSearch(const SDL_Event& event);
  void handleDrop(const SDL_Event& event);
  void handleWindowInput(const SDL_Event& event);
  void completeFileDialog();
  void pollLibrary();
  // Asks the core about the audio output; a lost or restored output is told
  // on every deck and in the log, a fall-back to the master in the log.
  void checkAudioOutput();
  void arrangeOneWindow();
  void closeDialogs();
  void dropDestroyedWindow(AppWindow* window);
};

// The text of a deck number in titles: "01" to "09", then "10" and up.
std::string deckNumberText(std::int32_t number);

// The waveform bar's display range for overview levels: {floor, top}.
struct LevelRange {
  std::uint8_t floor = 0;
  std::uint8_t top = 255;
  friend bool operator==(const LevelRange&, const LevelRange&) = default;
};
LevelRange levelRange(const std::vector<std::uint8_t>& levels);
// Overview levels from a track's peaks: one byte per column (at most
// `columns`, at most one per bin), the loudest band of the loudest bin the
// column covers. Empty for a track without bins.
std::vector<std::uint8_t> overviewFromPeaks(const core::api::TrackPeaks& peaks, std::size_t columns);
inline constexpr std::size_t ownOverviewColumns = 1024;

// The deck shortcut or key code of an SDL key event (key code, modifiers,
// repeat, down or up), as the frame maps them.
std::optional<DeckAction> deckActionFor(std::uint32_t key, std::uint16_t modifiers, bool repeat, bool down);
std::optional<InputKey> inputKeyFor(std::uint32_t key, std::uint16_t modifiers);
// The UTF-8 text a key types for type-to-search; empty when it types nothing.
std::string typedText(std::uint32_t keyCode);

}  // namespace vek::player_ui::sdl
