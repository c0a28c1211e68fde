#include "core/library/track_tags.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tstring.h>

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

}  // namespace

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
