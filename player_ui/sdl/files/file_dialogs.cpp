#include "player_ui/sdl/files/file_dialogs.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "core/api/thread_name.h"

namespace vek::player_ui::sdl {

// One dialog's user data for SDL: a reference to its Answer and the start
// location, both kept until the callback frees the record.
struct SdlFileDialogs::Request {
  std::shared_ptr<Answer> answer;
  std::string location;
  bool hasLocation = false;

  const char* locationOrNull() const { return hasLocation ? location.c_str() : nullptr; }
};

namespace {

struct ProcessState {
  pid_t parent = 0;
  std::string name;
  char state = '?';
};

// Name, state and parent from /proc/<pid>/stat ("pid (name) S ppid ...";
// the name may hold spaces and parentheses, so it ends at the last ")").
std::optional<ProcessState> readProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessState out;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  long parent = 0;
  if (!(rest >> out.state >> parent)) return std::nullopt;
  out.parent = static_cast<pid_t>(parent);
  return out;
}

// A request the back end has no function for fails as SDL's would.
void failWithoutBackend(void* request) {
  SDL_SetError("no file dialog back end");
  SdlFileDialogs::onDialogResult(request, nullptr, -1);
}

bool stillRunning(pid_t pid) {
  const std::optional<ProcessState> state = readProcessState(pid);
  return state && state->state != 'Z' && state->state != 'X' && state->parent == ::getpid();
}

}  // namespace

std::size_t endChildProcesses(std::initializer_list<std::string_view> names) {
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto pid = static_cast<pid_t>(std::stol(entry));
    const std::optional<ProcessState> state = readProcessState(pid);
    if (!state || state->parent != ::getpid()) continue;
    if (std::find(names.begin(), names.end(), std::string_view(state->name)) == names.end()) continue;
    found.push_back(pid);
  }
  for (const pid_t pid : found) ::kill(pid, SIGTERM);
  // A dialog helper may ignore the request to end: give it a moment, then kill.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (const pid_t pid : found) {
    while (stillRunning(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stillRunning(pid)) ::kill(pid, SIGKILL);
  }
  return found.size();
}

std::string folderLocation(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  const std::u8string text = (folder / "").u8string();
  return std::string(text.begin(), text.end());
}

namespace {

// The thread that makes the show calls. A call carries what answers it as
// cancelled when it is dropped before it is made.
class DialogThread {
 public:
  struct Call {
    std::function<void()> show;
    std::function<void()> cancel;
  };

  ~DialogThread() {
    std::deque<Call> dropped;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(calls_);
    }
    wake_.notify_one();
    for (Call& call : dropped) call.cancel();
    if (thread_.joinable()) thread_.join();
  }

  void post(Call call) {
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
  }

  void dropWaiting() {
    std::deque<Call> dropped;
    {
      const std::lock_guard lock(mutex_);
      dropped.swap(calls_);
    }
    for (Call& call : dropped) call.cancel();
  }

 private:
  void run() {
    core::api::nameThisThread("vek-dialogs");
    for (;;) {
      Call call;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
        if (calls_.empty()) break;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call.show();
    }
    // SDL keeps its error text per thread; a thread SDL did not start frees
    // it itself.
    SDL_CleanupTLS();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> calls_;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
  std::thread thread_;
};

// What SDL's callback receives for a cancelled dialog: an empty list.
constexpr const char* noFiles[] = {nullptr};

// The show calls asked for whose callback has not come yet: waiting, being
// made, or made and still on screen. SDL's zenity back end starts its helper
// late (after a check that runs zenity inside the show call, from a thread of
// its own after the call returned), so a close finds the helper only once it
// is there, and waits for these to answer.
class OpenDialogs {
 public:
  void opened() {
    const std::lock_guard lock(mutex_);
    ++open_;
  }
  void answered() {
    {
      const std::lock_guard lock(mutex_);
      --open_;
    }
    changed_.notify_all();
  }
  // True when none is open, at the latest by `until`.
  bool waitForNone(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [this] { return open_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 0;  // guarded by mutex_
};

// The user data the back end gets for one show call: the caller's callback
// and user data, passed the answer before the call counts as answered. Freed
// by that answer, or by the cancel of a call dropped before it was made.
struct RoutedCall {
  SDL_DialogFileCallback callback;
  void* userdata;
  std::shared_ptr<OpenDialogs> open;

  static RoutedCall* begin(SDL_DialogFileCallback callback, void* userdata, const std::shared_ptr<OpenDialogs>& open) {
    open->opened();
    return new RoutedCall{callback, userdata, open};
  }
  static void SDLCALL answer(void* record, const char* const* fileList, int filter) {
    const std::unique_ptr<RoutedCall> call(static_cast<RoutedCall*>(record));
    call->callback(call->userdata, fileList, filter);
    call->open->answered();
  }
};

// SDL 3.2's zenity dialogs wait for zenity on a thread SDL detaches and whose
// record (133 bytes, made in the show call) it leaves behind; we never see
// it. A sanitizer build's leak check leaves what SDL allocates in a show call
// out of its count: a suppression cannot single it out, as the stacks the
// check keeps end inside SDL, as they do for any SDL allocation left unfreed.
struct SdlAllocations {
#ifdef __SANITIZE_ADDRESS__
  __lsan::ScopedDisabler leaksUnchecked;
#endif
};

// How often a close looks again for a helper that has not started yet.
constexpr std::chrono::milliseconds closeRetry{10};

}  // namespace

SdlFileDialogs::Backend SdlFileDialogs::offMainThread(Backend backend, std::chrono::milliseconds closeWait) {
  auto thread = std::make_shared<DialogThread>();
  // Not owned by the thread: the last answer may come on the dialog thread
  // itself, which must not end its own thread.
  auto open = std::make_shared<OpenDialogs>();
  Backend b;
  if (backend.showOpenFile) {
    b.showOpenFile = [thread, open, show = backend.showOpenFile](
                         SDL_DialogFileCallback callback, void* userdata, SDL_Window* window,
                         const SDL_DialogFileFilter* filters, int count, const char* location, bool many) {
      RoutedCall* call = RoutedCall::begin(callback, userdata, open);
      thread->post({[=] { show(&RoutedCall::answer, call, window, filters, count, location, many); },
                    [=] { RoutedCall::answer(call, noFiles, -1); }});
    };
  }
  if (backend.showSaveFile) {
    b.showSaveFile = [thread, open, show = backend.showSaveFile](
                         SDL_DialogFileCallback callback, void* userdata, SDL_Window* window,
                         const SDL_DialogFileFilter* filters, int count, const char* location) {
      RoutedCall* call = RoutedCall::begin(callback, userdata, open);
      thread->post({[=] { show(&RoutedCall::answer, call, window, filters, count, location); },
                    [=] { RoutedCall::answer(call, noFiles, -1); }});
    };
  }
  if (backend.showOpenFolder) {
    b.showOpenFolder = [thread, open, show = backend.showOpenFolder](SDL_DialogFileCallback callback, void* userdata,
                                                                     SDL_Window* window, const char* location,
                                                                     bool many) {
      RoutedCall* call = RoutedCall::begin(callback, userdata, open);
      thread->post({[=] { show(&RoutedCall::answer, call, window, location, many); },
                    [=] { RoutedCall::answer(call, noFiles, -1); }});
    };
  }
  b.closePending = [thread, open, close = backend.closePending, closeWait] {
    thread->dropWaiting();
    // A helper that starts while this waits is ended by the next round; one
    // whose dialog never answers holds the close no longer than closeWait.
    const auto until = std::chrono::steady_clock::now() + closeWait;
    for (;;) {
      if (close) close();
      if (std::chrono::steady_clock::now() >= until) break;
      if (open->waitForNone(std::min(std::chrono::steady_clock::now() + closeRetry, until))) break;
    }
  };
  return b;
}

SdlFileDialogs::Backend SdlFileDialogs::sdlBackend() {
  Backend b;
  b.showOpenFile = [](SDL_DialogFileCallback callback, void* userdata, SDL_Window* window,
                      const SDL_DialogFileFilter* filters, int count, const char* location, bool many) {
    [[maybe_unused]] const SdlAllocations sdl;
    SDL_ShowOpenFileDialog(callback, userdata, window, filters, count, location, many);
  };
  b.showSaveFile = [](SDL_DialogFileCallback callback, void* userdata, SDL_Window* window,
                      const SDL_DialogFileFilter* filters, int count, const char* location) {
    [[maybe_unused]] const SdlAllocations sdl;
    SDL_ShowSaveFileDialog(callback, userdata, window, filters, count, location);
  };
  b.showOpenFolder = [](SDL_DialogFileCallback callback, void* userdata, SDL_Window* window, const char* location,
                        bool many) {
    [[maybe_unused]] const SdlAllocations sdl;
    SDL_ShowOpenFolderDialog(callback, userdata, window, location, many);
  };
  b.closePending = [] { endChildProcesses({"zenity"}); };
  return offMainThread(std::move(b));
}

SdlFileDialogs::SdlFileDialogs(SDL_Window* parent, Backend backend)
    : parentWindow_(parent), backend_(std::move(backend)) {}

SdlFileDialogs::~SdlFileDialogs() { closeOpenDialog(); }

void SdlFileDialogs::closeOpenDialog() {
  if (!answer_) return;
  bool open = false;
  {
    const std::lock_guard lock(answer_->mutex);
    open = !answer_->done;
  }
  // Its answer, should one still come, goes to an Answer nobody reads.
  if (open && backend_.closePending) backend_.closePending();
}

std::shared_ptr<SdlFileDialogs::Answer> SdlFileDialogs::beginRequest(FileCompletion completion) {
  closeOpenDialog();
  // The previous completion goes uncalled; a dialog still open for the
  // previous Answer keeps it alive through its own record, but nobody reads
  // it any more.
  completion_ = std::move(completion);
  answer_ = std::make_shared<Answer>();
  return answer_;
}

std::unique_ptr<SdlFileDialogs::Request> SdlFileDialogs::makeRequest(FileCompletion completion,
                                                                     std::string location) {
  auto request = std::make_unique<Request>();
  request->answer = beginRequest(std::move(completion));
  request->location = std::move(location);
  return request;
}

void SdlFileDialogs::openPlaylistFile(FileCompletion completion) {
  auto request = makeRequest(std::move(completion), {});
  if (!backend_.showOpenFile) return failWithoutBackend(request.release());
  Request* r = request.release();
  backend_.showOpenFile(&onDialogResult, r, parentWindow_, &playlistFilter, 1, nullptr, false);
}

void SdlFileDialogs::savePlaylistFile(const std::string& location, FileCompletion completion) {
  auto request = makeRequest(std::move(completion), location);
  request->hasLocation = true;  // passed on as it is, also when empty
  if (!backend_.showSaveFile) return failWithoutBackend(request.release());
  Request* r = request.release();
  backend_.showSaveFile(&onDialogResult, r, parentWindow_, &playlistFilter, 1, r->locationOrNull());
}

void SdlFileDialogs::chooseFolder(FileCompletion completion) {
  auto request = makeRequest(std::move(completion), {});
  if (!backend_.showOpenFolder) return failWithoutBackend(request.release());
  Request* r = request.release();
  backend_.showOpenFolder(&onDialogResult, r, parentWindow_, nullptr, false);
}

void SdlFileDialogs::openMappingFile(FileCompletion completion) {
  auto request = makeRequest(std::move(completion), {});
  if (!backend_.showOpenFile) return failWithoutBackend(request.release());
  Request* r = request.release();
  backend_.showOpenFile(&onDialogResult, r, parentWindow_, &mappingFilter, 1, nullptr, false);
}

void SdlFileDialogs::openLayoutFile(const std::filesystem::path& folder, FileCompletion completion) {
  auto request = makeRequest(std::move(completion), folderLocation(folder));
  request->hasLocation = !request->location.empty();
  if (!backend_.showOpenFile) return failWithoutBackend(request.release());
  Request* r = request.release();
  backend_.showOpenFile(&onDialogResult, r, parentWindow_, &layoutFilter, 1, r->locationOrNull(), false);
}

void SdlFileDialogs::saveLayoutFile(const std::filesystem::path& folder, FileCompletion completion) {
  auto request = makeRequest(std::move(completion), folderLocation(folder));
  request->hasLocation = !request->location.empty();
  if (!backend_.showSaveFile) return failWithoutBackend(request.release());
  Request* r = request.release();
  backend_.showSaveFile(&onDialogResult, r, parentWindow_, &layoutFilter, 1, r->locationOrNull());
}

void SDLCALL SdlFileDialogs::onDialogResult(void* userdata, const char* const* fileList, int /*filter*/) {
  // Freed on leaving, which lets go of this request's reference to its Answer.
  const std::unique_ptr<Request> request(static_cast<Request*>(userdata));
  if (!request || !request->answer) return;
  Answer& answer = *request->answer;
  // No list: SDL reports an error, set on this very thread; an empty list,
  // or one whose first entry is empty (SDL's zenity back end reads the
  // helper's empty output on a cancel so): cancelled. Only the first path
  // counts.
  std::optional<std::string> error;
  if (fileList == nullptr) {
    const char* text = SDL_GetError();
    error = text != nullptr && *text != '\0' ? text : "unknown error";
  }
  const std::lock_guard lock(answer.mutex);
  answer.done = true;
  answer.error = std::move(error);
  if (fileList != nullptr && fileList[0] != nullptr && fileList[0][0] != '\0') {
    const std::string_view chosen(fileList[0]);
    answer.chosenPath = std::filesystem::path(std::u8string(chosen.begin(), chosen.end()));
  }
}

std::optional<std::string> SdlFileDialogs::takeFailure() { return std::exchange(failure_, std::nullopt); }

bool SdlFileDialogs::completeAnswered() {
  if (!answer_) return false;
  std::optional<std::filesystem::path> chosen;
  std::optional<std::string> error;
  {
    const std::lock_guard lock(answer_->mutex);
    if (!answer_->done) return false;
    chosen = answer_->chosenPath;
    error = answer_->error;
  }
  answer_.reset();
  if (error) {
    const std::string line = "vek: no file dialog could be shown: " + *error;
    SDL_LogMessage(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, "%s", line.c_str());
    failure_ = std::move(error);
  }
  FileCompletion completion = std::move(completion_);
  completion_ = nullptr;
  // Called after the request is over, so the completion may ask for another.
  if (completion && chosen) completion(*chosen);
  return true;
}

}  // namespace vek::player_ui::sdl
