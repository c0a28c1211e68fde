#include "player_ui/sdl/dialogs/dialog.h"

#include <algorithm>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

DialogBox layoutDialogBox(const Rect& view, float maxWidth, float maxHeight) {
  DialogBox out;
  const float bw = std::min(view.w, maxWidth);
  const float bh = std::min(view.h, maxHeight);
  out.box = Rect{view.x + (view.w - bw) / 2, view.y + (view.h - bh) / 2, bw, bh};
  out.inner = Rect{out.box.x + dialogMargin, out.box.y + dialogMargin,
                   std::max(bw - 2 * dialogMargin, 0.0f), std::max(bh - 2 * dialogMargin, 0.0f)};
  return out;
}

DialogButtons layoutDialogButtons(const Rect& inner, float buttonWidth) {
  const float y = inner.y + inner.h - dialogRowHeight;
  const float right = inner.x + inner.w;
  return DialogButtons{
      Rect{right - 2 * buttonWidth - dialogButtonGap, y, buttonWidth, dialogRowHeight},
      Rect{right - buttonWidth, y, buttonWidth, dialogRowHeight},
  };
}

void drawDialogBackdrop(Canvas& canvas, const Rect& view, const Rect& box) {
  canvas.fillRect(view, rgba(0, 0, 0, 140));
  drawRaisedBox(canvas, box, themeColor(9), false, dialogBoxRadius);
}

void drawDialogText(Canvas& canvas, std::string_view text, Color color, const Rect& row) {
  const float y = row.y + (dialogRowHeight - canvas.lineHeight()) / 2;
  canvas.drawTextFitted(text, color, Point{row.x, y}, row.w - 8);
}

void takeOkCancelClicks(TextButton& ok, TextButton& cancel, bool& cancelled, bool& done) {
  if (ok.clicked) {
    ok.clicked = false;
    cancelled = false;
    done = true;
  }
  if (cancel.clicked) {
    cancel.clicked = false;
    cancelled = true;
    done = true;
  }
}

bool closeDropDownList(DropDown& list) {
  if (!list.open) return false;
  list.open = false;
  list.pressedHit = DropDownHit{};
  list.place(list.header, list.area);
  return true;
}

}  // namespace vek::player_ui::sdl
