// The first start of vek on a real X server (a private Xvfb screen, no
// window manager): the library window is created at one size and resized to
// the first start's layout a few frames later, and what X shows of it
// afterwards must be a picture drawn at the new size: the menu bar along its
// top edge and no part left black. The screen is read back through the test
// desktop, and the library window is written as a PNG beside the tests.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/end_to_end.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vek::player_ui::sdl::Color;
using vek::test::ScreenPicture;
using vek::test::XDesktop;

bool near(Color a, Color b, int tolerance) {
  const auto close = [tolerance](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
  return close(a.red(), b.red()) && close(a.green(), b.green()) && close(a.blue(), b.blue());
}

// What is wrong with a picture of the library window, or nothing: the menu
// bar's gradient must start along the whole top edge, and no corner may be
// black (an old, smaller picture leaves the new part of the window black and
// shows its menu bar lower down).
std::string faultsOf(const ScreenPicture& p) {
  const auto colorAt = [&p](int x, int y) {
    const auto [r, g, b] = p.at(x, y);
    return vek::player_ui::sdl::rgba(r, g, b);
  };
  std::string faults;
  const Color menuTop = vek::player_ui::sdl::themeColor(26);
  for (const int x : {2, p.w / 2, p.w - 3}) {
    if (!near(colorAt(x, 1), menuTop, 12)) faults += "no menu bar at the top, x " + std::to_string(x) + "; ";
  }
  const Color black = vek::player_ui::sdl::rgba(0, 0, 0);
  for (const auto& [x, y] : {std::pair{p.w - 3, p.h - 3}, std::pair{2, p.h - 3}, std::pair{p.w - 3, p.h / 2}}) {
    if (near(colorAt(x, y), black, 0)) faults += "black at " + std::to_string(x) + "," + std::to_string(y) + "; ";
  }
  return faults;
}

TEST(FirstFrameEndToEnd, TheLibraryWindowShowsAPictureOfItsNewSizeAfterTheFirstStartsResize) {
  if (auto why = XDesktop::unavailable()) GTEST_SKIP() << *why << ": this test needs a private X display";
  if (!vek::test::PulseServer::available()) GTEST_SKIP() << "pulseaudio is needed for this test";
  if (!fs::exists(vek::test::vekProgram())) GTEST_SKIP() << "the vek program is not built";

  auto pulse = vek::test::PulseServer::start(2);
  ASSERT_TRUE(pulse.has_value()) << pulse.error();
  auto desktop = XDesktop::start(1920, 1080);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  XDesktop& screen = **desktop;

  // A fresh home: the first start's layout. No dialog helper can be found, so
  // the first start's folder question cannot cover the window.
  vek::test::TempFolder home;
  fs::create_directories(home.path() / "bin");
  auto environment = vek::test::vekEnvironment(home.path(), screen.display());
  environment["PATH"] = (home.path() / "bin").string();
  environment["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  auto vek = vek::test::ChildProcess::start(vek::test::vekProgram(), {}, environment);
  ASSERT_TRUE(vek.has_value()) << vek.error();
  ASSERT_TRUE(vek->waitForStandardError("vek: ready\n", 120s)) << vek->standardError();

  const vek::player_ui::sdl::Translator english;
  const std::string title = english.text("window.library");
  std::optional<XDesktop::Window> window;
  ASSERT_TRUE(vek::test::waitUntil([&] {
    window = screen.window(title);
    return window && window->w == 1224 && window->h == 506;
  }, 60s, 100ms)) << "the library window did not take its first start's size";

  // Nothing touches the program from here on: the picture must come right
  // by itself.
  std::optional<ScreenPicture> picture;
  std::string faults = "not read";
  vek::test::waitUntil([&] {
    picture = vek::test::screenPicture(screen, window->x, window->y, window->w, window->h);
    faults = picture ? faultsOf(*picture) : "not read";
    return faults.empty();
  }, 30s, 100ms);
  if (picture) {
    EXPECT_TRUE(picture->writePng(fs::path(VEK_BINARY_DIR) / "e2e-first-frame-library.png"));
  }
  EXPECT_EQ(faults, "") << "the library window keeps an old picture";

  vek->signal(SIGTERM);
  EXPECT_EQ(vek->wait(30s), 0) << vek->standardError();
}

}  // namespace
