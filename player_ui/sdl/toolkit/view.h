// The base of everything a window shows (decks, the mixer, the beat view,
// dialogs, the library browser, pane frames), and the typed keyboard input a
// window hands to its active view.
//
// Each frame a window calls layout for each pane with the pane's area (in list
// order), then update for each pane, then draw in drawing order; a view thus
// sees the frame's pointer and typed input before its update, and lays out
// again every frame. collectWidgets is called only when the window's set of
// panes changes: the pointers it gives must stay valid while the view is shown,
// and a shown view never adds or removes widgets. Views call the application
// back only through function members the application sets.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

// A key press that is not typed text.
enum class InputKey : std::uint8_t {
  backspace = 0,
  enter = 1,
  escape = 2,
  tab = 3,
  shiftTab = 4,
  up = 5,
  down = 6,
  pageUp = 7,
  pageDown = 8,
  left = 9,
  right = 10,
  shiftLeft = 11,
  shiftRight = 12,
  shiftUp = 13,
  shiftDown = 14,
  ctrlLeft = 15,
  ctrlRight = 16,
  ctrlUp = 17,
  ctrlDown = 18,
  ctrlShiftLeft = 19,
  ctrlShiftRight = 20,
  ctrlShiftUp = 21,
  ctrlShiftDown = 22,
};

// What a deck shortcut or a controller seek step asks of a deck view.
enum class DeckActionCode : std::uint8_t {
  playPause = 0,
  cue = 1,  // argument 1: cue held, 0: released
  load = 2,
  seekBack = 3,          // -0.06 s
  seekForward = 4,       // +0.06 s
  seekBackLong = 5,      // -10 s
  seekForwardLong = 6,   // +10 s
  tempoUp = 7,           // +0.02 %
  tempoDown = 8,         // -0.02 %
  tempoUpLarge = 9,      // +0.1 %
  tempoDownLarge = 10,   // -0.1 %
};

struct DeckAction {
  DeckActionCode code = DeckActionCode::playPause;
  std::uint8_t argument = 0;  // used by cue only

  friend constexpr bool operator==(const DeckAction&, const DeckAction&) = default;
};

// Index 0 typed UTF-8 text, 1 a key, 2 a deck action.
using InputEvent = std::variant<std::string, InputKey, DeckAction>;

class View {
 public:
  virtual ~View() = default;

  // Place content and widgets inside the area.
  virtual void layout(Rect area) = 0;
  // Append the view's widgets, bottom-most first.
  virtual void collectWidgets(std::vector<Widget*>& out) = 0;
  // Per-frame logic after the frame's input.
  virtual void update() = 0;
  virtual void draw(Canvas& canvas) = 0;

  // While true, the window keeps the platform's text input on.
  virtual bool wantsTextInput() const { return false; }
  virtual void handleInput(const InputEvent& event) { (void)event; }
  virtual void scroll(Point where, float amount) {
    (void)where;
    (void)amount;
  }
  // A secondary-button press.
  virtual void contextClick(Point where) { (void)where; }

 protected:
  View() = default;
  View(const View&) = default;
  View& operator=(const View&) = default;
};

}  // namespace vek::player_ui::sdl
