/*
 * Supplies the frame, row scrolling and drawing helpers that modal dialogs share, plus a base for
 * dialogs built round one drop-down list. Geometry flows one way: the box is centred in the view,
 * the inner area is cut from it, the bottom is set aside for buttons and the rest goes to
 * DialogRows. Scrolling changes a row index; the rectangles follow at the next layout, where a row
 * without room gets an empty one that the text drawing skips.
 */
#include "player_ui/sdl/dialogs/dialog.h"

#include <algorithm>
#include <cmath>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

// The box shrinks when the view is smaller than the limits: a 1000 x 500 view with limits 640 x
// 584 gives a 640 x 500 box at offset 180, 0.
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

Rect dialogRowRoom(const Rect& inner) {
  return Rect{inner.x, inner.y, inner.w, std::max(inner.h - dialogRowPitch, 0.0f)};
}

void DialogRows::layout(const Rect& room, const float* heights, std::size_t count, std::optional<std::size_t> kept) {
  placed_.assign(count, Rect{});
  order_.clear();
  constexpr float gap = dialogRowPitch - dialogRowHeight;
  float all = 0;
  for (std::size_t k = 0; k < count; ++k) all += heights[k] + (k > 0 ? gap : 0.0f);
  scrollRoom_ = room;
  if (all <= room.h) {
    // Everything fits: the rows in their order from the top, nothing scrolls.
    lastFirst_ = 0;
    first = 0;
    float y = room.y;
    for (std::size_t k = 0; k < count; ++k) {
      placed_[k] = Rect{room.x, y, room.w, heights[k]};
      y += heights[k] + gap;
    }
    return;
  }
  // Too low for all: the kept row (the question or the title) comes first;
  // it stays on top while the others scroll below it when the room holds it
  // and one more row, else it is the first of the rows shown one by one.
  if (kept && *kept < count) order_.push_back(*kept);
  for (std::size_t k = 0; k < count; ++k) {
    if (!kept || k != *kept) order_.push_back(k);
  }
  std::size_t fixed = 0;
  // The kept row is pinned only if the lowest other row fits under it. With rows of 32, a gap of 8
  // and a room of 60, for example, 32 + 8 + 32 = 72 is too much, so it scrolls with the rest.
  if (kept && *kept < count && order_.size() > 1) {
    float lowest = heights[order_[1]];
    for (std::size_t i = 2; i < order_.size(); ++i) lowest = std::min(lowest, heights[order_[i]]);
    const float keptHeight = heights[*kept];
    if (keptHeight + gap + lowest <= room.h) {
      placed_[*kept] = Rect{room.x, room.y, room.w, keptHeight};
      scrollRoom_ = Rect{room.x, room.y + keptHeight + gap, room.w, room.h - keptHeight - gap};
      fixed = 1;
    }
  }
  // A pinned row leaves order_, so first and lastFirst_ count scrolling rows only.
  order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(fixed));
  // The last first row from which every later row fits.
  const std::size_t n = order_.size();
  // Starts at the last row, so the index stays valid even if that row alone is too high. For
  // example, four rows of 32 with gaps of 8 in a room of 80 sum from the end to 32, 72, then 112,
  // so lastFirst_ becomes 2.
  lastFirst_ = n > 0 ? n - 1 : 0;
  float needed = 0;
  for (std::size_t i = n; i-- > 0;) {
    needed += heights[order_[i]] + (i + 1 < n ? gap : 0.0f);
    if (needed > scrollRoom_.h) break;
    lastFirst_ = i;
  }
  // The room or the row count may have changed since first was set.
  first = std::min(first, lastFirst_);
  float y = scrollRoom_.y;
  for (std::size_t i = first; i < n; ++i) {
    const float h = heights[order_[i]];
    if (y + h > scrollRoom_.y + scrollRoom_.h) break;
    placed_[order_[i]] = Rect{scrollRoom_.x, y, scrollRoom_.w, h};
    y += h + gap;
  }
}

void DialogRows::scroll(float amount) {
  // lround has no dependable result for infinity or NaN. A positive amount moves towards earlier
  // rows, and less than half a row rounds to no move.
  if (!std::isfinite(amount)) return;
  const long rows = std::lround(-amount);
  if (rows < 0) {
    const auto up = static_cast<std::size_t>(-rows);
    first = first > up ? first - up : 0;
  } else {
    first = std::min(first + static_cast<std::size_t>(rows), lastFirst_);
  }
}

void DialogRows::followDrag(const Blocker& blocker) {
  if (!blocker.pressedAt) {
    dragging_ = false;
    return;
  }
  if (!dragging_) {
    dragging_ = true;
    // Movement is measured from the row at the press, so repeated layouts during one drag don't
    // add up. Starting at row 1, a drag of 2.6 pitches upward rounds to 3 and gives row 4, if
    // lastFirst_ allows it.
    firstAtPress_ = first;
  }
  // Dragging up shows later rows, a row for every row pitch moved.
  const long rows = std::lround((blocker.pressedAt->y - blocker.draggedTo.y) / dialogRowPitch);
  if (rows < 0) {
    const auto up = static_cast<std::size_t>(-rows);
    first = firstAtPress_ > up ? firstAtPress_ - up : 0;
  } else {
    first = std::min(firstAtPress_ + static_cast<std::size_t>(rows), lastFirst_);
  }
}

void DialogRows::drawScrollBar(Canvas& canvas) const {
  if (!scrolls() || order_.empty()) return;
  std::size_t shownCount = 0;
  for (const std::size_t k : order_) shownCount += placed_[k].w > 0 ? 1 : 0;
  const float n = static_cast<float>(order_.size());
  const Rect& track = scrollRoom_;
  const float x = track.x + track.w + dialogMargin / 2 - 2;
  canvas.fillRect(Rect{x, track.y, 4, track.h}, themeColor(4));
  // With 10 scrolling rows, 3 of them shown and first at 4, a track 200 high gets a handle 60 high
  // that starts 80 down.
  canvas.fillRect(Rect{x, track.y + track.h * static_cast<float>(first) / n, 4,
                       std::max(track.h * static_cast<float>(shownCount) / n, 8.0f)},
                  themeColor(6));
}

void drawDialogBackdrop(Canvas& canvas, const Rect& view, const Rect& box) {
  canvas.fillRect(view, rgba(0, 0, 0, 140));
  drawRaisedBox(canvas, box, themeColor(9), false, dialogBoxRadius);
}

void drawDialogText(Canvas& canvas, std::string_view text, Color color, const Rect& row) {
  if (!(row.w > 0)) return;  // a row scrolled out of the box
  // Centred in one dialogRowHeight rather than in row.h, so text in a taller row sits on its first
  // line.
  const float y = row.y + (dialogRowHeight - canvas.lineHeight()) / 2;
  canvas.drawTextFitted(text, color, Point{row.x, y}, row.w - 8);
}

// Cancel is looked at second and so wins when both buttons were clicked in one frame.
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

// The return value tells an Escape handler whether the key was used up by closing a list.
bool closeDropDownList(DropDown& list) {
  if (!list.open) return false;
  list.open = false;
  list.pressedHit = DropDownHit{};
  list.place(list.header, list.area);
  return true;
}

// Keeps only the addresses of the translator and the list, so both must outlive the dialog's use
// of them.
ListChoiceDialog::ListChoiceDialog(const Translator& translator, DropDown& list, std::string titleKey)
    : okButton(translator.text("dialog.ok")),
      cancelButton(translator.text("dialog.cancel")),
      translator_(&translator),
      list_(&list),
      titleKey_(std::move(titleKey)) {}

// Row 0 must be the title, the row kept in view. The list is closed when its row is hidden, but
// giving it its new position is left to the caller, which gets the inner area back.
Rect ListChoiceDialog::layoutFrame(Rect area, float boxWidth, float boxHeight, float buttonWidth,
                                   const float* rowHeights, std::size_t rowCount, std::size_t listRow) {
  viewRect = area;
  const DialogBox frame = layoutDialogBox(area, boxWidth, boxHeight);
  box = frame.box;
  rows.followDrag(blocker);
  rows.layout(dialogRowRoom(frame.inner), rowHeights, rowCount, 0);
  titleRow = rows.at(0);
  if (!rows.shown(listRow)) closeDropDownList(*list_);
  const DialogButtons buttons = layoutDialogButtons(frame.inner, buttonWidth);
  okButton.bounds = buttons.confirm;
  cancelButton.bounds = buttons.cancel;
  blocker.bounds = area;
  return frame.inner;
}

void ListChoiceDialog::relabelButtons() {
  okButton.label = translator_->text("dialog.ok");
  cancelButton.label = translator_->text("dialog.cancel");
}

void ListChoiceDialog::scroll(Point, float amount) {
  if (!list_->scrollBy(amount)) rows.scroll(amount);
}

void ListChoiceDialog::collectWidgets(std::vector<Widget*>& out) {
  out.push_back(&blocker);
  out.push_back(&okButton);
  out.push_back(&cancelButton);
  out.push_back(list_);
}

void ListChoiceDialog::draw(Canvas& canvas) {
  drawDialogBackdrop(canvas, viewRect, box);
  drawDialogText(canvas, translator_->text(titleKey_), themeColor(5), titleRow);
  drawTexts(canvas);
  rows.drawScrollBar(canvas);
  okButton.draw(canvas);
  cancelButton.draw(canvas);
  // Painted last, so an open list covers the texts and buttons.
  list_->draw(canvas);
}

void ListChoiceDialog::handleInput(const InputEvent& event) {
  const InputKey* key = std::get_if<InputKey>(&event);
  if (key == nullptr) return;
  if (*key == InputKey::enter) {
    cancelled = false;
    done = true;
  } else if (*key == InputKey::escape) {
    if (closeDropDownList(*list_)) return;
    cancelled = true;
    done = true;
  }
}

}  // namespace vek::player_ui::sdl
