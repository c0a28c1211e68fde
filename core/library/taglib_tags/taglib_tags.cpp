// The tag reader's module (see core/library/tag_module.h): the only code that
// calls TagLib, so that only this module links it.
#include <sys/stat.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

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

// TagLib's own file stream does not tell when a write fails (a full disk, a
// file-size limit): a file type's save then says it saved what was cut
// short. This stream works on a descriptor, shows another file's name (which
// TagLib takes the file type from), and remembers the first failure of a
// read, a write or a truncation, and of a seek while it watches.
class DescriptorStream final : public TagLib::IOStream {
 public:
  DescriptorStream(int fd, const char* shown) : fd_(fd), shown_(shown) {}
  TagLib::FileName name() const override { return shown_.c_str(); }
  bool readOnly() const override { return false; }
  bool isOpen() const override { return fd_ >= 0; }
  long tell() const override { return position_; }

  TagLib::ByteVector readBlock(unsigned long length) override {
    // No more than the file holds from here: a length a damaged file gives
    // allocates nothing, and none passes what a ByteVector can hold.
    const long left = std::max(0L, this->length() - position_);
    const auto count = static_cast<unsigned int>(
        std::min<unsigned long>({length, static_cast<unsigned long>(left), std::numeric_limits<unsigned int>::max()}));
    TagLib::ByteVector block(count, '\0');
    const std::size_t got = readAt(block.data(), count, position_);
    block.resize(static_cast<unsigned int>(got));
    position_ += static_cast<long>(got);
    return block;
  }

  void writeBlock(const TagLib::ByteVector& data) override {
    writeAt(data.data(), data.size(), position_);
    position_ += static_cast<long>(data.size());
  }

  // Replaces `replace` bytes at `start` with `data`, moving what follows.
  void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
    const auto at = static_cast<long>(start);
    if (data.size() <= replace) {
      writeAt(data.data(), data.size(), at);
      if (data.size() < replace) removeBlock(start + data.size(), replace - data.size());
      position_ = at + static_cast<long>(data.size());
      return;
    }
    // Growing: the rest moves back from its end, so nothing is overwritten
    // before it was moved.
    const long grow = static_cast<long>(data.size() - replace);
    const long from = at + static_cast<long>(replace);
    std::vector<char> buffer(movedBlock);
    for (long end = length(); end > from && failure_ == 0;) {
      const long count = std::min<long>(static_cast<long>(buffer.size()), end - from);
      end -= count;
      const std::size_t got = readAt(buffer.data(), static_cast<std::size_t>(count), end);
      if (got != static_cast<std::size_t>(count)) fail(EIO);
      writeAt(buffer.data(), got, end + grow);
    }
    writeAt(data.data(), data.size(), at);
    position_ = at + static_cast<long>(data.size());
  }

  void removeBlock(unsigned long start, unsigned long length) override {
    const long total = this->length();
    long to = static_cast<long>(start);
    std::vector<char> buffer(movedBlock);
    for (long from = to + static_cast<long>(length); from < total && failure_ == 0;) {
      const long count = std::min<long>(static_cast<long>(buffer.size()), total - from);
      const std::size_t got = readAt(buffer.data(), static_cast<std::size_t>(count), from);
      if (got != static_cast<std::size_t>(count)) fail(EIO);
      writeAt(buffer.data(), got, to);
      from += count;
      to += count;
    }
    truncate(std::min<long>(to, total));
    position_ = static_cast<long>(start);
  }

  void seek(long offset, Position p) override {
    const long base = p == Beginning ? 0 : p == Current ? position_ : length();
    if (base + offset < 0) {
      // As a file stream does: the position stays.
      if (watching_) fail(EINVAL);
      return;
    }
    position_ = base + offset;
  }

  long length() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      fail(errno);
      return 0;
    }
    return static_cast<long>(info.st_size);
  }

  void truncate(long length) override {
    if (failure_ != 0) return;
    while (::ftruncate(fd_, length) != 0) {
      if (errno != EINTR) {
        fail(errno);
        return;
      }
    }
  }

  // From now on a failed seek counts too (while the file is read, TagLib
  // probes with seeks that may fail).
  void watch() { watching_ = true; }
  // The errno of the first failure; 0 when none.
  int failure() const { return failure_; }

 private:
  static constexpr std::size_t movedBlock = std::size_t{1} << 20;

  void fail(int error) {
    if (failure_ == 0) failure_ = error != 0 ? error : EIO;
  }

  std::size_t readAt(char* into, std::size_t count, long at) {
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::pread(fd_, into + got, count - got, static_cast<off_t>(at) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fail(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  // Nothing more is written after a failure: the file is given up then.
  void writeAt(const char* from, std::size_t count, long at) {
    std::size_t done = 0;
    while (done < count && failure_ == 0) {
      const ssize_t n = ::pwrite(fd_, from + done, count - done, static_cast<off_t>(at) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fail(n < 0 ? errno : ENOSPC);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  std::string shown_;
  long position_ = 0;
  bool watching_ = false;
  int failure_ = 0;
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

// The five fields as TagLib shows them: what a file read again must show.
struct Fields {
  TagLib::String artist, title, album, genre;
  unsigned int year = 0;
  bool operator==(const Fields&) const = default;
};

Fields fieldsOf(const TagLib::Tag& tag) { return {tag.artist(), tag.title(), tag.album(), tag.genre(), tag.year()}; }

bool readable(TagLib::FileRef& ref) {
  return !ref.isNull() && ref.file()->isValid() && ref.tag() != nullptr && ref.audioProperties() != nullptr &&
         ref.audioProperties()->lengthInMilliseconds() > 0;
}

const char* writeChange(int fd, const char* shownName, const vek::core::api::LibraryTagChange& change,
                        int& systemError) {
  if (fd < 0) return "the copy of the file cannot be opened";
  constexpr const char* cannotSave = "the file cannot be saved";
  int length = 0;
  Fields expected;
  {
    DescriptorStream stream(fd, shownName);
    TagLib::FileRef ref(&stream, true);
    if (!readable(ref)) return "not a readable audio file";
    length = ref.audioProperties()->lengthInMilliseconds();
    // Saving an ID3v1-only MP3 adds an ID3v2 tag, after which the ID3v1
    // comment no longer stands in for the genre. Carry the genre the user
    // sees into the new tag unless this edit sets one.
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
    expected = fieldsOf(*tag);
    stream.watch();
    const bool saved = ref.save();
    if (stream.failure() != 0) {
      systemError = stream.failure();
      return cannotSave;
    }
    if (!saved) return cannotSave;
  }
  // What was saved, read as the next reader will: the same audio length and
  // the tags just set, or the save did not do what it said.
  DescriptorStream stream(fd, shownName);
  TagLib::FileRef ref(&stream, true);
  if (stream.failure() != 0) {
    systemError = stream.failure();
    return cannotSave;
  }
  if (!readable(ref) || ref.audioProperties()->lengthInMilliseconds() != length ||
      !(fieldsOf(*ref.tag()) == expected)) {
    return cannotSave;
  }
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

__attribute__((visibility("default"))) const char* vekTagLibWrite(int fd, const char* shownName,
                                                                  const vek::core::api::LibraryTagChange* change,
                                                                  int* systemError) {
  *systemError = 0;
  try {
    silenceTagLib();
    return writeChange(fd, shownName, *change, *systemError);
  } catch (...) {
    return "the file cannot be saved";
  }
}
}
