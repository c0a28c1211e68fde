// Text that must stay telling when room is short: labels that end in a
// number (deck names) keep the number when cut, and notices wrap onto more
// lines, smaller if need be, instead of being cut.
//
// Threads: main thread only, like the canvas they measure with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"

namespace vek::player_ui::sdl {

// The text as it stands when it fits maxWidth; else, when it ends in a space
// and digits ("Player 07"), the front cut with "…" before the number
// ("Pla… 07"), or the number alone when nothing more fits; any other text is
// returned whole (drawTextFitted then cuts it at its end).
std::string fitKeepingNumber(Canvas& canvas, std::string_view text, float maxWidth);

// As drawTextFitted, with the text first passed through fitKeepingNumber.
void drawLabelKeepingNumber(Canvas& canvas, std::string_view text, Color color, Point origin, float maxWidth);

// The text broken at spaces into lines of at most maxWidth each; a word
// wider than that is broken between characters (and wordsBroken, when given,
// set). Empty text gives no lines.
std::vector<std::string> wrapText(Canvas& canvas, std::string_view text, float maxWidth,
                                  bool* wordsBroken = nullptr);

// Draws the text wrapped into the box and centred in its height, at the
// text scale given or, when the lines do not fit the box's height at it (or
// a word had to be broken), at the largest smaller scale (down to half of it)
// where they do; only below that are words broken and then the last lines
// left out, the last one shown ending in "…". The canvas must be at the text
// scale given, and is left there.
void drawWrappedText(Canvas& canvas, std::string_view text, Color color, const Rect& box, float textScale);

}  // namespace vek::player_ui::sdl
