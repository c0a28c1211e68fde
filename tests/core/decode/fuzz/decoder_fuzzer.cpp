// libFuzzer entry point for the decoders; built and run by
// run_decoder_fuzzer.sh. Each input is written to a file (the readers open
// files by path) named with the extension in VEK_FUZZ_EXTENSION, then opened,
// read, seeked to a place the input chooses, and read again. Besides not
// crashing, the decoder must never deliver a non-finite sample or more
// frames than asked for.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/decode/decoder.h"

namespace {

constexpr std::uint64_t kMaxFrames = 1U << 16;  // bounds the work one input can cause
constexpr std::uint64_t kBlock = 4'096;

std::string inputPath() {
  const char* extension = std::getenv("VEK_FUZZ_EXTENSION");
  return "input-" + std::to_string(getpid()) + (extension != nullptr ? std::string(".") + extension : "");
}

// Reads up to `limit` frames; traps on a broken promise.
std::uint64_t readSome(vek::core::decode::Decoder& decoder, std::uint64_t limit) {
  std::vector<float> block(2 * kBlock + 2, 0.0F);
  std::uint64_t frames = 0;
  while (frames < limit) {
    block[2 * kBlock] = 12345.0F;  // a sentinel past what is asked for
    const auto got = decoder.read(block.data(), 2 * kBlock);
    if (!got || *got == 0) break;
    if (*got > kBlock || block[2 * kBlock] != 12345.0F) __builtin_trap();
    for (std::uint64_t i = 0; i < 2 * *got; ++i) {
      if (!std::isfinite(block[i])) __builtin_trap();
    }
    frames += *got;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = inputPath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  auto decoder = vek::core::decode::openDecoder(path, 48'000);
  if (!decoder) return 0;
  const std::uint64_t total = (*decoder)->totalFrames();
  const std::uint64_t read = readSome(**decoder, kMaxFrames);
  // A seek target from the input's last bytes, within about twice what the
  // file holds or claims.
  std::uint64_t choice = 0;
  for (std::size_t i = size > 8 ? size - 8 : 0; i < size; ++i) choice = (choice << 8) | data[i];
  const std::uint64_t span = 2 * std::max<std::uint64_t>({read, std::min<std::uint64_t>(total, kMaxFrames), std::uint64_t{1}});
  if ((*decoder)->seek(choice % span)) readSome(**decoder, kMaxFrames / 8);
  if ((*decoder)->seek(0)) readSome(**decoder, kBlock);
  return 0;
}
