// A FileDialogs that shows nothing: it records every request and lets the test
// answer the outstanding one, as the frame would complete it (the completion
// runs only when a path is given; a new request replaces the old completion
// uncalled), or fail it as a desktop without any dialog would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "player_ui/sdl/files/file_dialogs.h"

namespace vek::test {

class FakeFileDialogs : public player_ui::sdl::FileDialogs {
 public:
  enum class Kind : std::uint8_t { openPlaylist, savePlaylist, chooseFolder, openMapping, openLayout, saveLayout };

  struct Request {
    Kind kind = Kind::openPlaylist;
    std::string location;          // savePlaylistFile
    std::filesystem::path folder;  // the layout dialogs
  };

  void openPlaylistFile(player_ui::sdl::FileCompletion completion) override;
  void savePlaylistFile(const std::string& location, player_ui::sdl::FileCompletion completion) override;
  void chooseFolder(player_ui::sdl::FileCompletion completion) override;
  void openMappingFile(player_ui::sdl::FileCompletion completion) override;
  void openLayoutFile(const std::filesystem::path& folder, player_ui::sdl::FileCompletion completion) override;
  void saveLayoutFile(const std::filesystem::path& folder, player_ui::sdl::FileCompletion completion) override;

  // A request is outstanding.
  bool pending() const { return pending_; }
  // The latest request, or null when none was ever made.
  const Request* last() const { return requests.empty() ? nullptr : &requests.back(); }
  // Ends the outstanding request: with a path its completion is called, with
  // none (a cancel) it is dropped. True when a completion was called.
  bool answer(const std::optional<std::filesystem::path>& path);
  bool cancel() { return answer(std::nullopt); }
  // Ends the outstanding request as a dialog that could not be shown: its
  // completion is dropped and takeFailure gives the error once. False when
  // nothing was outstanding.
  bool fail(const std::string& error);
  std::optional<std::string> takeFailure() override;

  // Every request, in order.
  std::vector<Request> requests;

 private:
  void begin(Request request, player_ui::sdl::FileCompletion completion);

  player_ui::sdl::FileCompletion completion_;
  bool pending_ = false;
  std::optional<std::string> failure_;
};

}  // namespace vek::test
