#include "core/library/track_tags.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tstring.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/decode/mpeg_frame_header.h"

namespace vek::core::library {

namespace {

class SilentDebugListener : public TagLib::DebugListener {
 public:
  ~SilentDebugListener() override = default;
  void printMessage(const TagLib::String&) override {}
};

void silenceTagLib() {
  static SilentDebugListener listener;
  static const bool installed = [] {
    TagLib::setDebugListener(&listener);
    return true;
  }();
  (void)installed;
}

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

// An MP3 whose only tag is ID3v1: its comment stands in for the genre.
TagLib::MPEG::File* id3v1OnlyMpeg(TagLib::FileRef& ref) {
  auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(ref.file());
  if (mpeg == nullptr || !mpeg->hasID3v1Tag() || mpeg->hasID3v2Tag() || mpeg->hasAPETag()) {
    return nullptr;
  }
  return mpeg;
}

// The stripped ID3v1 comment of such a file, empty when blank or absent.
TagLib::String id3v1Comment(TagLib::MPEG::File& mpeg) {
  TagLib::ID3v1::Tag* tag = mpeg.ID3v1Tag(false);
  return tag == nullptr ? TagLib::String() : tag->comment().stripWhiteSpace();
}

enum class Container : std::uint8_t { other, mpeg, flac, ogg };

Container containerOf(const std::filesystem::path& file) {
  std::string extension = file.filename().extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == ".mp3") return Container::mpeg;
  if (extension == ".flac") return Container::flac;
  if (extension == ".ogg") return Container::ogg;
  return Container::other;
}

using FilePointer = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The offset just past the ID3v2 tags at the start of the file (0 when it
// has none); none when the file cannot be read.
std::optional<std::uint64_t> afterId3v2(std::FILE* file) {
  std::uint64_t offset = 0;
  // A real file has one tag, seldom two; a file of nothing but tag headers
  // is not read header by header to its end.
  for (int tags = 0; tags < 8; ++tags) {
    unsigned char header[10];
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return std::nullopt;
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    if (std::ferror(file)) return std::nullopt;
    if (got < sizeof header || header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 0xFF ||
        header[4] == 0xFF || (header[6] | header[7] | header[8] | header[9]) >= 0x80) {
      return offset;
    }
    const std::uint64_t size = (std::uint64_t{header[6]} << 21) | (std::uint64_t{header[7]} << 14) |
                               (std::uint64_t{header[8]} << 7) | header[9];
    const bool footer = (header[5] & 0x10) != 0;
    offset += 10 + size + (footer ? 10 : 0);
  }
  return offset;
}

// Where the audio of the container begins: an MPEG frame header, the FLAC
// stream marker or the capture pattern of an Ogg page.
bool audioBeginsAt(Container container, const unsigned char* b) {
  switch (container) {
    case Container::mpeg:
      // A free-format frame is MPEG audio too, though its length is unknown.
      return decode::readMpegFrameHeader(b).has_value();
    case Container::flac: return std::memcmp(b, "fLaC", 4) == 0;
    case Container::ogg: return std::memcmp(b, "OggS", 4) == 0;
    case Container::other: break;
  }
  return true;
}

}  // namespace

bool mayHoldAudio(const std::filesystem::path& path) {
  const Container container = containerOf(path);
  if (container == Container::other) return true;
  // Only a regular file is probed: reading a pipe would take what its real
  // reader needs. What cannot be opened or read is left to that reader too,
  // so its own message stands.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || error) return true;
  FilePointer file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return true;
  const auto start = afterId3v2(file.get());
  if (!start) return true;
  if (std::fseek(file.get(), static_cast<long>(*start), SEEK_SET) != 0) return false;
  // Chunks that overlap by three bytes, so a header across a boundary counts.
  std::vector<unsigned char> buffer(64 * 1024);
  std::size_t kept = 0;
  std::uint64_t read = 0;
  while (read < audioSearchBytes) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size() - kept, audioSearchBytes - read));
    const std::size_t got = std::fread(buffer.data() + kept, 1, want, file.get());
    read += got;
    const std::size_t filled = kept + got;
    for (std::size_t i = 0; i + 4 <= filled; ++i) {
      if (audioBeginsAt(container, buffer.data() + i)) return true;
    }
    if (std::ferror(file.get())) return true;
    if (got < want) break;  // the end of the file
    kept = std::min<std::size_t>(filled, 3);
    std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
  }
  return false;
}

void applyFileNameFallback(const std::filesystem::path& file, TrackTags& tags) {
  if (!tags.artist.empty() && !tags.title.empty()) {
    return;
  }
  std::string stem = file.stem().string();
  for (char& c : stem) {
    if (c == '_') {
      c = ' ';
    }
  }
  std::string nameArtist;
  std::string nameTitle = stem;
  if (const auto split = stem.find(" - "); split != std::string::npos) {
    nameArtist = stem.substr(0, split);
    nameTitle = stem.substr(split + 3);
  }
  if (tags.title.empty()) {
    tags.title = nameTitle;
  }
  if (tags.artist.empty()) {
    tags.artist = nameArtist;
  }
}

TrackTags readTags(const std::filesystem::path& file) {
  silenceTagLib();
  TrackTags tags;
  if (!mayHoldAudio(file)) {
    applyFileNameFallback(file, tags);
    return tags;
  }
  TagLib::FileRef ref(file.c_str(), true);
  if (!ref.isNull() && ref.file()->isValid()) {
    if (TagLib::Tag* tag = ref.tag()) {
      tags.artist = utf8(tag->artist());
      tags.title = utf8(tag->title());
      tags.album = utf8(tag->album());
      tags.genre = utf8(tag->genre());
      tags.year = static_cast<std::int32_t>(tag->year());
    }
    if (TagLib::MPEG::File* mpeg = id3v1OnlyMpeg(ref)) {
      if (const TagLib::String comment = id3v1Comment(*mpeg); !comment.isEmpty()) {
        tags.genre = utf8(comment);
      }
    }
    if (const TagLib::AudioProperties* properties = ref.audioProperties()) {
      tags.duration = properties->lengthInMilliseconds() / 1000.0;
    }
  }
  applyFileNameFallback(file, tags);
  return tags;
}

std::expected<void, std::string> writeTags(const std::filesystem::path& file, const api::LibraryTagChange& change) {
  silenceTagLib();
  if (!mayHoldAudio(file)) {
    return std::unexpected("cannot write tags of " + file.string() + ": not a readable audio file");
  }
  TagLib::FileRef ref(file.c_str(), true);
  if (ref.isNull() || !ref.file()->isValid() || ref.tag() == nullptr || ref.audioProperties() == nullptr ||
      ref.audioProperties()->lengthInMilliseconds() <= 0) {
    return std::unexpected("cannot write tags of " + file.string() + ": not a readable audio file");
  }
  // Saving an ID3v1-only MP3 adds an ID3v2 tag, after which the ID3v1
  // comment no longer stands in for the genre. Carry the genre the user sees
  // into the new tag unless this edit sets one.
  if (!change.genre) {
    if (TagLib::MPEG::File* mpeg = id3v1OnlyMpeg(ref)) {
      if (const TagLib::String comment = id3v1Comment(*mpeg); !comment.isEmpty()) {
        mpeg->ID3v2Tag(true)->setGenre(comment);
      }
    }
  }
  TagLib::Tag* tag = ref.tag();
  const auto text = [](const std::string& value) { return TagLib::String(value, TagLib::String::UTF8); };
  if (change.artist) {
    tag->setArtist(text(*change.artist));
  }
  if (change.title) {
    tag->setTitle(text(*change.title));
  }
  if (change.album) {
    tag->setAlbum(text(*change.album));
  }
  if (change.genre) {
    tag->setGenre(text(*change.genre));
  }
  if (change.year) {
    tag->setYear(*change.year < 0 ? 0U : static_cast<unsigned int>(*change.year));
  }
  if (!ref.save()) {
    return std::unexpected("cannot write tags of " + file.string() + ": the file cannot be saved");
  }
  return {};
}

}  // namespace vek::core::library
