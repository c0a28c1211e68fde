// What the application shell's tests share: SDL's offscreen video driver
// with the software renderer, the UI font where the shell looks for it, a
// fake core whose ring the test drains (the test plays the audio thread), a
// fake library, a controller hub that only queues and records, and helpers
// that push SDL events as a desktop would.
#pragma once

#include <SDL3/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/shell/sdl_app.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/fake_core.h"
#include "tests/support/fake_library.h"

namespace vek::test {

// The fake hub, telling the test when the shell let go of it and how many
// windows were open at that moment.
class RecordingControllers final : public FakeControllers {
 public:
  bool* destroyed = nullptr;
  int* windowsOpenWhenDestroyed = nullptr;
  ~RecordingControllers() override {
    if (destroyed != nullptr) *destroyed = true;
    if (windowsOpenWhenDestroyed != nullptr) {
      int count = 0;
      SDL_free(SDL_GetWindows(&count));
      *windowsOpenWhenDestroyed = count;
    }
  }
};

class SdlAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setEnvironment("SDL_VIDEO_DRIVER", "offscreen", false);
    // The offscreen driver loads Mesa's EGL at every SDL_Init and unloads it
    // at SDL_Quit, which every shell does when it goes. What Mesa leaves
    // behind then belongs to no loaded library and reads as a leak in a
    // sanitizer build. Holding the libraries for the whole run keeps it
    // reachable.
    for (const char* library : {"libEGL.so.1", "libEGL_mesa.so.0", "libGLX.so.0", "libGLdispatch.so.0", "libGL.so.1",
                                "libglapi.so.0", "libgbm.so.1", "libdrm.so.2",
                                "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
      dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
    // The shell sets and SDL_Quit clears hints; the environment stays.
    setEnvironment("SDL_RENDER_DRIVER", "software", true);
    // The shell opens the font beside the program, as the installed program has it.
    const char* base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    const std::filesystem::path fonts = std::filesystem::path(base) / "fonts";
    const std::filesystem::path font = fonts / "NotoSans-Regular.ttf";
    std::error_code error;
    if (!std::filesystem::exists(font, error)) {
      std::filesystem::create_directories(fonts, error);
      std::filesystem::copy_file(std::filesystem::path(VEK_BINARY_DIR) / "fonts" / "NotoSans-Regular.ttf", font,
                                 error);
    }
    ASSERT_TRUE(std::filesystem::exists(font, error)) << "the UI font is missing: build vek_runtime_files first";
  }

  void TearDown() override { app.reset(); }

  // In the process's environment and in SDL's copy of it, which SDL reads.
  static void setEnvironment(const char* name, const char* value, bool overwrite) {
    SDL_setenv_unsafe(name, value, overwrite ? 1 : 0);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value, overwrite);
  }

  using SdlApp = player_ui::sdl::SdlApp;

  // Creates the shell over the fake core's first deck; fails the test on an error.
  SdlApp& start(bool withLibrary, std::filesystem::path layout = {}, std::uint64_t idleRenderPeriodMs = 0) {
    if (first == 0) first = core.addDeck();
    // A library with a folder, so that no first-start folder question goes to
    // SDL's own dialogs: those answer (no dialog here) on their own thread in
    // some later frame, and that notice would take the status line a test
    // looks at.
    if (withLibrary && library.folderList.empty()) library.folderList = {folder / "music"};
    auto created = SdlApp::create(core, first, withLibrary ? &library : nullptr, player_ui::sdl::Language::english,
                                  [this](player_ui::sdl::Language l) {
                                    languageChanges.push_back(l);
                                    return player_ui::sdl::SettingsWrite::written;
                                  },
                                  std::move(layout), {}, {}, idleRenderPeriodMs);
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
    if (!created) throw std::runtime_error("no shell");
    app = std::move(*created);
    return *app;
  }

  // A layout file in the temporary folder.
  std::filesystem::path layoutFile(const player_ui::sdl::WindowLayout& layout) {
    const std::filesystem::path path = folder / "layout";
    EXPECT_TRUE(player_ui::sdl::writeLayout(path, layout));
    return path;
  }

  // Whether the video driver moves windows (SDL's offscreen driver does not:
  // there every window stays where it was created).
  static bool windowsMove() {
    SDL_Window* probe = SDL_CreateWindow("probe", 100, 100, 0);
    if (probe == nullptr) return false;
    int x = 0, y = 0;
    SDL_GetWindowPosition(probe, &x, &y);
    SDL_SetWindowPosition(probe, x + 33, y + 17);
    SDL_SyncWindow(probe);
    int nx = 0, ny = 0;
    SDL_GetWindowPosition(probe, &nx, &ny);
    SDL_DestroyWindow(probe);
    return nx == x + 33 && ny == y + 17;
  }

  // Where the window stands and how large it is once the video driver has
  // carried out what was asked of it: a real X server applies a move or a
  // resize a moment later, so the window is asked until it reads `expected`
  // or, without one, until the driver says nothing it was asked is still
  // pending (a hang guard ends either wait).
  static player_ui::sdl::Placement settled(SDL_Window* window,
                                           std::optional<player_ui::sdl::Placement> expected = std::nullopt) {
    player_ui::sdl::Placement now{};
    waitUntil([&] {
      const bool synced = SDL_SyncWindow(window);
      SDL_PumpEvents();
      SDL_GetWindowPosition(window, &now.x, &now.y);
      SDL_GetWindowSize(window, &now.w, &now.h);
      return expected ? now == *expected : synced;
    }, std::chrono::seconds(10), std::chrono::milliseconds(20));
    return now;
  }

  static std::string title(const player_ui::sdl::AppWindow* window) {
    return window != nullptr && window->window ? SDL_GetWindowTitle(window->window.get()) : std::string();
  }
  static std::uint32_t windowId(const player_ui::sdl::AppWindow* window) {
    return window != nullptr && window->window ? SDL_GetWindowID(window->window.get()) : 0;
  }

  // The deck's status as the engine would publish it.
  void publish(core::api::DeckId deck, bool playing, bool loaded = true) {
    core::api::DeckStatus status = test::FakeCore::initialStatus(deck);
    status.loaded = loaded;
    status.playing = playing;
    status.duration = loaded ? 120 : 0;
    ASSERT_TRUE(core.publishDeck(status));
  }
  void publish(const core::api::DeckStatus& status) { ASSERT_TRUE(core.publishDeck(status)); }

  // Runs frames until the views have read what was published.
  bool frame() { return app->runFrame(); }

  static void push(SDL_Event event) { ASSERT_TRUE(SDL_PushEvent(&event)); }

  static SDL_Event keyEvent(bool down, SDL_Keycode key, SDL_Scancode scancode, SDL_Keymod mod, bool repeat,
                            std::uint32_t window) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.windowID = window;
    event.key.key = key;
    event.key.scancode = scancode;
    event.key.mod = mod;
    event.key.repeat = repeat;
    event.key.down = down;
    return event;
  }
  static SDL_Event mouseButton(bool down, std::uint32_t window, player_ui::sdl::Point p, std::uint8_t button = 1) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    event.button.windowID = window;
    event.button.which = 0;
    event.button.button = button;
    event.button.down = down;
    event.button.x = p.x;
    event.button.y = p.y;
    return event;
  }
  static SDL_Event windowEvent(SDL_EventType type, std::uint32_t window) {
    SDL_Event event{};
    event.type = type;
    event.window.windowID = window;
    return event;
  }

  // A click on a widget of a window (press and release in one frame).
  static void click(std::uint32_t window, const player_ui::sdl::Rect& bounds) {
    const player_ui::sdl::Point centre{bounds.x + bounds.w / 2, bounds.y + bounds.h / 2};
    push(mouseButton(true, window, centre));
    push(mouseButton(false, window, centre));
  }

  std::vector<core::api::CommandType> drainTypes() {
    std::vector<core::api::CommandType> types;
    for (const auto& command : core.drainCommands()) types.push_back(command.type);
    return types;
  }

  test::TempFolder folder;
  test::FakeCore core;
  test::FakeLibrary library;
  core::api::DeckId first = 0;
  std::vector<player_ui::sdl::Language> languageChanges;
  std::unique_ptr<SdlApp> app;
};

}  // namespace vek::test
