#include "core/library/track_tags.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/api/file_reading.h"
#include "core/api/file_replacement.h"
#include "core/decode/mpeg_frame_header.h"
#include "core/api/runtime_module.h"
#include "core/library/tag_module.h"

namespace vek::core::library {

namespace {

// A file opened for the probe: read from where it was last moved to.
class ProbeFile {
 public:
  explicit ProbeFile(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "rb"), &std::fclose) {}
  bool isOpen() const { return file_ != nullptr; }
  void seek(std::uint64_t offset) { (void)fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET); }
  // Up to `count` bytes appended to `into`; fewer at the end of the file.
  std::size_t readInto(std::vector<unsigned char>& into, std::size_t count) {
    const std::size_t kept = into.size();
    into.resize(kept + count);
    const std::size_t got = std::fread(into.data() + kept, 1, count, file_.get());
    into.resize(kept + got);
    return got;
  }

 private:
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
};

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
std::uint64_t afterId3v2(ProbeFile& stream) {
  std::uint64_t offset = 0;
  // A real file has one tag, seldom two; a file of nothing but tag headers
  // is not read header by header to its end.
  std::vector<unsigned char> block;
  for (int tags = 0; tags < 8; ++tags) {
    stream.seek(offset);
    block.clear();
    stream.readInto(block, 10);
    const unsigned char* header = block.data();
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

// The probe of mayHoldAudio on an opened regular file. The first read is
// small: audio mostly begins right after the tags, and those bytes are the
// ones TagLib reads next (from the system's cache).
bool audioNearStart(Container container, ProbeFile& stream) {
  const std::uint64_t start = afterId3v2(stream);
  stream.seek(start);
  // Chunks that overlap by three bytes, so a header across a boundary counts.
  std::vector<unsigned char> buffer;
  std::uint64_t read = 0;
  std::size_t chunk = 4 * 1024;
  while (read < audioSearchBytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, audioSearchBytes - read));
    const std::size_t kept = buffer.size();
    const std::size_t got = stream.readInto(buffer, want);
    read += got;
    for (std::size_t i = kept >= 3 ? kept - 3 : 0; i + 4 <= buffer.size(); ++i) {
      if (audioBeginsAt(container, buffer.data() + i)) return true;
    }
    if (got < want) break;  // the end of the file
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
  ProbeFile stream(path);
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

std::expected<TagModule, std::string> TagModule::load(const std::string& file) {
  const auto functions = api::openRuntimeModuleFunctions("tag reader", file, {"vekTagLibRead", "vekTagLibWrite"},
                                                         "it lacks the tag reader's functions");
  if (!functions) return std::unexpected(functions.error());
  TagModule module;
  module.read = reinterpret_cast<decltype(module.read)>((*functions)[0]);
  module.write = reinterpret_cast<decltype(module.write)>((*functions)[1]);
  return module;
}

std::expected<const TagModule*, std::string> TagModule::get() {
  static const std::expected<TagModule, std::string> loaded = load(moduleName);
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

std::expected<TrackTags, std::string> readTags(const std::filesystem::path& file) {
  // Asked first: without the module the probe below would be read for nothing.
  const auto module = TagModule::get();
  if (!module) return std::unexpected(module.error());
  TrackTags tags;
  const Container container = containerOf(file);
  bool audio = true;
  if (isProbed(file, container)) {
    ProbeFile stream(file);
    audio = !stream.isOpen() || audioNearStart(container, stream);
  }
  if (audio) (*module)->read(file.c_str(), &tags);
  applyFileNameFallback(file, tags);
  return tags;
}

std::expected<void, std::string> writeTags(const std::filesystem::path& file, const api::LibraryTagChange& change) {
  const auto refuse = [&file](const std::string& reason) -> std::expected<void, std::string> {
    return std::unexpected("cannot write tags of " + file.string() + ": " + reason);
  };
  const auto module = TagModule::get();
  if (!module) return refuse(module.error());
  // TagLib rewrites a file in place and moves the audio when the tags change
  // size; a kill or a crash in the middle would leave neither the old file
  // nor the new. It works on a copy, which then takes the file's place.
  auto replacement = api::FileReplacement::begin(file, true);
  if (!replacement) {
    return refuse(replacement.error() == api::fileIsReadOnly ? std::string("the file cannot be saved")
                                                             : replacement.error());
  }
  {
    // The probe reads the copy, which was just written and is still in the
    // system's cache, as TagLib does after it.
    if (const Container container = containerOf(file); container != Container::other) {
      ProbeFile stream(replacement->temporaryPath());
      if (!stream.isOpen()) return refuse("the copy of the file cannot be opened");
      if (!audioNearStart(container, stream)) return refuse("not a readable audio file");
    }
    // The copy's own name hides the file type that TagLib tells by the
    // extension, so TagLib is given the original name with it.
    int systemError = 0;
    if (const char* failure = (*module)->write(replacement->descriptor(), file.c_str(), &change, &systemError)) {
      return refuse(systemError != 0 ? std::string(failure) + ": " + api::systemReason(systemError)
                                     : std::string(failure));
    }
  }
  if (auto committed = replacement->commit(); !committed) {
    return refuse(committed.error());
  }
  return {};
}

}  // namespace vek::core::library
