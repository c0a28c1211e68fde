#include "core/library/tag_module.h"

#include <gtest/gtest.h>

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
  TrackTags tags{"kept artist", "kept title", "", "", 1999, 0};
  (*module)->read(text.c_str(), &tags);
  EXPECT_EQ(tags, (TrackTags{"kept artist", "kept title", "", "", 1999, 0})) << "an unreadable file changes nothing";

  const api::LibraryTagChange change{.artist = std::string("A")};
  const std::string missing = (folder / "gone.mp3").string();
  EXPECT_STREQ((*module)->write(missing.c_str(), missing.c_str(), &change), "the copy of the file cannot be opened");
  EXPECT_STREQ((*module)->write(text.c_str(), text.c_str(), &change), "not a readable audio file");
}

TEST(TagModule, AModuleThatCannotBeLoadedOrLacksTheFunctionsSaysWhy) {
  test::expectModuleLoadFailuresSayWhy([](const std::string& file) { return TagModule::load(file); },
                                       "/nonexistent/libvek_tags_taglib.so", "cannot load the tag reader ",
                                       ": it lacks the tag reader's functions");
}

}  // namespace
}  // namespace vek::core::library
