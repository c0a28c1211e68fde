// What the modal dialogs (confirm, language, sound, devices) share: the box
// centred in the view with its inner area, the OK/Cancel row, the dimmed
// backdrop with the raised box, and text rows.
//
// A dialog never acts itself: it sets a done flag and a result that the
// application reads after the views were updated, applies, and then destroys
// the dialog. Each dialog lists a Blocker over the whole view first, so a
// press that misses the dialog's own widgets reaches nothing behind it.
//
// Threads: main thread only.
#pragma once

#include <string_view>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/drop_down_list.h"
#include "player_ui/sdl/toolkit/simple_controls.h"

namespace vek::player_ui::sdl {

inline constexpr float dialogRowHeight = 44;
// Row height plus the 6-unit gap between rows.
inline constexpr float dialogRowPitch = 50;
inline constexpr float dialogMargin = 20;
inline constexpr float dialogButtonGap = 10;
inline constexpr float dialogBoxRadius = 10;

struct DialogBox {
  Rect box{};    // at most the dialog's size, centred in the view
  Rect inner{};  // the box inset by 20 on every side, never negative
};

DialogBox layoutDialogBox(const Rect& view, float maxWidth, float maxHeight);

struct DialogButtons {
  Rect confirm{};  // OK, or the confirm question's own button
  Rect cancel{};
};

// Both buttons on the inner area's bottom row, right-aligned, Cancel last.
DialogButtons layoutDialogButtons(const Rect& inner, float buttonWidth);

// The view dimmed with black at alpha 140, then the box raised in the button
// face colour.
void drawDialogBackdrop(Canvas& canvas, const Rect& view, const Rect& box);

// Text fitted to the row's width minus 8 at its left edge, vertically centred
// in a 44-unit row starting at the row's top.
void drawDialogText(Canvas& canvas, std::string_view text, Color color, const Rect& row);

// Takes the frame's clicks of the OK (or confirm) and Cancel buttons: either
// one finishes the dialog, and Cancel, read last, wins when both came.
void takeOkCancelClicks(TextButton& ok, TextButton& cancel, bool& cancelled, bool& done);

// Closes an open list (as a release outside it would); true when it was open.
bool closeDropDownList(DropDown& list);

}  // namespace vek::player_ui::sdl
