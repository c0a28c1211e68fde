// The two colour themes (dark and daylight) and the themed drawing routines
// that give widgets their look.
//
// Every routine reads its colours from the table `daylightTheme` chooses at the
// moment it draws, so flipping the flag changes every window in the next
// frame. Rectangles are logical units; each routine draws nothing when its
// rectangle has no positive width and height (drawThickLine excepted).
//
// Threads: main thread only. `daylightTheme` is an unsynchronised global,
// read while drawing and written between frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "player_ui/sdl/toolkit/canvas.h"

namespace vek::player_ui::sdl {

// false: the dark table; true: the daylight table.
extern bool daylightTheme;

inline constexpr std::size_t kThemeSlotCount = 38;

// 38 colours indexed by slot; every alpha is 255. Slot roles:
//  0 window background (clear)        1/2 window gradient top/bottom
//  3 box outline                      4 frame outline (raised boxes, tracks, knobs,
//  5 text                               open drop-down list, menu panels)
//  6 dim text, tooltip border         7 labels
//  8 status-line text                 9 button face   10 active face   11 disabled face
// 12 disabled text                   13 box fill (check box, stepper)
// 14/15 text field gradient          16 text field outline, not focused
// 17/18 track gradient               19/20 list rows even/odd   21 list secondary text
// 22 error text                      23/24 selection gradient   25 selected text
// 26/27 menu bar gradient            28/29 menu panel gradient
// 30/31 open list / context menu item gradient                  32 edge line under menus
// 33 unused                          34 pane frame outline      35 pane title bar
// 36 focus frame of the active pane  37 tooltip background
struct ThemePalette {
  std::array<Color, kThemeSlotCount> slots;

  constexpr Color operator[](std::size_t slot) const { return slots[slot]; }
};

const ThemePalette& darkPalette();
const ThemePalette& daylightPalette();
// The table the flag chooses now.
const ThemePalette& currentPalette();
// Entry `slot` of the current table (slot below kThemeSlotCount).
Color themeColor(std::size_t slot);

// Red, green and blue changed by delta and clamped to 0..255; alpha kept.
Color shade(Color c, int delta);

// Raised (or pressed) face of buttons, headers, stepper parts and dialogs.
void drawRaisedBox(Canvas& canvas, const Rect& r, Color face, bool pressed, float radius);
// A box outlined in slot 3 and filled with fill.
void drawBox(Canvas& canvas, const Rect& r, Color fill, float radius);
// The groove of sliders and faders; a fill fraction below 0 draws no fill,
// above 1 the full fill. Vertical fills rise from the bottom.
void drawTrack(Canvas& canvas, const Rect& r, bool vertical, Color fill, float fraction);
// Two lanes of segments (left first) and a clip box at the far end (right, or
// top when vertical). The scale spans 40 dB below full scale.
void drawLevelMeter(Canvas& canvas, const Rect& r, bool vertical, bool clip, float peakLeft,
                    float peakRight);
// A line of the given width as two triangles; nothing between equal points.
void drawThickLine(Canvas& canvas, Color color, Point a, Point b, float width);
// A round lamp in a square centred in the rectangle.
void drawLed(Canvas& canvas, const Rect& r, bool lit);
// The knob of sliders (vertical false) and faders (vertical true).
void drawKnob(Canvas& canvas, const Rect& r, bool pressed, bool vertical, std::uint8_t alpha);
// The frame around the active pane: four 2-unit rectangles in slot 36 along
// the inside of its rectangle. (Which pane, and whether at all, is the pane
// list's decision.)
void drawFocusFrameRect(Canvas& canvas, const Rect& paneRect);

// Segment count of a level meter lane for a given long and short side.
int levelMeterSegments(float length, float thickness);
// A peak as a meter level 0..1 (0 when the peak is not above 0).
float meterLevel(float peak);

}  // namespace vek::player_ui::sdl
