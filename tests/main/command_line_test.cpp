/*
 * Runs argument lists through parseCommandLine and compares the outcome with a table, then pins
 * the fixed version and usage texts. A row either names an error, and then only the error text is
 * compared, or it succeeds and each parsed field is checked. Rows share no state, but a failed
 * ASSERT leaves the whole test, so the rows after it don't run.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vek::app::parseCommandLine;

struct Case {
  std::vector<std::string> args;
  std::string error;  // empty: must succeed
  bool version = false;
  bool headphones = false;
  std::vector<std::string> folders;
  std::string audioFile;  // empty: none
};

TEST(ParseCommandLine, Table) {
  const std::vector<Case> cases = {
      {{}, "", false, false, {}, ""},
      {{"--version"}, "", true, false, {}, ""},
      {{"--version", "--version", "--headphones", "--headphones"}, "", true, true, {}, ""},
      {{"--version", "--bogus"}, "unknown option --bogus", false, false, {}, ""},
      {{"--add-folder"}, "--add-folder needs a folder", false, false, {}, ""},
      {{"x.wav", "--add-folder"}, "--add-folder needs a folder", false, false, {}, ""},
      {{"--add-folder", "--version"}, "", false, false, {"--version"}, ""},
      {{"--add-folder", "a", "t.mp3", "--add-folder", "b"}, "", false, false, {"a", "b"}, "t.mp3"},
      {{"a.mp3", "b.mp3"}, "more than one audio file: b.mp3", false, false, {}, ""},
      {{"-"}, "", false, false, {}, "-"},
      {{"-x"}, "", false, false, {}, "-x"},
      {{""}, "", false, false, {}, ""},
      {{"--"}, "unknown option --", false, false, {}, ""},
      {{"--headphones", "song.flac"}, "", false, true, {}, "song.flac"},
  };
  for (const Case& c : cases) {
    // Adds the row's arguments to a failure inside this pass, since the checks themselves don't
    // say which row they belong to.
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto result = parseCommandLine(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    // The streamed error() is evaluated only when the check fails, so it is not called on a result
    // that holds a value.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->version, c.version);
    EXPECT_EQ(result->headphones, c.headphones);
    std::vector<std::string> folders;
    for (const auto& f : result->addFolders) folders.push_back(f.string());
    EXPECT_EQ(folders, c.folders);
    // The row's audioFile can't tell "no file" from "a file with an empty path", as both are "".
    // The arguments decide instead: {} expects no value, {""} expects a value holding an empty
    // path.
    if (c.args == std::vector<std::string>{""}) {
      // An empty argument is an audio file too (an empty path).
      ASSERT_TRUE(result->audioFile.has_value());
      EXPECT_TRUE(result->audioFile->empty());
    } else if (c.audioFile.empty()) {
      EXPECT_FALSE(result->audioFile.has_value());
    } else {
      ASSERT_TRUE(result->audioFile.has_value());
      EXPECT_EQ(result->audioFile->string(), c.audioFile);
    }
  }
}

TEST(ParseCommandLine, FixedTexts) {
  EXPECT_EQ(vek::app::versionNumber, "1.0.0-dev.175");
  // Only the first and last lines are pinned; the option texts between them may change without
  // failing here.
  EXPECT_TRUE(vek::app::usageText.starts_with(
      "usage: vek [--version] [--headphones] [--add-folder <folder>]... [<audio file>]\n"));
  EXPECT_TRUE(vek::app::usageText.ends_with("add a music folder to the library and scan it\n"));
}

}  // namespace
