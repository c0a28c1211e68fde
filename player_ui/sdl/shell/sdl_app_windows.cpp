// Deck windows and tool windows in both window modes, titles, fullscreen, the
// data the crossfader and beat views read, and the one window's arrangement.
#include <SDL3/SDL.h>

#include <algorithm>
#include <string>
#include <utility>

#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/toolkit/open_window.h"
#include "player_ui/sdl/shell/sdl_app.h"
#include "player_ui/sdl/shell/window_render.h"

namespace vek::player_ui::sdl {

std::string SdlApp::deckWindowTitle(std::int32_t number) const {
  return translator.translate("window.deck", {textArgument("number", deckNumberText(number))});
}

// The program prefix suits a window's title bar but not a pane's: "vek - Mixer" becomes "Mixer",
// and a title without the prefix comes back unchanged.
std::string SdlApp::paneTitle(std::string title) {
  constexpr std::string_view prefix = "vek - ";
  if (title.size() > 5 && title.starts_with(prefix)) title.erase(0, prefix.size());
  return title;
}

// The pointer leads to the record itself, not to its slot in the vector, so it survives new decks
// being added and ends when the record is erased.
DeckWindow* SdlApp::findDeckWindow(core::api::DeckId deck) {
  for (auto& record : deckWindows)
    if (record->deck == deck) return record.get();
  return nullptr;
}

AppWindow* SdlApp::findWindow(std::uint32_t sdlWindowId) {
  for (auto& window : windows)
    if (window->window && SDL_GetWindowID(window->window.get()) == sdlWindowId) return window.get();
  return nullptr;
}

// Destroys the window, so the caller's pointer is dead afterwards. Both closeDeckWindow and
// closeTool clear their own stored pointer before calling.
void SdlApp::dropDestroyedWindow(AppWindow* window) {
  if (window == nullptr) return;
  // Otherwise unhostDialog would later reach into a destroyed window.
  if (window == dialogHost) dialogHost = nullptr;
  // What a pointer holds in the window is let go while its views still live.
  window->panes.releaseCaptures();
  std::erase_if(windows, [window](const auto& w) { return w.get() == window; });
}

// Builds the deck's view and puts it either in a frame inside the one window or in a window of its
// own. The record joins deckWindows only once that has worked; on false, newDeck gives the deck
// back to the core.
bool SdlApp::openDeckWindow(core::api::DeckId deck, std::optional<Placement> placement) {
  core::api::TripleBuffer<core::api::DeckStatus>* status = core.deckStatus(deck);
  if (status == nullptr) return false;

  auto record = std::make_unique<DeckWindow>();
  record->deck = deck;
  record->number = ++deckWindowCounter;
  record->view = std::make_unique<DeckView>(deck, *core.commandRing(), *status, translator);
  record->view->onLoadRequest = [this, deck] { loadSelectedIntoDeck(deck); };
  DeckWindow* raw = record.get();
  // The raw pointer is sound because the record owns the view and the view owns this callback, so
  // they go together. A trackId of 0 has no library entry, and its cue is not stored.
  record->view->onCueChanged = [this, raw](double seconds) {
    if (library != nullptr && raw->trackId != 0) library->setCuePoint(raw->trackId, seconds);
  };

  if (oneWindow != nullptr) {
    const std::int32_t number = record->number;
    // The title is built on each call, so it follows a language change. The close callback only
    // queues the deck; applyWindowRequests closes it later, so the frame is not destroyed inside
    // its own callback.
    record->frame = std::make_unique<PaneFrame>(
        *record->view, [this, number] { return paneTitle(deckWindowTitle(number)); },
        [this, deck] { closeRequests.push_back(deck); });
    oneWindow->panes.add(*record->frame);
    record->window = oneWindow;
    deckWindows.push_back(std::move(record));
    return true;
  }

  // Vsync is requested only while no other window presents with it. Several waiting windows could
  // block one after another and slow the shared loop.
  const bool vsync = !anyWindowPresentsWithVsync();
  auto opened = openAppWindow(
      WindowSpec{deckWindowTitle(record->number), deckWindowWidth, deckWindowHeight, vsync, false, false}, placement);
  if (!opened) {
    logMessage("cannot open a deck window: " + opened.error());
    return false;
  }
  AppWindow& window = **opened;
  window.panes.add(*record->view);
  // The new record is not in the list yet, so back() is the previous deck. A window without a
  // given placement is set off from it by cascadeOffset both ways.
  if (!placement && !deckWindows.empty() && deckWindows.back()->window != nullptr) {
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(deckWindows.back()->window->window.get(), &x, &y);
    SDL_SetWindowPosition(window.window.get(), x + cascadeOffset, y + cascadeOffset);
  }
  record->window = &window;
  // Moving the owner leaves the window object where it is, so the pointer stored in the record
  // stays valid.
  windows.push_back(std::move(*opened));
  deckWindows.push_back(std::move(record));
  return true;
}

// Spare decks are used up in order before the core is asked for another. An empty placement leaves
// the position to openDeckWindow.
void SdlApp::newDeck(std::optional<Placement> placement) {
  core::api::DeckId deck = 0;
  if (!spareDecks.empty()) {
    deck = spareDecks.front();
    spareDecks.erase(spareDecks.begin());
  } else {
    deck = core.addDeck();
  }
  // A deck that got no view must not stay in the core, where nothing on screen could control it.
  if (!openDeckWindow(deck, placement)) {
    if (auto removed = core.removeDeck(deck); !removed) logMessage(removed.error());
  }
}

// Does nothing for an unknown deck or one whose last status says it is playing. The view holds a
// reference to the core's status for the deck, so the record is destroyed before removeDeck is
// called.
void SdlApp::closeDeckWindow(core::api::DeckId deck) {
  const auto it = std::find_if(deckWindows.begin(), deckWindows.end(),
                               [deck](const auto& record) { return record->deck == deck; });
  if (it == deckWindows.end()) return;
  DeckWindow& record = **it;
  if (record.view->lastStatus.playing) return;

  if (oneWindow != nullptr) {
    const auto position = static_cast<std::size_t>(it - deckWindows.begin());
    // Edited deck entries are matched to decks by position. Closing the second of three erases
    // index 1, so the third deck's entry moves down along with its record.
    if (editedPanes && position < editedPanes->decks.size()) {
      editedPanes->decks.erase(editedPanes->decks.begin() + static_cast<std::ptrdiff_t>(position));
    }
    if (record.frame) oneWindow->panes.remove(*record.frame);
    deckWindows.erase(it);
  } else {
    AppWindow* window = record.window;
    record.window = nullptr;
    // The window goes before the record, because releasing captured pointers needs the view still
    // alive.
    dropDestroyedWindow(window);
    deckWindows.erase(it);
  }
  if (auto removed = core.removeDeck(deck); !removed) logMessage(removed.error());

  // If the closed window was the one waiting for vsync, the first remaining deck window takes
  // over. With no deck left, the next one opened asks for it.
  if (oneWindow == nullptr && !anyWindowPresentsWithVsync() && !deckWindows.empty()) {
    AppWindow* first = deckWindows.front()->window;
    if (first != nullptr && first->renderer) first->vsync = SDL_SetRenderVSync(first->renderer.get(), 1);
  }
}

// A request for a tool without a view, or one already open as a window or a pane, has no effect,
// so applyLayout can request tools without checking their state.
void SdlApp::openTool(Tool t) {
  ToolSlot& slot = tool(t);
  if (slot.view == nullptr || slot.window != nullptr || slot.paneOpen) return;

  if (oneWindow != nullptr) {
    // The frame is made once and kept when the pane closes; paneOpen, not the frame, tells whether
    // the tool is showing.
    if (!slot.frame) {
      const std::string_view key = slot.titleKey;
      // The callback keeps this address as long as the frame lives, so the slots must not move in
      // memory.
      ToolSlot* slotPointer = &slot;
      slot.frame = std::make_unique<PaneFrame>(
          *slot.view, [this, key] { return paneTitle(translator.text(key)); },
          [slotPointer] { slotPointer->request = toolRequestClose; });
    }
    oneWindow->panes.add(*slot.frame);
    slot.paneOpen = true;
    return;
  }

  std::int32_t width = slot.defaultWidth;
  std::int32_t height = slot.defaultHeight;
  // Only the default size is turned for a vertical beat view; a remembered placement is used as it
  // is.
  if (t == Tool::beats && beatView && beatView->vertical) std::swap(width, height);
  auto opened =
      openAppWindow(WindowSpec{translator.text(slot.titleKey), width, height, false, false, false}, slot.placement);
  if (!opened) {
    logMessage("cannot open a window: " + opened.error());
    return;
  }
  AppWindow& window = **opened;
  window.panes.add(*slot.view);
  // With no remembered placement, the tool goes beside the main window.
  if (!slot.placement && mainWindow != nullptr) {
    window.placeRightOf(*mainWindow);
  }
  slot.window = &window;
  windows.push_back(std::move(*opened));
}

// A pane is only taken out of the one window. A separate window is destroyed, so its position and
// size are saved first for the next openTool.
void SdlApp::closeTool(Tool t) {
  ToolSlot& slot = tool(t);
  if (slot.paneOpen) {
    if (oneWindow != nullptr && slot.frame) oneWindow->panes.remove(*slot.frame);
    slot.paneOpen = false;
    return;
  }
  if (slot.window == nullptr) return;
  Placement where;
  SDL_GetWindowPosition(slot.window->window.get(), &where.x, &where.y);
  SDL_GetWindowSize(slot.window->window.get(), &where.w, &where.h);
  slot.placement = where;
  AppWindow* window = slot.window;
  slot.window = nullptr;
  dropDestroyedWindow(window);
}

// Entering fullscreen remembers how the window looked; leaving it maximizes the window again if it
// was maximized before.
void SdlApp::setFullscreen(bool on) {
  if (oneWindow == nullptr || !oneWindow->window) return;
  SDL_Window* window = oneWindow->window.get();
  if (on) {
    // Recorded only on the real change. A second call with true would otherwise overwrite the
    // saved state with that of the fullscreen window.
    if (!fullscreen) {
      maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
      // A maximized window would report its maximized size, so the last normal size is kept
      // instead.
      if (!maximized) SDL_GetWindowSize(window, &savedWindowWidth, &savedWindowHeight);
    }
    fullscreen = true;
    SDL_SetWindowFullscreen(window, true);
  } else {
    fullscreen = false;
    SDL_SetWindowFullscreen(window, false);
    if (maximized) SDL_MaximizeWindow(window);
  }
}

void SdlApp::toggleFullscreen() {
  if (oneWindow != nullptr) setFullscreen(!fullscreen);
}

std::vector<MixerDeck> SdlApp::mixerDecks() const {
  std::vector<MixerDeck> decks;
  decks.reserve(deckWindows.size());
  for (const auto& record : deckWindows) {
    decks.push_back(MixerDeck{record->deck, record->number, record->side()});
  }
  return decks;
}

// Picks one deck for each crossfader side, the first in window order. Decks on sides 0, 2, 1 and 2
// give the third deck lane A and the second lane B; the first and fourth get none.
BeatLanes SdlApp::beatLanes() const {
  BeatLanes lanes;
  for (const auto& record : deckWindows) {
    const core::api::DeckStatus& status = record->view->lastStatus;
    std::optional<BeatLane>* lane = nullptr;
    if (status.crossfaderSide == 1) lane = &lanes.sideA;
    if (status.crossfaderSide == 2) lane = &lanes.sideB;
    if (lane == nullptr || lane->has_value()) continue;
    *lane = BeatLane{static_cast<std::uint32_t>(record->number), status, core.peaks(record->deck)};
  }
  return lanes;
}

// ---- One-window arrangement ----

OneWindowPanes SdlApp::oneWindowPanes() const {
  OneWindowPanes views;
  for (const auto& record : deckWindows) views.decks.push_back(record->frame.get());
  views.library = libraryFrame.get();
  const auto openFrame = [this](Tool t) -> const View* {
    const ToolSlot& slot = tool(t);
    // A closed tool is reported as null even though its frame still exists.
    return slot.paneOpen ? slot.frame.get() : nullptr;
  };
  views.mixer = openFrame(Tool::mixer);
  views.playlist = openFrame(Tool::playlist);
  views.beats = openFrame(Tool::beats);
  views.beatsVertical = beatView && beatView->vertical;
  return views;
}

void SdlApp::applyEditedPanes(float width, float height) {
  if (oneWindow == nullptr || !editedPanes) return;
  ::vek::player_ui::sdl::applyEditedPanes(*editedPanes, oneWindow->panes, oneWindowPanes(), width, height,
                                          editedPanesMemo);
}

// While arranging, each change goes through rememberPanePlacement, which works on editedPanes; the
// button text is looked up when asked for.
void SdlApp::startArranging() {
  if (oneWindow == nullptr) return;
  oneWindow->panes.startArranging(ArrangeCallbacks{
      [this](const View& view, const Rect& rect) { rememberPanePlacement(view, rect); },
      [this] { finishArranging(); },
      [this] { return translator.text("layout.done"); },
  });
}

void SdlApp::finishArranging() {
  if (oneWindow != nullptr && oneWindow->panes.isArranging()) oneWindow->panes.finishArranging();
}

void SdlApp::rememberPanePlacement(const View& view, const Rect& rect) {
  if (oneWindow == nullptr || !oneWindow->window) return;
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(oneWindow->window.get(), &width, &height);
  ::vek::player_ui::sdl::rememberPanePlacement(editedPanes, oneWindow->panes, oneWindowPanes(),
                                               static_cast<float>(width), static_cast<float>(height), view, rect);
}

// Lays out the panes for the window's current size. An edited arrangement wins, and the automatic
// one applies while editedPanes is empty.
void SdlApp::arrangeOneWindow() {
  if (oneWindow == nullptr || !oneWindow->window) return;
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(oneWindow->window.get(), &width, &height);
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  // Set before the panes are placed, so the container's area matches the size they are placed for.
  oneWindow->panes.area = Rect{0, 0, w, h};
  if (editedPanes) {
    applyEditedPanes(w, h);
  } else {
    placeAutomatically(oneWindow->panes, oneWindowPanes(), w, h);
  }
}

}  // namespace vek::player_ui::sdl
