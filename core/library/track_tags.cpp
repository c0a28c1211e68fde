#include "core/library/track_tags.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/api/file_replacement.h"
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

// A file stream on one file that gives another file's name, which TagLib
// takes the file type from.
class NamedFileStream final : public TagLib::FileStream {
 public:
  NamedFileStream(const std::filesystem::path& open, const std::filesystem::path& shown)
      : TagLib::FileStream(open.c_str()), shown_(shown.string()) {}
  TagLib::FileName name() const override { return shown_.c_str(); }

 private:
  std::string shown_;
};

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

// The offset just past the ID3v2 tags at the start of the stream (0 when it
// has none).
std::uint64_t afterId3v2(TagLib::IOStream& stream) {
  std::uint64_t offset = 0;
  // A real file has one tag, seldom two; a file of nothing but tag headers
  // is not read header by header to its end.
  for (int tags = 0; tags < 8; ++tags) {
    stream.seek(static_cast<long>(offset));
    const TagLib::ByteVector block = stream.readBlock(10);
    const auto* header = reinterpret_cast<const unsigned char*>(block.data());
    if (block.size() < 10 || header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 0xFF ||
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

// The probe of mayHoldAudio on an opened stream of a regular file. The first
// read is small: audio mostly begins right after the tags, and those bytes
// are the ones TagLib reads next.
bool audioNearStart(Container container, TagLib::IOStream& stream) {
  const std::uint64_t start = afterId3v2(stream);
  stream.seek(static_cast<long>(start));
  // Chunks that overlap by three bytes, so a header across a boundary counts.
  std::vector<unsigned char> buffer;
  std::uint64_t read = 0;
  std::size_t chunk = 4 * 1024;
  while (read < audioSearchBytes) {
    const auto want = static_cast<unsigned long>(std::min<std::uint64_t>(chunk, audioSearchBytes - read));
    const TagLib::ByteVector got = stream.readBlock(want);
    read += got.size();
    const std::size_t kept = buffer.size();
    buffer.insert(buffer.end(), got.begin(), got.end());
    for (std::size_t i = kept >= 3 ? kept - 3 : 0; i + 4 <= buffer.size(); ++i) {
      if (audioBeginsAt(container, buffer.data() + i)) return true;
    }
    if (got.size() < want) break;  // the end of the file
    buffer.erase(buffer.begin(), buffer.end() - std::min<std::ptrdiff_t>(3, std::ssize(buffer)));
    chunk = 64 * 1024;
  }
  return false;
}

// Only a regular file of a probed container is probed: reading a pipe would
// take what its real reader needs. What cannot be opened is left to that
// reader too, so its own message stands.
bool isProbed(const std::filesystem::path& path, Container container) {
  if (container == Container::other) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && !error;
}

}  // namespace

bool mayHoldAudio(const std::filesystem::path& path) {
  const Container container = containerOf(path);
  if (!isProbed(path, container)) return true;
  TagLib::FileStream stream(path.c_str(), true);
  return !stream.isOpen() || audioNearStart(container, stream);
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
  // One opened file for the probe and TagLib, which reads on from the
  // probe's stream.
  const Container container = containerOf(file);
  std::optional<TagLib::FileStream> stream;
  if (isProbed(file, container)) {
    stream.emplace(file.c_str(), true);
    if (stream->isOpen() && !audioNearStart(container, *stream)) {
      applyFileNameFallback(file, tags);
      return tags;
    }
  }
  TagLib::FileRef ref = stream && stream->isOpen() ? TagLib::FileRef(&*stream, true) : TagLib::FileRef(file.c_str(), true);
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
  const auto refuse = [&file](const std::string& reason) -> std::expected<void, std::string> {
    return std::unexpected("cannot write tags of " + file.string() + ": " + reason);
  };
  // TagLib rewrites a file in place and moves the audio when the tags change
  // size; a kill or a crash in the middle would leave neither the old file
  // nor the new. It works on a copy, which then takes the file's place.
  auto replacement = api::FileReplacement::begin(file, true);
  if (!replacement) {
    return refuse(replacement.error());
  }
  {
    // The copy's own name hides the file type that TagLib tells by the
    // extension, so the stream answers with the original name.
    NamedFileStream stream(replacement->temporaryPath(), file);
    if (!stream.isOpen() || stream.readOnly()) {
      return refuse("the copy of the file cannot be opened");
    }
    // The probe of mayHoldAudio reads the copy, which was just written and
    // is still in memory, and TagLib reads on from it: the file is read once.
    if (const Container container = containerOf(file);
        container != Container::other && !audioNearStart(container, stream)) {
      return refuse("not a readable audio file");
    }
    TagLib::FileRef ref(&stream, true);
    if (ref.isNull() || !ref.file()->isValid() || ref.tag() == nullptr || ref.audioProperties() == nullptr ||
        ref.audioProperties()->lengthInMilliseconds() <= 0) {
      return refuse("not a readable audio file");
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
      return refuse("the file cannot be saved");
    }
  }
  if (auto committed = replacement->commit(); !committed) {
    return refuse(committed.error());
  }
  return {};
}

}  // namespace vek::core::library
