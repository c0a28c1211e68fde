#include "core/api/text_utils.h"

#include <gtest/gtest.h>

namespace {

using vek::core::api::trimBlanks;

TEST(TrimBlanks, Table) {
  EXPECT_EQ(trimBlanks(""), "");
  EXPECT_EQ(trimBlanks(" \t\r\n"), "");
  EXPECT_EQ(trimBlanks("  a b \n"), "a b");
  EXPECT_EQ(trimBlanks("\va\f"), "\va\f");  // vertical tab and form feed are kept
  EXPECT_EQ(trimBlanks("x"), "x");
}

}  // namespace
