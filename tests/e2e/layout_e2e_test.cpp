// The whole program on a real X server: vek in a temporary home folder,
// shown on a private Xvfb screen of 1920 x 1080 and playing into a private
// PulseAudio null sink, driven with the X test extension as a user would.
//
// The X libraries are loaded at run time, so the test builds without them
// and skips, with a message, where Xvfb, PulseAudio or the libraries are
// missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "player_ui/sdl/browser/menu_bar.h"
#include "player_ui/sdl/text/translator.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"
#include "tests/support/pulse_server.h"
#include "tests/support/software_renderer.h"

// Only for the types and the signatures of the functions loaded below.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vek::test::ChildProcess;
using vek::test::PulseServer;
using vek::test::TempFolder;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

std::optional<fs::path> onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / program;
    std::error_code error;
    if (!folder.empty() && fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds guard) {
  return vek::test::waitUntil(condition, guard, 100ms);
}

// Set by the X error handler below when a request named a window that SDL
// destroyed in the meantime; the window then counts as gone.
std::atomic<bool> windowWentAway{false};

int ignoreWindowsThatWentAway(Display*, XErrorEvent* error) {
  windowWentAway = true;
  // Xlib's own handler ends the process; any error here means the window
  // asked about is gone or going, so it is only noted.
  if (error->error_code != BadWindow && error->error_code != BadDrawable && error->error_code != BadMatch) {
    std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
  }
  return 0;
}

// Xlib and the X test extension, loaded from the system's libraries.
class XClient {
 public:
  static std::unique_ptr<XClient> load() {
    auto client = std::unique_ptr<XClient>(new XClient);
    client->x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    client->xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (client->x11_ == nullptr || client->xtst_ == nullptr) return nullptr;
    bool ok = true;
    const auto bind = [&ok](void* library, const char* name, auto& function) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      ok = ok && function != nullptr;
    };
    bind(client->x11_, "XOpenDisplay", client->openDisplay);
    bind(client->x11_, "XCloseDisplay", client->closeDisplay);
    bind(client->x11_, "XDefaultRootWindow", client->defaultRootWindow);
    bind(client->x11_, "XQueryTree", client->queryTree);
    bind(client->x11_, "XFree", client->free);
    bind(client->x11_, "XGetWindowAttributes", client->getWindowAttributes);
    bind(client->x11_, "XInternAtom", client->internAtom);
    bind(client->x11_, "XGetWindowProperty", client->getWindowProperty);
    bind(client->x11_, "XSync", client->sync);
    bind(client->x11_, "XSetErrorHandler", client->setErrorHandler);
    bind(client->x11_, "XGetImage", client->getImage);
    bind(client->x11_, "XAllPlanes", client->allPlanes);
    bind(client->xtst_, "XTestFakeMotionEvent", client->fakeMotion);
    bind(client->xtst_, "XTestFakeButtonEvent", client->fakeButton);
    return ok ? std::move(client) : nullptr;
  }

  ~XClient() {
    if (display_ != nullptr) closeDisplay(display_);
    if (xtst_ != nullptr) dlclose(xtst_);
    if (x11_ != nullptr) dlclose(x11_);
  }

  bool connect(const std::string& name) {
    display_ = openDisplay(name.c_str());
    if (display_ != nullptr) setErrorHandler(ignoreWindowsThatWentAway);
    return display_ != nullptr;
  }

  struct Window {
    std::string title;
    int x = 0, y = 0, w = 0, h = 0;
  };

  // The mapped top-level windows (there is no window manager, so they are
  // the root's children and their positions are screen positions).
  std::vector<Window> windows() {
    std::vector<Window> found;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (queryTree(display_, defaultRootWindow(display_), &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count; ++i) {
      windowWentAway = false;
      XWindowAttributes attributes{};
      if (getWindowAttributes(display_, children[i], &attributes) == 0 || windowWentAway ||
          attributes.map_state != IsViewable) {
        continue;
      }
      const std::string name = title(children[i]);
      if (windowWentAway) continue;
      found.push_back(Window{name, attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children != nullptr) free(children);
    return found;
  }

  // The pixels of a rectangle of the screen, as the X server holds them;
  // empty when they cannot be read.
  std::string pixels(int x, int y, int w, int h) {
    windowWentAway = false;
    XImage* image = getImage(display_, defaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), allPlanes(), ZPixmap);
    if (image == nullptr) return {};
    std::string data;
    if (!windowWentAway && image->data != nullptr) {
      data.assign(image->data, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(h));
    }
    image->f.destroy_image(image);
    return data;
  }

  // The server turns the three requests into events in the order sent, so
  // the window sees the pointer arrive before the press, and the press
  // before the release; nothing is waited for between them.
  void click(int x, int y) {
    fakeMotion(display_, -1, x, y, 0);
    fakeButton(display_, 1, True, 0);
    fakeButton(display_, 1, False, 0);
    sync(display_, False);
  }

 private:
  XClient() = default;

  std::string title(::Window window) {
    const Atom netName = internAtom(display_, "_NET_WM_NAME", False);
    for (const Atom property : {netName, static_cast<Atom>(XA_WM_NAME)}) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (getWindowProperty(display_, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                            &after, &data) == Success &&
          data != nullptr) {
        std::string text(reinterpret_cast<const char*>(data), format == 8 ? items : 0);
        free(data);
        if (!text.empty()) return text;
      }
    }
    return {};
  }

  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  Display* display_ = nullptr;
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
  decltype(&XQueryTree) queryTree = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XGetWindowAttributes) getWindowAttributes = nullptr;
  decltype(&XInternAtom) internAtom = nullptr;
  decltype(&XGetWindowProperty) getWindowProperty = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XSetErrorHandler) setErrorHandler = nullptr;
  decltype(&XGetImage) getImage = nullptr;
  decltype(&XAllPlanes) allPlanes = nullptr;
  decltype(&XTestFakeMotionEvent) fakeMotion = nullptr;
  decltype(&XTestFakeButtonEvent) fakeButton = nullptr;
};

// Where the library view's menu bar puts a menu title and one of its
// entries, measured with the UI font as the window measures it.
struct MenuTarget {
  int titleX = 0, titleY = 0, entryX = 0, entryY = 0;
  int listX = 0, listY = 0, listW = 0, listH = 0;  // the opened menu's entries
};

std::optional<MenuTarget> menuTarget(float windowWidth, std::size_t menu, std::size_t entry, std::size_t entries) {
  vek::test::SoftwareRenderer renderer(64, 64);
  if (!renderer.error().empty()) return std::nullopt;
  vek::player_ui::sdl::SdlCanvas canvas = renderer.canvas();
  const vek::player_ui::sdl::Translator english;
  vek::player_ui::sdl::MenuBar bar;
  std::vector<vek::player_ui::sdl::Menu> menus;
  for (const char* key : {"menu.file", "menu.playlist", "menu.settings", "menu.view", "menu.layout"}) {
    menus.push_back({english.text(key), {}});
    bar.measuredTitleWidths.push_back(canvas.textWidth(menus.back().title));
  }
  menus[menu].entries.resize(entries);
  bar.setMenus(menus);
  const float barHeight = 40;
  bar.place({0, 0, windowWidth, barHeight}, {0, 0, windowWidth, 500});
  const auto title = bar.titleRect(menu);
  const auto list = bar.dropDownRect(menu);
  return MenuTarget{static_cast<int>(title.x + title.w / 2),
                    static_cast<int>(title.y + title.h / 2),
                    static_cast<int>(list.x + 100),
                    static_cast<int>(list.y + vek::player_ui::sdl::MenuBar::entryHeight * (static_cast<float>(entry) + 0.5f)),
                    static_cast<int>(list.x),
                    static_cast<int>(list.y),
                    static_cast<int>(list.w),
                    static_cast<int>(list.h)};
}

class LayoutEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    xvfbPath = onPath("Xvfb");
    if (!xvfbPath) GTEST_SKIP() << "Xvfb is needed for this test";
    if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio and parec are needed for this test";
    if (!fs::exists(vek::test::vekProgram())) GTEST_SKIP() << "the vek program is not built";
    x = XClient::load();
    if (!x) GTEST_SKIP() << "libX11 and libXtst are needed for this test";

    auto started = PulseServer::start(2);
    ASSERT_TRUE(started.has_value()) << started.error();
    pulse = std::move(*started);

    const std::string screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24";
    auto server = ChildProcess::start(*xvfbPath, {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, {});
    ASSERT_TRUE(server.has_value()) << server.error();
    xvfb.emplace(std::move(*server));
    ASSERT_TRUE(waitFor([&] { return xvfb->standardOutput().find('\n') != std::string::npos; }, 10s))
        << "Xvfb did not start: " << xvfb->standardError();
    const std::string output = xvfb->standardOutput();
    display = ":" + output.substr(0, output.find('\n'));
    ASSERT_TRUE(x->connect(display)) << "cannot connect to " << display;
  }

  void TearDown() override {
    vek.reset();
    x.reset();
    if (xvfb) {
      xvfb->signal(SIGTERM);
      xvfb->wait(5s);
    }
  }

  void startVek() {
    // In a sanitizer build the desktop's own libraries leave memory behind at
    // exit; the program's leaks are checked by tests that run it without them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string sanitizer = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
    const std::map<std::string, std::string> environment = {
        {"ASAN_OPTIONS", sanitizer},
        {"HOME", home.path().string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"SDL_VIDEO_DRIVER", "x11"},
        {"DISPLAY", display},
    };
    auto child = ChildProcess::start(vek::test::vekProgram(), {}, environment);
    ASSERT_TRUE(child.has_value()) << child.error();
    vek.emplace(std::move(*child));
  }

  std::optional<XClient::Window> window(const std::string& title) {
    for (const auto& w : x->windows())
      if (w.title == title) return w;
    return std::nullopt;
  }

  fs::path layoutFile() const { return home.path() / "data" / "vek" / "layout"; }

  std::optional<fs::path> xvfbPath;
  std::unique_ptr<XClient> x;
  std::unique_ptr<PulseServer> pulse;
  std::optional<ChildProcess> xvfb;
  std::optional<ChildProcess> vek;
  std::string display;
  TempFolder home;
};

std::string describe(const std::vector<XClient::Window>& windows) {
  std::string text;
  for (const auto& w : windows) {
    text += "\"" + w.title + "\" " + std::to_string(w.x) + "," + std::to_string(w.y) + " " + std::to_string(w.w) +
            "x" + std::to_string(w.h) + "\n";
  }
  return text;
}

TEST_F(LayoutEndToEndTest, FirstStartShowsTheDefaultWindowsAndLayoutSaveWritesThem) {
  startVek();
  const vek::player_ui::sdl::Translator english;
  const std::string library = english.text("window.library");
  struct Expected {
    std::string title;
    int x, y, w, h;
  };
  const std::vector<Expected> expected = {
      {"vek - Player 01", 348, 0, 380, 514},
      {"vek - Player 02", 1192, 0, 380, 514},
      {english.text("window.mixer"), 740, 234, 440, 280},
      {english.text("window.beats"), 740, 0, 440, 186},
      {library, 348, 562, 1224, 506},
  };
  const auto allInPlace = [&] {
    for (const Expected& e : expected) {
      const auto w = window(e.title);
      if (!w || w->x != e.x || w->y != e.y || w->w != e.w || w->h != e.h) return false;
    }
    return true;
  };
  ASSERT_TRUE(waitFor(allInPlace, 60s)) << describe(x->windows()) << vek->standardError();
  // Every window has been drawn once, so the menu bar has measured its titles.
  ASSERT_TRUE(vek->waitForStandardError("vek: ready\n", 60s)) << vek->standardError();
  EXPECT_FALSE(window(english.text("window.playlist")).has_value());
  EXPECT_EQ(x->windows().size(), expected.size()) << describe(x->windows());
  EXPECT_FALSE(fs::exists(layoutFile()));

  // Layout -> Save: the menu is the fifth, "Save" its third of six entries.
  // The entry is clicked once the menu shows on the screen.
  const auto target = menuTarget(1224, 4, 2, 6);
  ASSERT_TRUE(target.has_value());
  const auto menuArea = [&] { return x->pixels(348 + target->listX, 562 + target->listY, target->listW, target->listH); };
  // What the area shows before, once two looks agree (the first frame may
  // still be on its way to the screen).
  std::string closed = menuArea();
  ASSERT_TRUE(waitFor([&] {
    std::string now = menuArea();
    const bool same = !now.empty() && now == closed;
    closed = std::move(now);
    return same;
  }, 30s)) << "the screen cannot be read";
  x->click(348 + target->titleX, 562 + target->titleY);
  ASSERT_TRUE(waitFor([&] { return menuArea() != closed; }, 30s)) << "the menu did not open; " << vek->standardError();
  x->click(348 + target->entryX, 562 + target->entryY);
  ASSERT_TRUE(waitFor([&] { return fs::exists(layoutFile()); }, 30s)) << vek->standardError();

  vek->signal(SIGTERM);
  EXPECT_EQ(vek->wait(30s), 0) << vek->standardError();
  EXPECT_EQ(vek::test::readFile(layoutFile()),
            "vek-layout 2\n"
            "mode separate\n"
            "player A 348 0 380 514\n"
            "player B 1192 0 380 514\n"
            "library 348 562 1224 506\n"
            "mixer open 740 234 440 280\n"
            "playlist closed 1360 440 560 640\n"
            "beats open vertical 740 0 440 186\n");
}

}  // namespace
