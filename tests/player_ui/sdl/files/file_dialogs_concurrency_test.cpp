// The desktop answering file dialogs from threads of its own while the main
// thread runs its frames; a failure's error text is read on the thread that
// reports it.
#include "player_ui/sdl/files/file_dialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"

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
// open dialogs are closed; the busy one answers as it would.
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
  backend.closePending();
  {
    const std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.got[1], std::nullopt);
    EXPECT_EQ(answers.got[0], std::optional<std::string>("unanswered"));
  }
  desktop.release();
  backend = {};  // the thread ends once the busy call is done
  EXPECT_EQ(answers.got[0], std::optional<std::string>("/music"));
  const std::lock_guard lock(desktop.mutex);
  EXPECT_EQ(desktop.entered, 1);
  EXPECT_EQ(desktop.closes, 1);
}

}  // namespace
}  // namespace vek::player_ui::sdl
