// The whole program on a real X server: vek in a temporary home folder,
// shown on a private Xvfb screen of 1920 x 1080 and playing into a private
// PulseAudio null sink, driven with the X test extension as a user would.
//
// The X libraries are loaded at run time, so the test builds without them
// and skips, with a message, where Xvfb, PulseAudio or the libraries are
// missing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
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
#include "tests/support/end_to_end.h"
#include "tests/support/file_contents.h"
#include "tests/support/pulse_server.h"
#include "tests/support/software_renderer.h"
#include "tests/support/x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vek::test::ChildProcess;
using vek::test::PulseServer;
using vek::test::TempFolder;
using vek::test::XDesktop;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds guard) {
  return vek::test::waitUntil(condition, guard, 100ms);
}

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
    if (auto why = XDesktop::unavailable()) GTEST_SKIP() << *why << ": this test needs a private X display";
    if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio and parec are needed for this test";
    if (!fs::exists(vek::test::vekProgram())) GTEST_SKIP() << "the vek program is not built";

    auto started = PulseServer::start(2);
    ASSERT_TRUE(started.has_value()) << started.error();
    pulse = std::move(*started);
    auto desktop = XDesktop::start(screenWidth, screenHeight);
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    x = std::move(*desktop);
    display = x->display();
  }

  void TearDown() override {
    if (vek) vek->signal(SIGKILL);
    vek.reset();
    x.reset();
  }

  void startVek(bool withMusicFolder = true) {
    const std::vector<std::string> arguments =
        withMusicFolder ? vek::test::musicFolderArguments(home.path()) : std::vector<std::string>{};
    auto child =
        ChildProcess::start(vek::test::vekProgram(), arguments, vek::test::vekEnvironment(home.path(), display));
    ASSERT_TRUE(child.has_value()) << child.error();
    vek.emplace(std::move(*child));
  }

  std::optional<XDesktop::Window> window(const std::string& title) { return x->window(title); }

  fs::path layoutFile() const { return home.path() / "data" / "vek" / "layout"; }

  std::unique_ptr<PulseServer> pulse;
  std::unique_ptr<XDesktop> x;
  std::optional<ChildProcess> vek;
  std::string display;
  TempFolder home;
};

std::string describe(const std::vector<XDesktop::Window>& windows) {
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
  // The click goes to the library window only once it is the one on top there.
  const auto onTop = x->topWindowAt(348 + target->titleX, 562 + target->titleY);
  ASSERT_TRUE(onTop.has_value() && onTop->title == library) << describe(x->windows());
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

// A library without a music folder asks for one at the first start: with
// zenity installed, SDL's folder dialog opens as zenity's window.
TEST_F(LayoutEndToEndTest, TheFirstStartAsksForAMusicFolderInAFileDialog) {
  bool zenity = false;
  std::stringstream folders(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::error_code error;
    zenity = zenity || (!folder.empty() && fs::is_regular_file(fs::path(folder) / "zenity", error));
  }
  if (!zenity) GTEST_SKIP() << "zenity is not installed: the folder question has no dialog to open";

  startVek(false);
  ASSERT_TRUE(vek->waitForStandardError("vek: ready\n", 60s)) << vek->standardError();
  const auto isDialog = [](const XDesktop::Window& w) {
    std::string name = w.className;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "zenity";
  };
  std::optional<XDesktop::Window> dialog;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& w : x->windows())
      if (isDialog(w)) dialog = w;
    return dialog.has_value() || !vek->running();
  }, 60s)) << "no folder dialog opened; " << describe(x->windows()) << vek->standardError();
  EXPECT_GT(dialog->w, 0);

  // Nothing plays: a quit is taken with the question still open.
  vek->signal(SIGTERM);
  EXPECT_EQ(vek->wait(30s), 0) << vek->standardError();
}

}  // namespace
