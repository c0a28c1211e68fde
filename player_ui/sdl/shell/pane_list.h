// The panes of one window: the views it shows, the widgets that take pointer
// input, the pointer captures, the hover state for tooltips, the active view
// that receives keys, and the state of the one window's edit-layout mode.
//
// The list borrows its views: whoever owns a view takes it out of the list
// (`remove`) before destroying it. A view occurs at most once; every collected
// widget belongs to a view of the list, and a captured widget is a collected
// one. Widgets are collected only when the set of panes changes (add, remove),
// and each change first releases every captured widget (far outside it, as
// when the window loses the focus) and forgets the hover, so a pointer held
// across a change must be pressed again and nothing stays held without one.
//
// Callbacks: the arranging callbacks are called from `dragPane`, the keyboard
// arranging and the window render. They may end edit-layout mode (dropping the
// callbacks themselves); the list calls a copy, so that is safe. Nothing here
// destroys a view.
//
// Threads: main thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/view.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

// A pointer: the mouse is {0, 0}, a finger {its touch device id, its finger id}.
struct PointerId {
  std::uint64_t touch = 0;
  std::uint64_t finger = 0;

  friend constexpr auto operator<=>(const PointerId&, const PointerId&) = default;
};

inline constexpr PointerId mousePointer{0, 0};

// Present exactly while the window is in edit-layout mode.
struct ArrangeCallbacks {
  // A pane was moved or resized to the rectangle (by the pointer or a key).
  std::function<void(const View&, const Rect&)> onPaneMoved;
  // The done button or Escape: leave edit-layout mode.
  std::function<void()> onDone;
  // The done button's label, asked every frame.
  std::function<std::string()> doneLabel;
};

struct DragState {
  PointerId pointer{};
  const View* view = nullptr;  // the dragged pane's view
  Rect startRect{};
  Point startPoint{};
  bool resize = false;  // resizing from the bottom-right corner, else moving
  Rect liveRect{};      // where the pane would go
  bool fits = false;    // liveRect overlaps no other placed pane
  bool active = false;
};

enum class DragKind : std::uint8_t { down = 0, move = 1, up = 2, cancel = 3 };

struct PaneEntry {
  View* view = nullptr;           // not owned
  std::optional<Rect> placement;  // the pane's fixed rectangle; none: the whole window
  Rect rect{};                    // where the last render laid it out
  std::uint8_t layer = 0;         // 0 an ordinary pane, 1 a modal dialog
};

class PaneList {
 public:
  static constexpr std::int64_t tooltipDelayNs = 500'000'000;
  static constexpr float resizeHandle = 32;  // the bottom-right corner that resizes
  static constexpr float arrangeGrid = 5;
  static constexpr float snapDistance = 12;
  static constexpr float minPaneWidth = 120;
  static constexpr float minPaneHeight = 100;
  static constexpr float doneButtonWidth = 180;
  static constexpr float doneButtonHeight = 48;

  PaneList() : clock(steadyNanoseconds) {}
  PaneList(const PaneList&) = delete;
  PaneList& operator=(const PaneList&) = delete;

  // --- Panes ---
  // Nothing when the view is already listed (the captures stay); otherwise it
  // is appended and the widgets are collected again.
  void add(View& view, std::uint8_t layer = 0, std::optional<Rect> placement = std::nullopt);
  // Takes the view out (nothing when absent); an active or selected view, or a
  // dragged one, is forgotten.
  void remove(const View& view);
  // Collects every pane's widgets again (draw order) after releasing every
  // captured widget, and forgets hover and a drag whose view has gone.
  void recollect();
  // Every captured widget gets its release, far outside it; then no pointer
  // holds anything. For a window about to go, while its views still live.
  void releaseCaptures();
  // Layer-0 entries in list order, then layer-1 entries in list order.
  std::vector<PaneEntry*> drawOrder();
  PaneEntry* find(const View& view);
  const PaneEntry* find(const View& view) const;
  bool contains(const View& view) const { return find(view) != nullptr; }
  // The placement of the view's pane; false when the view is not listed.
  bool setPlacement(const View& view, std::optional<Rect> rect);
  // The area the arrangement, the logo and the overlay use: `area` when set,
  // else the window rectangle.
  Rect arrangeArea() const { return area ? *area : windowRect; }

  // --- Input (the frame routes the window's events here) ---
  // Pointer press: in edit-layout mode it goes to dragPane. Otherwise the
  // top-most pane under the point becomes active, the hover is cleared, and
  // the top-most widget under the point is pressed and captured for this
  // pointer, unless another pointer holds it (then the press is dropped).
  void pointerDown(PointerId pointer, Point p);
  // Motion: drags the captured widget; without a capture it moves the hover.
  void pointerMove(PointerId pointer, Point p);
  // Lifting (or a cancelled finger): releases the captured widget.
  void pointerUp(PointerId pointer, Point p, bool cancelled = false);
  // The mouse left the window.
  void pointerLeft() { hovered = nullptr; }
  // The view of the top-most pane whose rectangle holds the point, or null.
  View* paneViewAt(Point p) const;
  // Secondary button and wheel: to the pane under the point; ignored in
  // edit-layout mode.
  void contextClick(Point p);
  void scroll(Point p, float amount);
  // Text, keys and deck actions: in edit-layout mode only keys, for keyboard
  // arranging; otherwise to the focused view (dropped without one).
  void deliverInput(const InputEvent& event);
  // The active view, else the view of the first pane, else null.
  View* focusedView() const;

  // --- Edit-layout mode ---
  bool isArranging() const { return arranging.has_value(); }
  // Enters (or re-enters with new callbacks) edit-layout mode and selects the
  // first placed pane.
  void startArranging(ArrangeCallbacks callbacks);
  // Leaves it; the panes keep their placements.
  void finishArranging();
  // Pointer input while arranging: down, move, up or cancel.
  void dragPane(PointerId pointer, DragKind kind, Point p);
  // Escape, Tab, Shift+Tab, arrows (move) and Ctrl+arrows (resize), by 1 or,
  // with Shift, 10 units.
  void arrangeKey(InputKey key);
  void selectNextPane(bool backward);
  // Entries with a placement on layer 0.
  std::vector<const PaneEntry*> placedPanes() const;

  // --- One frame (the window render calls these in order) ---
  // Window rectangle, layout of every pane, the logo place, the done button,
  // the views' updates, the hover timing and the done button's click.
  void prepareFrame(Rect windowRectangle);
  // The logo (when visible), the panes in draw order with the focus frame
  // between the ordinary panes and the dialogs, then the arrangement overlay
  // or the tooltip. The text scale is set back to 1 before each pane.
  void drawContent(Canvas& canvas);
  void drawPanes(Canvas& canvas);
  // The frame around the active pane, when at least two placed ordinary panes
  // are shown and not while arranging.
  void drawFocusFrame(Canvas& canvas) const;
  void drawTooltip(Canvas& canvas);
  void drawArrangeOverlay(Canvas& canvas);

  // --- State (destroyed in reverse order: the clock first, the entries last) ---
  std::vector<PaneEntry> entries;
  std::vector<Widget*> widgets;  // bottom to top
  std::map<PointerId, Widget*> captures;
  Widget* hovered = nullptr;  // under the resting pointer
  Point pointer{};            // the last hover position
  View* active = nullptr;     // receives keys and text
  Rect windowRect{};          // {0, 0, width, height}, renewed at every render
  std::optional<Rect> area;   // the one window's arrangement area
  Rect logoRect{};
  bool logoVisible = false;
  std::optional<ArrangeCallbacks> arranging;
  DragState drag;
  TextButton doneButton;
  PointerId donePointer{};
  bool donePressed = false;
  const View* selected = nullptr;  // chosen for keyboard arranging
  NanoClock clock;  // the steady clock when empty
  Widget* lastHovered = nullptr;
  std::int64_t hoverStart = 0;

 private:
  std::int64_t now() const;
  Widget* widgetAt(Point p) const;
  Rect doneButtonBounds() const;
  void callPaneMoved(const View& view, const Rect& r);
  void callDone();

  struct LogoMemo {
    bool valid = false;
    Rect area{};
    std::vector<Rect> obstacles;
    std::optional<Rect> place;
  };
  LogoMemo logoMemo_;
  std::vector<Rect> logoObstacles_;  // kept to spare an allocation per frame
};

// Strict overlap: touching edges do not overlap.
bool overlaps(const Rect& a, const Rect& b);

// For snapping a moved pane: per rectangle {x, x + w, x - size, x + w - size}
// (horizontal) or the same from y and h, in rectangle order.
std::vector<float> collectGuides(const std::vector<Rect>& rects, bool horizontal, float size);
// The candidate, else the guide, nearest to value within 12 units (the first
// found on equal distance); none when nothing is that close.
std::optional<float> snapToGuide(const std::vector<float>& candidates, const std::vector<float>& guides,
                                 float value);
// The rectangle shrunk to fit the bounds and moved inside them.
Rect clampRect(const Rect& bounds, const Rect& r);

// Where the wide logo goes behind the panes: centred in the largest free
// rectangle of 10 x 10 cells of the area that no obstacle touches, at most
// 560 wide; none when that leaves it narrower than 160 (or no cell is free).
std::optional<Rect> logoPlacement(const Rect& area, const std::vector<Rect>& obstacles);

}  // namespace vek::player_ui::sdl
