// Replays the mapping reader's fuzz corpus, then a fixed number of random
// mutations of it, through the fuzzed property (no crash; what is read is
// written and read back equal). The real fuzzing runs with libFuzzer:
// tests/core/control/fuzz/run_mapping_reader_fuzzer.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/core/control/fuzz/mapping_reader_property.h"

namespace vek::core::control {
namespace {

namespace fs = std::filesystem;

// Sorted because directory order is unspecified, and the mutation test picks texts by index: the
// same seed must meet the same list. Binary mode keeps the bytes as they are.
std::vector<std::string> corpus() {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(fs::path(VEK_SOURCE_DIR) / "tests/core/control/fuzz/corpus")) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return texts;
}

// A broken property calls abort, so it ends the whole test program instead of recording a gtest
// failure.
void check(const std::string& text) {
  checkMappingReader(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(MappingReaderFuzzCorpus, EveryInputReadsOrGivesAMessage) {
  const auto texts = corpus();
  // Without this, an empty corpus folder would let the loop pass having checked nothing.
  ASSERT_GE(texts.size(), 5U);
  for (const auto& text : texts) check(text);
}

TEST(MappingReaderFuzzCorpus, RandomMutationsNeverCrash) {
  const auto texts = corpus();
  // Raw generator output is fixed by the C++ standard, so the same corpus gives the same mutations
  // with every library.
  std::mt19937 rng(7);
  const std::string tokens[] = {"[device]", "[[control]]", "[[light]]", "\"", "=", "{", "}", "[", "]", ",", "\n",
                                "0x7F", "1.5", "-1", "true", "\\u00", "\xC3\xA4", "\xFF", "\"\"\"", "midi", "deck"};
  for (int round = 0; round < 30000; ++round) {
    std::string text = texts[rng() % texts.size()];
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      // The position may equal the size, which lets inserts append; erasing there removes nothing,
      // but overwriting needs the extra test below.
      const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (!text.empty() && at < text.size()) text[at] = static_cast<char>(rng());
          break;
        case 1:
          text.erase(at, rng() % 16);
          break;
        case 2:
          text.insert(at, tokens[rng() % std::size(tokens)]);
          break;
        default: {
          // Splices up to 63 bytes from an unmutated corpus text, possibly the same one, or
          // nothing if the start falls at its end.
          const std::string& other = texts[rng() % texts.size()];
          const std::size_t from = rng() % (other.size() + 1);
          text.insert(at, other.substr(from, rng() % 64));
        }
      }
    }
    check(text);
  }
}

}  // namespace
}  // namespace vek::core::control
