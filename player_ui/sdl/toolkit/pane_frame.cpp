/*
 * Splits a pane's area into outline, title bar and the framed view's space, and forwards the other
 * calls to that view. Drawing uses the rectangles stored by the last layout, so layout has to come
 * first. A click travels through the button's clicked flag, which update turns into a call of
 * onClose.
 */
#include "player_ui/sdl/toolkit/pane_frame.h"

#include <algorithm>

#include "player_ui/sdl/toolkit/text_fitting.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

PaneFrame::PaneFrame(View& framedView, std::function<std::string()> titleText, std::function<void()> closeAction)
    : title(std::move(titleText)), onClose(std::move(closeAction)), framed_(&framedView) {
  closeButton.icon = IconKind::cross;
}

void PaneFrame::layout(Rect area) {
  frameRect = area;
  const Rect inner{area.x + 1, area.y + 1, std::max(area.w - 2, 0.0f), std::max(area.h - 2, 0.0f)};
  // A low pane gives the bar all its height: 20 units leave 18 inside the outline, so the bar
  // takes 18 and the framed view 0.
  const float bar = (title || onClose) ? std::min(inner.h, titleBarHeightMax) : 0.0f;
  titleBar = Rect{inner.x, inner.y, inner.w, bar};
  if (onClose) {
    const float side = std::max(bar - 6, 0.0f);
    closeButton.bounds = Rect{inner.x + inner.w - side - 3, inner.y + 3, side, side};
  } else {
    // The button is collected and drawn even without onClose, so bounds from an earlier layout
    // must not linger.
    closeButton.bounds = Rect{};
  }
  framed_->layout(Rect{inner.x, inner.y + bar, inner.w, std::max(inner.h - bar, 0.0f)});
}

void PaneFrame::collectWidgets(std::vector<Widget*>& out) {
  out.push_back(&closeButton);
  framed_->collectWidgets(out);
}

void PaneFrame::update() {
  framed_->update();
  if (closeButton.clicked) {
    // Cleared before the call, so one click asks for closing once.
    closeButton.clicked = false;
    if (onClose) onClose();
  }
}

void PaneFrame::draw(Canvas& canvas) {
  canvas.fillRect(titleBar, themeColor(35));
  if (title) {
    const std::string text = title();
    // 10 units of margin on each side, plus 30 for the button: its side of at most 24 and the
    // 3-unit gaps.
    const float room = titleBar.w - 20 - (onClose ? 30.0f : 0.0f);
    drawLabelKeepingNumber(canvas, text, themeColor(5),
                           Point{titleBar.x + 10, titleBar.y + (titleBar.h - canvas.lineHeight()) / 2},
                           std::max(room, 0.0f));
  }
  closeButton.draw(canvas);
  framed_->draw(canvas);
  // Drawn last, so the outline stays above whatever the framed view painted there.
  const Rect& f = frameRect;
  const Color outline = themeColor(34);
  canvas.fillRect(Rect{f.x, f.y, f.w, 1}, outline);
  canvas.fillRect(Rect{f.x, f.y + f.h - 1, f.w, 1}, outline);
  canvas.fillRect(Rect{f.x, f.y, 1, f.h}, outline);
  canvas.fillRect(Rect{f.x + f.w - 1, f.y, 1, f.h}, outline);
}

bool PaneFrame::wantsTextInput() const { return framed_->wantsTextInput(); }

void PaneFrame::handleInput(const InputEvent& event) { framed_->handleInput(event); }

void PaneFrame::scroll(Point where, float amount) { framed_->scroll(where, amount); }

void PaneFrame::contextClick(Point where) { framed_->contextClick(where); }

}  // namespace vek::player_ui::sdl
