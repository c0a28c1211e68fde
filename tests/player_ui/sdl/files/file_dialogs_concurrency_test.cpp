// The desktop answering file dialogs from threads of its own while the main
// thread runs its frames; a failure's error text is read on the thread that
// reports it; a close waits for a dialog whose helper program starts late.
#include "player_ui/sdl/files/file_dialogs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/temp_folder.h"

extern "C" char** environ;

namespace vek::player_ui::sdl {
namespace {

struct Pending {
  SDL_DialogFileCallback callback;
  void* userdata;
};

// Keeps the dialogs SDL would show, for threads to answer.
class ThreadedDesktop {
 public:
  SdlFileDialogs::Backend backend() {
    SdlFileDialogs::Backend b;
    b.showOpenFile = [this](SDL_DialogFileCallback cb, void* data, SDL_Window*, const SDL_DialogFileFilter*, int,
                            const char*, bool) { keep(cb, data); };
    b.showSaveFile = [this](SDL_DialogFileCallback cb, void* data, SDL_Window*, const SDL_DialogFileFilter*, int,
                            const char*) { keep(cb, data); };
    b.showOpenFolder = [this](SDL_DialogFileCallback cb, void* data, SDL_Window*, const char*, bool) {
      keep(cb, data);
    };
    return b;
  }

  // Answers dialog i on a new thread: nullopt is an error (no list); else
  // the list, possibly empty.
  std::thread answerLater(std::size_t i, std::optional<std::vector<std::string>> paths,
                          std::chrono::microseconds delay = std::chrono::microseconds{0}) {
    const Pending p = shown.at(i);
    return std::thread([p, paths = std::move(paths), delay] {
      std::this_thread::sleep_for(delay);
      if (!paths) {
        SDL_SetError("Could not run zenity: exit code 255");
        p.callback(p.userdata, nullptr, -1);
      } else {
        std::vector<const char*> list;
        for (const std::string& s : *paths) list.push_back(s.c_str());
        list.push_back(nullptr);
        p.callback(p.userdata, list.data(), 0);
      }
      SDL_CleanupTLS();  // as SDL's own threads do: the error text goes too
    });
  }

  std::vector<Pending> shown;

 private:
  void keep(SDL_DialogFileCallback cb, void* data) { shown.push_back({cb, data}); }
};

// Runs frames (the completion step) until one completes a request or the
// time is up; returns whether one did.
bool runFramesUntilCompleted(SdlFileDialogs& dialogs) {
  const auto deadline = vek::test::deadlineAfter(std::chrono::seconds(10));
  while (std::chrono::steady_clock::now() < deadline) {
    if (dialogs.completeAnswered()) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(FileDialogsAnsweredFromAnotherThread, NoPathAnEmptyListAndTwoPaths) {
  struct Case {
    std::optional<std::vector<std::string>> answer;
    std::optional<std::string> completedWith;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Could not run zenity: exit code 255"},  // SDL reports an error
      {std::vector<std::string>{}, std::nullopt, std::nullopt},             // cancelled
      {std::vector<std::string>{"/a/one.m3u", "/a/two.m3u"}, "/a/one.m3u", std::nullopt},
  };
  for (const Case& c : cases) {
    ThreadedDesktop desktop;
    SdlFileDialogs dialogs{nullptr, desktop.backend()};
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::string> completions;
    dialogs.openPlaylistFile([&](const std::filesystem::path& p) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      completions.push_back(p.string());
    });
    std::thread answering = desktop.answerLater(0, c.answer, std::chrono::microseconds{200});
    EXPECT_TRUE(runFramesUntilCompleted(dialogs));
    answering.join();
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(dialogs.completeAnswered());
    EXPECT_EQ(dialogs.takeFailure(), c.failure);
    if (c.completedWith) {
      EXPECT_EQ(completions, std::vector<std::string>{*c.completedWith});
    } else {
      EXPECT_TRUE(completions.empty());
    }
  }
}

TEST(FileDialogsAnsweredFromAnotherThread, OnlyTheSecondOfTwoRequestsIsCompleted) {
  for (bool firstAnswersFirst : {true, false}) {
    ThreadedDesktop desktop;
    SdlFileDialogs dialogs{nullptr, desktop.backend()};
    std::vector<std::string> completions;
    dialogs.openLayoutFile("/layouts", [&](const std::filesystem::path& p) { completions.push_back("1 " + p.string()); });
    dialogs.saveLayoutFile("/layouts", [&](const std::filesystem::path& p) { completions.push_back("2 " + p.string()); });
    const auto early = std::chrono::microseconds{0};
    const auto late = std::chrono::microseconds{2000};
    std::thread first = desktop.answerLater(0, std::vector<std::string>{"/first"}, firstAnswersFirst ? early : late);
    std::thread second = desktop.answerLater(1, std::vector<std::string>{"/second"}, firstAnswersFirst ? late : early);
    EXPECT_TRUE(runFramesUntilCompleted(dialogs));
    first.join();
    second.join();
    EXPECT_FALSE(dialogs.completeAnswered());
    EXPECT_EQ(completions, std::vector<std::string>{"2 /second"});
  }
}

TEST(FileDialogsAnsweredFromAnotherThread, DestroyedWithARequestOutstanding) {
  ThreadedDesktop desktop;
  std::atomic<int> calls{0};
  std::thread answering;
  {
    SdlFileDialogs dialogs{nullptr, desktop.backend()};
    dialogs.chooseFolder([&](const std::filesystem::path&) { ++calls; });
    // The answer races with the destruction.
    answering = desktop.answerLater(0, std::vector<std::string>{"/music"});
  }
  answering.join();
  EXPECT_EQ(calls.load(), 0);

  // And an answer long after the dialogs are gone.
  {
    SdlFileDialogs dialogs{nullptr, desktop.backend()};
    dialogs.openMappingFile([&](const std::filesystem::path&) { ++calls; });
  }
  desktop.answerLater(1, std::vector<std::string>{"/maps/x.midi.xml"}, std::chrono::microseconds{500}).join();
  EXPECT_EQ(calls.load(), 0);
}

TEST(FileDialogsAnsweredFromAnotherThread, ManyRequestsEachCompletedOnce) {
  ThreadedDesktop desktop;
  SdlFileDialogs dialogs{nullptr, desktop.backend()};
  std::vector<std::string> completions;
  std::vector<std::thread> threads;
  constexpr int rounds = 200;
  for (int i = 0; i < rounds; ++i) {
    const std::string path = "/p/" + std::to_string(i);
    dialogs.openPlaylistFile([&completions](const std::filesystem::path& p) { completions.push_back(p.string()); });
    // Every third request is replaced at once by another one; its dialog
    // still answers, and nobody listens.
    if (i % 3 == 0) {
      threads.push_back(desktop.answerLater(desktop.shown.size() - 1, std::vector<std::string>{"/dropped"}));
      dialogs.openPlaylistFile([&completions](const std::filesystem::path& p) { completions.push_back(p.string()); });
    }
    threads.push_back(desktop.answerLater(desktop.shown.size() - 1, std::vector<std::string>{path}));
    ASSERT_TRUE(runFramesUntilCompleted(dialogs)) << i;
    ASSERT_EQ(completions.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(completions.back(), path);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(dialogs.completeAnswered());
  EXPECT_EQ(completions.size(), static_cast<std::size_t>(rounds));
}

// A show call that holds its thread, as SDL's does while it starts zenity to
// see whether it is there, until the test lets it go.
class HeldDesktop {
 public:
  SdlFileDialogs::Backend backend() {
    SdlFileDialogs::Backend b;
    b.showOpenFolder = [this](SDL_DialogFileCallback cb, void* data, SDL_Window*, const char*, bool) {
      std::unique_lock lock(mutex);
      ++entered;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
      const char* const list[] = {"/music", nullptr};
      cb(data, list, -1);
    };
    b.closePending = [this] {
      const std::lock_guard lock(mutex);
      ++closes;
    };
    return b;
  }
  void waitForEntry(int count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_until(lock, vek::test::deadlineAfter(std::chrono::seconds(10)),
                                   [&] { return entered >= count; }));
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;  // guarded by mutex
  int closes = 0;   // guarded by mutex
  bool released = false;
};

// The frame asks for a dialog and goes on while the show call is still busy;
// the answer comes in a later frame.
TEST(FileDialogsShownOffTheMainThread, TheRequestReturnsWhileTheShowCallWaits) {
  HeldDesktop desktop;
  std::vector<std::filesystem::path> completions;
  {
    SdlFileDialogs dialogs(nullptr, SdlFileDialogs::offMainThread(desktop.backend()));
    dialogs.chooseFolder([&](const std::filesystem::path& p) { completions.push_back(p); });
    desktop.waitForEntry(1);
    EXPECT_FALSE(dialogs.completeAnswered());
    desktop.release();
    ASSERT_TRUE(runFramesUntilCompleted(dialogs));
  }
  EXPECT_EQ(completions, std::vector<std::filesystem::path>{"/music"});
}

// A call still waiting behind a busy one is answered as cancelled when the
// open dialogs are closed; the busy one answers as it would, and the close
// does not wait for it for ever.
TEST(FileDialogsShownOffTheMainThread, ClosingDropsTheCallsNotYetMade) {
  HeldDesktop desktop;
  SdlFileDialogs::Backend backend = SdlFileDialogs::offMainThread(desktop.backend());
  struct Answers {
    std::mutex mutex;
    std::vector<std::optional<std::string>> got;  // by request: none for a cancel
  } answers;
  const SDL_DialogFileCallback note = [](void* userdata, const char* const* list, int) {
    auto* a = static_cast<std::pair<Answers*, int>*>(userdata);
    const std::lock_guard lock(a->first->mutex);
    a->first->got.at(static_cast<std::size_t>(a->second)) =
        list != nullptr && list[0] != nullptr ? std::optional<std::string>(list[0]) : std::nullopt;
  };
  answers.got.assign(2, std::string("unanswered"));
  std::pair<Answers*, int> first{&answers, 0}, second{&answers, 1};
  backend.showOpenFolder(note, &first, nullptr, nullptr, false);
  desktop.waitForEntry(1);
  backend.showOpenFolder(note, &second, nullptr, nullptr, false);
  // Returns though the busy call does not answer meanwhile.
  backend.closePending();
  {
    const std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.got[1], std::nullopt);
    EXPECT_EQ(answers.got[0], std::optional<std::string>("unanswered"));
  }
  int closesByTheClose = 0;
  {
    const std::lock_guard lock(desktop.mutex);
    closesByTheClose = desktop.closes;
  }
  EXPECT_GE(closesByTheClose, 1);
  desktop.release();
  backend = {};  // the thread ends once the busy call is done
  EXPECT_EQ(answers.got[0], std::optional<std::string>("/music"));
  const std::lock_guard lock(desktop.mutex);
  EXPECT_EQ(desktop.entered, 1);
  EXPECT_EQ(desktop.closes, closesByTheClose) << "the end of the thread closes nothing";
}

// A dialog callback that counts the answers in the counter its user data is.
const SDL_DialogFileCallback countAnswer = [](void* userdata, const char* const*, int) {
  ++*static_cast<std::atomic<int>*>(userdata);
};

// `program 60` (a sleep) as a child process of this test, its output going
// nowhere; SIGTERM blocked in it when `termBlocked`, as
// SDL's threads pass on their signal mask to the helpers they start.
pid_t spawnHelper(const std::filesystem::path& program, bool termBlocked) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigemptyset(&mask);
  if (termBlocked) sigaddset(&mask, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string name = program.string();
  std::string seconds = "60";
  char* argv[] = {name.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, name.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// A dialog helper that starts late, as SDL's zenity back end starts one: a
// child process named zenity, started only once a close has looked for it
// and found nothing, either inside the show call (as SDL's check whether
// zenity is there runs it) or from a thread of the desktop's own after the
// call returned (as SDL starts the dialog itself). The dialog answers, as
// cancelled, once its helper ended.
class LateHelperDesktop {
 public:
  enum class Start { inTheShowCall, afterTheShowCall };

  LateHelperDesktop(std::filesystem::path program, Start start, bool termBlocked)
      : program_(std::move(program)), start_(start), termBlocked_(termBlocked) {}
  // After the back end is gone, whose thread started the starter.
  ~LateHelperDesktop() {
    if (starter_.joinable()) starter_.join();
  }

  SdlFileDialogs::Backend backend() {
    SdlFileDialogs::Backend b;
    b.showOpenFolder = [this](SDL_DialogFileCallback cb, void* data, SDL_Window*, const char*, bool) {
      {
        const std::lock_guard lock(mutex);
        shown = true;
        changed.notify_all();
      }
      if (start_ == Start::inTheShowCall) {
        runHelper(cb, data);
      } else {
        starter_ = std::thread([this, cb, data] { runHelper(cb, data); });
      }
    };
    b.closePending = [this] {
      endChildProcesses({"zenity"});
      const std::lock_guard lock(mutex);
      ++closes;
      changed.notify_all();
    };
    return b;
  }

  // A helper the close left running is killed, so that the test can end.
  void killLeftHelper() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_until(lock, vek::test::deadlineAfter(std::chrono::seconds(10)),
                                   [this] { return helper != 0; }));
    if (!ended && helper > 0) ::kill(helper, SIGKILL);
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool shown = false;  // guarded by mutex
  int closes = 0;      // guarded by mutex: the closes that have ended
  pid_t helper = 0;    // guarded by mutex: the helper's process, -1 when it could not start
  bool ended = false;  // guarded by mutex: the helper has ended and was reaped

 private:
  void runHelper(SDL_DialogFileCallback cb, void* data) {
    {
      std::unique_lock lock(mutex);
      changed.wait_until(lock, vek::test::deadlineAfter(std::chrono::seconds(10)), [this] { return closes > 0; });
    }
    const pid_t pid = spawnHelper(program_, termBlocked_);
    {
      const std::lock_guard lock(mutex);
      helper = pid;
      changed.notify_all();
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    {
      const std::lock_guard lock(mutex);
      ended = true;
    }
    const char* const none[] = {nullptr};
    cb(data, none, -1);
  }

  std::filesystem::path program_;
  Start start_;
  bool termBlocked_;
  std::thread starter_;  // started on the dialog thread
};

// A close made while a dialog's helper has not started yet ends the helper
// once it is there, before the close returns, also when the helper has
// SIGTERM blocked; the dialog has answered by then.
TEST(FileDialogsClosedWhileShown, AHelperThatStartsAfterTheCloseBeganIsEnded) {
  using Start = LateHelperDesktop::Start;
  test::TempFolder folder;
  const std::filesystem::path helper = folder / "zenity";  // its process name
  std::error_code error;
  std::filesystem::create_symlink("/bin/sleep", helper, error);
  ASSERT_FALSE(error) << error.message();
  struct Case {
    Start start;
    bool termBlocked;
  };
  const Case cases[] = {
      {Start::inTheShowCall, false},
      {Start::inTheShowCall, true},
      {Start::afterTheShowCall, false},
      {Start::afterTheShowCall, true},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.start == Start::inTheShowCall ? "in the show call" : "after it") +
                             (c.termBlocked ? ", SIGTERM blocked" : "");
    LateHelperDesktop desktop(helper, c.start, c.termBlocked);
    // The close's own bound only guards against a hang here.
    SdlFileDialogs::Backend backend =
        SdlFileDialogs::offMainThread(desktop.backend(), vek::test::scaled(std::chrono::seconds(10)));
    std::atomic<int> answers{0};
    backend.showOpenFolder(countAnswer, &answers, nullptr, nullptr, false);
    {
      // Else the close would drop the call before it is made.
      std::unique_lock lock(desktop.mutex);
      ASSERT_TRUE(desktop.changed.wait_until(lock, vek::test::deadlineAfter(std::chrono::seconds(10)),
                                             [&] { return desktop.shown; }))
          << name;
    }
    backend.closePending();
    {
      const std::lock_guard lock(desktop.mutex);
      EXPECT_GT(desktop.helper, 0) << name;
      EXPECT_TRUE(desktop.ended) << name;
    }
    EXPECT_EQ(answers.load(), 1) << name;
    desktop.killLeftHelper();
  }
}

}  // namespace
}  // namespace vek::player_ui::sdl
