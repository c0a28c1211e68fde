// A one-line notice of the library window's status line: a translation key
// shown for four seconds from the moment it was set. A newer notice replaces
// the older one at once; nothing clears the key, it simply stops showing once
// the clock passes the expiry.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

struct TimedNotice {
  static constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

  TimedNotice() = default;
  explicit TimedNotice(NanoClock clockFunction) : clock(std::move(clockFunction)) {}

  std::int64_t now() const { return clock ? clock() : steadyNanoseconds(); }

  // Shows the key from now until now + duration.
  void show(std::string_view noticeKey) {
    key = std::string(noticeKey);
    expiry = now() + duration * nanosecondsPerMillisecond;
  }
  // The key is set and its time has not run out.
  bool visible() const { return !key.empty() && now() < expiry; }

  NanoClock clock;
  std::int64_t duration = 4000;  // milliseconds
  std::string key;               // empty: no notice yet
  std::int64_t expiry = 0;       // clock value, ns
};

}  // namespace vek::player_ui::sdl
