#include "main/startup.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_locale.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/api/thread_name.h"
#include "core/audio_io/audio_config.h"
#include "core/audio_io/miniaudio_device.h"
#include "core/control/controller_hub.h"
#include "core/control/mapping_folders.h"
#include "core/control/midi_system.h"
#include "core/engine/stretch/time_stretcher.h"
#include "core/library/library_service.h"
#include "core/library/track_tags.h"
#include "core/runtime/runtime_core.h"
#include "main/compose_cache.h"
#include "main/frame_pacing.h"
#include "player_ui/sdl/shell/app_folders.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/open_window.h"
#include "player_ui/sdl/toolkit/sdl_canvas.h"
#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/shell/sdl_app.h"
#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/files/text_file.h"
#include "player_ui/sdl/shell/settings_commands.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::app {

namespace {

namespace fs = std::filesystem;
using player_ui::sdl::Language;
using player_ui::sdl::Settings;

void printMessage(const std::string& message) { std::fprintf(stderr, "vek: %s\n", message.c_str()); }

fs::path joined(const std::optional<fs::path>& folder, const char* name) {
  return folder ? *folder / name : fs::path();
}

// SIGINT and SIGTERM are blocked in every thread (the mask is inherited, so
// this must happen before the first thread starts) until the shell exists:
// SDL then turns them into quit events. A signal that arrives during start-up
// waits and ends the loop like any quit; the threads started on the way keep
// them blocked, so the main thread takes every one.
sigset_t quitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

struct OpenedLibrary {
  std::unique_ptr<core::library::LibraryService> service;
  std::vector<std::string> messages;
};

// The library; without a service when it cannot be opened (the program
// runs on without). `noFolder` says why there is no data folder.
OpenedLibrary openLibrary(const std::optional<fs::path>& dataFolder, const std::string& noFolder) {
  OpenedLibrary out;
  if (!dataFolder) {
    out.messages.push_back("no data folder for the library: " + noFolder);
    return out;
  }
  const fs::path database = *dataFolder / "library.db";
  std::error_code ec;
  fs::create_directories(database.parent_path(), ec);
  if (ec) {
    out.messages.push_back("cannot create " + database.parent_path().string() + ": " + ec.message());
    return out;
  }
  auto reads = core::library::LibraryService::Connection::open(database);
  if (!reads) {
    out.messages.push_back(libraryOpenMessage(database, reads.error()));
    return out;
  }
  auto worker = core::library::LibraryService::Connection::open(database);
  if (!worker) {
    out.messages.push_back(libraryOpenMessage(database, worker.error()));
    return out;
  }
  out.service = std::make_unique<core::library::LibraryService>(std::move(*reads), std::move(*worker),
                                                                core::library::readTags, core::library::writeTags);
  return out;
}

struct OpenedAudio {
  std::unique_ptr<core::runtime::RuntimeCore> core;  // none when start-up cannot go on
  core::api::DeckId first = 0;
  std::vector<std::string> messages;
};

// The audio output, the runtime core over it with the first deck (the
// command line's file loaded) and the audio started. `outputOpen` is called
// once the output is open, when no file is to be loaded: from then on only
// the audio's start can still fail.
OpenedAudio openAudio(const core::audio_io::AudioConfig& config, const CommandLineOptions& options,
                      const std::function<void()>& outputOpen) {
  OpenedAudio out;
  auto opened = core::audio_io::openOutput(config);
  if (!opened) {
    out.messages.push_back(opened.error());
    return out;
  }
  std::unique_ptr<core::audio_io::MiniaudioDevice> device = std::move(*opened);
  // Said once: a reopened output runs under the same privileges.
  if (!device->realtimeProblem().empty()) out.messages.push_back(device->realtimeProblem());
  // A lost output is opened again as it is now: the engine keeps its
  // channel count, and the back end stays the one the user's system gave.
  const std::uint32_t openedChannels = device->channels();
  const ma_backend backend = device->backend();
  auto core = std::make_unique<core::runtime::RuntimeCore>(std::move(device), config);
  core->setDeviceOpener(
      [config, openedChannels, backend]() -> std::expected<std::unique_ptr<core::audio_io::AudioDevice>, std::string> {
        auto reopened = core::audio_io::openOutput(config, openedChannels, backend);
        if (!reopened) return std::unexpected(std::move(reopened.error()));
        return std::unique_ptr<core::audio_io::AudioDevice>(std::move(*reopened));
      });

  if (!options.audioFile) outputOpen();

  // First deck and the command-line file.
  const core::api::DeckId first = core->addDeck();
  // The key lock chosen may live in a module; without it the decks use the
  // phase vocoder, which the user is told.
  if (config.keylockEngine == core::api::StretcherKind::soundTouch) {
    if (const auto available = core::engine::soundTouchAvailable(); !available) {
      out.messages.push_back(available.error() + "; key lock uses the phase vocoder");
    }
  }
  if (options.audioFile) {
    auto loaded = core->load(first, *options.audioFile, core::api::LoadOptions{});
    if (!loaded) {
      out.messages.push_back(loaded.error());
      return out;
    }
  }
  if (auto started = core->startAudio(); !started) {
    out.messages.push_back(started.error());
    return out;
  }
  out.core = std::move(core);
  out.first = first;
  return out;
}

}  // namespace

std::string libraryOpenMessage(const fs::path& database, const std::string& error) {
  const std::string path = database.string();
  if (error.ends_with("database is locked")) {
    return "the library database " + path + " is locked by another program (is vek running already?);"
           " going on without the library: " + error;
  }
  if (error.find(path) != std::string::npos) return error;
  return "library database " + path + ": " + error;
}

std::unique_ptr<core::api::Controllers> createControllerHub(const Settings& settings) {
  const std::vector<fs::path> folders = {joined(player_ui::sdl::programFolder(), "mappings"),
                                         joined(player_ui::sdl::preferenceFolder(), "mappings")};
  std::vector<std::string> messages;
  std::vector<core::control::Mapping> mappings = core::control::loadMappings(folders, messages);
  auto hub = std::make_unique<core::control::ControllerHub>(core::control::createRtMidiSystem(),
                                                            std::move(mappings), folders);
  for (std::string& message : hub->configure(settings.controllerAssignments)) messages.push_back(std::move(message));
  for (const std::string& message : messages) printMessage(message);
  return hub;
}

core::audio_io::AudioConfig makeAudioConfig(const Settings& settings, bool headphonesOption,
                                           const std::string& controllerHint) {
  core::audio_io::AudioConfig config;
  config.sampleRate = 48000;
  config.bufferFrames = settings.bufferFrames;
  config.nullBackend = false;
  config.fourChannels = settings.fourChannels || headphonesOption;
  config.maxInMemorySeconds = 600;
  config.deviceName = settings.outputDevice;
  config.keylockEngine = settings.keylockEngine;
  if (config.deviceName.empty() && !controllerHint.empty()) {
    config.deviceName = controllerHint;
    config.fourChannels = true;
  }
  return config;
}

Language chooseLanguage(const Settings& settings) {
  if (settings.language) return *settings.language;
  std::optional<Language> chosen;
  int count = 0;
  if (SDL_Locale** locales = SDL_GetPreferredLocales(&count)) {
    for (int i = 0; i < count && !chosen; ++i) {
      if (locales[i] != nullptr && locales[i]->language != nullptr) {
        chosen = player_ui::sdl::parseLanguageCode(locales[i]->language);
      }
    }
    SDL_free(static_cast<void*>(locales));
  }
  return chosen.value_or(Language::english);
}

int runProgram(const CommandLineOptions& options) {
  // Before any other thread exists: it sets an environment variable.
  useComposeCache();
  const sigset_t signals = quitSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Settings.
  const std::optional<fs::path> dataFolder = player_ui::sdl::preferenceFolder();
  // SDL's error texts belong to the thread that set them.
  const std::string noDataFolder = dataFolder ? std::string() : std::string(SDL_GetError());
  const fs::path settingsPath = joined(dataFolder, "settings");
  // Writes cut short by a kill leave their temporary files behind.
  player_ui::sdl::removeStaleTemporaryFiles(settingsPath);
  player_ui::sdl::removeStaleTemporaryFiles(joined(dataFolder, "layout"));
  if (const auto file = player_ui::sdl::readTextFile(settingsPath); !file.problem.empty()) {
    printMessage("cannot read " + settingsPath.string() + ": " + file.problem + "; using the default settings");
  }
  const Settings settings = player_ui::sdl::loadSettings(settingsPath);
  player_ui::sdl::daylightTheme = settings.daylightColors;
  const Language language = chooseLanguage(settings);

  // The UI font, opened and its glyphs for the language's texts made on a
  // thread of its own while the rest starts: otherwise the first frame makes
  // them, window after window. When it cannot be opened, the shell tries
  // again and says why.
  std::future<std::shared_ptr<player_ui::sdl::UiFonts>> fontsOpening =
      std::async(std::launch::async, [file = player_ui::sdl::uiFontFile().string(), language] {
        core::api::nameThisThread("vek-start-fonts");
        auto opened = player_ui::sdl::openUiFonts(file);
        if (!opened) return std::shared_ptr<player_ui::sdl::UiFonts>();
        // The texts at their base size and in the library's status line; the
        // large font shows the time, whose widest text is measured first.
        const std::array<int, 2> sizes{player_ui::sdl::TextCache::baseSizeKey,
                                       player_ui::sdl::SdlCanvas::sizeKeyForScale(
                                           player_ui::sdl::LibraryView::statusTextScale)};
        (*opened)->warmUp(player_ui::sdl::textCharacters(language), sizes, "-0123456789:");
        return std::move(*opened);
      });

  // Controllers.
  std::unique_ptr<core::api::Controllers> controllers = createControllerHub(settings);

  // Audio output.
  const core::audio_io::AudioConfig config =
      makeAudioConfig(settings, options.headphones, settings.outputDevice.empty() ? controllers->audioHint() : "");
  const bool headphones = config.fourChannels;

  const fs::path layoutPath = joined(dataFolder, "layout");

  // The audio output with the first deck and then, when that worked, the
  // library open on a thread of their own while the main thread connects SDL
  // to the desktop. A failed load of the command line's file ends the start
  // before the library is touched; without a file, the library opens beside
  // the first deck's set-up once the output is open. The layout's further
  // decks (each sets up its stretchers) are made beside the library's
  // opening. Their messages are printed here, in that order.
  struct Opened {
    OpenedAudio audio;
    OpenedLibrary library;
    std::vector<core::api::DeckId> furtherDecks;
  };
  std::future<Opened> opening =
      std::async(std::launch::async, [&config, &options, &dataFolder, &noDataFolder, &layoutPath] {
        core::api::nameThisThread("vek-start");
        // Joined before the start goes on, also when the audio failed: its
        // service then ends with it.
        std::future<OpenedLibrary> library;
        const auto openLibraryBeside = [&library, &dataFolder, &noDataFolder] {
          library = std::async(std::launch::async, [&dataFolder, &noDataFolder] {
            core::api::nameThisThread("vek-start-library");
            return openLibrary(dataFolder, noDataFolder);
          });
        };
        Opened out{openAudio(config, options, openLibraryBeside), {}, {}};
        if (!out.audio.core) return out;
        core::runtime::RuntimeCore& made = *out.audio.core;
        std::future<std::vector<core::api::DeckId>> decks = std::async(std::launch::async, [&made, &layoutPath] {
          core::api::nameThisThread("vek-start-decks");
          // The start's layout opens this many decks (the shell reads the
          // same file).
          std::size_t furtherDecks = 0;
          if (!layoutPath.empty()) {
            const std::optional<player_ui::sdl::WindowLayout> stored = player_ui::sdl::readLayout(layoutPath);
            furtherDecks =
                player_ui::sdl::layoutDeckCount(stored ? *stored : player_ui::sdl::defaultLayout(std::nullopt)) - 1;
          }
          std::vector<core::api::DeckId> ids;
          for (std::size_t i = 0; i < furtherDecks; ++i) ids.push_back(made.addDeck());
          return ids;
        });
        out.library = library.valid() ? library.get() : openLibrary(dataFolder, noDataFolder);
        out.furtherDecks = decks.get();
        return out;
      });
  player_ui::sdl::SdlSession video;
  player_ui::sdl::startSdl(video);
  video.fonts = fontsOpening.get();
  Opened opened = opening.get();
  for (const std::string& message : opened.audio.messages) printMessage(message);
  if (!opened.audio.core) return 1;
  std::unique_ptr<core::runtime::RuntimeCore> core = std::move(opened.audio.core);
  const core::api::DeckId first = opened.audio.first;
  if (headphones && !core->masterStatus()->read().hasHeadphoneOutputs) {
    printMessage("the audio device has fewer than 4 channels, playing the master only");
  }

  // Library: optional; the program runs on without one.
  OpenedLibrary library = std::move(opened.library);
  for (const std::string& message : library.messages) printMessage(message);
  if (library.service) {
    for (const fs::path& folder : options.addFolders) {
      if (auto added = library.service->addFolder(folder); !added) printMessage(added.error());
    }
    library.service->requestScan();
  }

  // The user interface.
  auto created = player_ui::sdl::SdlApp::create(
      *core, first, library.service.get(), language,
      [settingsPath](Language chosen) { return player_ui::sdl::storeLanguage(settingsPath, chosen); }, layoutPath,
      std::move(video), std::move(opened.furtherDecks));
  if (!created) {
    printMessage(created.error());
    return 1;
  }
  std::unique_ptr<player_ui::sdl::SdlApp> app = std::move(*created);
  app->setSettingsFile(settingsPath);
  app->setControllers(std::move(controllers));
  app->idleRenderPeriodMs = static_cast<std::uint64_t>(idleRenderPeriod.count());
  if (options.audioFile && !app->deckWindows.empty()) {
    player_ui::sdl::DeckWindow& deck = *app->deckWindows.front();
    std::error_code error;
    deck.loadedFile = fs::absolute(*options.audioFile, error);
    if (error) deck.loadedFile = *options.audioFile;
    deck.trackId = 0;
    deck.view->artistLine.clear();
    deck.view->titleLine = options.audioFile->filename().string();
  }

  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  const auto clockNow = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  std::chrono::nanoseconds frameStart = clockNow();
  bool announced = false;
  while (app->runFrame()) {
    // Every window has been drawn once: start-up is over, and whoever started
    // the program (a script, a test) can tell it is ready for input.
    if (!announced) {
      printMessage("ready");
      announced = true;
    }
    if (app->mayWaitForEvents()) {
      // An event ends the rest at once (and the frame that takes it renders).
      SDL_WaitEventTimeout(nullptr, static_cast<Sint32>(idleRenderPeriod.count()));
    } else {
      const std::chrono::nanoseconds rest = restAfterFrame(app->anyWindowPresentsWithVsync(), frameStart, clockNow());
      if (rest.count() > 0) SDL_DelayNS(static_cast<Uint64>(rest.count()));
    }
    frameStart = clockNow();
  }
  // A signal during the shutdown would end it half-way.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  app.reset();

  // Shutdown: fade the first deck out, then stop the library's threads before
  // the audio side goes away.
  if (core->commandRing()->push(core::api::EngineCommand::pause(first))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  library.service.reset();
  core.reset();
  controllers.reset();
  return 0;
}

}  // namespace vek::app
