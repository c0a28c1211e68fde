/*
 * Runs the tag module through its two entry points and checks every refusal by its text.
 * TagModule::get supplies a loaded module whose read and write receive input they must turn down,
 * and TagModule::load is given files that cannot serve as the module.
 */
#include "core/library/tag_module.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/module_load_failures.h"
#include "tests/support/temp_folder.h"

namespace vek::core::library {
namespace {

TEST(TagModule, TheProgramsRunPathFindsTheModuleAndItTurnsDownWhatItCannotRead) {
  const auto module = TagModule::get();
  ASSERT_TRUE(module.has_value()) << module.error();

  test::TempFolder folder;
  const std::string text = (folder / "notes.txt").string();
  std::ofstream(text) << "no audio here";
  // Filled and empty fields together show both an overwritten value and a cleared one.
  TrackTags tags{"kept artist", "kept title", "", "", 1999, 0};
  (*module)->read(text.c_str(), &tags);
  EXPECT_EQ(tags, (TrackTags{"kept artist", "kept title", "", "", 1999, 0})) << "an unreadable file changes nothing";

  const api::LibraryTagChange change{.artist = std::string("A")};
  // Starting at -1 proves that write itself stores the 0 on this failure.
  int systemError = -1;
  EXPECT_STREQ((*module)->write(-1, "gone.mp3", &change, &systemError), "the copy of the file cannot be opened");
  EXPECT_EQ(systemError, 0);
  // With a valid descriptor the refusal can only come from the content.
  const int fd = ::open(text.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ((*module)->write(fd, text.c_str(), &change, &systemError), "not a readable audio file");
  ::close(fd);
}

TEST(TagModule, AModuleThatCannotBeLoadedOrLacksTheFunctionsSaysWhy) {
  test::expectModuleLoadFailuresSayWhy([](const std::string& file) { return TagModule::load(file); },
                                       "/nonexistent/libvek_tags_taglib.so", "cannot load the tag reader ",
                                       ": it lacks the tag reader's functions");
}

}  // namespace
}  // namespace vek::core::library
