/*
 * Checks that fopen hands back a stream without glibc's own locking while an UnlockedComposeRead
 * object lives, and only for a file named exactly Compose that is opened on the thread holding the
 * object. The fixture writes a one-line file, and opensUnlocked reads it back, reporting both the
 * locking mode and the text, so a stream without locks must still deliver the same bytes. The last
 * test stands apart from the fixture and runs its body in a child process started from the same
 * binary.
 */
#include "main/unlocked_compose_read.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_folder.h"

namespace vek::app {
namespace {

namespace fs = std::filesystem;

class UnlockedComposeReadTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name) {
    const fs::path path = folder_ / name;
    std::ofstream(path) << "<Multi_key> <a> <e> : \"\xc3\xa6\"\n";
    return path;
  }

  // Opens the file, reads it whole and says whether its stream was left to
  // the caller's locking.
  static bool opensUnlocked(const fs::path& path, std::string& text) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    // FSETLOCKING_QUERY reports the mode without changing it; it has to be asked before fclose,
    // while the stream still exists.
    const bool unlocked = __fsetlocking(file, FSETLOCKING_QUERY) == FSETLOCKING_BYCALLER;
    // The int keeps EOF apart from a byte of value 0xff, which a char could confuse with it.
    for (int c = getc(file); c != EOF; c = getc(file)) text.push_back(static_cast<char>(c));
    fclose(file);
    return unlocked;
  }

  test::TempFolder folder_;
};

TEST_F(UnlockedComposeReadTest, OnlyTheComposeFileOpenedInsideTheScopeOnItsThreadGoesUnlocked) {
  // A second thread makes glibc lock every stream from here on.
  std::thread other([] {});
  other.join();

  struct Case {
    const char* name;
    bool inScope;
    bool unlocked;
  };
  // The names differ from Compose by a prefix, a suffix and the case of one letter, so a match on
  // part of the name or one that ignores case would fail here.
  for (const Case& c : {Case{"Compose", true, true}, Case{"Compose", false, false}, Case{"XCompose", true, false},
                        Case{"Compose.dir", true, false}, Case{"compose", true, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.inScope ? " inside the scope" : " outside"));
    const fs::path path = write(c.name);
    std::string text;
    bool unlocked = false;
    if (c.inScope) {
      // Lives to the end of this block, so the opening, the reading and the closing all happen
      // inside the scope.
      const UnlockedComposeRead scope;
      unlocked = opensUnlocked(path, text);
    } else {
      unlocked = opensUnlocked(path, text);
    }
    EXPECT_EQ(unlocked, c.unlocked);
    EXPECT_EQ(text, "<Multi_key> <a> <e> : \"\xc3\xa6\"\n");
  }
}

TEST_F(UnlockedComposeReadTest, AnotherThreadsOpeningDuringTheScopeKeepsItsLocks) {
  const fs::path path = write("Compose");
  const UnlockedComposeRead scope;
  // Starts as true so that the expectation below fails unless the thread really stored false. As
  // opensUnlocked also returns false for a file it cannot open, the text is checked too.
  bool unlocked = true;
  std::string text;
  std::thread other([&] { unlocked = opensUnlocked(path, text); });
  other.join();
  EXPECT_FALSE(unlocked);
  EXPECT_FALSE(text.empty());
}

TEST_F(UnlockedComposeReadTest, AFileThatCannotBeOpenedFailsAsTheLibrarySays) {
  const UnlockedComposeRead scope;
  // Cleared first, so the ENOENT read below comes from this fopen and not from an earlier call.
  errno = 0;
  EXPECT_EQ(fopen((folder_ / "missing" / "Compose").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// The process's first fopen begins on one thread while another loads a
// library whose constructor calls fopen: the loader holds its lock through
// the constructor, and the first fopen looks the C library's up through the
// loader. Run in a fresh process, since this one has called fopen already.
TEST(UnlockedComposeReadFirstOpen, ALibraryThatOpensAFileWhileLoadedBesideTheFirstOpeningDoesNotHang) {
  // The parent run ends inside this branch: it starts the binary again with a filter for this one
  // test and the variable set, so the child skips the branch and runs the body. The time limit
  // turns a deadlock into a failure.
  if (std::getenv("VEK_TEST_FRESH_PROCESS") == nullptr) {
    const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
    auto child = test::ChildProcess::start(
        fs::read_symlink("/proc/self/exe"),
        {std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name()},
        {{"VEK_TEST_FRESH_PROCESS", "1"}});
    ASSERT_TRUE(child) << child.error();
    const auto status = child->wait(test::scaled(std::chrono::seconds(30)));
    ASSERT_TRUE(status) << "the loading and the first fopen wait for each other";
    EXPECT_EQ(*status, 0) << child->standardOutput() << child->standardError();
    return;
  }
  int begin[2];
  ASSERT_EQ(pipe2(begin, O_CLOEXEC), 0);
  std::atomic<pid_t> openingThread{0};
  std::thread opening([&] {
    // Stored before the blocking read. No thread has the id 0, so the loop below can wait for any
    // other value before the id is published in the environment.
    openingThread = gettid();
    char byte = 0;
    // Holds this thread until a byte arrives through the pipe, whose write end is passed on by
    // number in VEK_TEST_BEGIN_PIPE.
    if (read(begin[0], &byte, 1) != 1) return;
    FILE* file = fopen("/proc/self/status", "r");
    if (file != nullptr) fclose(file);
  });
  while (openingThread.load() == 0) std::this_thread::yield();
  setenv("VEK_TEST_BEGIN_PIPE", std::to_string(begin[1]).c_str(), 1);
  setenv("VEK_TEST_OPENING_THREAD", std::to_string(openingThread.load()).c_str(), 1);
  const fs::path library = fs::read_symlink("/proc/self/exe").parent_path() / "libtest_fopen_in_constructor.so";
  void* loaded = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Fetched at once, because a later call into the loader could replace or clear the message.
  const char* why = loaded == nullptr ? dlerror() : nullptr;
  // Joined before the assertion on the library, which returns from the test when it fails:
  // destroying a thread that is still joinable ends the process.
  opening.join();
  close(begin[0]);
  close(begin[1]);
  ASSERT_NE(loaded, nullptr) << why;
  dlclose(loaded);
}

}  // namespace
}  // namespace vek::app
