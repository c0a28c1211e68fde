// The tag reader's module (see core/library/tag_module.h): the only code that
// calls TagLib, so that only this module links it.
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include <string>

#include "core/library/tag_module.h"

namespace {

using vek::core::library::TrackTags;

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
  NamedFileStream(const char* open, const char* shown) : TagLib::FileStream(open), shown_(shown) {}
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

void readInto(const char* path, TrackTags& tags) {
  TagLib::FileRef ref(path, true);
  if (ref.isNull() || !ref.file()->isValid()) return;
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

const char* writeChange(const char* path, const char* shownName, const vek::core::api::LibraryTagChange& change) {
  NamedFileStream stream(path, shownName);
  if (!stream.isOpen() || stream.readOnly()) return "the copy of the file cannot be opened";
  TagLib::FileRef ref(&stream, true);
  if (ref.isNull() || !ref.file()->isValid() || ref.tag() == nullptr || ref.audioProperties() == nullptr ||
      ref.audioProperties()->lengthInMilliseconds() <= 0) {
    return "not a readable audio file";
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
  if (change.artist) tag->setArtist(text(*change.artist));
  if (change.title) tag->setTitle(text(*change.title));
  if (change.album) tag->setAlbum(text(*change.album));
  if (change.genre) tag->setGenre(text(*change.genre));
  if (change.year) tag->setYear(*change.year < 0 ? 0U : static_cast<unsigned int>(*change.year));
  if (!ref.save()) return "the file cannot be saved";
  return nullptr;
}

}  // namespace

// Nothing may leave these functions as an exception: their callers are C.
extern "C" {

__attribute__((visibility("default"))) void vekTagLibRead(const char* path, TrackTags* tags) {
  try {
    silenceTagLib();
    // Copying the strings may fail for want of memory too.
    TrackTags found{*tags};
    readInto(path, found);
    *tags = std::move(found);
  } catch (...) {
    // What TagLib could not finish reading counts as unreadable.
  }
}

__attribute__((visibility("default"))) const char* vekTagLibWrite(const char* path, const char* shownName,
                                                                   const vek::core::api::LibraryTagChange* change) {
  try {
    silenceTagLib();
    return writeChange(path, shownName, *change);
  } catch (...) {
    return "the file cannot be saved";
  }
}
}
