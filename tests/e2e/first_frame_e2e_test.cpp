// The first start of vek on a real X server (a private Xvfb screen, no
// window manager): the library window is created at one size and resized to
// the first start's layout a few frames later, and what X shows of it
// afterwards must be a picture drawn at the new size: the menu bar along its
// top edge and no part left black. The screen is read back with Xlib, loaded
// at run time, and the library window is written as a PNG beside the tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_folder.h"

// Only for the types and signatures of the functions loaded below.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vek::player_ui::sdl::Color;

// What the test needs of Xlib: top-level windows by name, their geometry and
// their pixels.
class Screen {
 public:
  struct Area {
    int x = 0, y = 0, w = 0, h = 0;
  };
  // RGB pixels, row by row.
  struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    Color at(int x, int y) const {
      const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
      return vek::player_ui::sdl::rgba(rgb[i], rgb[i + 1], rgb[i + 2]);
    }
  };

  static std::unique_ptr<Screen> open(const std::string& display) {
    auto screen = std::unique_ptr<Screen>(new Screen);
    screen->library_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (screen->library_ == nullptr) return nullptr;
    auto& s = *screen;
    const std::pair<const char*, void**> symbols[] = {
        {"XOpenDisplay", reinterpret_cast<void**>(&s.openDisplay_)},
        {"XCloseDisplay", reinterpret_cast<void**>(&s.closeDisplay_)},
        {"XDefaultRootWindow", reinterpret_cast<void**>(&s.rootWindow_)},
        {"XQueryTree", reinterpret_cast<void**>(&s.queryTree_)},
        {"XFetchName", reinterpret_cast<void**>(&s.fetchName_)},
        {"XGetWindowAttributes", reinterpret_cast<void**>(&s.attributes_)},
        {"XGetImage", reinterpret_cast<void**>(&s.getImage_)},
        {"XFree", reinterpret_cast<void**>(&s.free_)},
        {"XSetErrorHandler", reinterpret_cast<void**>(&s.errorHandler_)},
    };
    for (const auto& [name, slot] : symbols) {
      *slot = dlsym(screen->library_, name);
      if (*slot == nullptr) return nullptr;
    }
    s.display_ = s.openDisplay_(display.c_str());
    if (s.display_ == nullptr) return nullptr;
    // A window may go away between listing and asking; that is no failure.
    s.errorHandler_([](Display*, XErrorEvent*) { return 0; });
    return screen;
  }

  ~Screen() {
    if (display_ != nullptr) closeDisplay_(display_);
    if (library_ != nullptr) dlclose(library_);
  }

  // The mapped top-level window of that name (no window manager: its position
  // is a screen position).
  std::optional<Area> window(const std::string& name) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Area> found;
    if (queryTree_(display_, rootWindow_(display_), &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* title = nullptr;
      XWindowAttributes a{};
      if (fetchName_(display_, children[i], &title) != 0 && title != nullptr) {
        if (name == title && attributes_(display_, children[i], &a) != 0 && a.map_state == IsViewable) {
          found = Area{a.x, a.y, a.width, a.height};
        }
        free_(title);
      }
    }
    if (children != nullptr) free_(children);
    return found;
  }

  std::optional<Picture> read(const Area& area) {
    XImage* image = getImage_(display_, rootWindow_(display_), area.x, area.y, static_cast<unsigned>(area.w),
                              static_cast<unsigned>(area.h), ~0UL, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Picture picture{area.w, area.h, {}};
    picture.rgb.reserve(static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h) * 3);
    for (int y = 0; y < area.h; ++y) {
      for (int x = 0; x < area.w; ++x) {
        const unsigned long p = image->f.get_pixel(image, x, y);
        picture.rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
        picture.rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
        picture.rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
      }
    }
    image->f.destroy_image(image);
    return picture;
  }

 private:
  Screen() = default;
  void* library_ = nullptr;
  Display* display_ = nullptr;
  decltype(&XOpenDisplay) openDisplay_ = nullptr;
  decltype(&XCloseDisplay) closeDisplay_ = nullptr;
  decltype(&XDefaultRootWindow) rootWindow_ = nullptr;
  decltype(&XQueryTree) queryTree_ = nullptr;
  decltype(&XFetchName) fetchName_ = nullptr;
  decltype(&XGetWindowAttributes) attributes_ = nullptr;
  decltype(&XGetImage) getImage_ = nullptr;
  decltype(&XFree) free_ = nullptr;
  decltype(&XSetErrorHandler) errorHandler_ = nullptr;
};

bool near(Color a, Color b, int tolerance) {
  const auto close = [tolerance](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
  return close(a.red(), b.red()) && close(a.green(), b.green()) && close(a.blue(), b.blue());
}

// What is wrong with a picture of the library window, or nothing: the menu
// bar's gradient must start along the whole top edge, and no corner may be
// black (an old, smaller picture leaves the new part of the window black and
// shows its menu bar lower down).
std::string faultsOf(const Screen::Picture& p) {
  std::string faults;
  const Color menuTop = vek::player_ui::sdl::themeColor(26);
  for (const int x : {2, p.w / 2, p.w - 3}) {
    if (!near(p.at(x, 1), menuTop, 12)) faults += "no menu bar at the top, x " + std::to_string(x) + "; ";
  }
  const Color black = vek::player_ui::sdl::rgba(0, 0, 0);
  for (const auto& [x, y] : {std::pair{p.w - 3, p.h - 3}, std::pair{2, p.h - 3}, std::pair{p.w - 3, p.h / 2}}) {
    if (near(p.at(x, y), black, 0)) faults += "black at " + std::to_string(x) + "," + std::to_string(y) + "; ";
  }
  return faults;
}

bool writePng(const Screen::Picture& p, const fs::path& file) {
  return stbi_write_png(file.c_str(), p.w, p.h, 3, p.rgb.data(), p.w * 3) != 0;
}

std::optional<fs::path> onPath(const std::string& program) {
  std::stringstream folders(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::error_code error;
    if (!folder.empty() && fs::is_regular_file(fs::path(folder) / program, error)) return fs::path(folder) / program;
  }
  return std::nullopt;
}

TEST(FirstFrameEndToEnd, TheLibraryWindowShowsAPictureOfItsNewSizeAfterTheFirstStartsResize) {
  const auto xvfb = onPath("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is needed for this test";
  if (!vek::test::PulseServer::available()) GTEST_SKIP() << "pulseaudio is needed for this test";
  if (!fs::exists(vek::test::vekProgram())) GTEST_SKIP() << "the vek program is not built";
  if (void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL); x11 != nullptr) {
    dlclose(x11);
  } else {
    GTEST_SKIP() << "libX11 is needed for this test";
  }

  auto pulse = vek::test::PulseServer::start(2);
  ASSERT_TRUE(pulse.has_value()) << pulse.error();
  auto server = vek::test::ChildProcess::start(
      *xvfb, {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {});
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE(vek::test::waitUntil([&] { return server->standardOutput().find('\n') != std::string::npos; }, 10s, 50ms))
      << "Xvfb did not start: " << server->standardError();
  const std::string display = ":" + server->standardOutput().substr(0, server->standardOutput().find('\n'));
  auto screen = Screen::open(display);
  ASSERT_TRUE(screen) << "cannot connect to " << display;

  // A fresh home: the first start's layout. No dialog helper can be found, so
  // the first start's folder question cannot cover the window.
  vek::test::TempFolder home;
  fs::create_directories(home.path() / "bin");
  const char* asan = std::getenv("ASAN_OPTIONS");
  auto vek = vek::test::ChildProcess::start(
      vek::test::vekProgram(), {},
      {{"HOME", home.path().string()},
       {"XDG_DATA_HOME", (home.path() / "data").string()},
       {"XDG_CONFIG_HOME", (home.path() / "config").string()},
       {"PATH", (home.path() / "bin").string()},
       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
       {"ASAN_OPTIONS", (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0"},
       {"SDL_VIDEO_DRIVER", "x11"},
       {"DISPLAY", display}});
  ASSERT_TRUE(vek.has_value()) << vek.error();
  ASSERT_TRUE(vek->waitForStandardError("vek: ready\n", 120s)) << vek->standardError();

  const vek::player_ui::sdl::Translator english;
  const std::string title = english.text("window.library");
  std::optional<Screen::Area> area;
  ASSERT_TRUE(vek::test::waitUntil([&] {
    area = screen->window(title);
    return area && area->w == 1224 && area->h == 506;
  }, 60s, 100ms)) << "the library window did not take its first start's size";

  // Nothing touches the program from here on: the picture must come right
  // by itself.
  std::optional<Screen::Picture> picture;
  std::string faults = "not read";
  vek::test::waitUntil([&] {
    picture = screen->read(*area);
    faults = picture ? faultsOf(*picture) : "not read";
    return faults.empty();
  }, 30s, 100ms);
  if (picture) {
    EXPECT_TRUE(writePng(*picture, fs::path(VEK_BINARY_DIR) / "e2e-first-frame-library.png"));
  }
  EXPECT_EQ(faults, "") << "the library window keeps an old picture";

  vek->signal(SIGTERM);
  EXPECT_EQ(vek->wait(30s), 0) << vek->standardError();
  screen.reset();  // Xlib ends the process when its server goes first
  server->signal(SIGTERM);
  server->wait(5s);
}

}  // namespace
