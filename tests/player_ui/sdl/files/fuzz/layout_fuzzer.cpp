// libFuzzer harness of the layout reader and writer (see run_fuzzers.sh).
#include <cstddef>
#include <cstdint>

#include "tests/player_ui/sdl/files/fuzz/round_trip_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!vek::fuzz::layoutRoundTripHolds(input)) __builtin_trap();
  return 0;
}
