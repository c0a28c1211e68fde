// The property the mapping reader is fuzzed for: any input gives a Mapping
// or a message, never a crash, and every Mapping it gives is written and read
// back to the same Mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/control/mapping.h"
#include "core/control/mapping_folders.h"

namespace vek::core::control {

inline void checkMappingReader(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mapping = parseMapping(text);
  if (!mapping) {
    if (mapping.error().empty()) std::abort();
    return;
  }
  if (mapping->name.empty() || mapping->match.empty()) std::abort();
  const auto back = parseMapping(writeMapping(*mapping));
  if (!back || !(*back == *mapping)) std::abort();
}

}  // namespace vek::core::control
