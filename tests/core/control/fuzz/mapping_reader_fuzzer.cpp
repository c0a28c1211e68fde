// libFuzzer entry point for the mapping reader; built and run by
// run_mapping_reader_fuzzer.sh.
#include "tests/core/control/fuzz/mapping_reader_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vek::core::control::checkMappingReader(data, size);
  return 0;
}
