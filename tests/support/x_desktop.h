// A private X display for end-to-end tests: Xvfb on a free display number
// (it names the one it took through -displayfd), ready only once it accepts
// a connection, and a client on it that sees what a user sees (the mapped
// top-level windows in stacking order, their titles and classes, the pixels
// on the screen) and acts as a user does through the X test extension
// (pointer clicks, keys). There is no window manager, so top-level windows
// are the root's children and their positions are screen positions.
//
// Xlib and the X test extension are loaded at run time: tests build without
// them and skip, saying why, where they or Xvfb are missing (`unavailable`).
//
// Threads: one test thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vek::test {

class XDesktop {
 public:
  struct Window {
    std::uint64_t id = 0;
    std::string title;
    std::string className;  // the class part of WM_CLASS, such as "Zenity"
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  };

  // Why this machine cannot have one; nothing when it can.
  static std::optional<std::string> unavailable();
  // Xvfb with one screen of this size at 24 bits, connected.
  static std::expected<std::unique_ptr<XDesktop>, std::string> start(int width, int height);

  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;
  // Closes the connection, then ends Xvfb (which ends every client left).
  ~XDesktop();

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

  // The mapped top-level windows, bottom-most first.
  std::vector<Window> windows();
  // The mapped window with exactly this title.
  std::optional<Window> window(const std::string& title);
  // The top-most mapped window holding the screen point.
  std::optional<Window> topWindowAt(int x, int y);
  // The screen's pixels in the rectangle as the server holds them (rows of
  // the server's format); empty when they cannot be read.
  std::string pixels(int x, int y, int w, int h);
  // The pointer moves to the screen point, presses and releases button 1.
  void click(int x, int y);
  // A key (an X keysym name such as "n"), with Control held when asked.
  void key(const std::string& keysym, bool control);

  struct Xlib;

 private:
  XDesktop() = default;

  std::unique_ptr<Xlib> x_;
  std::optional<ChildProcess> server_;
  std::string display_;
};

// Every pixel of a rectangle read by `pixels` (32 bits each) the same:
// nothing drawn there.
bool uniform(const std::string& pixels);

}  // namespace vek::test
