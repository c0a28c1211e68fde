// The program on a desktop without a session bus: a real X display (a private
// Xvfb screen), a private PulseAudio server and no DBUS_SESSION_BUS_ADDRESS,
// so that SDL's start has libdbus try to launch a bus, which forks. Each start
// must come up and end with status 0 at a quit, also with a file dialog of
// zenity's open. In a sanitizer build (leak checks on, under the test
// command's own options) that status also says that nothing leaked.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vek::test::ChildProcess;
using vek::test::XDesktop;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::error_code error;
    if (!folder.empty() && fs::is_regular_file(fs::path(folder) / program, error)) return true;
  }
  return false;
}

class DesktopStartTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = XDesktop::unavailable()) GTEST_SKIP() << *why << ": this test needs a private X display";
    if (!vek::test::PulseServer::available()) GTEST_SKIP() << "pulseaudio is needed for this test";
    auto pulse = vek::test::PulseServer::start(2);
    ASSERT_TRUE(pulse.has_value()) << pulse.error();
    server = std::move(*pulse);
    auto desktop = XDesktop::start(1920, 1080);
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    x = std::move(*desktop);
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) savedBus = bus;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the program inherits this process's environment
  }
  void TearDown() override {
    if (savedBus) setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
  }

  std::optional<ChildProcess> start(const std::vector<std::string>& args) {
    const std::map<std::string, std::string> environment = {
        {"HOME", home.path().string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"SDL_VIDEO_DRIVER", "x11"},
        {"DISPLAY", x->display()}};
    auto child = ChildProcess::start(vek::test::vekProgram(), args, environment);
    EXPECT_TRUE(child.has_value()) << child.error();
    if (!child) return std::nullopt;
    return std::move(*child);
  }

  std::unique_ptr<vek::test::PulseServer> server;
  std::unique_ptr<XDesktop> x;
  vek::test::TempFolder home;
  std::optional<std::string> savedBus;
};

TEST_F(DesktopStartTest, StartsAndQuitsCleanly) {
  fs::create_directories(home.path() / "music");
  auto vek = start({"--add-folder", (home.path() / "music").string()});
  ASSERT_TRUE(vek);
  ASSERT_TRUE(vek->waitForStandardError("vek: ready\n", 60s)) << vek->standardError();
  vek->signal(SIGTERM);
  EXPECT_EQ(vek->wait(30s), 0) << vek->standardError();
}

// The first start asks for a music folder: with zenity installed, in its
// dialog, which a quit closes.
TEST_F(DesktopStartTest, QuitsCleanlyWithZenitysDialogOpen) {
  if (!onPath("zenity")) GTEST_SKIP() << "zenity is not installed: the folder question opens no dialog";
  auto vek = start({});
  ASSERT_TRUE(vek);
  ASSERT_TRUE(vek->waitForStandardError("vek: ready\n", 60s)) << vek->standardError();
  const auto dialogOpen = [&] {
    for (const XDesktop::Window& w : x->windows()) {
      std::string name = w.className;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "zenity") return true;
    }
    return false;
  };
  ASSERT_TRUE(vek::test::waitUntil([&] { return dialogOpen() || !vek->running(); }, 60s, 50ms) && vek->running())
      << "no folder dialog opened; " << vek->standardError();
  vek->signal(SIGTERM);
  EXPECT_EQ(vek->wait(30s), 0) << vek->standardError();
}

}  // namespace
