// Creation, destruction and the hand-overs from start-up.
#include "player_ui/sdl/shell/sdl_app.h"

#include <SDL3/SDL.h>
#include <SDL3_ttf/SDL_ttf.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "core/api/version.h"
#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/shell/app_folders.h"
#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/toolkit/open_window.h"
#include "player_ui/sdl/shell/window_render.h"

namespace vek::player_ui::sdl {

namespace {

namespace fs = std::filesystem;

// None when SDL reports no primary display, the query fails or the rectangle is empty. Callers
// then go on without a display limit instead of failing.
std::optional<Placement> primaryUsableBounds() {
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  if (display == 0) return std::nullopt;
  SDL_Rect bounds{};
  if (!SDL_GetDisplayUsableBounds(display, &bounds) || bounds.w <= 0 || bounds.h <= 0) return std::nullopt;
  return Placement{bounds.x, bounds.y, bounds.w, bounds.h};
}

// SDL keeps only the latest error text, so call this before another SDL call can replace it.
std::string sdlError(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

}  // namespace

// The flags are exchanged for false, so the destructor of the moved-from session quits nothing and
// exactly one session stays responsible for the shut-down.
SdlSession::SdlSession(SdlSession&& other) noexcept
    : eventsReady(std::exchange(other.eventsReady, false)),
      sdlReady(std::exchange(other.sdlReady, false)),
      ttfReady(std::exchange(other.ttfReady, false)),
      fonts(std::move(other.fonts)) {}

SdlSession& SdlSession::operator=(SdlSession&& other) noexcept {
  // Without this test a self-assignment would shut down the very session it should keep.
  if (this != &other) {
    // What this session started is shut down before its flags are overwritten; afterwards nothing
    // would record that it still has to be quit.
    end();
    eventsReady = std::exchange(other.eventsReady, false);
    sdlReady = std::exchange(other.sdlReady, false);
    ttfReady = std::exchange(other.ttfReady, false);
    fonts = std::move(other.fonts);
  }
  return *this;
}

SdlSession::~SdlSession() { end(); }

// The order matters: fonts must be closed before SDL_ttf quits, and SDL_ttf before SDL. Clearing
// the flags makes a second call, such as the destructor's, do nothing.
void SdlSession::end() noexcept {
  fonts.reset();
  if (ttfReady) TTF_Quit();
  if (sdlReady || eventsReady) SDL_Quit();
  eventsReady = sdlReady = ttfReady = false;
}

// The metadata and hints are set before SDL_Init so that they already hold when SDL starts. A
// failed start leaves eventsReady false, and the next call tries again.
void startSdlEvents(SdlSession& session) {
  if (session.eventsReady) return;
  const std::string version(core::api::versionNumber);
  const std::string name(SdlApp::displayName);
  const std::string identifier(SdlApp::applicationId);
  SDL_SetAppMetadata(name.c_str(), version.c_str(), identifier.c_str());
  // Touches must not turn into mouse events: the frame handles both kinds.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  // A window drawn by SDL's software renderer shows its pixels as they are;
  // by default SDL would put a hardware renderer (an OpenGL context, which
  // on a machine without a graphics chip is one more software rasteriser
  // with its threads and buffers) behind each such window.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  session.eventsReady = SDL_Init(SDL_INIT_EVENTS);
}

// Steps that have already succeeded are skipped, so this completes a session of which only the
// events were started. Failure is reported only through the flags, which the caller has to check.
void startSdl(SdlSession& session) {
  if (session.sdlReady && session.ttfReady) return;
  startSdlEvents(session);
  if (!session.sdlReady) session.sdlReady = SDL_Init(SDL_INIT_VIDEO);
  // SDL_ttf is not tried after a failed video start, so SDL_GetError still gives the video failure
  // when create builds its message.
  if (session.sdlReady && !session.ttfReady) session.ttfReady = TTF_Init();
}

// Opens nothing and cannot report failure; that part is left to build. The tool sizes must be set
// here already, because defaultLayout reads the mixer's while build runs.
SdlApp::SdlApp(core::api::Core& coreRef, Language language, std::function<SettingsWrite(Language)> languageChanged,
               fs::path layoutFile)
    : translator(language),
      onLanguageChanged(std::move(languageChanged)),
      core(coreRef),
      layoutPath(std::move(layoutFile)),
      clock([] { return static_cast<std::uint64_t>(SDL_GetTicks()); }) {
  tool(Tool::playlist).titleKey = "window.playlist";
  tool(Tool::playlist).defaultWidth = 560;
  tool(Tool::playlist).defaultHeight = 640;
  tool(Tool::mixer).titleKey = "window.mixer";
  tool(Tool::mixer).defaultWidth = 440;
  tool(Tool::mixer).defaultHeight = 280;
  tool(Tool::beats).titleKey = "window.beats";
  tool(Tool::beats).defaultWidth = 760;
  tool(Tool::beats).defaultHeight = 200;
}

SdlApp::~SdlApp() = default;

// The session is taken by value, so every failing return also ends it: either the parameter or the
// half-built app is destroyed, and with it whatever SDL parts were running.
std::expected<std::unique_ptr<SdlApp>, std::string> SdlApp::create(
    core::api::Core& core, core::api::DeckId firstDeck, core::api::Library* library, Language language,
    std::function<SettingsWrite(Language)> onLanguageChanged, fs::path layoutFile, SdlSession started,
    std::vector<core::api::DeckId> spareDecks, std::uint64_t idleRenderPeriodMs) {
  if (core.deckStatus(firstDeck) == nullptr) return std::unexpected(std::string("unknown deck"));

  std::unique_ptr<SdlApp> app(new SdlApp(core, language, std::move(onLanguageChanged), std::move(layoutFile)));
  app->session = std::move(started);
  // Fonts loaded during start-up become the app's, so openAppWindow finds them and does not load
  // the file again.
  app->fonts = std::move(app->session.fonts);
  startSdl(app->session);
  // Must be set before build, which removes from the core every spare deck still listed at its
  // end.
  app->spareDecks = std::move(spareDecks);
  app->idleRenderPeriodMs = idleRenderPeriodMs;
  if (!app->session.sdlReady) return std::unexpected(sdlError("cannot initialize SDL"));
  if (!app->session.ttfReady) return std::unexpected(sdlError("cannot initialize SDL_ttf"));

  if (auto failure = app->build(firstDeck, library)) return std::unexpected(std::move(*failure));
  return app;
}

// Returns none on success, else the message for the caller. Without a layout path there is no
// layout: windows are separate and nothing is restored. With a path but no readable file, the
// default layout is restored instead.
std::optional<std::string> SdlApp::build(core::api::DeckId firstDeck, core::api::Library* lib) {
  std::optional<WindowLayout> layout;
  if (!layoutPath.empty()) {
    layout = readLayout(layoutPath);
    if (!layout) layout = defaultLayout();
  }
  storedLayout = layout;
  currentMode = nextMode = layout ? layout->mode : WindowMode::separate;

  std::optional<Placement> firstPlacement;
  if (currentMode == WindowMode::oneWindow) {
    // The layout is certainly present here, because the mode is one-window only when it was taken
    // from a layout.
    const OneWindowLayout one = layout->oneWindow.value_or(defaultOneWindowLayout());
    std::int32_t width = one.width;
    std::int32_t height = one.height;
    // A width or height below 1 counts as no stored size, and both are replaced: by the usable
    // display area up to the maximum, or by the maximum itself when no display is known.
    if (width < 1 || height < 1) {
      width = oneWindowMaxWidth;
      height = oneWindowMaxHeight;
      if (const auto bounds = primaryUsableBounds()) {
        width = std::min(bounds->w, oneWindowMaxWidth);
        height = std::min(bounds->h, oneWindowMaxHeight);
      }
    }
    // The size the window had on some display; this one may be smaller.
    if (const auto bounds = primaryUsableBounds()) {
      // Each side is limited on its own: a stored 2560 x 1440 on a usable area of 1920 x 1040
      // opens as 1920 x 1040, while 1000 x 1440 becomes 1000 x 1040.
      width = std::min(width, bounds->w);
      height = std::min(height, bounds->h);
    }
    maximized = one.maximized;
    savedWindowWidth = width;
    savedWindowHeight = height;
    // Fullscreen wins over maximized when the window opens, but the maximized member set above
    // still keeps the stored flag.
    WindowSpec spec{std::string(displayName), width, height, true, one.fullscreen,
                    one.fullscreen ? false : one.maximized};
    auto opened = openAppWindow(spec);
    if (!opened) {
      logMessage("cannot open the window: " + opened.error());
      return "cannot open the window";
    }
    // A borrowed pointer, taken before the owner moves into windows; moving the unique_ptr does
    // not move the window itself.
    oneWindow = opened->get();
    fullscreen = one.fullscreen;
    windows.push_back(std::move(*opened));
    editedPanes = one.edited;
  } else if (layout && !layout->decks.empty()) {
    // Only the first deck is placed here; restoreLayout opens the others and therefore starts at
    // index 1.
    firstPlacement = clampToDisplay(layout->decks.front().placement);
  }

  // The first deck window comes before the library, since buildLibrary may place the library
  // window beside it.
  if (!openDeckWindow(firstDeck, firstPlacement)) return "cannot open the window of the deck";

  library = lib;

  // The callbacks capture this app, so the view must not call them once the app is gone. The decks
  // are asked for through the callback, not handed over as a fixed list.
  mixerView = std::make_unique<MixerView>(*core.commandRing(), *core.masterStatus(), translator,
                                          [this] { return mixerDecks(); });
  mixerView->onSent = [this](const core::api::EngineCommand& command) { noteMixerCommand(command); };
  tool(Tool::mixer).view = mixerView.get();
  beatView = std::make_unique<BeatView>(translator, [this] { return beatLanes(); }, core.sampleRate());
  tool(Tool::beats).view = beatView.get();

  if (library != nullptr) {
    if (auto failure = buildLibrary(layout)) return failure;
  }

  // Runs after the views are built, because it changes the beat view and may open the tools whose
  // views were assigned above.
  if (layout) restoreLayout(*layout);
  // The exchange empties the member first, so no removed deck stays listed as spare. A failed
  // removal is only logged and does not stop the start.
  for (const core::api::DeckId spare : std::exchange(spareDecks, {})) {
    if (auto removed = core.removeDeck(spare); !removed) logMessage(removed.error());
  }
  return std::nullopt;
}

std::optional<std::string> SdlApp::buildLibrary(const std::optional<WindowLayout>& layout) {
  createLibraryViews();
  View* view = libraryAsView();

  if (oneWindow != nullptr) {
    libraryFrame = std::make_unique<PaneFrame>(*view, std::function<std::string()>{}, std::function<void()>{});
    // The pane list only borrows the frame, so it must be removed from the list before
    // libraryFrame is reset.
    oneWindow->panes.add(*libraryFrame);
    installOneWindowCallbacks();
  } else {
    std::optional<Placement> placement;
    if (layout) placement = clampToDisplay(layout->library);
    auto opened = openAppWindow(
        WindowSpec{translator.text("window.library"), libraryWindowWidth, libraryWindowHeight, false, false, false},
        placement);
    if (!opened) return opened.error();
    AppWindow& window = **opened;
    window.panes.add(*view);
    // Without a placement to use, the library window goes to the right of the first deck window,
    // provided there is one.
    if (!placement && !deckWindows.empty() && deckWindows.front()->window != nullptr) {
      window.placeRightOf(*deckWindows.front()->window);
    }
    mainWindow = &window;
    windows.push_back(std::move(*opened));
  }

  tool(Tool::playlist).view = playlistAsView();
  AppWindow* parent = oneWindow != nullptr ? oneWindow : mainWindow;
  fileDialogs.setParentWindow(parent != nullptr ? parent->window.get() : nullptr);

  if (!layoutPath.empty()) {
    std::error_code error;
    fs::path folder = layoutPath.parent_path() / "layouts";
    fs::create_directories(folder, error);
    // This also catches a path that exists but is no folder. The folder is then passed on as an
    // empty path and the start continues.
    if (error || !fs::is_directory(folder, error)) folder.clear();
    setLayoutsFolder(folder);
  }
  installCommandCallbacks();
  return std::nullopt;
}

void SdlApp::restoreLayout(const WindowLayout& layout) {
  const bool one = currentMode == WindowMode::oneWindow;
  const OneWindowLayout oneLayout = layout.oneWindow.value_or(defaultOneWindowLayout());
  if (!one) {
    for (std::size_t i = 1; i < layout.decks.size(); ++i) newDeck(clampToDisplay(layout.decks[i].placement));
    tool(Tool::mixer).placement = clampToDisplay(layout.mixer.placement);
    tool(Tool::playlist).placement = clampToDisplay(layout.playlist.placement);
    tool(Tool::beats).placement = clampToDisplay(layout.beats.placement);
  } else {
    for (std::size_t i = 1; i < oneLayout.deckSides.size(); ++i) newDeck(std::nullopt);
  }

  beatView->vertical = layout.beatsVertical;
  beatView->relayout();

  // The same bounds as applying a layout later: flags missing from a
  // one-window part count as off.
  const std::size_t entries = one ? oneLayout.deckSides.size() : layout.decks.size();
  // Entry i belongs to deck window i. Both bounds are needed because fewer decks may have opened
  // than were stored: with four entries and three windows, the fourth entry is skipped.
  for (std::size_t i = 0; i < entries && i < deckWindows.size(); ++i) {
    DeckWindow& record = *deckWindows[i];
    std::uint8_t side = 0;
    bool remaining = false;
    bool cueLoad = false;
    if (one) {
      side = oneLayout.deckSides[i];
      if (i < oneLayout.deckFlags.size()) {
        remaining = oneLayout.deckFlags[i].showRemaining;
        cueLoad = oneLayout.deckFlags[i].cueLoad;
      }
    } else {
      side = layout.decks[i].side;
      remaining = layout.decks[i].showRemaining;
      cueLoad = layout.decks[i].cueLoad;
    }
    sendSide(record, side);
    record.view->remainingTime = remaining;
    record.view->cueLoadBox.checked = cueLoad;
  }

  const bool mixerOpen = one ? oneLayout.mixerOpen : layout.mixer.open;
  const bool playlistOpen = one ? oneLayout.playlistOpen : layout.playlist.open;
  const bool beatsOpen = one ? oneLayout.beatsOpen : layout.beats.open;
  // The tools come last, when the decks exist and, with separate windows, the tool placements have
  // been set.
  if (mixerOpen) openTool(Tool::mixer);
  if (playlistOpen) openTool(Tool::playlist);
  if (beatsOpen) openTool(Tool::beats);
}

// The first window opened without fonts loads them, and later ones reuse them. A font failure
// returns before any window exists. The caller owns the result and must add it to windows itself.
std::expected<std::unique_ptr<AppWindow>, std::string> SdlApp::openAppWindow(
    const WindowSpec& spec, const std::optional<Placement>& placement) {
  if (!fonts) {
    auto opened = openUiFonts(uiFontFile().string());
    if (!opened) return std::unexpected(std::move(opened.error()));
    fonts = std::move(*opened);
  }
  const WindowSpec placed = placedAt(spec, placement);
  auto opened = openWindow<AppWindow>(placed, fonts);
  // When placedAt put no position into the spec, the placement is applied to the window once it is
  // open.
  if (opened && placement && !placed.position) (*opened)->applyPlacement(*placement);
  return opened;
}

WindowLayout SdlApp::defaultLayout() const {
  // The full qualification is needed: inside the class the plain name finds this member, which
  // hides the free function.
  return ::vek::player_ui::sdl::defaultLayout(primaryUsableBounds(), tool(Tool::mixer).defaultWidth,
                                              tool(Tool::mixer).defaultHeight);
}

void SdlApp::setSettingsFile(fs::path path) {
  settingsPath = std::move(path);
  // The callbacks need the library view, so a path set before that view exists is stored but
  // installs nothing.
  if (libraryView && !settingsPath.empty()) installSettingsCallbacks();
}

void SdlApp::setControllers(std::unique_ptr<core::api::Controllers> hub) { controllers = std::move(hub); }

bool SdlApp::anyWindowPresentsWithVsync() const {
  return std::any_of(windows.begin(), windows.end(), [](const auto& w) { return w->vsync; });
}

bool SdlApp::anyDeckPlaying() const {
  // Reads the status each view last kept and does not ask the core, so the answer is as recent as
  // those views.
  return std::any_of(deckWindows.begin(), deckWindows.end(),
                     [](const auto& d) { return d->view->lastStatus.playing; });
}

// Pads only single digits: 7 gives "07", 12 stays "12" and -3 stays "-3".
std::string deckNumberText(std::int32_t number) {
  return (number >= 0 && number <= 9 ? std::string("0") : std::string()) + std::to_string(number);
}

}  // namespace vek::player_ui::sdl
