// A tag write killed at a random moment must leave the audio file whole: it
// decodes to the same samples as before and holds the old tags or the new,
// on both ways a write takes: a copy renamed over the file, and for a file
// with a second name a write in place, whose kept copy the next start puts
// back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "core/api/file_replacement.h"
#include "core/api/kept_copy.h"
#include "core/api/temporary_files.h"
#include "core/library/track_tags.h"
#include "tests/core/library/decoded_audio.h"
#include "tests/core/library/reporting_child.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"
#include "tests/support/wav_writer.h"

namespace vek::core::library {
namespace {

namespace fs = std::filesystem;

using test::decodeAll;

constexpr std::uint32_t kRate = 44'100;
constexpr std::size_t kArtistStep = 40 * 1024;
constexpr int kArtistSteps = 6;

// Rewrites the artist for ever, growing it by kArtistStep bytes from one step
// up to kArtistSteps steps and back down, so that every write moves the audio.
// Writes a byte to `ready` after the first write is complete.
[[noreturn]] void writeForever(const fs::path& file, int ready) {
  for (int n = 1;; ++n) {
    // Never empty: TagLib drops an empty tag altogether, and the MP3 decoder
    // reads an untagged file one frame longer.
    const int phase = n % (2 * (kArtistSteps - 1));
    const int steps = 1 + (phase < kArtistSteps ? phase : 2 * (kArtistSteps - 1) - phase);
    if (!writeTags(file, {.artist = std::string(kArtistStep * static_cast<std::size_t>(steps), 'a')})) {
      _exit(3);
    }
    if (write(ready, "w", 1) != 1) {
      _exit(4);
    }
  }
}

struct Format {
  const char* extension;
  std::expected<void, std::string> (*encode)(const fs::path&, const fs::path&);
};

std::expected<void, std::string> encodeMp3Default(const fs::path& from, const fs::path& to) {
  return test::encodeMp3(from, to);
}

TEST(TagWriteCrashSafety, AKilledWriteLeavesTheAudioWhole) {
  const Format formats[] = {{"flac", test::encodeFlac}, {"mp3", encodeMp3Default}, {"ogg", test::encodeOgg}};
  for (const Format& format : formats) {
    ASSERT_TRUE(test::haveProgram(format.extension == std::string("mp3") ? "lame"
                                  : format.extension == std::string("ogg") ? "oggenc"
                                                                           : "flac"));
  }
  test::TempFolder dir;
  const auto wav = dir / "source.wav";
  ASSERT_TRUE(test::writeWav(wav, test::noiseSamples(6 * kRate, 2, 41), 2, kRate));
  std::mt19937 rng(20261217);
  // The child signals every completed write. The kill lands a random number
  // of writes on (for a file written in place, every third round while its
  // old bytes are kept, as the new ones are written over it): in even rounds once the copy of the write then under way
  // has reached a random share of the file (a share of 1: the copy is
  // complete and TagLib or the rename is at work), in odd rounds at a random
  // share of the time the write before took, which also reaches the moments
  // after the copy; or at the next completed write.
  std::uniform_int_distribution<int> writesOn(0, 3);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  constexpr int kRounds = 15;
  const fs::path backups = dir / "backups";
  fs::create_directories(backups);
  api::setBackupFolder(backups);
  for (const Format& format : formats) {
    const fs::path original = dir / (std::string("original.") + format.extension);
    ASSERT_TRUE(format.encode(wav, original));
    // The reference is a file tagged by a write that ran to its end: the MP3
    // decoder takes an encoder's info frame differently once a tag precedes it.
    ASSERT_TRUE(writeTags(original, {.artist = std::string("a")}));
    const std::vector<float> reference = decodeAll(original);
    ASSERT_FALSE(reference.empty());
    for (const bool twoNames : {false, true}) {
      SCOPED_TRACE(std::string(format.extension) + (twoNames ? ", two names: in place" : ", one name: by rename"));
      const fs::path folder = dir / (std::string(format.extension) + (twoNames ? "-two" : "-one"));
      fs::create_directories(folder);
      const fs::path file = folder / (std::string("Track.") + format.extension);
      const fs::path other = folder / (std::string("Other.") + format.extension);
      std::vector<std::string> names{file.filename().string()};
      if (twoNames) names.insert(names.begin(), other.filename().string());
      // The copy under way: beside the file, or in the backup folder.
      const fs::path copyFolder = twoNames ? backups : folder;
      const std::string copyPrefix = twoNames ? std::string(".vek-") : "." + file.filename().string() + ".vek-";
      int damaged = 0;
      for (int round = 0; round < kRounds; ++round) {
        fs::remove(file);
        fs::remove(other);
        fs::copy_file(original, file);
        if (twoNames) fs::create_hard_link(file, other);
        auto child = test::ReportingChild::start([&](int ready) { writeForever(file, ready); });
        ASSERT_TRUE(child) << child.error();
        ASSERT_TRUE(child->nextReport()) << "the writing process did not complete its first write";
        bool reached = true;
        const int more = writesOn(rng) + (round % 2);
        auto reported = std::chrono::steady_clock::now();
        auto lastWrite = std::chrono::steady_clock::duration::zero();
        for (int i = 0; i < more && reached; ++i) {
          reached = child->nextReport();
          const auto now = std::chrono::steady_clock::now();
          lastWrite = now - reported;
          reported = now;
        }
        const double part = share(rng);
        const auto target = static_cast<std::uintmax_t>(part * static_cast<double>(fs::file_size(original)));
        const auto killAt =
            reported + std::chrono::duration_cast<std::chrono::steady_clock::duration>(lastWrite * part);
        reached = reached && test::waitUntil(
            [&] {
              if (child->hasReport()) return true;
              std::error_code error;
              if (twoNames && round % 3 == 2) {
                // While the old bytes are kept: the write over the file.
                for (const auto& entry : fs::directory_iterator(backups, error)) {
                  if (entry.path().filename().string().ends_with(".vek-backup")) return true;
                }
                return false;
              }
              if (round % 2 == 1) return std::chrono::steady_clock::now() >= killAt;
              for (const auto& entry : fs::directory_iterator(copyFolder, error)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with(copyPrefix) && entry.file_size(error) >= target && !error) return true;
              }
              return false;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(0));
        auto killed = child->kill();
        ASSERT_TRUE(reached) << "the writing process stopped reporting its writes";
        ASSERT_TRUE(killed) << killed.error();

        // What the next start does: a file cut short in place is put back.
        for (const std::string& message : api::restoreUnfinishedReplacements(backups)) {
          EXPECT_TRUE(message.starts_with("put back " + file.string() + " as it was")) << message;
        }
        for (const fs::path& name : twoNames ? std::vector<fs::path>{file, other} : std::vector<fs::path>{file}) {
          const std::vector<float> decoded = decodeAll(name);
          const std::string artist = readTags(name).value().artist;
          const bool whole = decoded == reference && !artist.empty() && artist.size() % kArtistStep == 0 &&
                             artist.find_first_not_of('a') == std::string::npos;
          if (!whole) {
            ++damaged;
            ADD_FAILURE() << "round " << round << ", " << name.filename() << ": " << decoded.size() << " samples, "
                          << reference.size() << " before; artist of " << artist.size() << " bytes";
          }
        }
        // The copy the killed writer left is taken away, nothing else.
        api::removeStaleTemporaries(folder);
        EXPECT_EQ(test::entryNames(folder), names);
        EXPECT_EQ(test::entryNames(backups), std::vector<std::string>{});
      }
      EXPECT_EQ(damaged, 0) << damaged << " of " << kRounds << " " << format.extension << " files damaged";
    }
  }
  api::setBackupFolder({});
}

}  // namespace
}  // namespace vek::core::library
