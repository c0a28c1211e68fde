#include "main/parallel_start.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <system_error>
#include <utility>

#include "core/api/thread_name.h"
#include "core/audio_io/miniaudio_device.h"
#include "core/engine/stretch/time_stretcher.h"
#include "core/library/track_tags.h"
#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/sdl_canvas.h"

namespace vek::app {

namespace {

namespace fs = std::filesystem;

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

// The audio output, the runtime core over it with the first deck (the
// command line's file loaded) and the audio started. `outputOpen` is called
// once the output is open, when no file is to be loaded: from then on only
// the audio's start can still fail.
OpenedAudio openAudio(const core::audio_io::AudioConfig& config, const std::optional<fs::path>& audioFile,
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

  if (!audioFile) outputOpen();

  // First deck and the command-line file.
  const core::api::DeckId first = core->addDeck();
  // The key lock chosen may live in a module; without it the decks use the
  // phase vocoder, which the user is told.
  if (config.keylockEngine == core::api::StretcherKind::soundTouch) {
    if (const auto available = core::engine::soundTouchAvailable(); !available) {
      out.messages.push_back(available.error() + "; key lock uses the phase vocoder");
    }
  }
  if (audioFile) {
    auto loaded = core->load(first, *audioFile, core::api::LoadOptions{});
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

// The start layout's further decks, added to the core (the shell reads the
// same file and takes them).
std::vector<core::api::DeckId> addFurtherDecks(core::runtime::RuntimeCore& core, const fs::path& layoutPath) {
  std::size_t furtherDecks = 0;
  if (!layoutPath.empty()) {
    const std::optional<player_ui::sdl::WindowLayout> stored = player_ui::sdl::readLayout(layoutPath);
    furtherDecks = player_ui::sdl::layoutDeckCount(stored ? *stored : player_ui::sdl::defaultLayout(std::nullopt)) - 1;
  }
  std::vector<core::api::DeckId> ids;
  for (std::size_t i = 0; i < furtherDecks; ++i) ids.push_back(core.addDeck());
  return ids;
}

// The opening thread: the audio, then the library and the further decks
// beside each other.
OpenedParts openParts(const core::audio_io::AudioConfig& config, const std::optional<fs::path>& audioFile,
                      const std::optional<fs::path>& dataFolder, const std::string& noDataFolder,
                      const fs::path& layoutPath) {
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
  OpenedParts out{openAudio(config, audioFile, openLibraryBeside), {}, {}};
  if (!out.audio.core) return out;
  core::runtime::RuntimeCore& made = *out.audio.core;
  std::future<std::vector<core::api::DeckId>> decks = std::async(std::launch::async, [&made, &layoutPath] {
    core::api::nameThisThread("vek-start-decks");
    return addFurtherDecks(made, layoutPath);
  });
  out.library = library.valid() ? library.get() : openLibrary(dataFolder, noDataFolder);
  out.furtherDecks = decks.get();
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

ParallelStart::ParallelStart(fs::path fontFile, player_ui::sdl::Language language)
    : fontsOpening_(std::async(std::launch::async, [file = fontFile.string(), language] {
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
      })) {}

// The futures of std::async wait for their threads.
ParallelStart::~ParallelStart() = default;

void ParallelStart::openAudioAndLibrary(const core::audio_io::AudioConfig& config, std::optional<fs::path> audioFile,
                                        std::optional<fs::path> dataFolder, std::string noDataFolder,
                                        fs::path layoutPath) {
  opening_ = std::async(std::launch::async, openParts, config, std::move(audioFile), std::move(dataFolder),
                        std::move(noDataFolder), std::move(layoutPath));
}

std::shared_ptr<player_ui::sdl::UiFonts> ParallelStart::fonts() { return fontsOpening_.get(); }

OpenedParts ParallelStart::parts() { return opening_.get(); }

}  // namespace vek::app
