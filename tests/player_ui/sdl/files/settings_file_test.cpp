/*
 * Checks how settings text is read, written and saved, from single lines up to whole files on
 * disk. The first tests work on strings alone: they pin the written form, the values the reader
 * takes from a line, and that a record survives writing and reading back. The later ones go
 * through real files in a private temporary folder, looking at the disk afterwards, since a failed
 * save must leave the old content and no extra entry. The last test replays stored inputs and
 * mutated copies of them through the round-trip check.
 */
#include "player_ui/sdl/files/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/player_ui/sdl/files/fuzz/round_trip_checks.h"
#include "tests/player_ui/sdl/files/text_file_fixtures.h"

namespace vek::player_ui::sdl {
namespace {

namespace fs = std::filesystem;

using namespace test_files;
using Failure = SettingsUpdateFailure;

// Puts the header line in front, because without it the reader ignores everything and returns the
// defaults. Tests of single keys can then pass just the lines they care about.
Settings parsed(std::string_view lines) { return parseSettings(std::string("vek-settings 1\n") + std::string(lines)); }

// Language, output device and controllers have no line in the default text: an unset language, an
// empty device name and an empty map are expressed by absence. The field checks below therefore
// pin what the text cannot show.
TEST(SettingsFileTest, DefaultsAreWrittenAsFiveLines) {
  EXPECT_EQ(formatSettings(Settings{}),
            "vek-settings 1\nbuffer-frames 256\noutput-channels 2\nkeylock vocoder\ncolors dark\n");
  const Settings defaults;
  EXPECT_EQ(defaults.bufferFrames, 256u);
  EXPECT_TRUE(defaults.outputDevice.empty());
  EXPECT_FALSE(defaults.fourChannels);
  EXPECT_EQ(defaults.keylockEngine, vek::core::api::StretcherKind::vocoder);
  EXPECT_FALSE(defaults.daylightColors);
  EXPECT_TRUE(defaults.controllerAssignments.empty());
  EXPECT_FALSE(defaults.language);
}

// The header must match exactly, up to a line feed: a carriage return, a trailing space, a leading
// blank line or another version number rejects the whole text. Where 512 frames follow, a reader
// that went on anyway would give 512 instead of the default 256.
TEST(SettingsFileTest, ForeignFilesGiveTheDefaults) {
  for (const std::string_view text :
       {"", "vek-settings 1", "vek-settings 2\nbuffer-frames 512\n", "vek-settings 1\r\nbuffer-frames 512\n",
        "vek-settings 1 \nbuffer-frames 512\n", "buffer-frames 512\n", "\nvek-settings 1\nbuffer-frames 512\n"}) {
    EXPECT_EQ(parseSettings(text), Settings{}) << "text '" << text << "'";
  }
}

TEST(SettingsFileTest, EachKeyAcceptsOnlyItsValues) {
  // Buffer size, keylock and language start away from their defaults, so a rejected line that
  // wrongly reset one of these fields would show up as a difference.
  Settings earlier;
  earlier.bufferFrames = 128;
  earlier.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  earlier.language = Language::greek;
  const std::string before = "buffer-frames 128\nkeylock soundtouch\nlanguage el\n";
  // A null `change` means the line must leave `earlier` as it was. Numbers are decimal even with a
  // leading zero: "0512" gives 512, where an octal reading would give 330. Language behaves
  // differently from the other keys: an unknown code such as "pt" clears the earlier choice
  // instead of being ignored.
  const struct {
    std::string_view line;
    std::function<void(Settings&)> change;  // what the line does to `earlier`
  } rows[] = {
      {"buffer-frames 1024", [](Settings& s) { s.bufferFrames = 1024; }},
      {"buffer-frames 0512", [](Settings& s) { s.bufferFrames = 512; }},
      {"buffer-frames 256", [](Settings& s) { s.bufferFrames = 256; }},
      {"buffer-frames 300", nullptr},
      {"buffer-frames 0", nullptr},
      {"buffer-frames -256", nullptr},
      {"buffer-frames +256", nullptr},
      {"buffer-frames 256 ", nullptr},
      {"buffer-frames  256", nullptr},
      {"buffer-frames 99999999999", nullptr},
      {"buffer-frames 4294967552", nullptr},  // 256 after a 32-bit wrap
      {"buffer-frames ", nullptr},
      {"buffer-frames 0x100", nullptr},
      {"output-channels 4", [](Settings& s) { s.fourChannels = true; }},
      {"output-channels 4 ", nullptr},
      {"output-channels 2", nullptr},
      {"output-channels ", nullptr},
      {"keylock vocoder", [](Settings& s) { s.keylockEngine = vek::core::api::StretcherKind::vocoder; }},
      {"keylock SoundTouch", nullptr},
      {"keylock vocoder ", nullptr},
      {"colors daylight", [](Settings& s) { s.daylightColors = true; }},
      {"colors Daylight", nullptr},
      {"colors daylight\r", nullptr},
      {"language de_AT.UTF-8", [](Settings& s) { s.language = Language::german; }},
      {"language EN", [](Settings& s) { s.language = Language::english; }},
      {"language eng", [](Settings& s) { s.language.reset(); }},
      {"language pt", [](Settings& s) { s.language.reset(); }},
      {"output-device ", [](Settings& s) { s.outputDevice = ""; }},
      {"output-device  USB Audio\t2 ", [](Settings& s) { s.outputDevice = " USB Audio\t2 "; }},
      {"Buffer-frames 512", nullptr},
      {"buffer-frames:512", nullptr},
      {"buffer-frames", nullptr},
      {"# colors daylight", nullptr},
      {"colors", nullptr},
      {"", nullptr},
      {"sample-rate 44100", nullptr},
  };
  for (const auto& row : rows) {
    Settings expected = earlier;
    if (row.change) row.change(expected);
    EXPECT_EQ(parsed(before + std::string(row.line) + "\n"), expected) << "line '" << row.line << "'";
  }
}

TEST(SettingsFileTest, LaterLinesOverrideEarlierOnes) {
  // The unknown "pt" still counts as the later line, so it clears German rather than leaving it in
  // place.
  EXPECT_FALSE(parsed("language de\nlanguage pt\n").language);
  EXPECT_EQ(parsed("colors daylight\ncolors dark\n").daylightColors, false);
  // Only an acceptable value overrides: 512 replaces the default, then 300 is ignored and 512
  // stays.
  const auto settings = parsed("output-device Card\nbuffer-frames 512\nbuffer-frames 300\n");
  EXPECT_EQ(settings.bufferFrames, 512u);
  EXPECT_EQ(settings.outputDevice, "Card");
  // The last line needs no line feed.
  EXPECT_EQ(parsed("colors daylight").daylightColors, true);
}

TEST(SettingsFileTest, ControllerLines) {
  // The first tab ends the port name and everything after it is the map name, further tabs
  // included. The second "Port 1" line replaces "DJ Map" with an empty name, which is kept as an
  // entry. A line with an empty port or without a tab adds nothing.
  const auto settings = parsed(
      "controller Port 1\tDJ Map\n"
      "controller Port 2\tOther\n"
      "controller Port 1\t\n"
      "controller \tNo Port\n"
      "controller No Tab\n"
      "controller Port 3\tMap\twith\ttabs\n");
  const std::map<std::string, std::string> expected = {
      {"Port 1", ""}, {"Port 2", "Other"}, {"Port 3", "Map\twith\ttabs"}};
  EXPECT_EQ(settings.controllerAssignments, expected);
}

TEST(SettingsFileTest, WriterLeavesOutWhatCannotBeRead) {
  Settings settings;
  // The writer is stricter than the reader about tabs: one in the device name drops the whole
  // output-device line, and one in a port or map name drops that controller entry. An empty port
  // or a line feed in the port drops the entry too, since the line format could not carry it. The
  // remaining entries are still written.
  settings.outputDevice = "Card\twith tab";
  settings.controllerAssignments = {{"Good", "Map"}, {"", "Empty port"}, {"Tab\tport", "Map"},
                                    {"Port", "Tab\tmap"}, {"Line\nfeed", "Map"}};
  const std::string text = formatSettings(settings);
  EXPECT_EQ(text,
            "vek-settings 1\nbuffer-frames 256\noutput-channels 2\nkeylock vocoder\ncolors dark\n"
            "controller Good\tMap\n");
  EXPECT_TRUE(parseSettings(text).outputDevice.empty());
}

TEST(SettingsFileTest, FullRecordRoundTrips) {
  Settings settings;
  settings.bufferFrames = 1024;
  // The trailing space is deliberate: device names must come back byte for byte, without trimming.
  settings.outputDevice = "Built-in Audio Analog Stereo ";
  settings.fourChannels = true;
  settings.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  settings.daylightColors = true;
  settings.controllerAssignments = {{"DDJ-400 MIDI 1", "Pioneer DDJ-400"}, {"Launchpad", ""}, {"Äöü", "ß"}};
  for (const auto language : allLanguages) {
    settings.language = language;
    const std::string text = formatSettings(settings);
    EXPECT_EQ(parseSettings(text), settings) << text;
  }
  settings.language = Language::russian;
  // Controller lines follow the map's key order, which compares bytes, so "Äöü" comes after the
  // ASCII names.
  EXPECT_EQ(formatSettings(settings),
            "vek-settings 1\nbuffer-frames 1024\noutput-device Built-in Audio Analog Stereo \n"
            "output-channels 4\nkeylock soundtouch\ncolors daylight\nlanguage ru\n"
            "controller DDJ-400 MIDI 1\tPioneer DDJ-400\ncontroller Launchpad\t\ncontroller Äöü\tß\n");
  // A block size the reader does not accept is written as stored and read back as the default.
  settings.bufferFrames = 300;
  EXPECT_EQ(parseSettings(formatSettings(settings)).bufferFrames, 256u);
}

TEST(SettingsFileTest, LoadingNeverFails) {
  TempFolder folder;
  EXPECT_EQ(loadSettings(folder / "missing"), Settings{});
  EXPECT_EQ(loadSettings(folder / "missing" / "deeper"), Settings{});
  EXPECT_EQ(loadSettings(""), Settings{});
  EXPECT_EQ(loadSettings(folder.path()), Settings{});  // a directory

  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that did this
  // would hang the test here.
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(loadSettings(fifo), Settings{});  // returns at once, no writer needed
  EXPECT_FALSE(loadSettingsForUpdate(fifo));

  const fs::path huge = folder / "huge";
  // The daylight line sits at the very start, so a loader that read only the first part of an
  // oversized file would return true for it. Such a file must be refused as a whole.
  writeFile(huge, "vek-settings 1\ncolors daylight\n" + std::string(1024 * 1024, '\n'));
  EXPECT_EQ(loadSettings(huge), Settings{});
  EXPECT_FALSE(loadSettingsForUpdate(huge));

  const fs::path good = folder / "settings";
  writeFile(good, "vek-settings 1\ncolors daylight\n");
  EXPECT_TRUE(loadSettings(good).daylightColors);
  // A missing file is a valid starting point for an update and yields the defaults, unlike the
  // FIFO and the huge file above, which yield no settings at all.
  EXPECT_EQ(loadSettingsForUpdate(folder / "missing"), Settings{});
}

TEST(SettingsFileTest, SaveLanguageKeepsTheOtherFields) {
  TempFolder folder;
  const fs::path path = folder / "settings";
  saveLanguage(path, Language::spanish);
  Settings expected;
  expected.language = Language::spanish;
  EXPECT_EQ(readFile(path), formatSettings(expected));

  writeFile(path, "vek-settings 1\nbuffer-frames 512\ncontroller P\tM\nlanguage de\n");
  saveLanguage(path, Language::greek);
  const auto settings = loadSettings(path);
  EXPECT_EQ(settings.bufferFrames, 512u);
  EXPECT_EQ(settings.language, Language::greek);
  EXPECT_EQ(settings.controllerAssignments.at("P"), "M");
  EXPECT_EQ(entryCount(folder.path()), 1u);

  // An empty path writes nothing anywhere.
  const auto cwd = fs::current_path();
  // Inside the temporary folder, a file created under a relative name by mistake would raise the
  // entry count checked below.
  fs::current_path(folder.path());
  saveLanguage("", Language::french);
  fs::current_path(cwd);
  EXPECT_EQ(entryCount(folder.path()), 1u);
}

TEST(SettingsFileTest, FailedWritesLeaveTheOldFile) {
  TempFolder folder;
  Settings settings;
  settings.daylightColors = true;

  EXPECT_EQ(saveSettings(folder / "missing" / "settings", settings),
            std::unexpected<std::string>("No such file or directory"));
  EXPECT_FALSE(fs::exists(folder / "missing"));

  const fs::path directory = folder / "directory";
  fs::create_directory(directory);
  EXPECT_EQ(saveSettings(directory, settings), std::unexpected<std::string>("Is a directory"));
  EXPECT_TRUE(fs::is_directory(directory));

  const fs::path full = folder / "full";
  // The link leads to a device, so the save must refuse it before replacing anything. Reading the
  // link again shows that it was not swapped for a regular file.
  fs::create_symlink("/dev/full", full);
  EXPECT_EQ(saveSettings(full, settings), std::unexpected<std::string>("not a regular file"));
  EXPECT_EQ(fs::read_symlink(full), "/dev/full");
  saveLanguage(full, Language::german);
  EXPECT_EQ(fs::read_symlink(full), "/dev/full");

  // A write that fails halfway (here: the file size limit, as a full disk
  // would) keeps the old text and leaves no temporary file.
  const fs::path path = folder / "settings";
  const std::string old = "vek-settings 1\ncolors dark\nlanguage fr\n";
  writeFile(path, old);
  const auto entries = entryCount(folder.path());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error instead, which is what the test needs.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  tiny.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const auto saved20 = saveSettings(path, settings);
  const auto updated = updateSettings(path, [](Settings& s) { s.bufferFrames = 1024; });
  // The limit covers the whole process, including test output sent to a file, so it is lifted
  // before the results are checked. The signal handler comes back only after that.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(saved20, std::unexpected<std::string>("File too large"));
  EXPECT_EQ(updated, std::unexpected(Failure{Failure::Kind::writeFailed, "File too large"}));
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entryCount(folder.path()), entries);
}

TEST(SettingsFileTest, WritesReplaceThroughLinksAndKeepPermissions) {
  TempFolder folder;
  const fs::path real = folder / "real-settings";
  const fs::path link = folder / "settings";
  writeFile(real, "vek-settings 1\n");
  ::chmod(real.c_str(), 0600);
  // The target is a bare file name, which resolves against the folder holding the link, not the
  // working directory.
  fs::create_symlink(real.filename(), link);
  Settings settings;
  settings.fourChannels = true;
  ASSERT_TRUE(saveSettings(link, settings));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(loadSettings(real), settings);
  struct stat info {};
  // Mode 0600 was set before the save, so finding it again shows that the new content did not
  // arrive with default permissions.
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsFileTest, UpdateRefusesAFileItCannotRead) {
  TempFolder folder;
  const fs::path huge = folder / "settings";
  const std::string text = "vek-settings 1\n" + std::string(2 * 1024 * 1024, '#');
  writeFile(huge, text);
  EXPECT_EQ(updateSettings(huge, [](Settings& s) { s.daylightColors = true; }),
            std::unexpected(Failure{Failure::Kind::unreadable, "the file there cannot be read"}));
  // The language save must stop at the unreadable file as well; starting from defaults would
  // shrink it from over 2 MB to a few lines.
  saveLanguage(huge, Language::german);
  EXPECT_EQ(fs::file_size(huge), text.size());
  // The null callback works here because the empty path is reported before any change is applied.
  EXPECT_EQ(updateSettings("", nullptr), std::unexpected(Failure{Failure::Kind::noPath, "no file name"}));
  EXPECT_EQ(saveSettings("", Settings{}), std::unexpected<std::string>("no file name"));
}

TEST(SettingsFileTest, FuzzCorpusRoundTrips) {
  const fs::path corpus = corpusFolder() / "settings";
  std::size_t files = 0;
  // The fixed seed repeats the same random sequence in each run, but the order of directory
  // entries is unspecified, so a file may meet different mutations on another system. The failure
  // message therefore prints the variant itself.
  std::mt19937 random(20240601);
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string input = readFile(entry.path());
    EXPECT_TRUE(fuzz::settingsRoundTripHolds(input)) << entry.path();
    for (int i = 0; i < 400; ++i) {
      // Each variant starts from the stored input, so mutations do not pile up over the 400
      // rounds.
      const std::string variant = fuzz::mutated(input, random);
      ASSERT_TRUE(fuzz::settingsRoundTripHolds(variant)) << entry.path() << " mutated to:\n" << variant;
    }
    ++files;
  }
  // Without this count an empty corpus folder would pass unnoticed, with nothing checked.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace vek::player_ui::sdl
