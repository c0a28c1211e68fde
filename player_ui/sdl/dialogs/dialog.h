// What the modal dialogs (confirm, language, sound, devices) share: the box
// centred in the view with its inner area, the OK/Cancel row, the dimmed
// backdrop with the raised box, and text rows; and the frame of the dialogs
// that offer one drop-down list (language, sound).
//
// A dialog never acts itself: it sets a done flag and a result that the
// application reads after the views were updated, applies, and then destroys
// the dialog. Each dialog lists a Blocker over the whole view first, so a
// press that misses the dialog's own widgets reaches nothing behind it.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/drop_down_list.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/view.h"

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

// The rows of a dialog above its OK/Cancel row. When the box is too low for
// all of them they scroll by whole rows, so that a row is either shown whole
// (and every point of its controls reaches them) or not at all, and OK/Cancel
// never move: the wheel over the dialog (scroll) or a drag on the box's free
// space (the dialog's blocker, followDrag) moves them, and a position bar at
// the right (drawScrollBar) shows where the rows shown lie among all. The
// kept row (the question of a confirm dialog, the title of the others) is
// never scrolled away: it stays on top while the rest scroll below it, or,
// in a box with room for one row only, it is the row shown first.
class DialogRows {
 public:
  // Places rows of the given heights, 6 units apart, from the room's top,
  // starting with the first row shown; the rows that do not fit below are
  // hidden too. The first row shown is kept so that scrolling ends when the
  // last row shows.
  void layout(const Rect& room, const float* heights, std::size_t count,
              std::optional<std::size_t> kept = std::nullopt);
  // A shown row's rectangle; an empty rectangle for a hidden one.
  Rect at(std::size_t row) const { return row < placed_.size() ? placed_[row] : Rect{}; }
  bool shown(std::size_t row) const { return at(row).w > 0; }
  // Positive amounts (the wheel turned up) show earlier rows.
  void scroll(float amount);
  // Follows a drag that began on the blocker; call in the dialog's layout.
  void followDrag(const Blocker& blocker);
  // A thin bar at the right of the scrolling rows where the rows shown lie
  // among all; nothing while every row shows.
  void drawScrollBar(Canvas& canvas) const;
  bool scrolls() const { return lastFirst_ > 0; }

  std::size_t first = 0;  // scrolling rows hidden above the first one shown

 private:
  std::vector<Rect> placed_;
  std::vector<std::size_t> order_;  // the scrolling rows, in the order they come
  Rect scrollRoom_{};  // where the scrolling rows lie
  std::size_t lastFirst_ = 0;
  bool dragging_ = false;
  std::size_t firstAtPress_ = 0;
};

// The room of the rows: the inner area above the button row and its gap.
Rect dialogRowRoom(const Rect& inner);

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

// A dialog whose rows are its title and one drop-down list with whatever
// else the dialog puts around it, above OK/Cancel. Enter confirms; Escape
// first closes an open list, and cancels only when none is open; the wheel
// scrolls an open list before the rows. The widgets are listed blocker, OK,
// Cancel, then the list, so the open list is hit first and drawn last.
class ListChoiceDialog : public View {
 public:
  void collectWidgets(std::vector<Widget*>& out) override;
  void scroll(Point where, float amount) override;
  void handleInput(const InputEvent& event) override;
  // Backdrop, title, the dialog's own texts (drawTexts), buttons, list.
  void draw(Canvas& canvas) override;

  bool cancelled = false;
  bool done = false;
  Rect viewRect{};
  Rect box{};
  Rect titleRow{};
  Blocker blocker;
  DialogRows rows;  // scroll when the box is lower than they need
  TextButton okButton;
  TextButton cancelButton;

 protected:
  // The list is a member of the derived dialog: only its address is kept
  // here, before it is built. The translator must outlive the dialog.
  ListChoiceDialog(const Translator& translator, DropDown& list, std::string titleKey);

  // Places the box, the rows (row 0 is the title) and the buttons; returns
  // the box's inner area. A list whose row scrolled out of view is closed.
  Rect layoutFrame(Rect area, float boxWidth, float boxHeight, float buttonWidth,
                   const float* rowHeights, std::size_t rowCount, std::size_t listRow);
  // First thing in update: the buttons follow the current language.
  void relabelButtons();
  // Last thing in update: the frame's OK/Cancel clicks.
  void takeButtonClicks() { takeOkCancelClicks(okButton, cancelButton, cancelled, done); }
  virtual void drawTexts(Canvas&) {}

  const Translator* translator_;

 private:
  DropDown* list_;
  std::string titleKey_;
};

}  // namespace vek::player_ui::sdl
