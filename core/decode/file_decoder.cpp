// openDecoder's decoder: a format's NativeReader, its channels brought to
// stereo, damaged samples made harmless, and its rate converted by libsoxr.
//
// Seeking with resampling is made sample-exact, so that a chunk or stream
// decoded after a seek joins what sequential decoding would have produced:
// the resampler is cleared and restarted at a frame where output and file
// rates line up exactly (a multiple of outputRate / gcd), well before the
// target (more than the filter's length), and the output is decoded up to the
// target. The filter is a finite impulse response, so from the target on the
// output is what sequential decoding gives.
#include <miniaudio.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <numeric>
#include <system_error>
#include <vector>

#include "core/decode/decoder.h"
#include "core/decode/native_reader.h"

namespace vek::core::decode {
namespace {

constexpr std::uint32_t kMinRate = 8'000;    // the range miniaudio and the engine are made for
constexpr std::uint32_t kMaxRate = 384'000;
constexpr std::uint32_t kMaxChannels = 254;  // miniaudio's channel converter limit
constexpr std::uint64_t kBlockFrames = 4'096;
constexpr std::uint64_t kMinPreroll = 4'096;        // output frames decoded before a seek target
constexpr std::uint64_t kMaxAlignPeriod = 1U << 17;  // beyond this the rates are not aligned
// A decoder that ends this close before its stated length (codec padding,
// a length rounded in the file) gives silence up to that length; further
// short is a damaged file, and the read reports the end where it happens.
constexpr std::uint64_t kEndSlack = 4'096;
// Float files may hold anything; beyond this no real audio goes.
constexpr float kSampleLimit = 32.0F;

std::string describe(ma_result result) { return ma_result_description(result); }

// Non-finite samples become 0 (they would poison the resampler's state for
// the rest of the track); absurd values are held at the limit.
void sanitise(float* samples, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const float x = samples[i];
    if (!(std::fabs(x) <= kSampleLimit)) samples[i] = std::isfinite(x) ? std::copysign(kSampleLimit, x) : 0.0F;
  }
}

std::uint64_t scaleFrames(std::uint64_t frames, std::uint64_t to, std::uint64_t from) {
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(frames) * to + from - 1) / from;
  return scaled > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(scaled);
}

class FileDecoder final : public Decoder {
 public:
  FileDecoder(std::unique_ptr<NativeReader> reader, std::uint32_t outputRate)
      : reader_(std::move(reader)), outputRate_(outputRate), fileRate_(reader_->sampleRate()) {}
  ~FileDecoder() override {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    if (converterReady_) ma_channel_converter_uninit(&converter_, nullptr);
  }
  FileDecoder(const FileDecoder&) = delete;
  FileDecoder& operator=(const FileDecoder&) = delete;

  // Allocates the buffers, the channel converter and the resampler.
  std::expected<void, std::string> prepare() {
    const std::uint32_t channels = reader_->channels();
    try {
      if (channels != 2) native_.resize(kBlockFrames * channels);
      stereo_.resize(2 * kBlockFrames);
      scratch_.resize(2 * kBlockFrames);
    } catch (const std::bad_alloc&) {
      return std::unexpected(describe(MA_OUT_OF_MEMORY));
    }
    if (channels > 2) {
      std::array<ma_channel, MA_MAX_CHANNELS> map{};
      const auto standard = reader_->channelLayout() == ChannelLayout::vorbis ? ma_standard_channel_map_vorbis
                                                                             : ma_standard_channel_map_flac;
      ma_channel_map_init_standard(standard, map.data(), map.size(), channels);
      const ma_channel_converter_config config = ma_channel_converter_config_init(
          ma_format_f32, channels, map.data(), 2, nullptr, ma_channel_mix_mode_default);
      const ma_result result = ma_channel_converter_init(&config, nullptr, &converter_);
      if (result != MA_SUCCESS) return std::unexpected(describe(result));
      converterReady_ = true;
    }
    length_ = reader_->length() == 0 ? 0 : scaleFrames(reader_->length(), outputRate_, fileRate_);
    if (fileRate_ == outputRate_) return {};
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // 28-bit quality: alias and image rejection far below -100 dB; the
    // passband reaches 95 % of the lower Nyquist frequency (20.9 kHz at
    // 44.1 kHz), flat within 0.01 dB to 20 kHz.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    quality.passband_end = 0.95;
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    resampler_ = soxr_create(fileRate_, outputRate_, 2, &error, &io, &quality, &runtime);
    if (error != nullptr || resampler_ == nullptr) {
      return std::unexpected(std::string("cannot set up the resampler: ") + (error != nullptr ? error : "?"));
    }
    const double delay = soxr_delay(resampler_);
    preroll_ = std::max<std::uint64_t>(kMinPreroll, 4 * static_cast<std::uint64_t>(std::ceil(delay)) + 256);
    return {};
  }

  std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t sampleCount) override {
    std::uint64_t frames = sampleCount / 2;
    if (length_ != 0) frames = std::min(frames, length_ - std::min(position_, length_));
    if (frames == 0) return 0;
    std::uint64_t done = 0;
    while (done < frames) {
      auto got = resampler_ == nullptr ? fetch(out + 2 * done, frames - done) : resample(out + 2 * done, frames - done);
      if (!got) {
        if (done > 0) break;  // the error comes again with the next read
        return std::unexpected("decoding failed: " + got.error());
      }
      if (*got == 0) {
        // The end: a little short of the stated length is padding.
        const std::uint64_t at = position_ + done;
        if (length_ != 0 && at < length_ && length_ - at <= kEndSlack) {
          const std::uint64_t pad = frames - done;
          std::fill_n(out + 2 * done, 2 * pad, 0.0F);
          done += pad;
        }
        break;
      }
      done += *got;
    }
    position_ += done;
    return done;
  }

  std::expected<void, std::string> seek(std::uint64_t frame) override {
    if (auto moved = moveTo(frame); !moved) return std::unexpected("seeking failed: " + moved.error());
    return {};
  }

  std::uint64_t totalFrames() const override { return length_; }

 private:
  // Reads up to `frames` frames of the file as sanitised stereo.
  std::expected<std::uint64_t, std::string> fetch(float* out, std::uint64_t frames) {
    const std::uint32_t channels = reader_->channels();
    if (channels == 2) {
      auto got = reader_->read(out, frames);
      if (got) sanitise(out, 2 * *got);
      return got;
    }
    auto got = reader_->read(native_.data(), std::min(frames, kBlockFrames));
    if (!got) return got;
    const std::uint64_t n = std::min(*got, std::min(frames, kBlockFrames));
    sanitise(native_.data(), n * channels);
    if (channels == 1) {
      for (std::uint64_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = native_[i];
    } else {
      ma_channel_converter_process_pcm_frames(&converter_, out, native_.data(), n);
    }
    return n;
  }

  // Fills `out` from the resampler, feeding it from the file; 0 once the
  // file's end has been flushed through it.
  std::expected<std::uint64_t, std::string> resample(float* out, std::uint64_t frames) {
    for (;;) {
      if (pendingFrames_ == 0 && !inputEnded_) {
        auto got = fetch(stereo_.data(), kBlockFrames);
        if (!got) return std::unexpected(got.error());
        pendingOffset_ = 0;
        pendingFrames_ = *got;
        inputEnded_ = *got == 0;
      }
      std::size_t used = 0;
      std::size_t made = 0;
      const float* in = inputEnded_ ? nullptr : stereo_.data() + 2 * pendingOffset_;
      const soxr_error_t error =
          soxr_process(resampler_, in, inputEnded_ ? 0 : pendingFrames_, &used, out, frames, &made);
      if (error != nullptr) return std::unexpected(std::string("resampling failed: ") + error);
      pendingOffset_ += used;
      pendingFrames_ -= used;
      if (made > 0 || inputEnded_) return made;
    }
  }

  std::expected<void, std::string> moveTo(std::uint64_t frame) {
    pendingFrames_ = 0;
    inputEnded_ = false;
    if (length_ != 0 && frame >= length_) {
      // At or past the end: nothing more to read, wherever the file is.
      position_ = frame;
      return {};
    }
    if (resampler_ == nullptr) {
      if (auto moved = reader_->seek(frame); !moved) return moved;
      position_ = frame;
      return {};
    }
    const std::uint64_t in = fileRate_;
    const std::uint64_t out = outputRate_;
    const std::uint64_t divisor = std::gcd(in, out);
    const std::uint64_t outPeriod = out / divisor;
    const std::uint64_t inPeriod = in / divisor;
    std::uint64_t start = frame > preroll_ ? frame - preroll_ : 0;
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
    if (auto moved = reader_->seek(fileFrame); !moved) return moved;
    soxr_clear(resampler_);
    position_ = start;
    // Decode up to the target; the end of the file just ends it early.
    while (position_ < frame) {
      auto got = read(scratch_.data(), 2 * std::min(frame - position_, kBlockFrames));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
    }
    position_ = frame;
    return {};
  }

  std::unique_ptr<NativeReader> reader_;
  std::uint32_t outputRate_;
  std::uint32_t fileRate_;
  std::uint64_t length_ = 0;    // output frames, 0 when unknown
  std::uint64_t position_ = 0;  // output frame of the next read
  std::uint64_t preroll_ = kMinPreroll;
  soxr_t resampler_ = nullptr;
  ma_channel_converter converter_{};
  bool converterReady_ = false;
  std::vector<float> native_;   // a block in the file's channels
  std::vector<float> stereo_;   // a stereo block waiting for the resampler
  std::vector<float> scratch_;  // output dropped after a seek
  std::uint64_t pendingOffset_ = 0;
  std::uint64_t pendingFrames_ = 0;
  bool inputEnded_ = false;
};

using Opener = ReaderResult (*)(const std::filesystem::path&, bool);

// Readers to try, the one the extension names first; with onlyNamed, that
// one alone (none when the extension names none).
std::vector<Opener> openersFor(const std::filesystem::path& path, bool onlyNamed) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<Opener> order;
  if (ext == ".wav" || ext == ".wave" || ext == ".aif" || ext == ".aiff" || ext == ".w64" || ext == ".rf64") {
    order.push_back(openWavReader);
  } else if (ext == ".flac") {
    order.push_back(openFlacReader);
  } else if (ext == ".ogg" || ext == ".oga") {
    order.push_back(openVorbisReader);
  } else if (ext == ".mp3") {
    order.push_back(openMp3Reader);
  }
  if (onlyNamed) return order;
  for (Opener opener : {openWavReader, openFlacReader, openVorbisReader, openMp3Reader}) {
    if (std::find(order.begin(), order.end(), opener) == order.end()) order.push_back(opener);
  }
  return order;
}

std::expected<void, std::string> checkFormat(const NativeReader& reader) {
  const std::uint32_t channels = reader.channels();
  if (channels == 0 || channels > kMaxChannels) {
    return std::unexpected("unsupported channel count " + std::to_string(channels) + " (1 to " +
                           std::to_string(kMaxChannels) + ")");
  }
  const std::uint32_t rate = reader.sampleRate();
  if (rate < kMinRate || rate > kMaxRate) {
    return std::unexpected("unsupported sample rate " + std::to_string(rate) + " Hz (" + std::to_string(kMinRate) +
                           " to " + std::to_string(kMaxRate) + " Hz)");
  }
  return {};
}

}  // namespace

std::string fileStart(const std::filesystem::path& path, std::size_t bytes, std::uint64_t offset) {
  std::string data;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return data;
  if (offset == 0 || fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) {
    try {
      data.resize(bytes);
      data.resize(std::fread(data.data(), 1, bytes, file));
    } catch (const std::bad_alloc&) {
      data.clear();
    }
  }
  std::fclose(file);
  return data;
}

std::size_t id3v2Size(const std::string& start) {
  if (start.size() < 10 || start.compare(0, 3, "ID3") != 0) return 0;
  std::size_t size = 0;
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(start[i]) & 0x7F);
  const bool footer = (static_cast<unsigned char>(start[5]) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

std::expected<std::unique_ptr<Decoder>, std::string> openDecoder(const std::filesystem::path& path,
                                                                 std::uint32_t outputSampleRate) {
  const std::string name = path.string();
  auto fail = [&](const std::string& why) -> std::expected<std::unique_ptr<Decoder>, std::string> {
    return std::unexpected("cannot decode " + name + ": " + why);
  };
  if (name.empty() || outputSampleRate == 0) return fail(describe(MA_INVALID_ARGS));
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // The system's own words for a file it cannot give.
  if (error) return fail(error.message());
  if (!std::filesystem::exists(status)) return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  if (std::filesystem::is_directory(status)) return fail(std::make_error_code(std::errc::is_a_directory).message());
  // A device could be endless; a pipe is read once, by the reader its name
  // asks for.
  const bool pipe = std::filesystem::is_fifo(status);
  if (!pipe && !std::filesystem::is_regular_file(status)) return fail("not a regular file or pipe");
  const std::vector<Opener> openers = openersFor(path, pipe);
  if (openers.empty()) return fail("a pipe needs a name saying its format");

  for (Opener opener : openers) {
    auto reader = opener(path, !pipe);
    if (!reader) return fail(reader.error());
    if (!*reader) continue;
    if (auto checked = checkFormat(**reader); !checked) return fail(checked.error());
    std::unique_ptr<FileDecoder> decoder(new (std::nothrow) FileDecoder(std::move(*reader), outputSampleRate));
    if (!decoder) return fail(describe(MA_OUT_OF_MEMORY));
    if (auto prepared = decoder->prepare(); !prepared) return fail(prepared.error());
    return decoder;
  }
  return fail("not a WAV, FLAC, Ogg Vorbis or MP3 file");
}

std::optional<std::uint64_t> firstAudibleFrame(Decoder& decoder, std::uint64_t frameLimit) {
  constexpr std::uint64_t kSearchBlock = 4'096;
  std::vector<float> buffer(2 * kSearchBlock, 0.0F);
  std::uint64_t done = 0;
  while (done < frameLimit) {
    const std::uint64_t want = std::min(kSearchBlock, frameLimit - done);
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
