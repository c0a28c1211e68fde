// WAV and MP3 readers on miniaudio's decoder, at the file's own rate (the
// decoder only converts the channels to stereo; resampling happens above).
//
// WAV: miniaudio's WAV code fails badly on channel counts above its limit (a
// bad free in its error path), so the header is read here first and such a
// file never reaches it. A header claiming more frames than the file can hold
// is believed only as far as the file's size allows. Its MS-ADPCM decoder
// looks up a table with each block's predictor byte unchecked, so every
// block header of such a file is checked before the first read. It counts
// the bytes of a cut-short last IMA-ADPCM block as if each held samples and
// reads that block's last channel group on past the data chunk; such a file
// is shown a data chunk that ends after its last complete group (see
// imaAdpcmView), which miniaudio then counts and decodes exactly.
//
// MP3: seeks use miniaudio's seek table (fast, where the default is to decode
// from the start of the file), but the table lands one or more MP3 frames
// after the frame it reports, depending on the bit reservoir. After a table
// seek we work out where the decoder really is by walking the MPEG frame
// headers from the seek point's byte position to the decoder's byte
// position, then decode forward to the target. Before miniaudio sees a file
// that claims to be MP3, its first megabyte must hold two MPEG frame headers
// in a row, so a large file of something else is turned down at once.
// miniaudio takes a frame as whole only when another frame header follows
// it, so a tag after the audio (ID3v1, APEv2) would cost the file its last
// frame: the MP3 decoder is shown the file only up to where such tags begin.
#include <fcntl.h>
#include <miniaudio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/api/file_reading.h"
#include "core/decode/miniaudio_mp3_access.h"
#include "core/decode/miniaudio_wav_access.h"
#include "core/decode/mpeg_frame_header.h"
#include "core/decode/native_reader.h"

namespace vek::core::decode {
namespace {

constexpr std::uint64_t kMp3Margin = 4 * 1'152;  // a table seek lands at most a few frames late
constexpr std::uint64_t kMaxHeaderWalkBytes = 8U << 20;
constexpr std::size_t kMp3SyncSearchBytes = 1U << 20;
constexpr std::size_t kWavHeaderBytes = 1U << 16;

std::string describe(ma_result result) { return ma_result_description(result); }

// What a failure of miniaudio says about the file: its own words for what
// the system refused (no such file, no permission, out of memory, a read
// error), and "damaged WAV data" or the like for the codes its decoders give
// for data they cannot take ("No backend", "Invalid file", ...), which say
// nothing to a user.
std::string describeFor(const std::string& format, ma_result result) {
  switch (result) {
    case MA_ACCESS_DENIED:
    case MA_DOES_NOT_EXIST:
    case MA_IS_DIRECTORY:
    case MA_NOT_DIRECTORY:
    case MA_OUT_OF_MEMORY:
    case MA_TOO_MANY_OPEN_FILES:
    case MA_PATH_TOO_LONG:
    case MA_NAME_TOO_LONG:
    case MA_IO_ERROR:
    case MA_BUSY:
    case MA_INTERRUPT:
    case MA_NO_SPACE:
      return describe(result);
    default:
      return "damaged " + format + " data";
  }
}

// A frame header whose frame length it tells; free-format ones do not.
std::optional<MpegFrameHeader> steppableMpegHeader(const unsigned char* h) {
  auto header = readMpegFrameHeader(h);
  if (!header || header->freeFormat) return std::nullopt;
  return header;
}

// `bytes`: the file's size, 0 when it cannot be told.
std::uint32_t mp3SeekPointCount(std::uint64_t bytes) {
  // About one seek point per half second at 128 kbps.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bytes / 8'192, 256, 65'536));
}

// --- WAV family headers ---

// Format tags of WAV's format chunk.
constexpr std::uint32_t kImaAdpcm = 0x11;
constexpr std::uint32_t kExtensible = 0xFFFE;

struct WavFormat {
  std::uint32_t channels = 0;
  double sampleRate = 0.0;
  std::uint32_t bytesPerFrame = 0;  // 0 for compressed data
  // IMA-ADPCM data, plain or in the extensible form (whose sub-format lies
  // past the bytes read counts as possibly so).
  bool maybeImaAdpcm = false;
};

std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint32_t be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (static_cast<std::uint32_t>(be16(p)) << 16) | be16(p + 2); }
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// The 80-bit extended float of an AIFF sample rate; 0 when out of range.
double extendedRate(const unsigned char* p) {
  if ((p[0] & 0x80) != 0) return 0.0;
  const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16'383 - 63;
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | p[2 + i];
  if (exponent > 0) return 1e12;  // a rate far beyond any supported one
  return std::ldexp(static_cast<double>(mantissa), exponent);
}

std::uint32_t pcmBytesPerFrame(std::uint32_t tag, std::uint32_t blockAlign) {
  // PCM, IEEE float, A-law, mu-law and the extensible form hold fixed frames.
  return tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == kExtensible ? blockAlign : 0;
}

// Reads the format of a RIFF, RIFX, RF64, W64 or AIFF file from its start;
// nothing when `bytes` is none of them; an error when it is one without a
// format chunk.
std::optional<std::expected<WavFormat, std::string>> wavFormat(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n < 12) return std::nullopt;
  const std::string id = bytes.substr(0, 4);
  const std::string kind = bytes.substr(8, 4);
  static constexpr unsigned char kW64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                                 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  const bool riff = (id == "RIFF" || id == "RF64" || id == "RIFX") && kind == "WAVE";
  const bool w64 = n >= 40 && std::memcmp(b, kW64Riff, 16) == 0;
  const bool aiff = id == "FORM" && (kind == "AIFF" || kind == "AIFC");
  if (!riff && !w64 && !aiff) return std::nullopt;
  const bool bigEndian = id == "RIFX" || aiff;
  auto u16 = [&](std::size_t at) { return bigEndian ? be16(b + at) : le16(b + at); };
  auto u32 = [&](std::size_t at) { return bigEndian ? be32(b + at) : le32(b + at); };

  std::size_t at = w64 ? 40 : 12;
  while (true) {
    const std::size_t header = w64 ? 24 : 8;
    if (at + header > n) break;
    std::uint64_t size = w64 ? le64(b + at + 16) : u32(at + 4);
    if (w64) size = size >= 24 ? size - 24 : 0;
    const std::string chunk = bytes.substr(at, 4);
    const std::size_t body = at + header;
    if (!aiff && chunk == "fmt " && body + 16 <= n) {
      WavFormat format;
      const std::uint32_t tag = u16(body);
      format.channels = u16(body + 2);
      format.sampleRate = u32(body + 4);
      format.bytesPerFrame = pcmBytesPerFrame(tag, u16(body + 12));
      format.maybeImaAdpcm = tag == kImaAdpcm || (tag == kExtensible && size >= 40 &&
                                                  (body + 26 > n || u16(body + 24) == kImaAdpcm));
      return format;
    }
    if (aiff && chunk == "COMM" && body + 18 <= n) {
      WavFormat format;
      format.channels = u16(body);
      format.sampleRate = extendedRate(b + body + 8);
      const std::uint32_t bits = u16(body + 6);
      if (kind == "AIFF") format.bytesPerFrame = format.channels * ((bits + 7) / 8);
      return format;
    }
    const std::uint64_t step = w64 ? (size + 7) / 8 * 8 : size + (size & 1);
    if (step > n) break;
    at = body + static_cast<std::size_t>(step);
  }
  return std::unexpected(std::string("no format chunk near the start of the file"));
}

// miniaudio keeps pointers into its decoder, so the record stays on the heap
// at one address for the reader's whole life.
struct DecoderRecord {
  ma_decoder decoder{};
  bool initialised = false;
  std::FILE* file = nullptr;  // what the decoder reads, when it reads through readAudioBytes
  std::uint64_t position = 0;
  std::uint64_t end = 0;  // the decoder sees the file's bytes up to here
  std::uint64_t patchAt = 0;  // the decoder sees `patch` in place of the file's bytes from here
  std::string patch;
  std::uint64_t length = 0;
  std::uint64_t frameLimit = 0;  // reads end here
  std::uint32_t rate = 0;
  bool mp3Table = false;  // the back end is miniaudio's MP3 decoder with a seek table
  std::string path;
  std::string format;  // "WAV" or "MP3", for error texts
};

class MiniaudioReader final : public NativeReader {
 public:
  explicit MiniaudioReader(std::unique_ptr<DecoderRecord> record) : r_(std::move(record)) {}
  ~MiniaudioReader() override {
    if (r_->initialised) ma_decoder_uninit(&r_->decoder);
    if (r_->file != nullptr) std::fclose(r_->file);
  }
  MiniaudioReader(const MiniaudioReader&) = delete;
  MiniaudioReader& operator=(const MiniaudioReader&) = delete;

  std::uint32_t channels() const override { return 2; }
  std::uint32_t sampleRate() const override { return r_->rate; }
  ChannelLayout channelLayout() const override { return ChannelLayout::stereo; }
  std::uint64_t length() const override { return r_->length; }

  std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t frames) override {
    // miniaudio refuses a read of 0 frames as an invalid argument.
    if (frames == 0) return 0;
    if (r_->frameLimit != std::numeric_limits<std::uint64_t>::max()) {
      ma_uint64 cursor = 0;
      if (ma_decoder_get_cursor_in_pcm_frames(&r_->decoder, &cursor) != MA_SUCCESS) cursor = 0;
      frames = std::min<std::uint64_t>(frames, r_->frameLimit > cursor ? r_->frameLimit - cursor : 0);
      if (frames == 0) return 0;
    }
    ma_uint64 got = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&r_->decoder, out, frames, &got);
    if (result != MA_SUCCESS && result != MA_AT_END) return std::unexpected(describeFor(r_->format, result));
    return got;
  }

  std::expected<void, std::string> seek(std::uint64_t frame) override {
    ma_result result = MA_SUCCESS;
    if (!r_->mp3Table) {
      result = ma_decoder_seek_to_pcm_frame(&r_->decoder, frame);
    } else {
      result = mp3Seek(frame);
      if (result == MA_SUCCESS) r_->decoder.readPointerInPCMFrames = frame;
    }
    if (result != MA_SUCCESS) return std::unexpected(describeFor(r_->format, result));
    return {};
  }

 private:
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
      const auto header = steppableMpegHeader(bytes.data() + position);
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

// The decoder's reads and seeks over [0, end) of the record's file, with
// the record's patch in place of the file's bytes it covers.
ma_result readAudioBytes(ma_decoder* decoder, void* out, std::size_t bytes, std::size_t* got) {
  auto* record = static_cast<DecoderRecord*>(decoder->pUserData);
  const std::uint64_t left = record->end > record->position ? record->end - record->position : 0;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, left));
  const std::size_t read = wanted == 0 ? 0 : std::fread(out, 1, wanted, record->file);
  const std::uint64_t patchEnd = record->patchAt + record->patch.size();
  for (std::uint64_t at = std::max(record->position, record->patchAt); at < std::min(record->position + read, patchEnd);
       ++at) {
    static_cast<char*>(out)[at - record->position] = record->patch[at - record->patchAt];
  }
  record->position += read;
  *got = read;
  if (read < wanted && std::ferror(record->file) != 0) return MA_IO_ERROR;
  return read == 0 && bytes > 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result seekAudioBytes(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin) {
  auto* record = static_cast<DecoderRecord*>(decoder->pUserData);
  const auto base = static_cast<ma_int64>(origin == ma_seek_origin_start     ? 0
                                          : origin == ma_seek_origin_current ? record->position
                                                                             : record->end);
  const ma_int64 target = base + offset;
  if (target < 0) return MA_INVALID_ARGS;
  if (fseeko(record->file, static_cast<off_t>(target), SEEK_SET) != 0) return MA_BAD_SEEK;
  record->position = static_cast<std::uint64_t>(target);
  return MA_SUCCESS;
}

std::uint32_t le32At(const std::string& bytes, std::size_t at) {
  return le32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

// Up to `bytes` bytes of the open file from `offset`.
std::string bytesAt(int descriptor, std::size_t bytes, std::uint64_t offset) {
  std::string data(bytes, '\0');
  const ssize_t got = pread(descriptor, data.data(), bytes, static_cast<off_t>(offset));
  data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return data;
}

// Where the audio of an open MP3 file of `size` bytes ends: before an ID3v1
// tag (with its extended block) and APEv2 tags at its end, in either order.
std::uint64_t mp3AudioEnd(int descriptor, std::uint64_t size) {
  constexpr std::size_t kId3v1 = 128;
  constexpr std::size_t kId3v1Extended = 227;
  constexpr std::size_t kApeFooter = 32;
  std::uint64_t end = size;
  for (bool stripped = true; stripped;) {
    stripped = false;
    if (end >= kId3v1 && bytesAt(descriptor, 3, end - kId3v1) == "TAG") {
      end -= kId3v1;
      if (end >= kId3v1Extended && bytesAt(descriptor, 4, end - kId3v1Extended) == "TAG+") end -= kId3v1Extended;
      stripped = true;
    }
    if (end >= kApeFooter) {
      const std::string footer = bytesAt(descriptor, kApeFooter, end - kApeFooter);
      if (footer.size() == kApeFooter && footer.compare(0, 8, "APETAGEX") == 0) {
        // The size counts the items and the footer; a header may come first.
        const bool header = (le32At(footer, 20) & 0x80000000U) != 0;
        const std::uint64_t tag = std::uint64_t{le32At(footer, 12)} + (header ? kApeFooter : 0);
        if (tag >= kApeFooter && tag <= end) {
          end -= tag;
          stripped = true;
        }
      }
    }
  }
  return end;
}

// miniaudio's MS-ADPCM decoder reads a block header (a predictor byte per
// channel, then step sizes and first samples) every `blockBytes` from the
// start of the data for as long as the file goes on (a frame count that
// claims more takes it past the data chunk), and picks one of its seven
// coefficient pairs by the predictor byte. A file it would read out of that
// table with, or whose blocks cannot hold their headers, is refused. (A step
// size that grows out of 32 bits is defined in its unit, built -fwrapv.)
std::expected<void, std::string> checkMsAdpcmBlocks(const std::string& path, const vek_msadpcm_layout& layout,
                                                     std::uint64_t frames) {
  constexpr std::uint32_t kPredictors = 7;
  constexpr std::size_t kWindow = 1U << 20;
  const std::uint32_t headerBytes = 7 * layout.channels;
  if (layout.channels == 0 || layout.channels > 2) {
    return std::unexpected("unsupported MS-ADPCM channel count " + std::to_string(layout.channels));
  }
  if (layout.blockBytes < headerBytes) {
    return std::unexpected("damaged MS-ADPCM data: blocks of " + std::to_string(layout.blockBytes) +
                           " bytes cannot hold their " + std::to_string(headerBytes) + "-byte headers");
  }
  // Only the blocks that hold the `frames` miniaudio decodes at most: a chunk
  // after the audio (a LIST chunk of tags, say) is never decoded, and its
  // bytes are no header.
  const std::uint64_t blockFrames = (layout.blockBytes - headerBytes) * 2 / layout.channels + 2;
  const std::uint64_t blocks = frames / blockFrames + (frames % blockFrames != 0 ? 1 : 0);
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(api::systemReason(errno));
  struct stat facts {};
  const bool known = fstat(descriptor, &facts) == 0;
  const std::uint64_t fileSize = known ? static_cast<std::uint64_t>(facts.st_size) : 0;
  // An unknown length (0) leaves every block to the end of the file checked.
  const std::uint64_t size =
      blocks == 0 || blocks > (fileSize - std::min<std::uint64_t>(fileSize, layout.dataStart)) / layout.blockBytes + 1
          ? fileSize
          : std::min<std::uint64_t>(fileSize, layout.dataStart + blocks * layout.blockBytes);
  std::vector<unsigned char> window;
  std::uint64_t windowStart = 0;
  std::expected<void, std::string> outcome;
  for (std::uint64_t at = layout.dataStart; at + headerBytes <= size; at += layout.blockBytes) {
    // Blocks only go forward: a window is read again once a header runs past its end.
    if (at + headerBytes > windowStart + window.size()) {
      window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - at)));
      const ssize_t got = pread(descriptor, window.data(), window.size(), static_cast<off_t>(at));
      if (got < 0) {
        outcome = std::unexpected(api::systemReason(errno));
        break;
      }
      window.resize(static_cast<std::size_t>(got));
      windowStart = at;
      if (window.size() < headerBytes) break;  // the file got shorter: miniaudio stops there too
    }
    const unsigned char* header = window.data() + (at - windowStart);
    for (std::uint32_t c = 0; c < layout.channels; ++c) {
      if (header[c] >= kPredictors) {
        outcome = std::unexpected("damaged MS-ADPCM data: the block at byte " + std::to_string(at) +
                                  " names predictor " + std::to_string(header[c]) + " (0 to 6)");
        break;
      }
    }
    if (!outcome) break;
  }
  ::close(descriptor);
  return outcome;
}

// Bytes the decoder is shown in place of the file's own.
struct BytePatch {
  std::uint64_t at = 0;
  std::string bytes;
};

// An IMA-ADPCM data chunk as miniaudio finds it: its size (no more than the
// file holds) and the field miniaudio takes that size from (the chunk's own,
// or for RF64 the one in its ds64 chunk).
struct ImaAdpcmData {
  std::uint32_t channels = 0;
  std::uint32_t blockBytes = 0;
  std::uint64_t bytes = 0;
  std::uint64_t sizeFieldAt = 0;
  std::uint32_t sizeFieldBytes = 4;
  bool bigEndian = false;  // RIFX
};

// The IMA-ADPCM data chunk of a RIFF, RIFX or RF64 file of `size` bytes open
// on `descriptor`; nothing for other data, or when the chunks cannot be
// followed to it (miniaudio then judges the file as it is).
std::optional<ImaAdpcmData> imaAdpcmData(int descriptor, std::uint64_t size) {
  const std::string head = bytesAt(descriptor, 12, 0);
  if (head.size() < 12 || head.compare(8, 4, "WAVE") != 0) return std::nullopt;
  const std::string id = head.substr(0, 4);
  if (id != "RIFF" && id != "RIFX" && id != "RF64") return std::nullopt;
  ImaAdpcmData data;
  data.bigEndian = id == "RIFX";
  const auto u16 = [&data](const std::string& b, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return data.bigEndian ? be16(p) : le16(p);
  };
  const auto u32 = [&data](const std::string& b, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return data.bigEndian ? be32(p) : le32(p);
  };
  bool ima = false;
  std::optional<std::uint64_t> ds64Bytes;
  for (std::uint64_t at = 12; at + 8 <= size;) {
    const std::string header = bytesAt(descriptor, 8, at);
    if (header.size() < 8) return std::nullopt;
    const std::string chunk = header.substr(0, 4);
    std::uint64_t bytes = u32(header, 4);
    const std::uint64_t body = at + 8;
    if (chunk == "ds64" && id == "RF64") {
      const std::string sizes = bytesAt(descriptor, 16, body);
      if (sizes.size() < 16) return std::nullopt;
      ds64Bytes = le64(reinterpret_cast<const unsigned char*>(sizes.data()) + 8);
      data.sizeFieldAt = body + 8;
      data.sizeFieldBytes = 8;
    } else if (chunk == "fmt ") {
      const std::string format = bytesAt(descriptor, 40, body);
      if (format.size() < 16) return std::nullopt;
      std::uint32_t tag = u16(format, 0);
      // The extensible form names its data's format in its sub-format.
      if (tag == kExtensible && bytes >= 40 && format.size() >= 40) tag = u16(format, 24);
      ima = tag == kImaAdpcm;
      data.channels = u16(format, 2);
      data.blockBytes = u16(format, 12);
    } else if (chunk == "data") {
      if (!ima) return std::nullopt;
      if (id == "RF64") {
        if (!ds64Bytes) return std::nullopt;
        bytes = *ds64Bytes;
      } else {
        data.sizeFieldAt = at + 4;
      }
      data.bytes = std::min(bytes, size - std::min(size, body));
      return data;
    }
    at = body + bytes + (bytes & 1);
  }
  return std::nullopt;
}

// What the decoder is shown of an IMA-ADPCM file and the frames it then
// decodes.
struct ImaAdpcmView {
  std::uint64_t frames = 0;
  BytePatch patch;
};

// Each IMA-ADPCM block starts with a header of four bytes a channel (its
// first sample), followed by groups of four bytes a channel (eight samples).
// A cut-short last block holds the samples of its complete groups, none
// without its whole header, as other decoders count them too. miniaudio
// counts every byte of such a block as two samples and, when its header is
// cut, loses the samples of the block before; shown a data chunk that ends
// with the last complete group, it counts them exactly. The frames are a
// limit as well: a count of samples elsewhere (RF64's ds64 chunk) is
// believed no further than the data reaches. Blocks that cannot hold their
// headers are refused; blocks of uneven groups are left as they are.
std::expected<std::optional<ImaAdpcmView>, std::string> imaAdpcmView(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;  // miniaudio says why
  struct stat facts {};
  std::optional<ImaAdpcmData> found;
  if (fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode)) {
    found = imaAdpcmData(descriptor, static_cast<std::uint64_t>(facts.st_size));
  }
  ::close(descriptor);
  if (!found || found->channels == 0 || found->channels > 2) return std::nullopt;
  const ImaAdpcmData& data = *found;
  const std::uint64_t group = 4 * data.channels;
  if (data.blockBytes < group) {
    return std::unexpected("damaged IMA-ADPCM data: blocks of " + std::to_string(data.blockBytes) +
                           " bytes cannot hold their " + std::to_string(group) + "-byte headers");
  }
  if ((data.blockBytes - group) % group != 0) return std::nullopt;
  const std::uint64_t blocks = data.bytes / data.blockBytes;
  const std::uint64_t rest = data.bytes % data.blockBytes;
  const std::uint64_t restGroups = rest >= group ? (rest - group) / group : 0;
  const std::uint64_t bytes = blocks * data.blockBytes + (rest >= group ? group * (1 + restGroups) : 0);
  ImaAdpcmView view;
  view.frames = blocks * (1 + 8 * ((data.blockBytes - group) / group)) + (rest >= group ? 1 + 8 * restGroups : 0);
  view.patch = {data.sizeFieldAt, std::string(data.sizeFieldBytes, '\0')};
  for (std::uint32_t i = 0; i < data.sizeFieldBytes; ++i) {
    const std::uint32_t shift = 8 * (data.bigEndian ? data.sizeFieldBytes - 1 - i : i);
    view.patch.bytes[i] = static_cast<char>((bytes >> shift) & 0xFF);
  }
  return view;
}

// `lengthLimit`: the most frames the file can hold; reads end there.
ReaderResult openWithMiniaudio(const std::filesystem::path& path, ma_encoding_format format,
                               std::uint64_t lengthLimit, std::optional<BytePatch> patch = std::nullopt) {
  const std::string name = path.string();
  std::unique_ptr<DecoderRecord> record(new (std::nothrow) DecoderRecord);
  if (!record) return std::unexpected(describe(MA_OUT_OF_MEMORY));
  try {
    record->path = name;
    record->format = format == ma_encoding_format_mp3 ? "MP3" : "WAV";
  } catch (const std::bad_alloc&) {
    return std::unexpected(describe(MA_OUT_OF_MEMORY));
  }
  // Stereo at the file's own rate: no resampling in miniaudio.
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, 0);
  config.encodingFormat = format;
  ma_result result = MA_SUCCESS;
  record->frameLimit = lengthLimit;
  if (format == ma_encoding_format_mp3 || patch) {
    record->file = std::fopen(name.c_str(), "rb");
    if (record->file == nullptr) return std::unexpected(api::systemReason(errno));
    struct stat facts {};
    const int descriptor = fileno(record->file);
    // A pipe's end cannot be looked at: it is read to its end.
    const bool regular = fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode);
    const std::uint64_t size = regular ? static_cast<std::uint64_t>(facts.st_size) : 0;
    record->end = std::numeric_limits<std::uint64_t>::max();
    if (patch) {
      if (regular) record->end = size;
      record->patchAt = patch->at;
      record->patch = std::move(patch->bytes);
    } else {
      config.seekPointCount = mp3SeekPointCount(size);
      if (regular) record->end = mp3AudioEnd(descriptor, size);
    }
    result = ma_decoder_init(readAudioBytes, seekAudioBytes, record.get(), &config, &record->decoder);
    if (result != MA_SUCCESS) std::fclose(std::exchange(record->file, nullptr));
  } else {
    result = ma_decoder_init_file(name.c_str(), &config, &record->decoder);
  }
  if (result != MA_SUCCESS) return std::unexpected(describeFor(record->format, result));
  record->initialised = true;
  if (vek_msadpcm_layout layout{}; vek_wav_msadpcm_layout(&record->decoder, &layout)) {
    // Refused before anything is decoded.
    ma_uint64 frames = 0;
    if (ma_decoder_get_length_in_pcm_frames(&record->decoder, &frames) != MA_SUCCESS) frames = 0;
    if (auto checked = checkMsAdpcmBlocks(name, layout, frames); !checked) {
      ma_decoder_uninit(&record->decoder);
      return std::unexpected(checked.error());
    }
  }
  record->mp3Table = vek_mp3_is_backend(&record->decoder) && vek_mp3_seek_point_count(&record->decoder) > 0;
  ma_uint32 rate = 0;
  if (ma_data_source_get_data_format(record->decoder.pBackend, nullptr, nullptr, &rate, nullptr, 0) != MA_SUCCESS) {
    rate = 0;
  }
  record->rate = rate;
  ma_uint64 length = 0;
  if (ma_decoder_get_length_in_pcm_frames(&record->decoder, &length) == MA_SUCCESS) {
    record->length = std::min<std::uint64_t>(length, lengthLimit);
  }
  return std::make_unique<MiniaudioReader>(std::move(record));
}

// Whether the bytes hold two MPEG audio frame headers in a row.
bool holdsMpegFrames(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (b[i] != 0xFF) continue;
    const auto first = steppableMpegHeader(b + i);
    if (!first) continue;
    const std::size_t next = i + first->bytes;
    if (next + 4 > bytes.size()) return true;  // the file ends inside its first frame: let the decoder judge
    if (steppableMpegHeader(b + next)) return true;
  }
  return false;
}

}  // namespace

ReaderResult openWavReader(const std::filesystem::path& path, bool checkSignature) {
  // The header must be checked before miniaudio sees the file.
  if (!checkSignature) return std::unexpected(std::string("a WAV file cannot be read from a pipe"));
  const std::string start = fileStart(path, kWavHeaderBytes);
  const auto format = wavFormat(start);
  if (!format) return nullptr;
  if (!*format) return std::unexpected(format->error());
  // Checked here, before miniaudio, which cannot take them.
  if ((*format)->channels == 0 || (*format)->channels > MA_MAX_CHANNELS) {
    return std::unexpected("unsupported channel count " + std::to_string((*format)->channels) + " (1 to " +
                           std::to_string(MA_MAX_CHANNELS) + ")");
  }
  const double rate = (*format)->sampleRate;
  constexpr double kMin = ma_standard_sample_rate_min;
  constexpr double kMax = ma_standard_sample_rate_max;
  if (!(rate >= kMin && rate <= kMax)) {
    return std::unexpected("unsupported sample rate " + std::to_string(static_cast<long long>(rate)) + " Hz (" +
                           std::to_string(ma_standard_sample_rate_min) + " to " +
                           std::to_string(ma_standard_sample_rate_max) + " Hz)");
  }
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  if (!error && (*format)->bytesPerFrame > 0) limit = bytes / (*format)->bytesPerFrame;
  // Only IMA-ADPCM data is looked at again.
  if (!(*format)->maybeImaAdpcm) {
    return openWithMiniaudio(path, ma_encoding_format_wav, limit);
  }
  auto ima = imaAdpcmView(path);
  if (!ima) return std::unexpected(std::move(ima.error()));
  if (!*ima) return openWithMiniaudio(path, ma_encoding_format_wav, limit);
  return openWithMiniaudio(path, ma_encoding_format_wav, (*ima)->frames, std::move((*ima)->patch));
}

ReaderResult openMp3Reader(const std::filesystem::path& path, bool checkSignature) {
  if (checkSignature) {
    std::string start = fileStart(path, kMp3SyncSearchBytes);
    if (const std::size_t tag = id3v2Size(start); tag > 0) start = fileStart(path, kMp3SyncSearchBytes, tag);
    if (!holdsMpegFrames(start)) return nullptr;
  }
  return openWithMiniaudio(path, ma_encoding_format_mp3, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace vek::core::decode
