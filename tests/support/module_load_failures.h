// The two ways loading a run-time module fails, as its loader must say
// them: a file that is not there (the dynamic loader's own reason after the
// loader's words) and a library that lacks the module's functions.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vek::test {

// load(file) gives an std::expected whose error names the file: `prefix` +
// file + ": " + why, why being the dynamic loader's reason for `missingFile`
// and ending in `lacking` for a system library without the functions.
template <class Load>
void expectModuleLoadFailuresSayWhy(Load load, const std::string& missingFile, const std::string& prefix,
                                    const std::string& lacking) {
  struct Case {
    std::string file;
    std::string reason;  // the end of the message; empty: the loader's own
  };
  for (const Case& c : {Case{missingFile, ""}, Case{"libm.so.6", lacking}}) {
    SCOPED_TRACE(c.file);
    const auto loaded = load(c.file);
    ASSERT_FALSE(loaded.has_value());
    const std::string start = prefix + c.file + ": ";
    EXPECT_EQ(loaded.error().substr(0, start.size()), start) << loaded.error();
    if (!c.reason.empty()) {
      EXPECT_TRUE(loaded.error().ends_with(c.reason)) << loaded.error();
    }
    EXPECT_GT(loaded.error().size(), start.size());
  }
}

}  // namespace vek::test
