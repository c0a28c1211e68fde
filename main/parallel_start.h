// The parts of the program that open on threads of their own while the main
// thread connects SDL to the desktop (about 20 ms of start-up saved).
//
// Four threads, each ended before its result is taken:
// - "vek-start-fonts": the UI font, with the glyphs of the language's texts
//   made ahead (otherwise the first frame makes them, window after window);
// - "vek-start": the audio output, the runtime core over it with its first
//   deck (the command line's file loaded) and the audio started;
// - "vek-start-library": the library, opened once the output is open when no
//   file is to be loaded, else after the load (a failed load ends the start
//   before the library is touched);
// - "vek-start-decks": the start layout's further decks (each sets up its
//   stretchers), made beside the library's opening once the audio works.
// Their messages are kept, in that order, for the main thread to print.
//
// Threads: one `ParallelStart` belongs to the main thread, which makes it,
// calls `openAudioAndLibrary` once, then `fonts` once and `parts` once (each
// waits for its threads); destroying it waits for whatever still runs. The
// threads share nothing but what they hand back. They keep the signal mask of
// the thread that made them.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core.h"
#include "core/audio_io/audio_config.h"
#include "core/library/library_service.h"
#include "core/runtime/runtime_core.h"
#include "player_ui/sdl/text/language.h"
#include "player_ui/sdl/toolkit/open_window.h"

namespace vek::app {

// The message for a library database that could not be opened: SQLite's
// own texts name no file, so the database's path goes in front; a database
// another program holds locked (a second vek while the first one scans) says
// so.
std::string libraryOpenMessage(const std::filesystem::path& database, const std::string& error);

struct OpenedLibrary {
  std::unique_ptr<core::library::LibraryService> service;  // none: the program runs on without
  std::vector<std::string> messages;
};

struct OpenedAudio {
  std::unique_ptr<core::runtime::RuntimeCore> core;  // none when start-up cannot go on
  core::api::DeckId first = 0;
  std::vector<std::string> messages;
};

struct OpenedParts {
  OpenedAudio audio;
  OpenedLibrary library;  // none when the audio failed
  std::vector<core::api::DeckId> furtherDecks;
};

class ParallelStart {
 public:
  // Starts the UI font's opening (`fontFile`) for the language's texts.
  ParallelStart(std::filesystem::path fontFile, player_ui::sdl::Language language);
  ParallelStart(const ParallelStart&) = delete;
  ParallelStart& operator=(const ParallelStart&) = delete;
  ~ParallelStart();

  // Starts the audio output with the first deck and `audioFile` loaded into
  // it, then the library in `dataFolder` (none: no data folder, for which
  // `noDataFolder` says why) and the further decks of the layout file at
  // `layoutPath` (empty: no layout, no further decks).
  void openAudioAndLibrary(const core::audio_io::AudioConfig& config, std::optional<std::filesystem::path> audioFile,
                           std::optional<std::filesystem::path> dataFolder, std::string noDataFolder,
                           std::filesystem::path layoutPath);

  // The opened font; none when it could not be opened (the shell tries again
  // and says why).
  std::shared_ptr<player_ui::sdl::UiFonts> fonts();
  OpenedParts parts();

 private:
  std::future<std::shared_ptr<player_ui::sdl::UiFonts>> fontsOpening_;
  std::future<OpenedParts> opening_;
};

}  // namespace vek::app
