#include "player_ui/sdl/files/text_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/files/settings_file.h"
#include "tests/player_ui/sdl/files/text_file_fixtures.h"
#include "tests/support/locked_file.h"

namespace vek::player_ui::sdl {
namespace {

namespace fs = std::filesystem;

using namespace test_files;

// The id of a process that has ended and been reaped.
pid_t deadProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

using vek::test::entryNames;

TEST(StaleTemporaryFiles, OnlyThoseOfEndedWritersAreRemoved) {
  TempFolder folder;
  const std::string dead = std::to_string(deadProcess());
  const std::string alive = std::to_string(::getpid());
  // ".vek-" is the writer's form, ".tmp-" the one of older builds.
  // A writer still at work holds its file's lock; the id in the name proves
  // nothing (after a restart another process may have it).
  const std::vector<std::string> removed = {".settings.tmp-" + dead + "-0", ".settings.tmp-" + dead + "-17",
                                            ".settings.vek-" + dead + "-4", ".settings.vek-" + alive + "-4"};
  const std::vector<std::string> held = {".settings.tmp-" + alive + "-3", ".settings.vek-" + alive + "-3"};
  const std::vector<std::string> kept = {
      "settings",
      held[0],
      held[1],
      ".layout.tmp-" + dead + "-0",  // another file's
      ".layout.vek-" + dead + "-0",
      ".settings.tmp-" + dead,          // not the shape the writer makes
      ".settings.tmp-x" + dead + "-1",
      ".settings.tmp-" + dead + "-1x",
      ".settings.tmp--1",
      "settings.tmp-" + dead + "-0",
  };
  for (const auto& name : removed) writeFile(folder / name, "half a file");
  for (const auto& name : kept) writeFile(folder / name, "kept");
  fs::create_directory(folder / (".settings.tmp-" + dead + "-9"));  // not a file: left alone
  const vek::test::LockedFile first(folder / held[0]);
  const vek::test::LockedFile second(folder / held[1]);
  ASSERT_TRUE(first.fd >= 0 && second.fd >= 0);

  EXPECT_EQ(removeStaleTemporaryFiles(folder / "settings"), removed.size());
  std::vector<std::string> expected = kept;
  expected.push_back(".settings.tmp-" + dead + "-9");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entryNames(folder.path()), expected);

  EXPECT_EQ(removeStaleTemporaryFiles(folder / "settings"), 0U);
  EXPECT_EQ(removeStaleTemporaryFiles(folder / "missing" / "settings"), 0U);
  EXPECT_EQ(removeStaleTemporaryFiles(""), 0U);
}

TEST(StaleTemporaryFiles, WhatAWriterKilledMidwayLeavesIsRemovedAtTheNextStart) {
  TempFolder folder;
  const fs::path layout = folder / "layout";
  // A child writes and is killed before it could rename or clean up: its
  // temporary file is left, as after a kill during a write.
  const pid_t child = fork();
  if (child == 0) {
    writeFile(folder / (".layout.tmp-" + std::to_string(::getpid()) + "-0"), "vek-layout 2\n");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(replaceTextFile(layout, "the real file\n"));
  ASSERT_EQ(entryCount(folder.path()), 2U);
  EXPECT_EQ(removeStaleTemporaryFiles(layout), 1U);
  EXPECT_EQ(entryNames(folder.path()), std::vector<std::string>{"layout"});
  EXPECT_EQ(readFile(layout), "the real file\n");
}

TEST(TextFileReaders, RefuseDevicesFoldersAndHugeFiles) {
  TempFolder folder;
  const fs::path sparse = folder / "sparse";
  writeFile(sparse, "");
  fs::resize_file(sparse, std::uintmax_t{17} << 20);  // a hole: no disk space used
  fs::create_directory(folder / "folder");
  const std::pair<fs::path, std::string> cases[] = {
      {"/dev/zero", "not a regular file"},
      {folder / "folder", "not a regular file"},
      {sparse, "larger than 1 MB"},
  };
  for (const auto& [path, problem] : cases) {
    const TextFileContents contents = readTextFile(path);
    EXPECT_EQ(contents.status, TextFileStatus::unreadable) << path;
    EXPECT_EQ(contents.problem, problem) << path;
    EXPECT_EQ(contents.text, "");
    EXPECT_EQ(loadSettings(path), Settings{}) << path;  // the defaults
    EXPECT_FALSE(loadSettingsForUpdate(path)) << path;  // nothing is written over it
    EXPECT_FALSE(readLayout(path)) << path;
  }
  EXPECT_EQ(readTextFile(folder / "absent").problem, "");
  writeFile(folder / "good", "text");
  EXPECT_EQ(readTextFile(folder / "good").problem, "");
}

}  // namespace
}  // namespace vek::player_ui::sdl
