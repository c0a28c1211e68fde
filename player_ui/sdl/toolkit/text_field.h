// The single-line text input. The owning view forwards the window's input
// events to it and decides on Enter, Tab and the arrows; the field only
// appends typed text, removes the last character on Backspace and empties
// itself on Escape. The caret always stands at the end of the text.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "player_ui/sdl/toolkit/view.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

class TextField : public Widget {
 public:
  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  // Returns whether the text changed. A field that is not focused ignores
  // everything; keys other than Backspace and Escape and deck actions too.
  bool handleInput(const InputEvent& event);

  std::string placeholder;  // shown while the text is empty
  std::string text;         // UTF-8
  bool focused = false;     // set by a press, cleared only by the owner
  bool focusEvent = false;  // one-shot: pressed; the owner unfocuses its other fields
};

// Removes the last UTF-8 character (a lead byte and its continuation bytes;
// a stray continuation byte goes alone with the bytes after it).
void removeLastCharacter(std::string& text);

}  // namespace vek::player_ui::sdl
