// The whole decoded audio of a file, for the tests that check that a tag
// write left the audio as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/decode/decoder.h"

namespace vek::test {

// Stereo float samples at `rate`; empty (and a test failure) when the file
// cannot be decoded.
inline std::vector<float> decodeAll(const std::filesystem::path& file, std::uint32_t rate = 44'100) {
  auto decoder = core::decode::openDecoder(file, rate);
  if (!decoder) {
    ADD_FAILURE() << decoder.error();
    return {};
  }
  std::vector<float> samples;
  std::vector<float> block(2 * 4096);
  while (true) {
    auto got = (*decoder)->read(block.data(), block.size());
    if (!got) {
      ADD_FAILURE() << got.error();
      return {};
    }
    if (*got == 0) return samples;
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * *got));
  }
}

}  // namespace vek::test
