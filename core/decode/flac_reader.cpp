// The FLAC reader, on libFLAC's stream decoder.
//
// Frames are decoded one at a time into a buffer the reads copy from. A
// damaged stretch that libFLAC skips (it resynchronises at the next good
// frame) is filled with silence as long as the frame after it says where it
// belongs, so positions after the damage stay where they should be. A frame
// whose channel count differs from the stream's plays as silence. The end of
// the data, expected or not, is the end of the track.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <vector>

#include "core/api/file_reading.h"
#include "core/decode/native_reader.h"

namespace vek::core::decode {
namespace {

// A gap longer than this (a frame number damaged in a way the header check
// missed) is not filled.
constexpr std::uint64_t kMaxGapFrames = 1U << 20;

class FlacReader final : public NativeReader {
 public:
  FlacReader() = default;
  ~FlacReader() override {
    if (decoder_ != nullptr) FLAC__stream_decoder_delete(decoder_);
  }
  FlacReader(const FlacReader&) = delete;
  FlacReader& operator=(const FlacReader&) = delete;

  std::expected<void, std::string> open(const std::filesystem::path& path) {
    decoder_ = FLAC__stream_decoder_new();
    if (decoder_ == nullptr) return std::unexpected(std::string("out of memory"));
    const FLAC__StreamDecoderInitStatus status =
        FLAC__stream_decoder_init_file(decoder_, path.c_str(), &FlacReader::onWrite, &FlacReader::onMetadata,
                                       &FlacReader::onError, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      // libFLAC opens the file with fopen, whose errno still says why.
      const int reason = errno;
      switch (status) {
        case FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE:
          return std::unexpected(api::systemReason(reason));
        case FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR:
          return std::unexpected(std::string("out of memory"));
        case FLAC__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER:
          return std::unexpected(std::string("not a FLAC file"));
        default:
          return std::unexpected(std::string("the FLAC decoder cannot start"));
      }
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || channels_ == 0 || rate_ == 0) {
      return std::unexpected(std::string("damaged FLAC header"));
    }
    return {};
  }

  std::uint32_t channels() const override { return channels_; }
  std::uint32_t sampleRate() const override { return rate_; }
  ChannelLayout channelLayout() const override { return ChannelLayout::flac; }
  std::uint64_t length() const override { return length_; }

  std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t frames) override {
    std::uint64_t done = 0;
    while (done < frames) {
      if (bufferOffset_ == bufferFrames_) {
        if (ended_) break;
        bufferOffset_ = bufferFrames_ = 0;
        if (!FLAC__stream_decoder_process_single(decoder_) || failed_) {
          ended_ = true;
          if (failed_) return done > 0 ? std::expected<std::uint64_t, std::string>(done)
                                       : std::unexpected(std::string("out of memory"));
          break;
        }
        if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM && bufferFrames_ == 0) {
          ended_ = true;
          break;
        }
        continue;
      }
      const std::uint64_t n = std::min(frames - done, bufferFrames_ - bufferOffset_);
      std::copy_n(buffer_.data() + bufferOffset_ * channels_, n * channels_, out + done * channels_);
      bufferOffset_ += n;
      done += n;
    }
    return done;
  }

  std::expected<void, std::string> seek(std::uint64_t frame) override {
    bufferOffset_ = bufferFrames_ = 0;
    ended_ = false;
    if (length_ != 0 && frame >= length_) {
      ended_ = true;  // at the end: nothing to read
      return {};
    }
    seeking_ = true;
    next_ = frame;
    const bool sought = FLAC__stream_decoder_seek_absolute(decoder_, frame) != 0;
    seeking_ = false;
    if (!sought || failed_) {
      // libFLAC must be flushed after a failed seek before it decodes again.
      FLAC__stream_decoder_flush(decoder_);
      bufferOffset_ = bufferFrames_ = 0;
      ended_ = true;
      return std::unexpected(std::string("the FLAC data there cannot be found"));
    }
    next_ = frame + bufferFrames_;
    return {};
  }

 private:
  static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* data) {
    auto* self = static_cast<FlacReader*>(data);
    return self->take(*frame, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                      : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }

  static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto* self = static_cast<FlacReader*>(data);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    self->channels_ = metadata->data.stream_info.channels;
    self->rate_ = metadata->data.stream_info.sample_rate;
    self->bits_ = metadata->data.stream_info.bits_per_sample;
    self->length_ = metadata->data.stream_info.total_samples;
  }

  static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
    // Damaged frames are skipped; the gap is filled from the next frame's number.
  }

  // Keeps a decoded frame (and the silence of a gap before it) for the reads.
  bool take(const FLAC__Frame& frame, const FLAC__int32* const buffer[]) {
    const std::uint64_t blockFrames = frame.header.blocksize;
    std::uint64_t gap = 0;
    if (!seeking_ && frame.header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) {
      const std::uint64_t first = frame.header.number.sample_number;
      if (first > next_ && first - next_ <= kMaxGapFrames && (length_ == 0 || first <= length_)) gap = first - next_;
    }
    try {
      buffer_.resize((gap + blockFrames) * channels_);
    } catch (const std::bad_alloc&) {
      failed_ = true;
      return false;
    }
    std::fill_n(buffer_.begin(), gap * channels_, 0.0F);
    float* out = buffer_.data() + gap * channels_;
    const std::uint32_t bits = frame.header.bits_per_sample != 0 ? frame.header.bits_per_sample : bits_;
    if (frame.header.channels != channels_ || bits == 0 || bits > 32) {
      std::fill_n(out, blockFrames * channels_, 0.0F);
    } else {
      const float scale = static_cast<float>(std::ldexp(1.0, -static_cast<int>(bits - 1)));
      for (std::uint32_t c = 0; c < channels_; ++c) {
        const FLAC__int32* in = buffer[c];
        for (std::uint64_t i = 0; i < blockFrames; ++i) out[i * channels_ + c] = static_cast<float>(in[i]) * scale;
      }
    }
    bufferOffset_ = 0;
    bufferFrames_ = gap + blockFrames;
    next_ += bufferFrames_;
    return true;
  }

  FLAC__StreamDecoder* decoder_ = nullptr;
  std::uint32_t channels_ = 0;
  std::uint32_t rate_ = 0;
  std::uint32_t bits_ = 0;
  std::uint64_t length_ = 0;
  std::vector<float> buffer_;
  std::uint64_t bufferOffset_ = 0;
  std::uint64_t bufferFrames_ = 0;
  std::uint64_t next_ = 0;  // the stream frame after the last one buffered
  bool seeking_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace

ReaderResult openFlacReader(const std::filesystem::path& path, bool checkSignature) {
  if (checkSignature && fileStart(path, 4, id3v2Size(fileStart(path, 10))) != "fLaC") return nullptr;
  std::unique_ptr<FlacReader> reader(new (std::nothrow) FlacReader);
  if (!reader) return std::unexpected(std::string("out of memory"));
  if (auto opened = reader->open(path); !opened) return std::unexpected(opened.error());
  return reader;
}

}  // namespace vek::core::decode
