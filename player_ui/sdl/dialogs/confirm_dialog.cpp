/*
 * Builds a two-row question box on the shared dialog helpers, which supply the geometry, row
 * scrolling, click handling and frame drawing. The texts are held as translation keys, and the
 * outcome as two flags. layout leaves the rectangles that draw reads, so it has to run before
 * draw.
 */
#include "player_ui/sdl/dialogs/confirm_dialog.h"

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

// confirmButton reads the member confirmKey, since the parameter has been moved from by then. This
// works because the class declares confirmKey ahead of the button, and members are built in
// declaration order.
ConfirmDialog::ConfirmDialog(const Translator& translator, std::string title, std::string message,
                             std::string confirm)
    : titleKey(std::move(title)),
      messageKey(std::move(message)),
      confirmKey(std::move(confirm)),
      confirmButton(translator.text(confirmKey)),
      cancelButton(translator.text("dialog.cancel")),
      translator_(&translator) {}

void ConfirmDialog::layout(Rect area) {
  viewRect = area;
  const DialogBox frame = layoutDialogBox(area, boxWidth, boxHeight);
  box = frame.box;
  const Rect& in = frame.inner;
  const float heights[] = {dialogRowHeight, dialogRowHeight};
  // The drag goes first because rows.layout then clamps the scroll position and places the rows
  // from it.
  rows.followDrag(blocker);
  rows.layout(dialogRowRoom(in), heights, 2, 1);  // the question stays in view
  titleRow = rows.at(0);
  messageRow = rows.at(1);
  const DialogButtons buttons = layoutDialogButtons(in, buttonWidth);
  confirmButton.bounds = buttons.confirm;
  cancelButton.bounds = buttons.cancel;
  blocker.bounds = area;
}

void ConfirmDialog::scroll(Point, float amount) { rows.scroll(amount); }

void ConfirmDialog::collectWidgets(std::vector<Widget*>& out) {
  out.push_back(&blocker);
  out.push_back(&confirmButton);
  out.push_back(&cancelButton);
}

void ConfirmDialog::update() {
  // Looked up again on each update, so the labels follow a change in the translator's texts.
  confirmButton.label = translator_->text(confirmKey);
  cancelButton.label = translator_->text("dialog.cancel");
  takeOkCancelClicks(confirmButton, cancelButton, cancelled, done);
}

void ConfirmDialog::draw(Canvas& canvas) {
  drawDialogBackdrop(canvas, viewRect, box);
  drawDialogText(canvas, translator_->text(titleKey), themeColor(5), titleRow);
  drawDialogText(canvas, translator_->text(messageKey), themeColor(5), messageRow);
  rows.drawScrollBar(canvas);
  confirmButton.draw(canvas);
  cancelButton.draw(canvas);
}

void ConfirmDialog::handleInput(const InputEvent& event) {
  const InputKey* key = std::get_if<InputKey>(&event);
  if (key == nullptr) return;
  if (*key == InputKey::enter || *key == InputKey::escape) {
    cancelled = true;
    done = true;
  }
}

}  // namespace vek::player_ui::sdl
