// The desktop's file and folder dialogs, asked without blocking the
// user-interface loop.
//
// A request shows a dialog and returns at once. The desktop answers later,
// possibly on a thread of its own; the answer is stored under a mutex and the
// main thread picks it up in a later frame (SdlFileDialogs::completeAnswered),
// calling the requester's completion with the chosen path: only when a path
// was chosen, never for a cancelled or failed dialog, never on the answering
// thread and never inside the request call. An answer whose first path is
// empty (SDL's zenity back end on Cancel or Escape) is a cancel. At most one request is
// outstanding: a new one drops the previous completion without calling it,
// closes the previous dialog when it is still open, and ignores an answer to
// it. Destroying the dialogs object (when the program ends) closes an open
// dialog too, so that none outlives the program. Closing waits for a dialog
// whose helper program has not started yet, ending the helper once it is
// there; the wait is bounded (offMainThread), so the program always ends.
//
// SDL's dialog calls are made on a thread of their own ("vek-dialogs"), one
// after another in request order: SDL finds out at the first dialog which
// helper the desktop offers by starting zenity and waiting for it to end, or
// by asking the portal over D-Bus, and a portal request waits for its reply,
// which would hold the frame for up to a second or more.
//
// A dialog that cannot be shown at all (no desktop portal and no zenity, or
// the helper program failed) is no cancel: the completion step logs SDL's
// error and keeps it for takeFailure, so that a view can tell the user.
//
// Threads: requests, completeAnswered and destruction on the main thread
// only; the dialog thread takes its next call from a queue under a mutex
// held only to push or pop. SdlFileDialogs::onDialogResult may run on any thread; it touches
// nothing but its own request's Answer, so an answer arriving after the
// dialogs object is gone is harmless.
#pragma once

#include <SDL3/SDL.h>

#include <chrono>
#include <filesystem>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vek::player_ui::sdl {

// Called with the chosen path on the main thread; may be empty.
using FileCompletion = std::function<void(const std::filesystem::path&)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // M3U playlists.
  virtual void openPlaylistFile(FileCompletion completion) = 0;
  // location: the suggested file name or path (UTF-8), passed on unchanged.
  virtual void savePlaylistFile(const std::string& location, FileCompletion completion) = 0;
  // A music folder.
  virtual void chooseFolder(FileCompletion completion) = 0;
  // A Mixxx MIDI mapping to import.
  virtual void openMappingFile(FileCompletion completion) = 0;
  // Saved layouts, starting in the folder (anywhere when it is empty).
  virtual void openLayoutFile(const std::filesystem::path& folder, FileCompletion completion) = 0;
  virtual void saveLayoutFile(const std::filesystem::path& folder, FileCompletion completion) = 0;
  // The error of the latest request whose dialog could not be shown, once:
  // cleared by the call. Empty while no failure is waiting; a cancel is none.
  virtual std::optional<std::string> takeFailure() = 0;

 protected:
  FileDialogs() = default;
  FileDialogs(const FileDialogs&) = default;
  FileDialogs& operator=(const FileDialogs&) = default;
};

// The filters the dialogs offer, one per file dialog (SDL patterns:
// extensions without dots, separated by semicolons).
inline constexpr SDL_DialogFileFilter playlistFilter{"Playlists (M3U, M3U8)", "m3u;m3u8"};
inline constexpr SDL_DialogFileFilter mappingFilter{"Mixxx controller mappings (.midi.xml)", "xml"};
inline constexpr SDL_DialogFileFilter layoutFilter{"Layouts (.veklayout)", "veklayout"};

// Ends the child processes of this process that run one of the named
// programs (by their process name): a termination signal first, then, for
// one still running after a short grace, a kill. Returns how many were found.
// The children are not waited for: whoever started them reaps them.
std::size_t endChildProcesses(std::initializer_list<std::string_view> names);

// The start location of the layout dialogs: empty for an empty folder, else
// the folder with a trailing separator, so the dialog opens inside it.
std::string folderLocation(const std::filesystem::path& folder);

class SdlFileDialogs final : public FileDialogs {
 public:
  // Shared between the dialogs object and one dialog's callback; whichever
  // lets go last frees it.
  struct Answer {
    std::mutex mutex;
    std::optional<std::filesystem::path> chosenPath;  // guarded by mutex
    std::optional<std::string> error;                 // guarded by mutex: no dialog could be shown
    bool done = false;                                // guarded by mutex
  };

  // How a request reaches the desktop: SDL's three dialog functions, with
  // their arguments. Tests put stand-ins here to answer from threads of
  // their own. The filter list and the location stay valid until the
  // callback has run.
  struct Backend {
    std::function<void(SDL_DialogFileCallback, void*, SDL_Window*, const SDL_DialogFileFilter*, int, const char*, bool)>
        showOpenFile;
    std::function<void(SDL_DialogFileCallback, void*, SDL_Window*, const SDL_DialogFileFilter*, int, const char*)>
        showSaveFile;
    std::function<void(SDL_DialogFileCallback, void*, SDL_Window*, const char*, bool)> showOpenFolder;
    // Closes a dialog still on screen. SDL has no call for it: its dialogs
    // run either in the desktop portal (which closes them itself when the
    // program's connection ends) or in a helper program it starts as a
    // child of this process, which is ended here.
    std::function<void()> closePending;
  };
  // SDL's functions, called on the dialog thread (offMainThread).
  static Backend sdlBackend();
  // The backend's three show calls made on a thread of their own, in the
  // order asked, the asking thread going on at once (the thread starts with
  // the first call and ends with the last copy of the result).
  // closePending first drops the calls not yet made, answering each as
  // cancelled (so does the end of the thread), then closes what is open. A
  // dialog still being shown (its call made, its callback not come yet) is
  // waited for, up to closeWait, and closed again meanwhile: SDL's helper
  // may start only after the call returned, and a close before that would
  // find nothing to end. It holds the asking thread that long at most, plus
  // one last close (a portal dialog, which no close ends, for all of it).
  static constexpr std::chrono::milliseconds defaultCloseWait{500};
  static Backend offMainThread(Backend backend, std::chrono::milliseconds closeWait = defaultCloseWait);

  explicit SdlFileDialogs(SDL_Window* parent = nullptr, Backend backend = sdlBackend());
  ~SdlFileDialogs() override;
  SdlFileDialogs(const SdlFileDialogs&) = delete;
  SdlFileDialogs& operator=(const SdlFileDialogs&) = delete;

  // The window the dialogs are modal for.
  void setParentWindow(SDL_Window* parent) { parentWindow_ = parent; }
  SDL_Window* parentWindow() const { return parentWindow_; }

  void openPlaylistFile(FileCompletion completion) override;
  void savePlaylistFile(const std::string& location, FileCompletion completion) override;
  void chooseFolder(FileCompletion completion) override;
  void openMappingFile(FileCompletion completion) override;
  void openLayoutFile(const std::filesystem::path& folder, FileCompletion completion) override;
  void saveLayoutFile(const std::filesystem::path& folder, FileCompletion completion) override;

  // The frame's completion step: when the outstanding request has been
  // answered, ends it and calls its completion with the chosen path (a
  // cancelled or failed dialog calls nothing; a failed one is logged and
  // kept for takeFailure). True when a request ended.
  bool completeAnswered();
  std::optional<std::string> takeFailure() override;
  // A request is outstanding (answered or not).
  bool waiting() const { return answer_ != nullptr; }

  // SDL's dialog callback; userdata is the request record, freed here.
  static void SDLCALL onDialogResult(void* userdata, const char* const* fileList, int filter);

 private:
  struct Request;

  std::shared_ptr<Answer> beginRequest(FileCompletion completion);
  void closeOpenDialog();
  std::unique_ptr<Request> makeRequest(FileCompletion completion, std::string location);

  SDL_Window* parentWindow_;
  FileCompletion completion_;
  std::shared_ptr<Answer> answer_;
  std::optional<std::string> failure_;
  Backend backend_;
};

}  // namespace vek::player_ui::sdl
