// The program's version text, shown by "--version" and at the far end of the
// library window's menu bar. One definition, so the two never disagree.
// A compile-time constant; usable from any thread.
#pragma once

#include <string_view>

namespace vek::core::api {

inline constexpr std::string_view versionNumber = "1.0.0-dev.175";

}  // namespace vek::core::api
