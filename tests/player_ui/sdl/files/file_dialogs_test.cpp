/*
 * Tests the path of a file dialog from request to completion against a desktop that only records
 * what it is asked to show. A request passes a callback and user data to the back end; the test
 * calls that callback when it likes, and the answer is held until completeAnswered(), the step run
 * once per frame, hands the path to the completion or leaves an error for takeFailure(). A newer
 * request replaces the one before it, whose dialog may still answer. Further tests use SDL's own
 * back end, real child processes to be ended by name, and the fake dialogs other tests work with.
 */
#include "player_ui/sdl/files/file_dialogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/log_capture.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the children the
// test's own environment.
extern "C" char** environ;

namespace vek::player_ui::sdl {
namespace {

// Records every dialog SDL would show; the test answers them later, as the
// desktop would.
struct ShownDialog {
  enum Kind { openFile, saveFile, openFolder } kind;
  SDL_DialogFileCallback callback;
  // Has to go back to the callback unchanged, as it is all that tells one request's answer from
  // another's.
  void* userdata;
  SDL_Window* window;
  // Only the pointer is kept, and it is read after the request has returned, so the filters must
  // outlive the call.
  const SDL_DialogFileFilter* filters;
  int filterCount;
  // Copied, so it stays readable after the show call. nullopt stands for a null pointer, which is
  // kept apart from an empty string.
  std::optional<std::string> location;
  bool allowMany;

  // SDL ends the list with a null pointer, so answer({}) sends a list holding nothing but that,
  // which means cancelled. The list is gone once the callback returns; whoever wants a path later
  // has to copy it in there.
  void answer(std::vector<const char*> paths) const {
    paths.push_back(nullptr);
    callback(userdata, paths.data(), -1);
  }
  // A null list, unlike an empty one, is SDL's sign for an error; its text is whatever
  // SDL_SetError last stored on the calling thread.
  void fail() const { callback(userdata, nullptr, -1); }
};

class RecordingDesktop {
 public:
  // The functions capture this, so the desktop must outlive the dialogs built from it.
  // closePending is left empty, which means that replacing a request has to work without it.
  SdlFileDialogs::Backend backend() {
    SdlFileDialogs::Backend b;
    b.showOpenFile = [this](SDL_DialogFileCallback cb, void* data, SDL_Window* w, const SDL_DialogFileFilter* f,
                            int n, const char* location, bool many) {
      shown.push_back({ShownDialog::openFile, cb, data, w, f, n, optionalText(location), many});
    };
    b.showSaveFile = [this](SDL_DialogFileCallback cb, void* data, SDL_Window* w, const SDL_DialogFileFilter* f,
                            int n, const char* location) {
      shown.push_back({ShownDialog::saveFile, cb, data, w, f, n, optionalText(location), false});
    };
    b.showOpenFolder = [this](SDL_DialogFileCallback cb, void* data, SDL_Window* w, const char* location,
                              bool many) {
      shown.push_back({ShownDialog::openFolder, cb, data, w, nullptr, 0, optionalText(location), many});
    };
    return b;
  }

  // In the order of the requests and never shortened, so the tests can address a dialog by its
  // index even after it was answered or replaced.
  std::vector<ShownDialog> shown;

 private:
  static std::optional<std::string> optionalText(const char* text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
  }
};

TEST(FolderLocation, EndsInASeparatorSoTheDialogOpensInside) {
  // An empty folder stays empty; a separator added to it would make it "/", the root.
  EXPECT_EQ(folderLocation(""), "");
  EXPECT_EQ(folderLocation("/home/dj/layouts"), "/home/dj/layouts/");
  EXPECT_EQ(folderLocation("/home/dj/layouts/"), "/home/dj/layouts/");
  // The ü of the path must come out as its two UTF-8 bytes, C3 BC.
  EXPECT_EQ(folderLocation(std::filesystem::path(u8"/home/dj/Müsik")), "/home/dj/M\xC3\xBCsik/");
}

class SdlFileDialogsTest : public ::testing::Test {
 protected:
  SDL_Window* parent = reinterpret_cast<SDL_Window*>(0x1234);  // only passed on, never used
  RecordingDesktop desktop;
  // Declared after parent and desktop, because members are initialised in that order and both are
  // used here.
  SdlFileDialogs dialogs{parent, desktop.backend()};
  std::vector<std::filesystem::path> completed;
  // Every completion made here appends to the same list, so its size tells how many of them ran,
  // whichever request they belonged to.
  FileCompletion record() {
    return [this](const std::filesystem::path& p) { completed.push_back(p); };
  }
};

TEST_F(SdlFileDialogsTest, EachRequestShowsItsDialogWithItsFilter) {
  struct Expected {
    ShownDialog::Kind kind;
    const SDL_DialogFileFilter* filter;
    std::optional<std::string> location;
  };
  // Nine requests in a row without an answer: each replaces the one before, yet each must still
  // show its dialog.
  dialogs.openPlaylistFile(record());
  dialogs.savePlaylistFile("My set.m3u8", record());
  dialogs.savePlaylistFile("", record());
  dialogs.chooseFolder(record());
  dialogs.openMappingFile(record());
  dialogs.openLayoutFile("/data/layouts", record());
  dialogs.openLayoutFile("", record());
  dialogs.saveLayoutFile("/data/layouts", record());
  dialogs.saveLayoutFile("", record());
  const Expected expected[] = {
      {ShownDialog::openFile, &playlistFilter, std::nullopt},
      {ShownDialog::saveFile, &playlistFilter, "My set.m3u8"},
      {ShownDialog::saveFile, &playlistFilter, ""},  // passed on unchanged, also when empty
      {ShownDialog::openFolder, nullptr, std::nullopt},
      {ShownDialog::openFile, &mappingFilter, std::nullopt},
      {ShownDialog::openFile, &layoutFilter, "/data/layouts/"},
      {ShownDialog::openFile, &layoutFilter, std::nullopt},
      {ShownDialog::saveFile, &layoutFilter, "/data/layouts/"},
      {ShownDialog::saveFile, &layoutFilter, std::nullopt},
  };
  ASSERT_EQ(desktop.shown.size(), std::size(expected));
  for (std::size_t i = 0; i < desktop.shown.size(); ++i) {
    const ShownDialog& d = desktop.shown[i];
    EXPECT_EQ(d.kind, expected[i].kind) << i;
    // All requests share one static callback, so only the user data can tell them apart.
    EXPECT_EQ(d.callback, &SdlFileDialogs::onDialogResult) << i;
    EXPECT_EQ(d.window, parent) << i;
    EXPECT_FALSE(d.allowMany) << i;
    EXPECT_EQ(d.location, expected[i].location) << i;
    if (expected[i].filter == nullptr) {
      EXPECT_EQ(d.filterCount, 0) << i;
    } else {
      ASSERT_EQ(d.filterCount, 1) << i;
      EXPECT_STREQ(d.filters[0].name, expected[i].filter->name) << i;
      EXPECT_STREQ(d.filters[0].pattern, expected[i].filter->pattern) << i;
    }
  }
  // SDL expects extensions without a dot, separated by semicolons. For mappings the pattern is
  // only the last part, xml, while the name shown says .midi.xml.
  EXPECT_STREQ(playlistFilter.name, "Playlists (M3U, M3U8)");
  EXPECT_STREQ(playlistFilter.pattern, "m3u;m3u8");
  EXPECT_STREQ(mappingFilter.name, "Mixxx controller mappings (.midi.xml)");
  EXPECT_STREQ(mappingFilter.pattern, "xml");
  EXPECT_STREQ(layoutFilter.name, "Layouts (.veklayout)");
  EXPECT_STREQ(layoutFilter.pattern, "veklayout");

  // Every dialog still gets its answer; only the last request counts.
  for (const ShownDialog& d : desktop.shown) d.answer({"/chosen"});
  EXPECT_TRUE(dialogs.completeAnswered());
  // All nine dialogs answered, but eight of them had been replaced, so one completion ran.
  EXPECT_EQ(completed.size(), 1u);
}

TEST_F(SdlFileDialogsTest, TheCompletionRunsInTheFrameStepWithTheFirstPathOnly) {
  dialogs.openPlaylistFile(record());
  EXPECT_TRUE(dialogs.waiting());
  EXPECT_FALSE(dialogs.completeAnswered()) << "not answered yet";
  // Two paths although the dialog was opened for one: the second has to be dropped.
  desktop.shown[0].answer({"/music/a.m3u", "/music/b.m3u"});
  EXPECT_TRUE(completed.empty()) << "never inside the callback";
  EXPECT_TRUE(dialogs.completeAnswered());
  EXPECT_EQ(completed, std::vector<std::filesystem::path>{"/music/a.m3u"});
  EXPECT_FALSE(dialogs.waiting());
  // The request was used up by the call before, so a further frame must not run the completion
  // again.
  EXPECT_FALSE(dialogs.completeAnswered());
  EXPECT_EQ(completed.size(), 1u);
}

TEST_F(SdlFileDialogsTest, AnAnswerDuringTheRequestIsCompletedInTheSameFrame) {
  SdlFileDialogs immediate{nullptr, [] {
                             SdlFileDialogs::Backend b;
                             b.showOpenFolder = [](SDL_DialogFileCallback cb, void* data, SDL_Window*,
                                                   const char*, bool) {
                               const char* list[] = {"/music", nullptr};
                               // The answer arrives before the show function has returned, so the
                               // request has to be ready to take it by the time the dialog is
                               // shown.
                               cb(data, list, -1);
                             };
                             return b;
                           }()};
  immediate.chooseFolder(record());
  EXPECT_TRUE(completed.empty()) << "never inside the request";
  EXPECT_TRUE(immediate.completeAnswered());
  EXPECT_EQ(completed, std::vector<std::filesystem::path>{"/music"});
}

TEST_F(SdlFileDialogsTest, CancelAndFailureCallNothingAndTheNextRequestWorks) {
  dialogs.openLayoutFile("/l", record());
  desktop.shown[0].answer({});
  // True means that a request came to its end, not that a path was chosen: a cancel and a failure
  // count as well.
  EXPECT_TRUE(dialogs.completeAnswered());
  dialogs.saveLayoutFile("/l", record());
  desktop.shown[1].fail();
  EXPECT_TRUE(dialogs.completeAnswered());
  EXPECT_TRUE(completed.empty());

  dialogs.openMappingFile(record());
  desktop.shown[2].answer({"/maps/Contr\xC3\xB4leur.midi.xml"});
  EXPECT_TRUE(dialogs.completeAnswered());
  ASSERT_EQ(completed.size(), 1u);
  // The ô, bytes C3 B4 in UTF-8, must survive the way from SDL's char pointer through the path.
  EXPECT_EQ(completed[0].string(), "/maps/Contr\xC3\xB4leur.midi.xml");
}

// SDL's zenity back end answers Cancel and Escape with the helper's empty
// output: a list whose first entry is "". Every dialog takes that as a
// cancel: no completion, no failure; the next answer with a path arrives.
TEST_F(SdlFileDialogsTest, AnEmptyFirstEntryIsACancelInEveryDialog) {
  const std::function<void()> requests[] = {
      [&] { dialogs.openPlaylistFile(record()); },
      [&] { dialogs.savePlaylistFile("My set.m3u8", record()); },
      [&] { dialogs.chooseFolder(record()); },
      [&] { dialogs.openMappingFile(record()); },
      [&] { dialogs.openLayoutFile("/layouts", record()); },
      [&] { dialogs.saveLayoutFile("/layouts", record()); },
  };
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    test::LogCapture log;
    requests[i]();
    // Each round shows two dialogs, so the newest one is meant: index 2 * i for the cancel and 2 *
    // i + 1 for the path.
    desktop.shown.back().answer({""});
    EXPECT_TRUE(dialogs.completeAnswered()) << i;
    EXPECT_TRUE(completed.empty()) << i;
    EXPECT_FALSE(dialogs.takeFailure()) << i;
    EXPECT_TRUE(log.lines.empty()) << i;

    // The same request again, to prove that the cancel left nothing behind that would block or
    // spoil the next answer.
    requests[i]();
    desktop.shown.back().answer({"/chosen/one"});
    EXPECT_TRUE(dialogs.completeAnswered()) << i;
    EXPECT_EQ(completed, std::vector<std::filesystem::path>{"/chosen/one"}) << i;
    // Without this the next round would find the path of this one and fail its check that a cancel
    // completes nothing.
    completed.clear();
  }
}

// A desktop with neither a portal nor zenity: SDL sets its error and answers
// with no list at once, in the request. Every one of the six dialogs then
// says so: once in the log with SDL's error, once to takeFailure; no
// completion runs. A cancel is no failure.
TEST_F(SdlFileDialogsTest, ADialogThatCannotBeShownIsLoggedAndReportedOnce) {
  const char* const unsupported = "File dialog driver unsupported";
  SdlFileDialogs::Backend none;
  none.showOpenFile = [&](SDL_DialogFileCallback cb, void* data, SDL_Window*, const SDL_DialogFileFilter*, int,
                          const char*, bool) {
    // SDL_SetError takes a printf format, so the text goes in as an argument.
    SDL_SetError("%s", unsupported);
    cb(data, nullptr, -1);
  };
  none.showSaveFile = [&](SDL_DialogFileCallback cb, void* data, SDL_Window*, const SDL_DialogFileFilter*, int,
                          const char*) {
    SDL_SetError("%s", unsupported);
    cb(data, nullptr, -1);
  };
  none.showOpenFolder = [&](SDL_DialogFileCallback cb, void* data, SDL_Window*, const char*, bool) {
    SDL_SetError("%s", unsupported);
    cb(data, nullptr, -1);
  };
  SdlFileDialogs failing{nullptr, none};
  const std::function<void()> requests[] = {
      [&] { failing.openPlaylistFile(record()); },
      [&] { failing.savePlaylistFile("set.m3u8", record()); },
      [&] { failing.chooseFolder(record()); },
      [&] { failing.openMappingFile(record()); },
      [&] { failing.openLayoutFile("/layouts", record()); },
      [&] { failing.saveLayoutFile("/layouts", record()); },
  };
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    test::LogCapture log;
    requests[i]();
    EXPECT_FALSE(failing.takeFailure()) << i << ": reported in the next completion step, not in the request";
    // Wipes this thread's error text before the frame step. The failure can only carry the right
    // text if it was copied while the callback ran.
    SDL_ClearError();
    EXPECT_TRUE(failing.completeAnswered()) << i;
    // Taking the failure also clears it, which the second call shows by returning nothing.
    EXPECT_EQ(failing.takeFailure(), std::optional<std::string>(unsupported)) << i;
    EXPECT_FALSE(failing.takeFailure()) << i << ": once";
    EXPECT_EQ(log.lines, std::vector<std::string>{"vek: no file dialog could be shown: File dialog driver unsupported"})
        << i;
  }
  EXPECT_TRUE(completed.empty());

  // A helper that fails on its own thread (zenity ending with an error).
  test::LogCapture log;
  dialogs.chooseFolder(record());
  // SDL keeps its error text per thread. The failure must therefore be read on this helper thread,
  // inside the callback; the main thread would find a text of its own or none.
  std::thread helper([&] {
    SDL_SetError("Could not run zenity: exit code 255");
    desktop.shown[0].fail();
    SDL_CleanupTLS();  // SDL's own threads free their error text so
  });
  // After the join the answer is certain to be there, so a single completeAnswered() is enough and
  // no waiting loop is needed.
  helper.join();
  EXPECT_TRUE(dialogs.completeAnswered());
  EXPECT_EQ(dialogs.takeFailure(), std::optional<std::string>("Could not run zenity: exit code 255"));

  // A cancel, or the failure of a dialog already replaced, is none.
  dialogs.openPlaylistFile(record());
  // Cancelled but not yet completed when the next request replaces it, so this answer is dropped.
  desktop.shown[1].answer({});
  dialogs.openPlaylistFile(record());
  dialogs.openPlaylistFile(record());
  SDL_SetError("closed");
  // Dialog 2 was replaced by dialog 3, so its error must be neither logged nor reported. The one
  // line counted at the end is still that of the helper thread above.
  desktop.shown[2].fail();
  desktop.shown[3].answer({});
  EXPECT_TRUE(dialogs.completeAnswered());
  EXPECT_FALSE(dialogs.takeFailure());
  EXPECT_EQ(log.lines.size(), 1u);
}

// SDL itself, told to use a dialog driver it does not have: the request
// fails on the dialog thread, and the failure carries SDL's own error text.
TEST(SdlFileDialogsWithSdl, AMissingDialogDriverIsAFailureWithSdlsError) {
  // The hint must be set before the request, as SDL looks at it when it picks a driver for the
  // dialog.
  ASSERT_TRUE(SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "none-here"));
  {
    // Built without a back end of the test's own, so the calls go to SDL.
    SdlFileDialogs dialogs;
    bool called = false;
    dialogs.chooseFolder([&](const std::filesystem::path&) { called = true; });
    // The answer comes from another thread at a time the test cannot know, so the frame step is
    // repeated until it reports an end, for ten seconds at most.
    EXPECT_TRUE(vek::test::waitUntil([&] { return dialogs.completeAnswered(); }, std::chrono::seconds(10)));
    const std::optional<std::string> failure = dialogs.takeFailure();
    ASSERT_TRUE(failure);
    // Only one word is looked for, since the wording of the message belongs to SDL.
    EXPECT_NE(failure->find("unsupported"), std::string::npos) << *failure;
    EXPECT_FALSE(called);
  }
  // Hints hold for the whole process. Resetting this one after the dialogs are gone keeps it from
  // later tests.
  SDL_ResetHint(SDL_HINT_FILE_DIALOG_DRIVER);
}

TEST_F(SdlFileDialogsTest, ASecondRequestDropsTheFirst) {
  int firstCalls = 0;
  dialogs.openPlaylistFile([&](const std::filesystem::path&) { ++firstCalls; });
  dialogs.openPlaylistFile(record());
  desktop.shown[0].answer({"/first"});
  // The late answer must not use up the waiting second request either, which is still completed
  // below.
  EXPECT_FALSE(dialogs.completeAnswered()) << "the first dialog's answer is nobody's";
  desktop.shown[1].answer({"/second"});
  EXPECT_TRUE(dialogs.completeAnswered());
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(completed, std::vector<std::filesystem::path>{"/second"});
}

TEST_F(SdlFileDialogsTest, ACompletionMayAskForTheNextDialog) {
  // The completion asks for a dialog while completeAnswered() is still running. The finished
  // request has to be cleared before its completion is called; clearing it afterwards would wipe
  // out the new one.
  dialogs.chooseFolder([&](const std::filesystem::path&) { dialogs.chooseFolder(record()); });
  desktop.shown[0].answer({"/a"});
  EXPECT_TRUE(dialogs.completeAnswered());
  EXPECT_TRUE(dialogs.waiting());
  ASSERT_EQ(desktop.shown.size(), 2u);
  desktop.shown[1].answer({"/b"});
  EXPECT_TRUE(dialogs.completeAnswered());
  EXPECT_EQ(completed, std::vector<std::filesystem::path>{"/b"});
}

TEST_F(SdlFileDialogsTest, AnEmptyCompletionOrAMissingDialogIsHarmless) {
  // Calling an empty std::function would throw, so it has to be tested before the call; the
  // request still ends as usual.
  dialogs.openPlaylistFile(FileCompletion{});
  desktop.shown[0].answer({"/x"});
  EXPECT_TRUE(dialogs.completeAnswered());

  // A back end with no functions at all. The request must not wait for ever for a dialog nobody
  // can show, so it fails with a text that does not come from SDL.
  SdlFileDialogs none{nullptr, SdlFileDialogs::Backend{}};
  none.savePlaylistFile("x.m3u", record());
  EXPECT_TRUE(none.completeAnswered()) << "answered at once as a failed dialog";
  EXPECT_EQ(none.takeFailure(), std::optional<std::string>("no file dialog back end"));
  EXPECT_TRUE(completed.empty());
}

TEST_F(SdlFileDialogsTest, AnOpenDialogIsClosedWhenReplacedOrWhenTheDialogsGo) {
  int closed = 0;
  SdlFileDialogs::Backend backend = desktop.backend();
  // Counts the closes. It goes up only when a dialog is still unanswered at the moment it is
  // replaced or its owner is destroyed.
  backend.closePending = [&] { ++closed; };
  {
    SdlFileDialogs own{nullptr, backend};
    own.chooseFolder(record());
    EXPECT_EQ(closed, 0) << "nothing was open";
    own.openPlaylistFile(record());
    EXPECT_EQ(closed, 1) << "the folder dialog gave way";
    desktop.shown[1].answer({"/list.m3u"});
    own.openMappingFile(record());
    EXPECT_EQ(closed, 1) << "an answered dialog is closed already";
    // The playlist dialog had answered, but the mapping request replaced it before a frame step
    // ran, so its path is dropped.
    EXPECT_FALSE(own.completeAnswered());
    // The replaced folder dialog's late answer is still nobody's.
    desktop.shown[0].answer({"/music"});
    EXPECT_FALSE(own.completeAnswered());
    EXPECT_TRUE(completed.empty());
  }
  EXPECT_EQ(closed, 2) << "the mapping dialog, open when the program ended";
  // The closed dialog still calls back, now after its owner is gone, and this must do no harm.
  desktop.shown[2].fail();

  {
    SdlFileDialogs own{nullptr, backend};
    own.chooseFolder(record());
    // The desktop is shared by both blocks, so after dialogs 0 to 2 this one has index 3.
    desktop.shown[3].answer({});
    EXPECT_TRUE(own.completeAnswered());
  }
  EXPECT_EQ(closed, 2) << "nothing was open at the end";
}

// A child process of this test running `script` with sh; `exec` makes the
// child itself the named program.
pid_t spawnChild(const std::string& script) {
  // posix_spawn takes an argv of char*, not const char*, so the words are held in strings of its
  // own.
  std::string shell = "/bin/sh";
  std::string dashC = "-c";
  std::string text = script;
  char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number and leaves errno alone; 0 means started. The -1 given back
  // fails the callers' check for a pid above 0.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Reads the kernel's short name of a process, which changes when the process executes another
// program. If the pid does not exist the file cannot be opened and the name stays empty.
std::string processName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(EndChildProcesses, EndsTheNamedChildrenEvenWhenTheyIgnoreTheRequest) {
  // Their output goes nowhere, so that no sleeping grandchild holds the
  // test's output open.
  const pid_t stubborn = spawnChild("trap '' TERM; exec sleep 60 >/dev/null 2>&1");
  // With no trap, SIGTERM is enough for this one. In the child above the ignored signal stays
  // ignored across exec, so that sleep can only be ended by SIGKILL.
  const pid_t polite = spawnChild("exec sleep 60 >/dev/null 2>&1");
  // The final ":" gives the shell something to do after sleep, so it has to start sleep as a child
  // and keep its own name.
  const pid_t other = spawnChild("trap '' TERM; sleep 60 >/dev/null 2>&1; :");  // stays "sh"
  ASSERT_GT(stubborn, 0);
  ASSERT_GT(polite, 0);
  ASSERT_GT(other, 0);
  // Until exec has happened both children are still called "sh" and would not be found by name.
  // The asserts below then tell which of them was not ready in time.
  vek::test::waitUntil([&] { return processName(stubborn) == "sleep" && processName(polite) == "sleep"; },
                       std::chrono::seconds(30));
  ASSERT_EQ(processName(stubborn), "sleep");
  ASSERT_EQ(processName(polite), "sleep");

  // Two children carry a listed name. A listed name that no child has, such as zenity here, adds
  // nothing to the count.
  EXPECT_EQ(endChildProcesses({"sleep", "zenity"}), 2u);
  int status = 0;
  // waitpid still gets the status, so endChildProcesses must leave the ended children for their
  // parent to reap. The signals show the order: SIGTERM was enough for one, SIGKILL had to follow
  // for the other.
  ASSERT_EQ(waitpid(stubborn, &status, 0), stubborn);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(waitpid(polite, &status, 0), polite);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // Another program, and the children of children, are left alone.
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);
  EXPECT_EQ(endChildProcesses({"zenity"}), 0u);
  // SIGTERM would be ignored because of the trap. The sleep below this shell is not killed with it
  // and runs out by itself.
  kill(other, SIGKILL);
  ASSERT_EQ(waitpid(other, &status, 0), other);
}

TEST(SdlFileDialogsLifetime, AnAnswerAfterTheDialogsAreGoneTouchesNothingElse) {
  RecordingDesktop desktop;
  bool called = false;
  {
    SdlFileDialogs dialogs{nullptr, desktop.backend()};
    dialogs.openPlaylistFile([&](const std::filesystem::path&) { called = true; });
    // Replaces the first request, so the two late answers cover both cases: a dialog dropped
    // earlier and one still open when its owner was destroyed. Neither user data pointer may lead
    // into the destroyed object.
    dialogs.chooseFolder([&](const std::filesystem::path&) { called = true; });
  }
  desktop.shown[0].answer({"/late"});
  desktop.shown[1].fail();
  EXPECT_FALSE(called);
}

TEST(FakeFileDialogs, RecordsRequestsAndCompletesLikeTheFrame) {
  test::FakeFileDialogs fake;
  // Requests go through the interface, as in the code under test elsewhere, while the answers are
  // given on the fake itself.
  FileDialogs& dialogs = fake;
  std::vector<std::filesystem::path> chosen;
  dialogs.openLayoutFile("/layouts", [&](const std::filesystem::path& p) { chosen.push_back(p); });
  ASSERT_NE(fake.last(), nullptr);
  EXPECT_EQ(fake.last()->kind, test::FakeFileDialogs::Kind::openLayout);
  EXPECT_EQ(fake.last()->folder, "/layouts");
  EXPECT_TRUE(fake.pending());
  EXPECT_TRUE(fake.answer("/layouts/a.veklayout"));
  EXPECT_EQ(chosen, std::vector<std::filesystem::path>{"/layouts/a.veklayout"});
  EXPECT_FALSE(fake.pending());
  // Nothing is pending after the first answer, so a second one reaches nobody.
  EXPECT_FALSE(fake.answer("/again"));

  dialogs.savePlaylistFile("set.m3u8", [&](const std::filesystem::path& p) { chosen.push_back(p); });
  dialogs.chooseFolder([&](const std::filesystem::path& p) { chosen.push_back(p); });
  // Replaced requests stay in the record: the save request is still there although the folder
  // request took its place.
  EXPECT_EQ(fake.requests.size(), 3u);
  EXPECT_EQ(fake.requests[1].location, "set.m3u8");
  // Gives false although the folder request was pending, and runs no completion; fail() below
  // gives true for a pending request.
  EXPECT_FALSE(fake.cancel());
  EXPECT_EQ(chosen.size(), 1u);

  // A dialog that cannot be shown: no completion, the failure once.
  dialogs.openMappingFile([&](const std::filesystem::path& p) { chosen.push_back(p); });
  EXPECT_FALSE(dialogs.takeFailure());
  EXPECT_TRUE(fake.fail("no dialog"));
  EXPECT_FALSE(fake.pending());
  EXPECT_EQ(dialogs.takeFailure(), std::optional<std::string>("no dialog"));
  EXPECT_FALSE(dialogs.takeFailure());
  // The request ended with the first failure, so there is none left to fail.
  EXPECT_FALSE(fake.fail("again"));
  EXPECT_EQ(chosen.size(), 1u);
}

}  // namespace
}  // namespace vek::player_ui::sdl
