// One frame of the user-interface loop and the routing of SDL's events.
#include <SDL3/SDL.h>

#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/api/text_utils.h"
#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/shell/sdl_app.h"
#include "player_ui/sdl/toolkit/framebuffer_prefault.h"
#include "player_ui/sdl/toolkit/logo_images.h"

namespace vek::player_ui::sdl {

namespace {

namespace fs = std::filesystem;

// Runs one pass of the interface: SDL's queue is drained, the library, the audio output and the
// controllers are polled, and the windows are drawn only if something may have changed. An event
// first marks windows for redrawing, then goes to a window close, a shell shortcut, type-to-search
// or a file drop, and otherwise to the panes of its window. Whatever counts as news resets
// framesSinceNews, the counter that decides between drawing every frame and drawing once per idle
// period.
constexpr SDL_Keymod deckActionBlockers = SDL_KMOD_CTRL | SDL_KMOD_GUI | SDL_KMOD_RALT | SDL_KMOD_MODE;

}  // namespace

// Needs left Alt without any of the blocking modifiers; Shift may be added and picks the larger
// step. Alt+Left gives seekBack and Alt+Shift+Left gives seekBackLong, while Ctrl+Alt+Left gives
// nothing.
std::optional<DeckAction> deckActionFor(std::uint32_t key, std::uint16_t modifiers, bool repeat, bool down) {
  if ((modifiers & SDL_KMOD_LALT) == 0 || (modifiers & deckActionBlockers) != 0) return std::nullopt;
  const bool shift = (modifiers & SDL_KMOD_SHIFT) != 0;
  const auto action = [](DeckActionCode code, std::uint8_t argument) { return DeckAction{code, argument}; };
  switch (key) {
    case SDLK_P:
      if (down && !repeat) return action(DeckActionCode::playPause, 1);
      return std::nullopt;
    // The only key here whose release matters: the press gives argument 1, the release 0, and
    // repeats in between are dropped so that a held key counts as one press.
    case SDLK_C:
      if (!down) return action(DeckActionCode::cue, 0);
      if (!repeat) return action(DeckActionCode::cue, 1);
      return std::nullopt;
    case SDLK_L:
      if (down && !repeat) return action(DeckActionCode::load, 1);
      return std::nullopt;
    // The arrows let key repeats through, so holding one keeps seeking or changing the tempo.
    case SDLK_LEFT:
      if (down) return action(shift ? DeckActionCode::seekBackLong : DeckActionCode::seekBack, 1);
      return std::nullopt;
    case SDLK_RIGHT:
      if (down) return action(shift ? DeckActionCode::seekForwardLong : DeckActionCode::seekForward, 1);
      return std::nullopt;
    case SDLK_UP:
      if (down) return action(shift ? DeckActionCode::tempoUpLarge : DeckActionCode::tempoUp, 1);
      return std::nullopt;
    case SDLK_DOWN:
      if (down) return action(shift ? DeckActionCode::tempoDownLarge : DeckActionCode::tempoDown, 1);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<InputKey> inputKeyFor(std::uint32_t key, std::uint16_t modifiers) {
  const bool shift = (modifiers & SDL_KMOD_SHIFT) != 0;
  const bool ctrl = (modifiers & SDL_KMOD_CTRL) != 0;
  // The arrow keys: plain, Shift, Ctrl, Ctrl+Shift.
  const auto arrow = [&](InputKey plain, InputKey withShift, InputKey withCtrl, InputKey withBoth) {
    if (ctrl) return shift ? withBoth : withCtrl;
    return shift ? withShift : plain;
  };
  switch (key) {
    case SDLK_BACKSPACE:
      return InputKey::backspace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return InputKey::enter;
    case SDLK_ESCAPE:
      return InputKey::escape;
    case SDLK_TAB:
      return shift ? InputKey::shiftTab : InputKey::tab;
    case SDLK_PAGEUP:
      return InputKey::pageUp;
    case SDLK_PAGEDOWN:
      return InputKey::pageDown;
    case SDLK_UP:
      return arrow(InputKey::up, InputKey::shiftUp, InputKey::ctrlUp, InputKey::ctrlShiftUp);
    case SDLK_DOWN:
      return arrow(InputKey::down, InputKey::shiftDown, InputKey::ctrlDown, InputKey::ctrlShiftDown);
    case SDLK_LEFT:
      return arrow(InputKey::left, InputKey::shiftLeft, InputKey::ctrlLeft, InputKey::ctrlShiftLeft);
    case SDLK_RIGHT:
      return arrow(InputKey::right, InputKey::shiftRight, InputKey::ctrlRight, InputKey::ctrlShiftRight);
    default:
      return std::nullopt;
  }
}

// Returns an empty string for whatever should not start a search: control codes, the space (32),
// delete and keys that have no character. The letter a (97) comes back as one byte.
std::string typedText(std::uint32_t c) {
  std::string text;
  if (c < 33 || c > 0x10FFFF || c == 127 || (c & SDLK_SCANCODE_MASK) != 0) return text;
  if (c >= 0xD800 && c <= 0xDFFF) return text;  // no character of its own
  core::api::appendUtf8(text, c);
  return text;
}

bool SdlApp::runFrame() {
  bool running = true;
  bool news = false;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    news = true;
    handleEvent(event, running);
  }
  if (!running) return false;
  // Checked after the queue is drained, so a quit asked for by an event ends the loop before
  // anything more is drawn.
  if (quitRequested || (deckWindows.empty() && !libraryView)) return false;

  // Remembered before pollLibrary moves it on, so that the comparison below can count a library
  // change as news.
  const std::uint64_t changeCounter = lastChangeCounter;
  completeFileDialog();
  pollLibrary();
  // Comes after pollLibrary: a deck that has just received the library's waveform is marked
  // analysisShown and is skipped here.
  for (const auto& record : deckWindows) showOwnOverview(*record);
  checkAudioOutput();
  if (controllers && controllerPass()) news = true;
  if (lastChangeCounter != changeCounter) news = true;
  arrangeOneWindow();
  // Before this frame's render, so that the first frame waits for no icon.
  giveWindowIcon();
  if (renderThisFrame(news)) {
    std::uint64_t presented = 0;
    // Subtracts the counts before drawing and adds those after it, which leaves the number of
    // frames presented. With counts of 5 and 7 the sum wraps below zero at -12; if one window
    // presents, adding 6 and 7 brings it to 1. Unsigned arithmetic makes the wrap harmless.
    for (const auto& window : windows) presented -= window->presentedFrames;
    {
      // Fresh windows draw into memory nothing has touched yet: the others'
      // is faulted in while the first of them is drawn.
      std::vector<SDL_Window*> fresh;
      for (const auto& window : windows) {
        if (window->presentedFrames == 0 && window->window) fresh.push_back(window->window.get());
      }
      // The first fresh window is left out because it is drawn right away. The object lives until
      // the end of the block, so it spans the rendering, and the list it views is declared before
      // it and outlives it.
      const FramebufferPrefault prefault(fresh.size() > 1 ? std::span(fresh).subspan(1) : std::span<SDL_Window*>());
      for (std::size_t i = 0; i < windows.size(); ++i) windows[i]->render();
    }
    for (const auto& window : windows) presented += window->presentedFrames;
    // Something on screen is changing: it may go on doing so.
    if (presented != 0) framesSinceNews = 0;
  }
  followSides();
  // The mixer's fade runs on while its tool window is closed.
  if (mixerView) mixerView->advance();
  applyWindowRequests();
  return true;
}

// Decides whether this frame is drawn. After the last sign of activity livelyFrames more frames
// are drawn, then one per idleRenderPeriodMs; a period of 0 draws every frame. If livelyFrames
// were 3, the counter would pass 0, 1 and 2, and the fourth quiet frame would have to wait for the
// period.
bool SdlApp::renderThisFrame(bool news) {
  if (idleRenderPeriodMs == 0) return true;
  bool busy = news || anyDeckPlaying() || (mixerView && mixerView->fading());
  for (const auto& window : windows) {
    busy = busy || window->redrawNeeded || window->unsettledFrames > 0 || !window->panes.captures.empty() ||
           window->panes.isArranging();
  }
  if (busy) framesSinceNews = 0;
  const std::uint64_t now = clock();
  if (framesSinceNews < livelyFrames) {
    ++framesSinceNews;
    // Lively frames move the stamp too, so the idle period is measured from the last frame drawn,
    // not from the last idle one.
    lastSettledRender = now;
    return true;
  }
  // Settled: what changes without an event (a load or a scan finishing, a
  // tooltip's delay running out) shows within the period.
  if (now - lastSettledRender < idleRenderPeriodMs) return false;
  lastSettledRender = now;
  return true;
}

// Serves at most one window per call, and only after that window has presented a frame, so the
// icon's cost is spread over several frames.
void SdlApp::giveWindowIcon() {
  for (const auto& window : windows) {
    if (window->iconGiven || window->presentedFrames == 0 || !window->window) continue;
    // The picture is rendered once and kept for later windows. If rendering fails, this window is
    // still marked as done, and the next window tries again.
    if (!windowIcon) windowIcon.reset(renderLogo(LogoKind::square, 256, 256));
    // Without a picture the window keeps the desktop's default icon.
    if (windowIcon) SDL_SetWindowIcon(window->window.get(), windowIcon.get());
    window->iconGiven = true;
    return;
  }
}

// Controller input comes from takeEvents and not from SDL's queue, so sleeping until an SDL event
// arrives would delay it. An open controller therefore rules out waiting.
bool SdlApp::mayWaitForEvents() const {
  return settled() && (!controllers || controllers->openControllers().empty());
}

void SdlApp::handleEvent(const SDL_Event& event, bool& running) {
  noteRedrawNeeded(event);
  switch (event.type) {
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED: {
      AppWindow* window = findWindow(event.window.windowID);
      // Closing a deck or tool window closes just that part. The single window, and any window not
      // matched below, falls through to ending the program, which is ignored while a deck plays.
      if (window != nullptr && window != oneWindow) {
        for (const auto& record : deckWindows) {
          if (record->window == window) {
            closeDeckWindow(record->deck);
            return;
          }
        }
        for (Tool t : {Tool::playlist, Tool::mixer, Tool::beats}) {
          if (tool(t).window == window) {
            closeTool(t);
            return;
          }
        }
      }
      if (!anyDeckPlaying()) running = false;
      return;
    }
    case SDL_EVENT_QUIT:
      if (!anyDeckPlaying()) running = false;
      return;
    case SDL_EVENT_KEY_DOWN:
      // The order matters: a key taken as a shortcut or as the start of a search must not also
      // reach the focused pane.
      if (shellShortcut(event) || typeToSearch(event)) return;
      handleWindowInput(event);
      return;
    case SDL_EVENT_DROP_FILE:
      handleDrop(event);
      return;
    default:
      handleWindowInput(event);
      return;
  }
}

void SdlApp::noteRedrawNeeded(const SDL_Event& event) {
  // A window presents only frames that differ from the one it showed last;
  // whatever may have cost it its content on the desktop makes it draw again.
  const bool displayChanged = event.type >= SDL_EVENT_DISPLAY_FIRST && event.type <= SDL_EVENT_DISPLAY_LAST;
  if (displayChanged || event.type == SDL_EVENT_RENDER_TARGETS_RESET || event.type == SDL_EVENT_RENDER_DEVICE_RESET) {
    for (const auto& window : windows) window->redrawNeeded = true;
    return;
  }
  // The window member of the event union holds valid data only for events in this range, so the
  // range is tested before the ID is read.
  if (event.type < SDL_EVENT_WINDOW_FIRST || event.type > SDL_EVENT_WINDOW_LAST) return;
  if (AppWindow* window = findWindow(event.window.windowID); window != nullptr) window->redrawNeeded = true;
}

bool SdlApp::shellShortcut(const SDL_Event& event) {
  // Repeats are refused so that holding Ctrl+N asks for one deck and not a stream of them.
  if (event.key.repeat || (event.key.mod & SDL_KMOD_CTRL) == 0) return false;
  if (event.key.key == SDLK_N) {
    ++newDeckRequests;
    return true;
  }
  if (event.key.key == SDLK_F && oneWindow != nullptr) {
    setFullscreen(!fullscreen);
    return true;
  }
  return false;
}

bool SdlApp::typeToSearch(const SDL_Event& event) {
  if ((event.key.mod & (SDL_KMOD_CTRL | SDL_KMOD_ALT | SDL_KMOD_GUI)) != 0) return false;
  // Looks the key up again with its modifiers applied, because the character is wanted and not the
  // key: Shift with the a key gives "A".
  const std::string text = typedText(SDL_GetKeyFromScancode(event.key.scancode, event.key.mod, false));
  if (text.empty() || anyDialogOpen() || !libraryView) return false;
  if (oneWindow != nullptr && oneWindow->panes.isArranging()) return false;
  AppWindow* source = findWindow(event.key.windowID);
  if (source == nullptr || source->panes.isArranging()) return false;
  // A focused view that takes text keeps its own typing; the search only gets keys that nobody
  // else would use as text.
  if (const View* focused = source->panes.focusedView(); focused != nullptr && focused->wantsTextInput()) {
    return false;
  }
  AppWindow* target = oneWindow != nullptr ? oneWindow : mainWindow;
  if (target == nullptr) return false;

  typeIntoLibrarySearch(text);
  View* pane = oneWindow != nullptr ? static_cast<View*>(libraryFrame.get()) : libraryAsView();
  // The library's pane becomes the active one only if the target window really contains it. Text
  // input is synchronised after this change, so that it follows the new pane.
  if (pane != nullptr && target->panes.contains(*pane)) target->panes.active = pane;
  if (target != source && target->window) SDL_RaiseWindow(target->window.get());
  target->syncTextInput();
  return true;
}

void SdlApp::handleDrop(const SDL_Event& event) {
  if (event.drop.data == nullptr) return;
  const fs::path path(event.drop.data);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return;  // what cannot be examined is not taken
  const Point point{event.drop.x, event.drop.y};

  DeckWindow* deckTarget = nullptr;
  bool libraryTarget = false;
  // With a single window the drop point decides which pane is meant; with separate windows the
  // window's ID alone decides.
  if (oneWindow != nullptr && oneWindow->window && event.drop.windowID == SDL_GetWindowID(oneWindow->window.get())) {
    for (const auto& record : deckWindows) {
      const PaneEntry* entry = record->frame ? oneWindow->panes.find(*record->frame) : nullptr;
      if (entry != nullptr && entry->rect.contains(point)) {
        deckTarget = record.get();
        break;
      }
    }
    if (deckTarget == nullptr && libraryFrame) {
      const PaneEntry* entry = oneWindow->panes.find(*libraryFrame);
      libraryTarget = entry != nullptr && entry->rect.contains(point);
    }
  } else {
    for (const auto& record : deckWindows) {
      if (record->window != nullptr && record->window->window &&
          SDL_GetWindowID(record->window->window.get()) == event.drop.windowID) {
        deckTarget = record.get();
        break;
      }
    }
    libraryTarget = deckTarget == nullptr && mainWindow != nullptr && mainWindow->window &&
                    SDL_GetWindowID(mainWindow->window.get()) == event.drop.windowID;
  }

  // A regular file goes to a deck and a folder to the library; any other pairing is ignored. Only
  // the path is filled in, and loadIntoDeck still refuses while the deck plays.
  if (deckTarget != nullptr && fs::is_regular_file(status)) {
    core::api::LibraryTrack track;
    track.path = path;
    loadIntoDeck(*deckTarget, track);
  } else if (libraryTarget && fs::is_directory(status) && library != nullptr) {
    if (auto added = library->addFolder(path); !added) logMessage(added.error());
  }
}

void SdlApp::handleWindowInput(const SDL_Event& event) {
  SDL_Window* sdlWindow = SDL_GetWindowFromEvent(&event);
  if (sdlWindow == nullptr) return;
  AppWindow* window = findWindow(SDL_GetWindowID(sdlWindow));
  if (window == nullptr) return;
  PaneList& panes = window->panes;
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(sdlWindow, &width, &height);
  // SDL reports finger positions as fractions of the window, while the panes work in window
  // coordinates: x 0.5 in a window 800 wide becomes 400.
  const auto fingerPoint = [&](const SDL_TouchFingerEvent& finger) {
    return Point{finger.x * static_cast<float>(width), finger.y * static_cast<float>(height)};
  };
  // The device and the finger together identify a pointer, so several fingers can hold different
  // controls at once.
  const auto fingerId = [](const SDL_TouchFingerEvent& finger) {
    return PointerId{static_cast<std::uint64_t>(finger.touchID), static_cast<std::uint64_t>(finger.fingerID)};
  };

  switch (event.type) {
    case SDL_EVENT_WINDOW_MOUSE_LEAVE:
      panes.pointerLeft();
      return;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      // The button's release may go to another window: whatever the mouse
      // holds here (a waveform preview, a fader) is let go now.
      panes.pointerUp(mousePointer, Point{-1'000'000, -1'000'000}, true);
      return;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      // SDL can also report a touch as a mouse event. The finger events already cover it, and
      // without this test a tap would act twice.
      if (event.button.which == SDL_TOUCH_MOUSEID) return;
      if (event.button.button == SDL_BUTTON_LEFT) {
        panes.pointerDown(mousePointer, Point{event.button.x, event.button.y});
      } else if (event.button.button == SDL_BUTTON_RIGHT) {
        panes.contextClick(Point{event.button.x, event.button.y});
      }
      return;
    case SDL_EVENT_MOUSE_MOTION:
      if (event.motion.which == SDL_TOUCH_MOUSEID) return;
      panes.pointerMove(mousePointer, Point{event.motion.x, event.motion.y});
      return;
    case SDL_EVENT_MOUSE_BUTTON_UP:
      if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) return;
      panes.pointerUp(mousePointer, Point{event.button.x, event.button.y});
      return;
    case SDL_EVENT_FINGER_DOWN:
      // The reverse case: a touch that SDL made from the mouse is dropped, since the mouse events
      // deliver it.
      if (event.tfinger.touchID == SDL_MOUSE_TOUCHID) return;
      panes.pointerDown(fingerId(event.tfinger), fingerPoint(event.tfinger));
      return;
    case SDL_EVENT_FINGER_MOTION:
      if (event.tfinger.touchID == SDL_MOUSE_TOUCHID) return;
      panes.pointerMove(fingerId(event.tfinger), fingerPoint(event.tfinger));
      return;
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_CANCELED:
      if (event.tfinger.touchID == SDL_MOUSE_TOUCHID) return;
      panes.pointerUp(fingerId(event.tfinger), fingerPoint(event.tfinger),
                      event.type == SDL_EVENT_FINGER_CANCELED);
      return;
    case SDL_EVENT_MOUSE_WHEEL: {
      if (event.wheel.which == SDL_TOUCH_MOUSEID) return;
      // A flipped wheel reports its movement with the opposite sign, so it is turned back: -1
      // becomes 1.
      const float amount = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      panes.scroll(Point{event.wheel.mouse_x, event.wheel.mouse_y}, amount);
      return;
    }
    case SDL_EVENT_TEXT_INPUT:
      // Left Alt marks deck actions, which arrive as key events; their characters must not be
      // typed as well.
      if (event.text.text == nullptr || (SDL_GetModState() & SDL_KMOD_LALT) != 0) return;
      panes.deliverInput(InputEvent{std::string(event.text.text)});
      return;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
      const bool down = event.type == SDL_EVENT_KEY_DOWN;
      // Deck actions are tried first, so Alt+Up changes the tempo and does not move a selection. A
      // key release can only be a deck action.
      if (auto action = deckActionFor(event.key.key, event.key.mod, event.key.repeat, down)) {
        panes.deliverInput(InputEvent{*action});
      } else if (down) {
        if (auto key = inputKeyFor(event.key.key, event.key.mod)) panes.deliverInput(InputEvent{*key});
      }
      return;
    }
    default:
      return;
  }
}

void SdlApp::completeFileDialog() { fileDialogs.completeAnswered(); }

// Does nothing until the library's change counter moves. Decks whose track is in the library but
// whose analysis is not shown yet are then read again, on each change until the analysis has
// arrived.
void SdlApp::pollLibrary() {
  if (library == nullptr) return;
  const core::api::LibraryStatus status = library->status();
  if (status.changeCounter == lastChangeCounter) return;
  lastChangeCounter = status.changeCounter;
  for (std::size_t i = 0; i < deckWindows.size(); ++i) {
    DeckWindow& record = *deckWindows[i];
    if (record.trackId != 0 && !record.analysisShown) refreshDeckFromLibrary(record);
  }
}

void SdlApp::checkAudioOutput() {
  const core::api::OutputChanges changes = core.checkOutput();
  const auto tellDecks = [this](std::string_view key) {
    for (const auto& record : deckWindows) {
      if (record->view) record->view->showNotice(key);
    }
  };
  // Loss is handled before return, so if both are reported in one frame the decks are told last
  // that the output is back.
  if (changes.lost) {
    logMessage("the audio output was lost, the players are paused; trying to open it again");
    tellDecks("player.notice.output_lost");
  }
  if (changes.restored) {
    logMessage("the audio output is back: " + core.outputDeviceName());
    tellDecks("player.notice.output_back");
  }
  if (changes.masterOnly) logMessage("the audio device has fewer than 4 channels, playing the master only");
}

}  // namespace vek::player_ui::sdl
