// The Ogg Vorbis reader, on libvorbisfile.
//
// A hole in the data (a damaged or missing page) is skipped. A chained file
// whose later streams change the channel count or the rate plays those
// streams as silence of their length, so the track's timeline stays whole.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>

#include "core/api/file_reading.h"
#include "core/decode/native_reader.h"

namespace vek::core::decode {
namespace {

// Holes in a row before the file counts as unreadable from there on.
constexpr int kMaxHoles = 64;

std::string vorbisError(int code) {
  switch (code) {
    case OV_EREAD: return "read error";
    case OV_ENOTVORBIS: return "not Vorbis audio";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EBADHEADER: return "damaged Vorbis header";
    case OV_EFAULT: return "internal Vorbis decoder fault";
    case OV_EBADLINK: return "damaged Ogg stream";
    case OV_ENOSEEK: return "the file cannot be seeked";
    case OV_EINVAL: return "invalid Vorbis request";
    default: return "damaged Ogg Vorbis data (" + std::to_string(code) + ")";
  }
}

class VorbisReader final : public NativeReader {
 public:
  VorbisReader() = default;
  ~VorbisReader() override {
    if (opened_) ov_clear(&file_);
  }
  VorbisReader(const VorbisReader&) = delete;
  VorbisReader& operator=(const VorbisReader&) = delete;

  std::expected<void, std::string> open(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::unexpected(api::systemReason(errno));
    // ov_open_callbacks owns the file once it succeeds; a failed open leaves
    // it to us.
    const int result = ov_open_callbacks(file, &file_, nullptr, 0, OV_CALLBACKS_DEFAULT);
    if (result != 0) {
      std::fclose(file);
      return std::unexpected(vorbisError(result));
    }
    opened_ = true;
    const vorbis_info* info = ov_info(&file_, -1);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
      return std::unexpected(std::string("damaged Vorbis header"));
    }
    channels_ = static_cast<std::uint32_t>(info->channels);
    rate_ = info->rate;
    const ogg_int64_t total = ov_pcm_total(&file_, -1);
    length_ = total > 0 ? static_cast<std::uint64_t>(total) : 0;
    return {};
  }

  std::uint32_t channels() const override { return channels_; }
  std::uint32_t sampleRate() const override {
    return rate_ > 0xFFFFFFFFL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(rate_);
  }
  ChannelLayout channelLayout() const override { return ChannelLayout::vorbis; }
  std::uint64_t length() const override { return length_; }

  std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t frames) override {
    std::uint64_t done = 0;
    int holes = 0;
    while (done < frames) {
      float** pcm = nullptr;
      int stream = 0;
      const int want = static_cast<int>(std::min<std::uint64_t>(frames - done, 4'096));
      const long got = ov_read_float(&file_, &pcm, want, &stream);
      if (got == 0) break;
      if (got == OV_HOLE) {
        if (++holes > kMaxHoles) break;
        continue;
      }
      if (got < 0) {
        if (done > 0) break;
        return std::unexpected(vorbisError(static_cast<int>(got)));
      }
      holes = 0;
      const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(got), frames - done);
      const vorbis_info* info = ov_info(&file_, stream);
      float* to = out + done * channels_;
      if (info == nullptr || static_cast<std::uint32_t>(info->channels) != channels_ || info->rate != rate_) {
        std::fill_n(to, n * channels_, 0.0F);
      } else {
        for (std::uint32_t c = 0; c < channels_; ++c) {
          const float* from = pcm[c];
          for (std::uint64_t i = 0; i < n; ++i) to[i * channels_ + c] = from[i];
        }
      }
      done += n;
    }
    return done;
  }

  std::expected<void, std::string> seek(std::uint64_t frame) override {
    // Past the end there is nothing to read: position at the end.
    const std::uint64_t target = length_ != 0 ? std::min(frame, length_) : frame;
    if (target > static_cast<std::uint64_t>(std::numeric_limits<ogg_int64_t>::max())) {
      return std::unexpected(vorbisError(OV_EINVAL));
    }
    const int result = ov_pcm_seek(&file_, static_cast<ogg_int64_t>(target));
    if (result != 0) return std::unexpected(vorbisError(result));
    return {};
  }

 private:
  OggVorbis_File file_{};
  bool opened_ = false;
  std::uint32_t channels_ = 0;
  long rate_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

ReaderResult openVorbisReader(const std::filesystem::path& path, bool checkSignature) {
  const std::string start = checkSignature ? fileStart(path, 64) : std::string();
  // An Ogg page whose first packet is a Vorbis identification header.
  if (checkSignature &&
      (start.size() < 35 || start.compare(0, 4, "OggS") != 0 || start.find("\x01vorbis") == std::string::npos)) {
    return nullptr;
  }
  std::unique_ptr<VorbisReader> reader(new (std::nothrow) VorbisReader);
  if (!reader) return std::unexpected(std::string("out of memory"));
  if (auto opened = reader->open(path); !opened) return std::unexpected(opened.error());
  return reader;
}

}  // namespace vek::core::decode
