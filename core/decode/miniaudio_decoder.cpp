// The miniaudio file decoder behind openDecoder.
#include <miniaudio.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "core/decode/decoder.h"

namespace vek::core::decode {
namespace {

std::string describe(ma_result result) { return ma_result_description(result); }

// miniaudio keeps pointers into its decoder, so the record stays on the heap
// at one address for the decoder's whole life.
struct DecoderRecord {
  ma_decoder decoder{};
  bool initialised = false;
  std::uint64_t length = 0;
};

class MiniaudioDecoder final : public Decoder {
 public:
  explicit MiniaudioDecoder(std::unique_ptr<DecoderRecord> record) : record_(std::move(record)) {}
  ~MiniaudioDecoder() override {
    if (record_->initialised) ma_decoder_uninit(&record_->decoder);
  }
  MiniaudioDecoder(const MiniaudioDecoder&) = delete;
  MiniaudioDecoder& operator=(const MiniaudioDecoder&) = delete;

  std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t sampleCount) override {
    const std::uint64_t frames = sampleCount / 2;
    // miniaudio refuses a read of 0 frames as an invalid argument.
    if (frames == 0) return 0;
    ma_uint64 got = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&record_->decoder, out, frames, &got);
    if (result != MA_SUCCESS && result != MA_AT_END) {
      return std::unexpected("decoding failed: " + describe(result));
    }
    return got;
  }

  std::expected<void, std::string> seek(std::uint64_t frame) override {
    const ma_result result = ma_decoder_seek_to_pcm_frame(&record_->decoder, frame);
    if (result != MA_SUCCESS) return std::unexpected("seeking failed: " + describe(result));
    return {};
  }

  std::uint64_t totalFrames() const override { return record_->length; }

 private:
  std::unique_ptr<DecoderRecord> record_;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, std::string> openDecoder(const std::filesystem::path& path,
                                                                 std::uint32_t outputSampleRate) {
  const std::string name = path.string();
  auto record = std::unique_ptr<DecoderRecord>(new (std::nothrow) DecoderRecord);
  if (!record) return std::unexpected("cannot decode " + name + ": " + describe(MA_OUT_OF_MEMORY));
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, outputSampleRate);
  const ma_result result =
      name.empty() ? MA_INVALID_ARGS : ma_decoder_init_file(name.c_str(), &config, &record->decoder);
  if (result != MA_SUCCESS) return std::unexpected("cannot decode " + name + ": " + describe(result));
  record->initialised = true;
  ma_uint64 length = 0;
  if (ma_decoder_get_length_in_pcm_frames(&record->decoder, &length) == MA_SUCCESS) record->length = length;
  return std::make_unique<MiniaudioDecoder>(std::move(record));
}

std::optional<std::uint64_t> firstAudibleFrame(Decoder& decoder, std::uint64_t frameLimit) {
  constexpr std::uint64_t kBlockFrames = 4'096;
  std::array<float, 2 * kBlockFrames> buffer{};
  std::uint64_t done = 0;
  while (done < frameLimit) {
    const std::uint64_t want = std::min(kBlockFrames, frameLimit - done);
    const auto got = decoder.read(buffer.data(), 2 * want);
    if (!got || *got == 0) return std::nullopt;
    const std::uint64_t frames = std::min(*got, want);
    for (std::uint64_t i = 0; i < frames; ++i) {
      if (std::max(std::abs(buffer[2 * i]), std::abs(buffer[2 * i + 1])) >= kAudibleLevel) return done + i;
    }
    done += frames;
  }
  return std::nullopt;
}

}  // namespace vek::core::decode
