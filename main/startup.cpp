#include "main/startup.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_locale.h>
#include <SDL3/SDL_stdinc.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/api/kept_copy.h"
#include "core/audio_io/audio_config.h"
#include "core/control/controller_hub.h"
#include "core/control/mapping_folders.h"
#include "core/control/midi_system.h"
#include "core/library/library_service.h"
#include "core/runtime/runtime_core.h"
#include "main/compose_cache.h"
#include "main/frame_pacing.h"
#include "main/parallel_start.h"
#include "player_ui/sdl/files/text_file.h"
#include "player_ui/sdl/shell/app_folders.h"
#include "player_ui/sdl/shell/sdl_app.h"
#include "player_ui/sdl/shell/settings_commands.h"
#include "player_ui/sdl/text/language.h"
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

}  // namespace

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
  // What a killed run's edits in place left is put back before anything
  // reads a file: the settings, the command line's file, the layout's
  // decks, the scan.
  const fs::path backups = joined(dataFolder, core::api::backupFolderName);
  for (const std::string& message : core::api::restoreUnfinishedReplacements(backups)) printMessage(message);
  core::api::setBackupFolder(backups);
  // Writes cut short by a kill leave their temporary files behind.
  player_ui::sdl::removeStaleTemporaryFiles(settingsPath);
  player_ui::sdl::removeStaleTemporaryFiles(joined(dataFolder, "layout"));
  if (const auto file = player_ui::sdl::readTextFile(settingsPath); !file.problem.empty()) {
    printMessage("cannot read " + settingsPath.string() + ": " + file.problem + "; using the default settings");
  }
  const Settings settings = player_ui::sdl::loadSettings(settingsPath);
  player_ui::sdl::daylightTheme = settings.daylightColors;
  const Language language = chooseLanguage(settings);

  // SDL's events (and with them its D-Bus connection, which may fork) while
  // this is the only thread; the font, then the audio output with the first
  // deck, the library and the layout's further decks open on threads of
  // their own while the main thread connects SDL to the desktop.
  player_ui::sdl::SdlSession video;
  player_ui::sdl::startSdlEvents(video);
  ParallelStart opening(player_ui::sdl::uiFontFile(), language);

  // Controllers.
  std::unique_ptr<core::api::Controllers> controllers = createControllerHub(settings);

  // Audio output.
  const core::audio_io::AudioConfig config =
      makeAudioConfig(settings, options.headphones, settings.outputDevice.empty() ? controllers->audioHint() : "");
  const bool headphones = config.fourChannels;

  const fs::path layoutPath = joined(dataFolder, "layout");

  opening.openAudioAndLibrary(config, options.audioFile, dataFolder, noDataFolder, layoutPath);
  player_ui::sdl::startSdl(video);
  video.fonts = opening.fonts();
  OpenedParts opened = opening.parts();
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
      std::move(video), std::move(opened.furtherDecks), static_cast<std::uint64_t>(idleRenderPeriod.count()));
  if (!created) {
    printMessage(created.error());
    return 1;
  }
  std::unique_ptr<player_ui::sdl::SdlApp> app = std::move(*created);
  app->setSettingsFile(settingsPath);
  app->setControllers(std::move(controllers));
  if (options.audioFile) app->showCommandLineFile(*options.audioFile);

  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  // Every window has been drawn once: start-up is over, and whoever started
  // the program (a script, a test) can tell it is ready for input.
  runFrameLoop(*app, [] { printMessage("ready"); });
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
