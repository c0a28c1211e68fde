/*
 * Keeps the panes of a window, routes input to them, runs edit-layout mode, and lays out and draws
 * each frame. Adding or removing a pane goes through recollect, which rebuilds the flat widget
 * list used for hit tests. prepareFrame turns placements into the rectangles that hit tests,
 * dragging and drawing read, so it has to run before drawContent. While arranging, pointers go to
 * dragPane and keys to arrangeKey instead of the views; an accepted change is stored as the pane's
 * placement and reported through onPaneMoved. The free functions do the geometry: snapping,
 * clamping and the place of the logo.
 */
#include "player_ui/sdl/shell/pane_list.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {
namespace {

constexpr float logoAspect = 2.6454546f;  // the wide logo's 1455 : 550
constexpr float logoCell = 10;
constexpr float logoMargin = 48;
constexpr float logoMaxWidth = 560;
constexpr float logoMinWidth = 160;
constexpr float logoMaxCells = 4'000'000;  // a 20000 x 20000 area

// Edges count as inside, so a pane may touch the border of the area.
bool insideArea(const Rect& r, const Rect& a) {
  return r.x >= a.x && r.y >= a.y && r.x + r.w <= a.x + a.w && r.y + r.h <= a.y + a.h;
}

// Calls fn for every entry, layer 0 first, then the dialogs, each in list order.
template <typename Entries, typename Fn>
void forEachInDrawOrder(Entries& entries, Fn&& fn) {
  for (auto& e : entries)
    if (e.layer == 0) fn(e);
  for (auto& e : entries)
    if (e.layer != 0) fn(e);
}

}  // namespace

// The comparisons are strict, so panes that only share an edge do not overlap: 0 to 100 and 100 to
// 200 may stand side by side. Snapping edge to edge depends on this.
bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Each rectangle gives four values for the start of a pane of the given size: its start or its end
// lined up with either edge. A rectangle from 100 to 300 and a size of 50 give 100, 300, 50 and
// 250.
std::vector<float> collectGuides(const std::vector<Rect>& rects, bool horizontal, float size) {
  std::vector<float> guides;
  guides.reserve(rects.size() * 4);
  for (const Rect& r : rects) {
    const float start = horizontal ? r.x : r.y;
    const float end = horizontal ? r.x + r.w : r.y + r.h;
    guides.insert(guides.end(), {start, end, start - size, end - size});
  }
  return guides;
}

// The nearest value within snapDistance, that distance included, or none. On a tie the earlier one
// stays, and candidates are tried before guides.
std::optional<float> snapToGuide(const std::vector<float>& candidates, const std::vector<float>& guides,
                                 float value) {
  std::optional<float> best;
  float bestDistance = 0;
  auto consider = [&](float g) {
    const float d = std::fabs(g - value);
    if (d <= PaneList::snapDistance && (!best || d < bestDistance)) {
      best = g;
      bestDistance = d;
    }
  };
  for (float g : candidates) consider(g);
  for (float g : guides) consider(g);
  return best;
}

// Shrinks first and then shifts; with the size capped, the upper bound of x cannot fall below
// bounds.x. In bounds from 0 to 1000, a pane 300 wide at 900 moves to 700.
Rect clampRect(const Rect& bounds, const Rect& r) {
  const float w = std::min(r.w, bounds.w);
  const float h = std::min(r.h, bounds.h);
  const float x = std::min(bounds.x + bounds.w - w, std::max(r.x, bounds.x));
  const float y = std::min(bounds.y + bounds.h - h, std::max(r.y, bounds.y));
  return Rect{x, y, w, h};
}

// Marks the cells that obstacles touch, finds the largest free rectangle of cells and centres the
// logo in it. There is none when the area is smaller than a cell or beyond the cap, when no cell
// is free, or when the logo would be narrower than logoMinWidth.
std::optional<Rect> logoPlacement(const Rect& area, const std::vector<Rect>& obstacles) {
  // Cells of 10 x 10 units, one byte each. A window is at most a few thousand
  // units across and a layout's area at most 16384; the cap keeps a grid
  // beyond any display from taking gigabytes.
  const float colsF = std::floor(area.w / logoCell);
  const float rowsF = std::floor(area.h / logoCell);
  // Written as a negated comparison so that a NaN size is refused as well, before the conversion
  // to int.
  if (!(colsF >= 1 && rowsF >= 1) || colsF * rowsF > logoMaxCells) return std::nullopt;
  const int cols = static_cast<int>(colsF);
  const int rows = static_cast<int>(rowsF);

  std::vector<std::uint8_t> occupied(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), 0);
  auto cellRange = [](float start, float length, int count) {
    // Rounding outwards makes a partly covered cell count as occupied: 25 to 47 gives 2 up to but
    // not including 5. The clamp runs before the conversion to int and keeps obstacles that reach
    // outside the area within the grid.
    const float first = std::clamp(std::floor(start / logoCell), 0.0f, static_cast<float>(count));
    const float last = std::clamp(std::ceil((start + length) / logoCell), 0.0f, static_cast<float>(count));
    return std::pair<int, int>{static_cast<int>(first), static_cast<int>(last)};
  };
  for (const Rect& r : obstacles) {
    const auto [c0, c1] = cellRange(r.x - area.x, r.w, cols);
    const auto [r0, r1] = cellRange(r.y - area.y, r.h, rows);
    for (int row = r0; row < r1; ++row)
      for (int col = c0; col < c1; ++col) occupied[static_cast<std::size_t>(row) * cols + col] = 1;
  }

  // Largest rectangle of free cells: per row the histogram of free cells
  // ending there, scanned with a stack; only a strictly larger one replaces
  // the best, so the earliest wins ties.
  std::vector<int> heights(static_cast<std::size_t>(cols), 0);
  std::vector<int> stack;
  stack.reserve(heights.size());
  long long bestCells = 0;
  int bestLeft = 0, bestTop = 0, bestWidth = 0, bestHeight = 0;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col)
      heights[col] = occupied[static_cast<std::size_t>(row) * cols + col] ? 0 : heights[col] + 1;
    stack.clear();
    // The extra turn at i == cols acts as a bar of height 0, which takes the remaining bars off
    // the stack.
    for (int i = 0; i <= cols; ++i) {
      const int h = i < cols ? heights[i] : 0;
      while (!stack.empty() && heights[stack.back()] >= h) {
        const int height = heights[stack.back()];
        stack.pop_back();
        // A popped bar reaches from just after the bar now on top up to i - 1. For heights 2, 1, 2
        // the middle bar is popped last, at i = 3 with an empty stack: left 0, width 3, 3 cells,
        // which beats the 2 cells of either outer bar.
        const int left = stack.empty() ? 0 : stack.back() + 1;
        const int width = i - left;
        const long long cells = static_cast<long long>(height) * width;
        if (cells > bestCells) {
          bestCells = cells;
          bestLeft = left;
          // The histogram counts upwards from the current row, so a height of 3 ending in row 5
          // starts in row 3.
          bestTop = row + 1 - height;
          bestWidth = width;
          bestHeight = height;
        }
      }
      if (i < cols) stack.push_back(i);
    }
  }
  if (bestCells == 0) return std::nullopt;

  const Rect best{area.x + bestLeft * logoCell, area.y + bestTop * logoCell, bestWidth * logoCell,
                  bestHeight * logoCell};
  // The tighter direction decides, with logoMargin taken off both. A free space of 600 x 200
  // allows 152 x 2.645 = 402 by height and 552 by width, so the logo is 402 wide and 152 high.
  float width = std::min((best.h - logoMargin) * logoAspect, best.w - logoMargin);
  if (width > logoMaxWidth) {
    width = logoMaxWidth;
  } else if (width < logoMinWidth) {
    return std::nullopt;
  }
  const float height = width / logoAspect;
  return Rect{best.x + (best.w - width) / 2, best.y + (best.h - height) / 2, width, height};
}

// --- Panes ---

void PaneList::add(View& view, std::uint8_t layer, std::optional<Rect> placement) {
  // A view is listed once; adding it again changes neither its layer nor its placement.
  if (contains(view)) return;
  entries.push_back(PaneEntry{&view, placement, Rect{}, layer});
  recollect();
}

// Call this while the view and its widgets still exist: a widget that a pointer holds gets its
// release from recollect.
void PaneList::remove(const View& view) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const PaneEntry& e) { return e.view == &view; });
  if (it == entries.end()) return;
  entries.erase(it);
  // Plain pointers, so they must not outlive the entry. Without an active view, focusedView falls
  // back to the first entry.
  if (active == &view) active = nullptr;
  if (selected == &view) selected = nullptr;
  recollect();
}

void PaneList::releaseCaptures() {
  // Far outside every widget: a release there ends what the press began and
  // acts on nothing (a fader keeps its value, a key sends its release).
  const std::map<PointerId, Widget*> held = std::exchange(captures, {});
  // The member map is already empty here, so a release that leads back into this list finds no
  // captures and cannot disturb the loop.
  for (const auto& [holder, widget] : held) widget->release(Point{-1'000'000, -1'000'000});
}

void PaneList::recollect() {
  // Comes first, while the held widgets can still be reached, and ends the presses in the views
  // that stay as well, because the whole widget list is rebuilt.
  releaseCaptures();
  widgets.clear();
  hovered = nullptr;
  pointer = Point{};
  // The hover timing and a drag may still name a widget or view that has
  // just gone; neither may be looked at again.
  lastHovered = nullptr;
  if (drag.view != nullptr && !contains(*drag.view)) drag = DragState{};
  // Collected in draw order, which is what lets widgetAt find the topmost widget by searching from
  // the end.
  forEachInDrawOrder(entries, [&](PaneEntry& e) { e.view->collectWidgets(widgets); });
}

// The pointers lead into entries and hold only until a pane is added or removed.
std::vector<PaneEntry*> PaneList::drawOrder() {
  std::vector<PaneEntry*> order;
  order.reserve(entries.size());
  forEachInDrawOrder(entries, [&](PaneEntry& e) { order.push_back(&e); });
  return order;
}

PaneEntry* PaneList::find(const View& view) {
  for (PaneEntry& e : entries)
    if (e.view == &view) return &e;
  return nullptr;
}

const PaneEntry* PaneList::find(const View& view) const {
  for (const PaneEntry& e : entries)
    if (e.view == &view) return &e;
  return nullptr;
}

// Records the placement only; the visible rectangle follows at the next prepareFrame. An empty
// placement makes the pane fill the window.
bool PaneList::setPlacement(const View& view, std::optional<Rect> rect) {
  PaneEntry* e = find(view);
  if (e == nullptr) return false;
  e->placement = rect;
  return true;
}

// --- Input ---

Widget* PaneList::widgetAt(Point p) const {
  // Backwards, because the widgets drawn last lie on top.
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it)
    if ((*it)->inside(p)) return *it;
  return nullptr;
}

// Runs through all entries and keeps the last match, which is the one drawn on top; a dialog thus
// wins over a pane wherever it stands in the list.
View* PaneList::paneViewAt(Point p) const {
  View* top = nullptr;
  forEachInDrawOrder(entries, [&](const PaneEntry& e) {
    if (e.rect.contains(p)) top = e.view;
  });
  return top;
}

void PaneList::pointerDown(PointerId id, Point p) {
  if (isArranging()) {
    dragPane(id, DragKind::down, p);
    return;
  }
  // A press focuses its pane even where it hits no widget; a press outside the panes leaves the
  // focus as it was.
  if (View* v = paneViewAt(p)) active = v;
  hovered = nullptr;
  Widget* w = widgetAt(p);
  if (w == nullptr) return;
  // A widget belongs to one pointer at a time, so a second finger on a fader that is already held
  // does nothing.
  for (const auto& [other, held] : captures)
    if (held == w && other != id) return;
  captures[id] = w;
  w->press(p);
}

void PaneList::pointerMove(PointerId id, Point p) {
  if (isArranging()) {
    dragPane(id, DragKind::move, p);
    return;
  }
  // A pointer that holds a widget keeps driving it outside its bounds, and returns before the
  // hover update, so its drag starts no tooltip.
  if (const auto it = captures.find(id); it != captures.end()) {
    it->second->drag(p);
    return;
  }
  hovered = widgetAt(p);
  pointer = p;
}

void PaneList::pointerUp(PointerId id, Point p, bool cancelled) {
  if (isArranging()) {
    dragPane(id, cancelled ? DragKind::cancel : DragKind::up, p);
    return;
  }
  const auto it = captures.find(id);
  if (it == captures.end()) return;
  Widget* w = it->second;
  // Erased before the release: if that call changes the pane list, releaseCaptures must not
  // release the same widget again.
  captures.erase(it);
  w->release(p);
}

void PaneList::contextClick(Point p) {
  if (isArranging()) return;
  if (View* v = paneViewAt(p)) v->contextClick(p);
}

void PaneList::scroll(Point p, float amount) {
  if (isArranging()) return;
  if (View* v = paneViewAt(p)) v->scroll(p, amount);
}

void PaneList::deliverInput(const InputEvent& event) {
  if (isArranging()) {
    // Only keys matter while arranging; other input events are dropped and reach no view.
    if (const InputKey* key = std::get_if<InputKey>(&event)) arrangeKey(*key);
    return;
  }
  if (View* v = focusedView()) v->handleInput(event);
}

View* PaneList::focusedView() const {
  if (active != nullptr) return active;
  return entries.empty() ? nullptr : entries.front().view;
}

// --- Edit-layout mode ---

void PaneList::startArranging(ArrangeCallbacks callbacks) {
  arranging = std::move(callbacks);
  drag.active = false;
  donePressed = false;
  // A click left over from an earlier round would end this one at once.
  doneButton.held = false;
  doneButton.clicked = false;
  selected = nullptr;
  // With selected cleared just above, this picks the first placed pane, so the arrow keys work at
  // once.
  selectNextPane(false);
}

void PaneList::finishArranging() {
  arranging.reset();
  drag.active = false;
  donePressed = false;
  doneButton.held = false;
  doneButton.clicked = false;
  doneButton.bounds = Rect{};
}

// The panes that can be arranged: a dialog or a pane that fills the window is not among them.
std::vector<const PaneEntry*> PaneList::placedPanes() const {
  std::vector<const PaneEntry*> placed;
  for (const PaneEntry& e : entries)
    if (e.placement && e.layer == 0) placed.push_back(&e);
  return placed;
}

void PaneList::selectNextPane(bool backward) {
  const std::vector<const PaneEntry*> placed = placedPanes();
  if (placed.empty()) {
    selected = nullptr;
    return;
  }
  const std::size_t n = placed.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (placed[i]->view == selected) {
      // Going back adds n - 1 instead of subtracting 1, which would wrap the unsigned index: with
      // three panes, index 0 goes to 2.
      selected = placed[(i + (backward ? n - 1 : 1)) % n]->view;
      return;
    }
  }
  // Reached when nothing is selected or the selected pane is no longer placed.
  selected = backward ? placed.back()->view : placed.front()->view;
}

void PaneList::callPaneMoved(const View& view, const Rect& r) {
  if (!arranging || !arranging->onPaneMoved) return;
  // A copy: the callback may end (or restart) edit-layout mode.
  const auto moved = arranging->onPaneMoved;
  moved(view, r);
}

void PaneList::callDone() {
  if (!arranging || !arranging->onDone) return;
  const auto done = arranging->onDone;
  done();
}

// Handles the done button and pane drags together. A down starts one of the two, and later events
// count only when they come from the pointer that started it.
void PaneList::dragPane(PointerId id, DragKind kind, Point p) {
  const Rect a = arrangeArea();
  switch (kind) {
    case DragKind::down: {
      if (drag.active || donePressed) return;
      if (doneButton.inside(p)) {
        // A disabled button still swallows the press, so the pane beneath it does not start to
        // move.
        if (doneButton.enabled) doneButton.press(p);
        donePressed = true;
        donePointer = id;
        return;
      }
      // From the back of the list, since among the panes of layer 0 the later one is drawn on top.
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const PaneEntry& e = *it;
        if (!e.placement || e.layer != 0 || !e.rect.contains(p)) continue;
        const Rect& r = e.rect;
        const bool corner = p.x >= r.x + r.w - resizeHandle && p.y >= r.y + r.h - resizeHandle;
        // The live rectangle starts as the current one and counts as fitting, so a press released
        // without a move stores the same rectangle again.
        drag = DragState{id, e.view, r, p, corner, r, true, true};
        selected = e.view;
        return;
      }
      return;
    }
    case DragKind::move: {
      if (!drag.active || drag.pointer != id) return;
      std::vector<Rect> others;
      for (const PaneEntry& e : entries)
        if (e.placement && e.layer == 0 && e.view != drag.view) others.push_back(e.rect);
      // Measured from the press and not from the last move, so the jumps of grid and snapping do
      // not add up over a drag.
      const float dx = p.x - drag.startPoint.x;
      const float dy = p.y - drag.startPoint.y;
      const Rect& s = drag.startRect;
      Rect live;
      if (drag.resize) {
        std::vector<float> xGuides, yGuides;
        for (const Rect& o : others) {
          xGuides.insert(xGuides.end(), {o.x, o.x + o.w});
          yGuides.insert(yGuides.end(), {o.y, o.y + o.h});
        }
        // An edge takes a nearby border of the area or edge of another pane, and otherwise the
        // nearest grid line counted from the area's origin. It does not go past the limit.
        auto edge = [](float value, float origin, float limit, const std::vector<float>& guides) {
          const std::optional<float> snapped = snapToGuide({limit}, guides, value);
          const float r = snapped ? *snapped : std::round((value - origin) / arrangeGrid) * arrangeGrid + origin;
          return std::min(limit, r);
        };
        const float right = edge(s.x + s.w + dx, a.x, a.x + a.w, xGuides);
        const float bottom = edge(s.y + s.h + dy, a.y, a.y + a.h, yGuides);
        // The minimum size gives way when the space up to the border is smaller, so a pane
        // standing close to the border is not pushed out of the area.
        const float w = std::max(std::min(minPaneWidth, a.x + a.w - s.x), right - s.x);
        const float h = std::max(std::min(minPaneHeight, a.y + a.h - s.y), bottom - s.y);
        live = Rect{s.x, s.y, w, h};
      } else {
        const Rect c = clampRect(a, Rect{s.x + dx, s.y + dy, s.w, s.h});
        auto gridded = [](float v, float origin, float size, float extent) {
          float g = std::round((v - origin) / arrangeGrid) * arrangeGrid + origin;
          // Rounding up can push the far end out, so the last grid line that still fits is used.
          // With a grid of 10, an extent of 1005 and a size of 300, a value of 705 rounds to 710
          // and falls back to 700.
          if (g + size > origin + extent)
            g = std::max(origin, std::floor((extent - size) / arrangeGrid) * arrangeGrid + origin);
          return g;
        };
        float x = gridded(c.x, a.x, c.w, a.w);
        float y = gridded(c.y, a.y, c.h, a.h);
        // Snapping starts from the grid position and, when a guide is near enough, overrides it;
        // panes off the grid can still be joined edge to edge.
        if (const auto snapped = snapToGuide({a.x, a.x + a.w - c.w}, collectGuides(others, true, c.w), x))
          x = *snapped;
        if (const auto snapped = snapToGuide({a.y, a.y + a.h - c.h}, collectGuides(others, false, c.h), y))
          y = *snapped;
        // A guide taken from another pane may put this one partly outside the area, so the result
        // is clamped again.
        live = clampRect(a, Rect{x, y, c.w, c.h});
      }
      drag.liveRect = live;
      // Tested after snapping, on the rectangle that would be stored. The overlay colours the pane
      // by it, and the release obeys it.
      drag.fits = std::none_of(others.begin(), others.end(), [&](const Rect& o) { return overlaps(live, o); });
      return;
    }
    case DragKind::up:
    case DragKind::cancel: {
      if (donePressed && donePointer == id) {
        // A cancelled press is released far outside the button, so it does not count as a click.
        doneButton.release(kind == DragKind::cancel ? Point{-1000000, -1000000} : p);
        donePressed = false;
      }
      if (drag.active && drag.pointer == id) {
        drag.active = false;
        // Without a fit, or on a cancel, the placement stays untouched and the next prepareFrame
        // puts the pane back where it was.
        if (kind == DragKind::up && drag.fits && drag.view != nullptr) {
          const View& view = *drag.view;
          // Copied, because the callback below may start or end edit-layout mode and change drag.
          const Rect r = drag.liveRect;
          setPlacement(view, r);
          callPaneMoved(view, r);
        }
      }
      return;
    }
  }
}

void PaneList::arrangeKey(InputKey key) {
  if (!isArranging()) return;
  float dx = 0, dy = 0, dw = 0, dh = 0;
  switch (key) {
    case InputKey::escape: callDone(); return;
    case InputKey::tab: selectNextPane(false); return;
    case InputKey::shiftTab: selectNextPane(true); return;
    case InputKey::left: dx = -1; break;
    case InputKey::right: dx = 1; break;
    case InputKey::up: dy = -1; break;
    case InputKey::down: dy = 1; break;
    case InputKey::shiftLeft: dx = -10; break;
    case InputKey::shiftRight: dx = 10; break;
    case InputKey::shiftUp: dy = -10; break;
    case InputKey::shiftDown: dy = 10; break;
    case InputKey::ctrlLeft: dw = -1; break;
    case InputKey::ctrlRight: dw = 1; break;
    case InputKey::ctrlUp: dh = -1; break;
    case InputKey::ctrlDown: dh = 1; break;
    case InputKey::ctrlShiftLeft: dw = -10; break;
    case InputKey::ctrlShiftRight: dw = 10; break;
    case InputKey::ctrlShiftUp: dh = -10; break;
    case InputKey::ctrlShiftDown: dh = 10; break;
    case InputKey::backspace:
    case InputKey::enter:
    case InputKey::pageUp:
    case InputKey::pageDown: return;
  }
  if (dx == 0 && dy == 0 && dw == 0 && dh == 0) return;  // a byte outside the enumeration
  // During a drag the keys do nothing; the release would overwrite their change with the dragged
  // rectangle.
  if (selected == nullptr || drag.active) return;
  const PaneEntry* entry = find(*selected);
  if (entry == nullptr || !entry->placement) return;
  const Rect& p = *entry->placement;
  const Rect moved{p.x + dx, p.y + dy, p.w + dw, p.h + dh};
  // A step that does not fit is refused whole, not shortened: with 5 units left to the border, a
  // step of 10 leaves the pane where it is.
  if (!insideArea(moved, arrangeArea()) || moved.w < minPaneWidth || moved.h < minPaneHeight) return;
  for (const PaneEntry& e : entries)
    if (e.placement && e.layer == 0 && e.view != selected && overlaps(moved, *e.placement)) return;
  const View& view = *selected;
  setPlacement(view, moved);
  callPaneMoved(view, moved);
}

// --- One frame ---

std::int64_t PaneList::now() const { return clock ? clock() : steadyNanoseconds(); }

Rect PaneList::doneButtonBounds() const {
  const Rect a = arrangeArea();
  return Rect{(a.w - doneButtonWidth) / 2 + a.x, a.y + 12, doneButtonWidth, doneButtonHeight};
}

// The order matters: rectangles first, then the logo and the done button that depend on them, then
// the views' updates, and last the click on the done button, whose callback may end the mode.
void PaneList::prepareFrame(Rect windowRectangle) {
  windowRect = windowRectangle;
  for (PaneEntry& e : entries) {
    const bool dragged = drag.active && drag.view == e.view;
    // A dragged pane follows the pointer through liveRect while its placement keeps the old value
    // until the release.
    e.rect = dragged ? drag.liveRect : (e.placement ? *e.placement : windowRect);
    e.view->layout(e.rect);
  }

  // The free-cell search only runs again when the area or a pane moved.
  logoObstacles_.clear();
  for (const PaneEntry& e : entries)
    if (e.layer == 0 && e.placement) logoObstacles_.push_back(e.rect);
  const Rect logoArea = arrangeArea();
  if (!logoMemo_.valid || logoMemo_.area != logoArea || logoMemo_.obstacles != logoObstacles_) {
    logoMemo_.valid = true;
    logoMemo_.area = logoArea;
    logoMemo_.obstacles = logoObstacles_;
    // Without a placed pane there is no logo, as a pane without placement covers the whole window.
    logoMemo_.place = logoObstacles_.empty() ? std::nullopt : logoPlacement(logoArea, logoObstacles_);
  }
  logoVisible = logoMemo_.place.has_value();
  if (logoVisible) logoRect = *logoMemo_.place;

  if (isArranging()) doneButton.bounds = doneButtonBounds();

  // Views only record requests in their update, but an index keeps this walk
  // sound even if one changed the list.
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].view->update();

  if (!isArranging()) {
    // The delay restarts when the pointer reaches another widget, not when it moves within the
    // same one.
    if (hovered != lastHovered) {
      lastHovered = hovered;
      hoverStart = now();
    }
  } else if (lastHovered != nullptr) {
    lastHovered = nullptr;
    hoverStart = now();
  }

  if (isArranging()) {
    if (arranging->doneLabel) doneButton.label = arranging->doneLabel();
    if (doneButton.clicked) {
      // Cleared before the callback, so that one click ends the mode once even if the mode is
      // started again from there.
      doneButton.clicked = false;
      callDone();
    }
  }
}

void PaneList::drawContent(Canvas& canvas) {
  if (logoVisible) canvas.drawLogo(LogoKind::wide, logoRect, 56);
  drawPanes(canvas);
  if (isArranging()) {
    drawArrangeOverlay(canvas);
  } else {
    drawTooltip(canvas);
  }
}

void PaneList::drawPanes(Canvas& canvas) {
  bool dialogDrawn = false;
  forEachInDrawOrder(entries, [&](PaneEntry& e) {
    // The focus frame goes over all panes but under the first dialog; without a dialog it is drawn
    // after the loop.
    if (e.layer != 0 && !dialogDrawn) {
      drawFocusFrame(canvas);
      dialogDrawn = true;
    }
    // Set anew for each view, so that a scale one view leaves behind does not reach the next.
    canvas.setTextScale(1);
    e.view->draw(canvas);
  });
  canvas.setTextScale(1);
  if (!dialogDrawn) drawFocusFrame(canvas);
}

void PaneList::drawFocusFrame(Canvas& canvas) const {
  if (isArranging()) return;
  const auto placed = std::count_if(entries.begin(), entries.end(),
                                    [](const PaneEntry& e) { return e.placement && e.layer == 0; });
  // With a single placed pane there is nothing to tell apart, so no frame is drawn.
  if (placed < 2) return;
  const PaneEntry* focus = active != nullptr ? find(*active) : (entries.empty() ? nullptr : &entries.front());
  if (focus == nullptr || !focus->placement || focus->layer != 0) return;
  drawFocusFrameRect(canvas, focus->rect);
}

void PaneList::drawTooltip(Canvas& canvas) {
  // After a pointer move hoverStart still belongs to the previous widget until prepareFrame has
  // run.
  if (hovered == nullptr || hovered != lastHovered) return;
  if (now() - hoverStart < tooltipDelayNs) return;
  const std::string& text = hovered->tip;
  if (text.empty()) return;
  const float boxW = canvas.textWidth(text) + 12;
  const float boxH = canvas.lineHeight() + 12;
  const float right = windowRect.x + windowRect.w;
  const float bottom = windowRect.y + windowRect.h;
  float x = pointer.x + 12;
  if (x + boxW > right) x = std::max(right - boxW, windowRect.x);
  float y = pointer.y + 20;
  // At the bottom the box flips above the pointer instead of sliding under it: with the bottom at
  // 600, a box 30 high and the pointer at 570, y goes from 590 to 536.
  if (y + boxH > bottom) y = std::max(pointer.y - boxH - 4, windowRect.y);
  canvas.fillRect(Rect{x, y, boxW, boxH}, themeColor(6));
  // Inset by one unit, so the first fill stays visible as a border.
  canvas.fillRect(Rect{x + 1, y + 1, std::max(0.0f, boxW - 2), std::max(0.0f, boxH - 2)}, themeColor(37));
  canvas.drawText(text, themeColor(5), Point{x + 6, y + 6});
}

void PaneList::drawArrangeOverlay(Canvas& canvas) {
  const Rect a = arrangeArea();
  canvas.fillRect(a, rgba(0, 0, 0, 110));
  const Color gridColor = rgba(255, 255, 255, 22);
  // A width of 1000 gives 50, which draws 51 lines from 0 to 1000. The clamp keeps the conversion
  // to int in range and bounds the number of lines.
  const int columns = static_cast<int>(std::trunc(std::clamp(a.w / 20, -1.0f, 100000.0f)));
  for (int i = 0; i <= columns; ++i) canvas.fillRect(Rect{a.x + 20.0f * i, a.y, 1, a.h}, gridColor);
  const int rows = static_cast<int>(std::trunc(std::clamp(a.h / 20, -1.0f, 100000.0f)));
  for (int i = 0; i <= rows; ++i) canvas.fillRect(Rect{a.x, a.y + 20.0f * i, a.w, 1}, gridColor);

  for (const PaneEntry& e : entries) {
    if (!e.placement || e.layer != 0) continue;
    Color c;
    float t = 2;
    // While dragging, the moved pane is green where it can be dropped and red where it overlaps;
    // the thicker frame of the selected pane is shown only between drags.
    if (drag.active) {
      if (e.view == drag.view) {
        c = drag.fits ? rgba(70, 200, 90) : rgba(230, 60, 50);
      } else {
        c = rgba(20, 130, 235);
      }
    } else if (e.view == selected) {
      c = rgba(120, 190, 255);
      t = 4;
    } else {
      c = rgba(20, 130, 235);
    }
    const Rect& r = e.rect;
    canvas.fillRect(Rect{r.x, r.y, r.w, t}, c);
    canvas.fillRect(Rect{r.x, r.y + r.h - t, r.w, t}, c);
    canvas.fillRect(Rect{r.x, r.y, t, r.h}, c);
    canvas.fillRect(Rect{r.x + r.w - t, r.y, t, r.h}, c);
    const float right = r.x + r.w;
    const float bottom = r.y + r.h;
    // Marks the resize corner; the part that reacts in dragPane is the full square of resizeHandle
    // units around this triangle.
    canvas.fillTriangle(c, Point{right, bottom - resizeHandle}, Point{right, bottom},
                        Point{right - resizeHandle, bottom});
  }
  // Drawn last so that it lies above the frames, matching dragPane, which tests the button before
  // the panes.
  doneButton.draw(canvas);
}

}  // namespace vek::player_ui::sdl
