// The miniaudio file decoder behind openDecoder.
//
// Seeking is made sample-exact here, so that a chunk or stream decoded after
// a seek joins what sequential decoding would have produced:
// - With resampling, miniaudio restarts its resampler at the seek point with
//   a sub-frame phase that sequential decoding would not have (and, through a
//   fault in 0.11.22, with a stale filter state in every channel but the
//   first). We clear the whole filter state, seek to a frame where output and
//   file rates line up exactly (a multiple of outputRate / gcd) about 1,024
//   frames early, and decode up to the target; the output then matches
//   sequential decoding.
// - MP3 seeks use miniaudio's seek table (fast, where the default is to decode
//   from the start of the file), but the table lands one or more MP3 frames
//   after the frame it reports, depending on the bit reservoir. After a table
//   seek we work out where the decoder really is by walking the MPEG frame
//   headers from the seek point's byte position to the decoder's byte
//   position, then decode forward to the target.
#include <miniaudio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <system_error>
#include <vector>

#include "core/decode/decoder.h"
#include "core/decode/miniaudio_mp3_access.h"

namespace vek::core::decode {
namespace {

constexpr std::uint64_t kResamplePreroll = 1'024;      // output frames decoded before a seek target
constexpr std::uint64_t kMaxAlignPeriod = 1U << 17;    // beyond this the rates are not aligned
constexpr std::uint64_t kScratchFrames = 1'024;
constexpr std::uint64_t kMp3Margin = 4 * 1'152;        // a table seek lands at most a few frames late
constexpr std::uint64_t kMaxHeaderWalkBytes = 8U << 20;

std::string describe(ma_result result) { return ma_result_description(result); }

// --- MPEG audio frame headers (ISO 11172-3 / 13818-3) ---

struct MpegFrame {
  std::uint32_t bytes = 0;
  std::uint32_t samples = 0;
};

// Parses the 4-byte header at h; nothing for an invalid or free-format one.
std::optional<MpegFrame> parseMpegHeader(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const unsigned layerBits = (h[1] >> 1) & 3;  // 3 Layer I, 2 Layer II, 1 Layer III
  const unsigned bitrateIndex = h[2] >> 4;
  const unsigned rateIndex = (h[2] >> 2) & 3;
  if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
    return std::nullopt;
  }
  static constexpr std::array<std::array<std::uint16_t, 15>, 5> kKbps = {{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 Layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 Layer II/III
  }};
  static constexpr std::array<std::uint32_t, 3> kMpeg1Rates = {44'100, 48'000, 32'000};
  const bool mpeg1 = version == 3;
  const unsigned layer = 4 - layerBits;
  const std::uint32_t rate = kMpeg1Rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
  const std::size_t table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const std::uint32_t kbps = kKbps[table][bitrateIndex];
  MpegFrame frame;
  frame.samples = layer == 1 ? 384 : (layer == 3 && !mpeg1 ? 576 : 1'152);
  std::uint32_t bytes = frame.samples * kbps * 125 / rate;
  if (layer == 1) bytes &= ~3U;
  const bool padding = (h[2] & 2) != 0;
  frame.bytes = bytes + (padding ? (layer == 1 ? 4 : 1) : 0);
  if (frame.bytes < 4) return std::nullopt;
  return frame;
}

std::uint32_t mp3SeekPointCount(const std::string& path) {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  if (error) return 256;
  // About one seek point per half second at 128 kbps.
  return static_cast<std::uint32_t>(std::clamp<std::uintmax_t>(bytes / 8'192, 256, 65'536));
}

// ma_data_converter_reset clears the resampler's low-pass filter for the
// first channel only (0.11.22's biquad and one-pole clears touch one
// register); the other channels would keep the state of the old position.
void resetConverter(ma_data_converter& converter) {
  ma_data_converter_reset(&converter);
  if (!converter.hasResampler || converter.resampler.pBackend != &converter.resampler.state.linear) return;
  ma_lpf& lpf = converter.resampler.state.linear.lpf;
  for (ma_uint32 i = 0; i < lpf.lpf1Count; ++i) {
    ma_lpf1& filter = lpf.pLPF1[i];
    std::fill_n(filter.pR1, filter.channels, ma_biquad_coefficient{});
  }
  for (ma_uint32 i = 0; i < lpf.lpf2Count; ++i) {
    ma_biquad& filter = lpf.pLPF2[i].bq;
    std::fill_n(filter.pR1, filter.channels, ma_biquad_coefficient{});
    std::fill_n(filter.pR2, filter.channels, ma_biquad_coefficient{});
  }
}

// miniaudio keeps pointers into its decoder, so the record stays on the heap
// at one address for the decoder's whole life.
struct DecoderRecord {
  ma_decoder decoder{};
  bool initialised = false;
  std::uint64_t length = 0;
  std::uint32_t outputRate = 0;
  std::uint32_t fileRate = 0;
  bool mp3Table = false;  // the back end is miniaudio's MP3 decoder with a seek table
  std::string path;
  std::vector<float> scratch;
};

class MiniaudioDecoder final : public Decoder {
 public:
  explicit MiniaudioDecoder(std::unique_ptr<DecoderRecord> record) : r_(std::move(record)) {}
  ~MiniaudioDecoder() override {
    if (r_->initialised) ma_decoder_uninit(&r_->decoder);
  }
  MiniaudioDecoder(const MiniaudioDecoder&) = delete;
  MiniaudioDecoder& operator=(const MiniaudioDecoder&) = delete;

  std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t sampleCount) override {
    const std::uint64_t frames = sampleCount / 2;
    // miniaudio refuses a read of 0 frames as an invalid argument.
    if (frames == 0) return 0;
    ma_uint64 got = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&r_->decoder, out, frames, &got);
    if (result != MA_SUCCESS && result != MA_AT_END) {
      return std::unexpected("decoding failed: " + describe(result));
    }
    return got;
  }

  std::expected<void, std::string> seek(std::uint64_t frame) override {
    ma_result result = MA_SUCCESS;
    if (r_->fileRate == r_->outputRate && !r_->mp3Table) {
      result = ma_decoder_seek_to_pcm_frame(&r_->decoder, frame);
    } else {
      result = exactSeek(frame);
    }
    if (result != MA_SUCCESS) return std::unexpected("seeking failed: " + describe(result));
    return {};
  }

  std::uint64_t totalFrames() const override { return r_->length; }

 private:
  ma_result exactSeek(std::uint64_t frame) {
    ma_decoder& decoder = r_->decoder;
    const std::uint64_t in = r_->fileRate;
    const std::uint64_t out = r_->outputRate;
    const bool resampling = in != out;
    const std::uint64_t divisor = std::gcd(in, out);
    const std::uint64_t outPeriod = out / divisor;
    const std::uint64_t inPeriod = in / divisor;
    std::uint64_t start = resampling && frame > kResamplePreroll ? frame - kResamplePreroll : 0;
    if (!resampling) start = frame;
    // A target far past the end must not wrap round into the track: the file
    // frame is held at the largest one instead.
    constexpr std::uint64_t kLastFrame = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t fileFrame = 0;
    if (outPeriod <= kMaxAlignPeriod) {
      start = start / outPeriod * outPeriod;
      const std::uint64_t periods = start / outPeriod;
      fileFrame = periods > kLastFrame / inPeriod ? kLastFrame : periods * inPeriod;
    } else {
      // Rates too far from a common grid: no exact alignment exists cheaply,
      // the preroll still settles the resampler.
      const long double exact = static_cast<long double>(start) * in / out;
      fileFrame = exact >= static_cast<long double>(kLastFrame) ? kLastFrame : static_cast<std::uint64_t>(exact);
    }
    const ma_result result = r_->mp3Table ? mp3Seek(fileFrame)
                                          : ma_data_source_seek_to_pcm_frame(decoder.pBackend, fileFrame);
    if (result != MA_SUCCESS) return result;
    resetConverter(decoder.converter);
    decoder.readPointerInPCMFrames = start;
    return discard(frame - start);
  }

  // Decodes and drops frames at the output rate; the end of the file just
  // ends it early (the decoder then sits at its end).
  ma_result discard(std::uint64_t frames) {
    while (frames > 0) {
      const std::uint64_t n = std::min(frames, kScratchFrames);
      ma_uint64 got = 0;
      const ma_result result = ma_decoder_read_pcm_frames(&r_->decoder, r_->scratch.data(), n, &got);
      if (result == MA_AT_END || (result == MA_SUCCESS && got == 0)) return MA_SUCCESS;
      if (result != MA_SUCCESS) return result;
      frames -= got;
    }
    return MA_SUCCESS;
  }

  // Puts the MP3 back end exactly at fileFrame.
  ma_result mp3Seek(std::uint64_t fileFrame) {
    ma_decoder& decoder = r_->decoder;
    const std::uint32_t points = vek_mp3_seek_point_count(&decoder);
    if (points == 0) return ma_data_source_seek_to_pcm_frame(decoder.pBackend, fileFrame);
    const std::uint64_t firstPoint = vek_mp3_seek_point_at(&decoder, 0).pcmFrameIndex;
    std::uint64_t request = fileFrame > kMp3Margin ? fileFrame - kMp3Margin : 0;
    std::uint64_t at = 0;
    for (int attempt = 0;; ++attempt) {
      if (attempt >= 4) request = 0;
      const ma_result result = ma_data_source_seek_to_pcm_frame(decoder.pBackend, request);
      if (result != MA_SUCCESS) return result;
      if (request < firstPoint) {
        at = request;  // decoded from the start of the stream, which is exact
        break;
      }
      const auto where = locateAfterTableSeek(request, points);
      if (!where) {
        request = 0;
        continue;
      }
      at = *where;
      if (at <= fileFrame) break;
      const std::uint64_t back = at - fileFrame + kMp3Margin;
      request = request > back ? request - back : 0;
    }
    vek_mp3_set_cursor(&decoder, at);
    if (fileFrame > at) {
      ma_uint64 got = 0;
      const ma_result result = ma_data_source_read_pcm_frames(decoder.pBackend, nullptr, fileFrame - at, &got);
      if (result != MA_SUCCESS && result != MA_AT_END) return result;
    }
    return MA_SUCCESS;
  }

  // The true stream frame of the MP3 back end right after a table seek to
  // `request`, found from its byte position; nothing when the frame headers
  // between the seek point and that position cannot be followed.
  std::optional<std::uint64_t> locateAfterTableSeek(std::uint64_t request, std::uint32_t points) const {
    // The seek point the back end used: the last one not after the request.
    vek_mp3_seek_point point = vek_mp3_seek_point_at(&r_->decoder, 0);
    for (std::uint32_t i = 1; i < points; ++i) {
      const vek_mp3_seek_point next = vek_mp3_seek_point_at(&r_->decoder, i);
      if (next.pcmFrameIndex > request) break;
      point = next;
    }
    ma_uint64 nextByte = 0;
    ma_uint32 leftInFrame = 0;
    vek_mp3_stream_state(&r_->decoder, &nextByte, &leftInFrame);
    const std::uint64_t begin = point.seekPosInBytes;
    if (nextByte < begin || nextByte - begin > kMaxHeaderWalkBytes) return std::nullopt;

    std::vector<unsigned char> bytes(static_cast<std::size_t>(nextByte - begin) + 4);
    std::FILE* file = std::fopen(r_->path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    const bool positioned = fseeko(file, static_cast<off_t>(begin), SEEK_SET) == 0;
    const std::size_t got = positioned ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
    std::fclose(file);

    // The table reports the stream frame at which its point's last discarded
    // MP3 frame starts; the walk counts samples from the point's first frame.
    const std::uint64_t reported = point.pcmFrameIndex - point.pcmFramesToDiscard;
    std::optional<std::uint64_t> reportedOffset;
    if (point.mp3FramesToDiscard == 0) reportedOffset = 0;
    std::uint64_t offset = 0;
    std::size_t position = 0;
    for (std::uint32_t frame = 0; begin + position < nextByte; ++frame) {
      if (position + 4 > got) return std::nullopt;
      const auto header = parseMpegHeader(bytes.data() + position);
      if (!header) return std::nullopt;
      if (frame + 1 == point.mp3FramesToDiscard) reportedOffset = offset;
      offset += header->samples;
      position += header->bytes;
    }
    if (begin + position != nextByte || !reportedOffset || reported < *reportedOffset) return std::nullopt;
    const std::uint64_t nextFrame = reported - *reportedOffset + offset;
    if (nextFrame < leftInFrame) return std::nullopt;
    return nextFrame - leftInFrame;
  }

  std::unique_ptr<DecoderRecord> r_;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, std::string> openDecoder(const std::filesystem::path& path,
                                                                 std::uint32_t outputSampleRate) {
  const std::string name = path.string();
  auto fail = [&](ma_result result) -> std::expected<std::unique_ptr<Decoder>, std::string> {
    return std::unexpected("cannot decode " + name + ": " + describe(result));
  };
  if (name.empty()) return fail(MA_INVALID_ARGS);
  std::unique_ptr<DecoderRecord> record(new (std::nothrow) DecoderRecord);
  if (!record) return fail(MA_OUT_OF_MEMORY);
  try {
    record->path = name;
    record->scratch.resize(2 * kScratchFrames);
  } catch (const std::bad_alloc&) {
    return fail(MA_OUT_OF_MEMORY);
  }
  record->outputRate = outputSampleRate;

  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, outputSampleRate);
  // Only the MP3 back end uses a seek table; the others seek directly.
  config.seekPointCount = mp3SeekPointCount(name);
  const ma_result result = ma_decoder_init_file(name.c_str(), &config, &record->decoder);
  if (result != MA_SUCCESS) return fail(result);
  record->initialised = true;
  record->mp3Table = vek_mp3_is_backend(&record->decoder) && vek_mp3_seek_point_count(&record->decoder) > 0;

  ma_uint32 fileRate = 0;
  if (ma_data_source_get_data_format(record->decoder.pBackend, nullptr, nullptr, &fileRate, nullptr, 0) !=
          MA_SUCCESS ||
      fileRate == 0) {
    fileRate = outputSampleRate;
  }
  record->fileRate = fileRate;
  ma_uint64 length = 0;
  if (ma_decoder_get_length_in_pcm_frames(&record->decoder, &length) == MA_SUCCESS) record->length = length;
  return std::make_unique<MiniaudioDecoder>(std::move(record));
}

std::optional<std::uint64_t> firstAudibleFrame(Decoder& decoder, std::uint64_t frameLimit) {
  constexpr std::uint64_t kBlockFrames = 4'096;
  std::vector<float> buffer(2 * kBlockFrames, 0.0F);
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
