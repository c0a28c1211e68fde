// The library view's menu commands on the application side (tools, playlists,
// daylight, fullscreen, the one window's arrangement), the openers of the
// language, sound and devices dialogs with the end of a Mixxx mapping import,
// and the layout commands (capture, reset, save, save as, load, the next
// start's window mode).
//
// Commands run inside the frame and mostly only record requests; windows and
// panes change when the frame's window requests are carried out. Opening a
// dialog adds it as a modal pane of the one window, else the library window,
// and is refused while another dialog is open.
#include <SDL3/SDL.h>

#include <utility>

#include "core/audio_io/miniaudio_device.h"
#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/browser/playlist_view.h"
#include "player_ui/sdl/shell/sdl_app.h"
#include "player_ui/sdl/shell/settings_commands.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

namespace {

// For callers that know the wanted end state from a layout; toggleTool instead derives its request
// from whether the tool is open now.
std::uint8_t openOrClose(bool open) { return open ? toolRequestOpen : toolRequestClose; }

// Gives a default Placement while there is no SDL window. Position and size are in SDL's window
// coordinates, not pixels.
Placement windowPlacement(const AppWindow& window) {
  Placement placement;
  if (!window.window) return placement;
  SDL_GetWindowPosition(window.window.get(), &placement.x, &placement.y);
  SDL_GetWindowSize(window.window.get(), &placement.w, &placement.h);
  return placement;
}

}  // namespace

// ---- Menu commands ----

void SdlApp::installCommandCallbacks() {
  // The tests in this method run once, at installation, so playlistView, layoutPath and oneWindow
  // must be set before the call; setting one of them later adds no command.
  if (!libraryView) return;
  LibraryView& view = *libraryView;
  view.openLanguage = [this] { openLanguageDialog(); };
  view.toggleDaylight = [this] { saveSettings(!daylightTheme); };
  view.isDaylight = [] { return daylightTheme; };
  view.toggleMixerWindow = [this] { toggleTool(Tool::mixer); };
  view.isMixerWindowOpen = [this] { return tool(Tool::mixer).isOpen(); };
  view.toggleBeatsWindow = [this] { toggleTool(Tool::beats); };
  view.isBeatsWindowOpen = [this] { return tool(Tool::beats).isOpen(); };
  view.resetLayout = [this] { resetLayout(); };
  view.saveLayout = [this] { return saveLayout(); };
  if (playlistView) {
    view.playlistCommand = [this](LibraryView::PlaylistCommand command) { playlistCommand(command); };
    view.isPlaylistWindowOpen = [this] { return tool(Tool::playlist).isOpen(); };
    view.addToPlaylist = [this](const core::api::LibraryTrack& track) { addToPlaylist(track); };
  }
  // Without a layout path these callbacks stay unset. saveLayout above is installed regardless and
  // returns false for an empty path.
  if (!layoutPath.empty()) {
    view.setNextWindowMode = [this](WindowMode mode) { return setNextWindowMode(mode); };
    view.nextWindowMode = [this] { return nextMode; };
    view.saveLayoutAs = [this](const std::filesystem::path& path) { return saveLayoutAs(path); };
    view.loadLayout = [this](const std::filesystem::path& path) { return loadLayout(path); };
  }
  if (oneWindow != nullptr) view.arrangeAutomatically = [this] { arrangeAutomatically(); };
}

void SdlApp::toggleTool(Tool t) {
  ToolSlot& slot = tool(t);
  // A tool counts as open through its own window or through a pane, so both go in. The request
  // replaces one still waiting in the slot instead of combining with it.
  slot.request = toolToggleRequest(slot.window != nullptr, slot.paneOpen);
}

void SdlApp::preparePlaylistTool() {
  ToolSlot& slot = tool(Tool::playlist);
  // For an open tool nothing is refreshed, and a request already waiting in the slot is kept.
  if (slot.isOpen()) return;
  // The view acts on its lists, which a closed tool has not read lately.
  playlistView->update();
  // The tool opens only when the requests are carried out. The caller's command runs before that,
  // on the view, which exists apart from its window or pane.
  slot.request = toolRequestOpen;
}

void SdlApp::playlistCommand(LibraryView::PlaylistCommand command) {
  if (!playlistView) return;
  using Command = LibraryView::PlaylistCommand;
  if (command == Command::toggleWindow) {
    toggleTool(Tool::playlist);
    return;
  }
  // Other values must leave here, because preparePlaylistTool would otherwise open the tool for a
  // command that the switch does not handle.
  if (command != Command::newPlaylist && command != Command::importPlaylist && command != Command::exportPlaylist) {
    return;
  }
  preparePlaylistTool();
  switch (command) {
    case Command::newPlaylist:
      // A rename still under way is settled before createPlaylist changes the lists.
      playlistView->commitRename();
      playlistView->createPlaylist();
      break;
    case Command::importPlaylist:
      playlistView->importFile();
      break;
    case Command::exportPlaylist:
      playlistView->exportShown();
      break;
    case Command::toggleWindow:
      break;
  }
}

void SdlApp::addToPlaylist(const core::api::LibraryTrack& track) {
  if (!playlistView || library == nullptr) return;
  preparePlaylistTool();
  // Asked after preparePlaylistTool, so for a closed tool the answer comes from freshly read
  // lists.
  if (const auto shown = playlistView->currentPlaylist()) {
    // An earlier message, such as the request to create a playlist first, would otherwise stay
    // beside a track that is now being added.
    playlistView->messageText.clear();
    playlistView->messageKey.clear();
    library->playlists().add(shown->id, {track.id});
  } else {
    // The request to open the tool is recorded in this case too, so the message has a place to
    // appear.
    playlistView->messageKey = "playlist.error.create_first";
  }
}

void SdlApp::arrangeAutomatically() {
  if (oneWindow == nullptr) return;
  // The memo goes together with the edited panes, so nothing kept for the dropped arrangement
  // outlives it.
  editedPanes.reset();
  editedPanesMemo = EditedPanesMemo{};
}

void SdlApp::saveSettings(bool daylight) {
  // The theme does not depend on the write: if storing fails, the new theme stays on and only the
  // outcome is reported.
  daylightTheme = daylight;
  reportSettingsWrite(storeDaylight(settingsPath, daylight));
}

// ---- Dialogs ----

bool SdlApp::mayOpenDialog() const { return !anyDialogOpen() && (oneWindow != nullptr || mainWindow != nullptr); }

void SdlApp::openLanguageDialog() {
  if (!mayOpenDialog()) return;
  languageDialog = std::make_unique<LanguageDialog>(translator);
  // Without a host the dialog could be neither seen nor closed, so it is destroyed at once.
  if (!hostDialog(*languageDialog)) languageDialog.reset();
}

void SdlApp::openSoundDialog() {
  if (!mayOpenDialog() || settingsPath.empty()) return;
  soundDialog = std::make_unique<SoundDialog>(translator, settingsForDialog(settingsPath));
  if (!hostDialog(*soundDialog)) soundDialog.reset();
}

void SdlApp::openDevicesDialog() {
  if (!mayOpenDialog() || settingsPath.empty()) return;
  Settings settings = settingsForDialog(settingsPath);
  std::vector<std::string> outputs = outputDeviceNames ? outputDeviceNames() : core::audio_io::playbackDeviceNames();
  // The exchange empties devicesMessage, so an import's message appears in one dialog only. An
  // opening refused above leaves it waiting for the next one.
  DevicesDialogInputs inputs =
      devicesDialogInputs(std::move(outputs), controllers.get(), std::exchange(devicesMessage, {}));
  devicesDialog = std::make_unique<DevicesDialog>(
      translator, std::move(settings), dialogLatencies(core), std::move(inputs.outputs),
      std::move(inputs.ports), std::move(inputs.mappings), std::move(inputs.proposals), std::move(inputs.message));
  if (!hostDialog(*devicesDialog)) devicesDialog.reset();
}

void SdlApp::finishMappingImport(const std::filesystem::path& path) {
  if (!controllers) return;
  // The message must be stored before the dialog opens, since openDevicesDialog picks it up from
  // the member.
  devicesMessage = importMapping(*controllers, path, settingsPath, translator);
  openDevicesDialog();
}

// ---- Layout commands ----

LayoutSnapshot SdlApp::layoutSnapshot() const {
  LayoutSnapshot now;
  now.currentMode = currentMode;
  now.nextMode = nextMode;
  now.beatsVertical = beatView && beatView->vertical;
  for (const auto& record : deckWindows) {
    DeckSnapshot deck;
    // In one-window mode decks have no placement of their own, so the field keeps its default.
    if (oneWindow == nullptr && record->window != nullptr) deck.window = windowPlacement(*record->window);
    deck.side = record->side();
    deck.showRemaining = record->view->remainingTime;
    deck.cueLoad = record->view->cueLoadBox.checked;
    now.decks.push_back(deck);
  }
  if (mainWindow != nullptr) now.libraryWindow = windowPlacement(*mainWindow);
  // Live, remembered and default geometry are all handed on; choosing between them is left to the
  // free captureLayout.
  const auto snapshot = [](const ToolSlot& slot) {
    ToolSnapshot tool;
    if (slot.window != nullptr) tool.window = windowPlacement(*slot.window);
    tool.paneOpen = slot.paneOpen;
    tool.remembered = slot.placement;
    tool.defaultWidth = slot.defaultWidth;
    tool.defaultHeight = slot.defaultHeight;
    return tool;
  };
  now.mixer = snapshot(tool(Tool::mixer));
  now.playlist = snapshot(tool(Tool::playlist));
  now.beats = snapshot(tool(Tool::beats));
  now.fullscreen = fullscreen;
  if (oneWindow != nullptr && oneWindow->window) {
    SDL_Window* window = oneWindow->window.get();
    SingleWindowState state;
    state.maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    SDL_GetWindowSize(window, &state.width, &state.height);
    now.singleWindow = state;
  }
  // The remembered state goes along as well, since singleWindow is filled only while the one
  // window exists.
  now.rememberedMaximized = maximized;
  now.rememberedWidth = savedWindowWidth;
  now.rememberedHeight = savedWindowHeight;
  now.edited = editedPanes;
  return now;
}

// The qualified name is needed: inside the class, plain captureLayout finds this member, which
// takes no arguments.
WindowLayout SdlApp::captureLayout() const { return ::vek::player_ui::sdl::captureLayout(storedLayout, layoutSnapshot()); }

void SdlApp::resetLayout() {
  const WindowLayout d = defaultLayout();
  if (beatView) {
    beatView->vertical = d.beatsVertical;
    beatView->relayout();
  }

  // In this mode only the tools' requests and the edited panes are reset; the window placements
  // below do not apply.
  if (oneWindow != nullptr) {
    const OneWindowLayout one = defaultOneWindowLayout();
    tool(Tool::mixer).request = openOrClose(one.mixerOpen);
    tool(Tool::playlist).request = openOrClose(one.playlistOpen);
    tool(Tool::beats).request = openOrClose(one.beatsOpen);
    editedPanes.reset();
    editedPanesMemo = EditedPanesMemo{};
    return;
  }

  // Windows and default decks are paired by opening order. With four windows and two default
  // decks, the first two move and the others stay; no deck is opened or closed.
  for (std::size_t i = 0; i < deckWindows.size() && i < d.decks.size(); ++i) {
    if (deckWindows[i]->window != nullptr) deckWindows[i]->window->applyPlacement(d.decks[i].placement);
  }
  if (mainWindow != nullptr) mainWindow->applyPlacement(d.library);
  const std::pair<Tool, const ToolLayoutEntry*> entries[] = {
      {Tool::mixer, &d.mixer}, {Tool::playlist, &d.playlist}, {Tool::beats, &d.beats}};
  for (const auto& [t, entry] : entries) {
    ToolSlot& slot = tool(t);
    // Stored for a closed tool too, so the slot no longer holds the old placement; an open window
    // is also moved at once.
    slot.placement = entry->placement;
    if (slot.window != nullptr) slot.window->applyPlacement(entry->placement);
    slot.request = openOrClose(entry->open);
  }
}

bool SdlApp::saveLayout() { return !layoutPath.empty() && writeLayout(layoutPath, captureLayout()).has_value(); }

// layoutPath stays as it is, so a later saveLayout still writes to the usual file.
bool SdlApp::saveLayoutAs(const std::filesystem::path& path) { return writeLayout(path, captureLayout()).has_value(); }

LayoutLoadResult SdlApp::loadLayout(const std::filesystem::path& path) {
  LoadedLayout loaded = loadLayoutFile(path, layoutPath, currentMode);
  // Leaves before any member changes, so a failed load keeps the stored layout and the next mode.
  if (loaded.result == LayoutLoadResult::failed || !loaded.layout) return LayoutLoadResult::failed;
  storedLayout = std::move(loaded.layout);
  nextMode = storedLayout->mode;
  // Only the result `loaded` changes this run's windows, through a copy that waits in
  // pendingLayout. With another successful result the layout just sets the next mode and serves as
  // the base for later captures.
  if (loaded.result == LayoutLoadResult::loaded) pendingLayout = storedLayout;
  return loaded.result;
}

bool SdlApp::setNextWindowMode(WindowMode mode) {
  // Must come before the store: the callback captures the layout through layoutSnapshot, which
  // reads nextMode, and would otherwise see the old mode. The new value stays even if storing
  // fails.
  nextMode = mode;
  return storeNextWindowMode(layoutPath, mode, [this] { return captureLayout(); });
}

}  // namespace vek::player_ui::sdl
