// The view around one pane of the one window: a 1-unit outline, an optional
// title bar with the pane's title and an optional close button showing a
// cross (drawn, so that it shows in any button size and font), and the
// framed view laid out in the space left. Everything else (text input, keys,
// wheel, context clicks) passes through to the framed view unchanged.
//
// The frame borrows the framed view, which must outlive it. The close
// function is called from the frame's update in the frame the click arrived;
// it should only record a request, never destroy the frame.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/view.h"

namespace vek::player_ui::sdl {

class PaneFrame : public View {
 public:
  static constexpr float titleBarHeightMax = 30;

  // Either function may be empty: no title, no close button; with neither
  // there is no title bar.
  PaneFrame(View& framedView, std::function<std::string()> titleText, std::function<void()> closeAction);

  void layout(Rect area) override;
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;
  bool wantsTextInput() const override;
  void handleInput(const InputEvent& event) override;
  void scroll(Point where, float amount) override;
  void contextClick(Point where) override;

  View& framed() const { return *framed_; }

  std::function<std::string()> title;
  std::function<void()> onClose;
  Rect titleBar{};
  Rect frameRect{};
  TextButton closeButton;

 private:
  View* framed_;
};

}  // namespace vek::player_ui::sdl
