// The window requests carried out at the end of every frame, applying a
// loaded layout, the dialogs' hosting and the quit rules.
#include <SDL3/SDL.h>

#include <utility>

#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/shell/sdl_app.h"
#include "player_ui/sdl/files/settings_file.h"
#include "player_ui/sdl/shell/settings_commands.h"
#include "player_ui/sdl/shell/window_render.h"

namespace vek::player_ui::sdl {

// A finished dialog still counts as open until closeDialogs resets its pointer, so quit puts no
// second dialog on top of it.
bool SdlApp::anyDialogOpen() const { return devicesDialog || languageDialog || soundDialog || confirmDialog; }

// Puts the dialog into the one window, or into the main window when each pane has its own. With
// neither it returns false and hosts nothing, and the caller has to drop the dialog.
bool SdlApp::hostDialog(View& dialog) {
  AppWindow* host = oneWindow != nullptr ? oneWindow : mainWindow;
  if (host == nullptr) return false;
  // Remembered so that unhostDialog removes the dialog from the window it was added to.
  // dropDestroyedWindow clears it when that window goes first.
  dialogHost = host;
  host->panes.add(dialog, 1);
  host->panes.active = &dialog;
  return true;
}

// The caller still owns the dialog and resets it after this call, so the panes hold no pointer to
// a destroyed view.
void SdlApp::unhostDialog(const View& dialog) {
  if (dialogHost != nullptr) dialogHost->panes.remove(dialog);
  dialogHost = nullptr;
}

// Written and skipped outcomes show nothing; only the two failures reach the user as a notice.
void SdlApp::reportSettingsWrite(SettingsWrite outcome) {
  if (outcome == SettingsWrite::unreadable) showLibraryNotice("library.notice.settings_unreadable");
  if (outcome == SettingsWrite::failed) showLibraryNotice("library.notice.settings_failed");
}

// Quits at once while no deck plays. Otherwise it only opens a confirmation, and closeDialogs sets
// quitRequested from the answer in a later pass.
void SdlApp::quit() {
  if (!anyDeckPlaying()) {
    quitRequested = true;
    return;
  }
  if (anyDialogOpen() || (oneWindow == nullptr && mainWindow == nullptr)) return;
  confirmDialog = std::make_unique<ConfirmDialog>(translator, "menu.file.quit", "dialog.quit.playing", "menu.file.quit");
  // Cancel starts as the active button, so quitting during playback takes a deliberate choice.
  confirmDialog->cancelButton.active = true;
  // A dialog without a host could not be answered, yet it would keep anyDialogOpen true, so it is
  // dropped.
  if (!hostDialog(*confirmDialog)) confirmDialog.reset();
}

// Carries out the result of each dialog that is done. In each block the dialog's values are used
// or copied first, then it leaves its host, and only then is it destroyed.
void SdlApp::closeDialogs() {
  if (confirmDialog && confirmDialog->done) {
    confirmDialog->done = false;
    quitRequested = !confirmDialog->cancelled;
    unhostDialog(*confirmDialog);
    confirmDialog.reset();
  }

  if (soundDialog && soundDialog->done) {
    soundDialog->done = false;
    if (!soundDialog->cancelled) reportSettingsWrite(storeSoundSettings(settingsPath, soundDialog->settings));
    unhostDialog(*soundDialog);
    soundDialog.reset();
  }

  if (languageDialog && languageDialog->done) {
    languageDialog->done = false;
    const Language chosen = languageDialog->chosen;
    if (!languageDialog->cancelled && chosen != translator.language()) {
      translator.setLanguage(chosen);
      // Windows in the SDL sense need their titles set again by hand. Panes in the one window are
      // skipped, because their frames hold a callback that builds the title in the current
      // language.
      for (const auto& record : deckWindows) {
        if (record->window != nullptr && record->window != oneWindow && record->window->window) {
          SDL_SetWindowTitle(record->window->window.get(), deckWindowTitle(record->number).c_str());
        }
      }
      if (mainWindow != nullptr && mainWindow->window) {
        SDL_SetWindowTitle(mainWindow->window.get(), translator.text("window.library").c_str());
      }
      for (const ToolSlot& slot : tools) {
        if (slot.window != nullptr && slot.window->window) {
          SDL_SetWindowTitle(slot.window->window.get(), translator.text(slot.titleKey).c_str());
        }
      }
      if (onLanguageChanged) reportSettingsWrite(onLanguageChanged(chosen));
    }
    unhostDialog(*languageDialog);
    languageDialog.reset();
  }

  if (devicesDialog && devicesDialog->done) {
    devicesDialog->done = false;
    // Copied because the import branch below runs after the dialog has been destroyed.
    const DevicesResult result = devicesDialog->result;
    if (result == DevicesResult::confirmed) {
      reportSettingsWrite(storeDevicesSettings(settingsPath, devicesDialog->settings));
      if (controllers) {
        // The new assignments go to the running controllers whatever the outcome of the settings
        // write; what the hub returns is logged.
        for (const std::string& message : controllers->configure(devicesDialog->settings.controllerAssignments)) {
          logMessage(message);
        }
      }
    }
    unhostDialog(*devicesDialog);
    devicesDialog.reset();
    if (result == DevicesResult::importRequested) {
      fileDialogs.openMappingFile([this](const std::filesystem::path& path) { finishMappingImport(path); });
    }
  }
}

// The order matters: closing decks first, then the layout, then tools, new decks and the waiting
// track. applyLayout only sets tool requests, so the tool loop has to follow it to carry them out
// in the same pass.
void SdlApp::applyWindowRequests() {
  closeDialogs();

  // The queue is emptied before the work starts, so each request is carried out once and the loop
  // runs over a list that nothing else changes.
  const std::vector<core::api::DeckId> closing = std::exchange(closeRequests, {});
  for (core::api::DeckId deck : closing) closeDeckWindow(deck);

  if (pendingLayout) {
    const WindowLayout layout = std::move(*pendingLayout);
    pendingLayout.reset();
    applyLayout(layout);
  }

  for (Tool t : {Tool::playlist, Tool::mixer, Tool::beats}) {
    const std::uint8_t request = std::exchange(tool(t).request, toolRequestNone);
    if (request == toolRequestOpen) openTool(t);
    if (request == toolRequestClose) closeTool(t);
  }

  const std::int32_t added = std::exchange(newDeckRequests, 0);
  for (std::int32_t i = 0; i < added; ++i) newDeck(std::nullopt);

  // Runs after the new decks, so a deck opened in this pass is the last one and receives the
  // track. With no deck at all the track stays pending for a later pass.
  if (pendingTrack && !deckWindows.empty()) {
    const core::api::LibraryTrack track = std::move(*pendingTrack);
    pendingTrack.reset();
    loadIntoDeck(*deckWindows.back(), track);
  }
}

// Pushes the side to the engine's command ring. If the ring refuses it, the side is kept in
// unsentSide and followSides tries again; if it is taken, sentSide holds it until the engine's
// status agrees.
void SdlApp::sendSide(DeckWindow& record, std::uint8_t side) {
  if (core.commandRing()->push(core::api::EngineCommand::crossfaderSide(record.deck, side))) {
    record.sentSide = side;
    record.unsentSide.reset();
  } else {
    record.unsentSide = side;
  }
}

void SdlApp::followSides() {
  for (const auto& record : deckWindows) {
    // The side is passed by value, which matters because sendSide may reset the very optional it
    // came from.
    if (record->unsentSide) sendSide(*record, *record->unsentSide);
    // With side 2 sent and the status still showing 0, sentSide stays 2; once the status shows 2
    // it is cleared and the status alone counts.
    if (record->sentSide && record->view->lastStatus.crossfaderSide == *record->sentSide) record->sentSide.reset();
  }
}

void SdlApp::noteMixerCommand(const core::api::EngineCommand& command) {
  if (command.type != core::api::CommandType::crossfaderSide) return;
  DeckWindow* record = findDeckWindow(command.deck);
  if (record == nullptr) return;
  // The user's later choice wins over a layout's side still waiting.
  record->sentSide = command.choice;
  record->unsentSide.reset();
}

// Brings the open windows in line with the layout: surplus decks close, missing ones open, then
// each deck gets its side and flags. Tools are only requested here, not opened.
void SdlApp::applyLayout(const WindowLayout& layout) {
  const bool one = currentMode == WindowMode::oneWindow;
  const OneWindowLayout oneLayout = layout.oneWindow.value_or(defaultOneWindowLayout());

  std::vector<DeckLayoutEntry> entries;
  if (one) {
    for (std::size_t i = 0; i < oneLayout.deckSides.size(); ++i) {
      DeckLayoutEntry entry;
      entry.side = oneLayout.deckSides[i];
      // The flags list may be shorter than the sides; decks beyond its end keep the defaults of
      // DeckLayoutEntry.
      if (i < oneLayout.deckFlags.size()) {
        entry.showRemaining = oneLayout.deckFlags[i].showRemaining;
        entry.cueLoad = oneLayout.deckFlags[i].cueLoad;
      }
      entries.push_back(entry);
    }
  } else {
    entries = layout.decks;
  }

  // Surplus decks, the last ones first; a playing deck stays.
  for (std::size_t n = deckWindows.size(); n > entries.size(); --n) {
    if (n - 1 < deckWindows.size()) closeDeckWindow(deckWindows[n - 1]->deck);
  }

  if (!one) {
    // Only the windows already open are moved here; those opened below get their placement on
    // creation.
    for (std::size_t i = 0; i < entries.size() && i < deckWindows.size(); ++i) {
      if (deckWindows[i]->window != nullptr) deckWindows[i]->window->applyPlacement(clampToDisplay(entries[i].placement));
    }
  }

  while (deckWindows.size() < entries.size()) {
    const std::size_t before = deckWindows.size();
    if (one) {
      newDeck(std::nullopt);
    } else {
      newDeck(clampToDisplay(entries[before].placement));
    }
    // newDeck reports no failure, so an unchanged count is the sign of one. Without this break the
    // loop would never end.
    if (deckWindows.size() == before) break;
  }

  for (std::size_t i = 0; i < entries.size() && i < deckWindows.size(); ++i) {
    DeckWindow& record = *deckWindows[i];
    sendSide(record, entries[i].side);
    record.view->remainingTime = entries[i].showRemaining;
    record.view->cueLoadBox.checked = entries[i].cueLoad;
  }

  // Set before the tool requests are carried out, because openTool reads it to turn the default
  // window size.
  beatView->vertical = layout.beatsVertical;
  beatView->relayout();

  if (one) {
    const auto request = [](bool open) { return open ? toolRequestOpen : toolRequestClose; };
    tool(Tool::mixer).request = request(oneLayout.mixerOpen);
    tool(Tool::playlist).request = request(oneLayout.playlistOpen);
    tool(Tool::beats).request = request(oneLayout.beatsOpen);
    // Assigned after the surplus decks have closed, since closeDeckWindow erases entries from
    // editedPanes and would otherwise cut the new arrangement.
    editedPanes = oneLayout.edited;
    setFullscreen(oneLayout.fullscreen);
    // Comes after setFullscreen, which on entering fullscreen stores the window's current state in
    // these same fields.
    maximized = oneLayout.maximized;
    if (oneLayout.width > 0 && oneLayout.height > 0) {
      savedWindowWidth = oneLayout.width;
      savedWindowHeight = oneLayout.height;
    }
    if (!oneLayout.fullscreen && oneWindow != nullptr && oneWindow->window) {
      SDL_Window* window = oneWindow->window.get();
      if (maximized) {
        SDL_MaximizeWindow(window);
      } else {
        // Restored before it is sized, because a size request waits while the window is maximized.
        SDL_RestoreWindow(window);
        // Fitted into the usable area of the display the window is on.
        Placement where{0, 0, savedWindowWidth, savedWindowHeight};
        SDL_GetWindowPosition(window, &where.x, &where.y);
        where = clampToDisplay(where);
        savedWindowWidth = where.w;
        savedWindowHeight = where.h;
        SDL_SetWindowSize(window, where.w, where.h);
        SDL_SetWindowPosition(window, where.x, where.y);
      }
    }
    return;
  }

  if (mainWindow != nullptr) mainWindow->applyPlacement(clampToDisplay(layout.library));
  const std::pair<Tool, const ToolLayoutEntry*> toolEntries[] = {
      {Tool::mixer, &layout.mixer}, {Tool::playlist, &layout.playlist}, {Tool::beats, &layout.beats}};
  for (const auto& [t, entry] : toolEntries) {
    ToolSlot& slot = tool(t);
    const Placement placement = clampToDisplay(entry->placement);
    // Kept even for a tool that stays closed, so a later openTool starts from this placement.
    slot.placement = placement;
    if (slot.window != nullptr) slot.window->applyPlacement(placement);
    slot.request = entry->open ? toolRequestOpen : toolRequestClose;
  }
}

}  // namespace vek::player_ui::sdl
