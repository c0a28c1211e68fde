/*
 * Checks the functions that carry a settings change to disk, fill the dialogs and import a
 * controller mapping. The storing tests put a text file into a temporary folder, call a store
 * function and compare the file, the returned SettingsWrite and the captured log lines. Expected
 * records are built from the same text and then changed field by field, so a store that drops or
 * overwrites a neighbouring field fails the comparison. The devices dialog and import tests use a
 * fake controller hub and a fake core, which hand out canned answers; the hub also records what it
 * was asked to do.
 */
#include "player_ui/sdl/shell/settings_commands.h"

#include <SDL3/SDL_log.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/audio_fixtures.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/fake_core.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_capture.h"

namespace vek::player_ui::sdl {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::LogCapture;
using test::writeFile;

// The lines deliberately differ from what a rewrite produces: the keys are in another order, one
// key is unknown, output-channels is absent and the controllers are not sorted. A tab separates
// port from mapping, because a port name may hold spaces.
constexpr std::string_view settingsWithControllers =
    "vek-settings 1\n"
    "controller Launch Control\tLaunch\n"
    "colors dark\n"
    "some-future-key 7\n"
    "language fr\n"
    "output-device USB Audio\n"
    "keylock soundtouch\n"
    "buffer-frames 512\n"
    "controller DJ2Go\tNumark\n";

TEST(SettingsCommandsTest, DaylightRewritesTheFileInOrderAndKeepsEveryOtherField) {
  test::TempFolder folder;
  const fs::path path = folder / "settings";
  writeFile(path, settingsWithControllers);

  EXPECT_EQ(storeDaylight(path, true), SettingsWrite::written);
  // The whole text is compared: the unknown key is gone, output-channels appears with 2 although
  // the input lacked it, and DJ2Go now comes before Launch Control.
  EXPECT_EQ(readFile(path),
            "vek-settings 1\n"
            "buffer-frames 512\n"
            "output-device USB Audio\n"
            "output-channels 2\n"
            "keylock soundtouch\n"
            "colors daylight\n"
            "language fr\n"
            "controller DJ2Go\tNumark\n"
            "controller Launch Control\tLaunch\n");

  // The second store reads what the first one wrote, so this also shows that the rewritten text
  // parses again with both controllers.
  EXPECT_EQ(storeDaylight(path, false), SettingsWrite::written);
  EXPECT_FALSE(loadSettings(path).daylightColors);
  EXPECT_EQ(loadSettings(path).controllerAssignments.size(), 2u);
}

TEST(SettingsCommandsTest, LanguageIsReadModifyWriteToo) {
  test::TempFolder folder;
  const fs::path path = folder / "settings";
  writeFile(path, settingsWithControllers);
  EXPECT_EQ(storeLanguage(path, Language::greek), SettingsWrite::written);
  Settings expected = parseSettings(settingsWithControllers);
  expected.language = Language::greek;
  // Comparing text through formatSettings checks order and format as well as the values.
  EXPECT_EQ(readFile(path), formatSettings(expected));

  // No file yet: the defaults with the one change.
  const fs::path fresh = folder / "fresh";
  // A missing file is not an unreadable one: the store starts from a default record and creates
  // the file.
  EXPECT_EQ(storeLanguage(fresh, Language::german), SettingsWrite::written);
  Settings defaults;
  defaults.language = Language::german;
  EXPECT_EQ(loadSettings(fresh), defaults);
}

// A dialog's OK changes the fields the dialog edits on the record read at
// that moment: whatever else the file holds, or gained while the dialog was
// open, stays.
TEST(SettingsCommandsTest, DialogsWriteTheirOwnFieldsOverTheFile) {
  test::TempFolder folder;
  const fs::path path = folder / "settings";
  writeFile(path, settingsWithControllers);

  // This record is taken before the language changes below, so it still says French when it is
  // stored. The store must read the file again and take just its own field from the record, or
  // Russian would be lost.
  Settings sound = settingsForDialog(path);
  sound.keylockEngine = vek::core::api::StretcherKind::vocoder;
  sound.daylightColors = true;  // not the sound dialog's field
  ASSERT_EQ(storeLanguage(path, Language::russian), SettingsWrite::written);
  EXPECT_EQ(storeSoundSettings(path, sound), SettingsWrite::written);
  // The colours stay dark here, although the stored record asked for daylight.
  Settings expected = parseSettings(settingsWithControllers);
  expected.language = Language::russian;
  expected.keylockEngine = vek::core::api::StretcherKind::vocoder;
  EXPECT_EQ(loadSettings(path), expected);

  // Same interplay for the devices dialog: the record predates the switch to daylight, and its
  // four device fields must land on the newer file.
  Settings devices = settingsForDialog(path);
  devices.outputDevice = "Desk Speakers";
  devices.fourChannels = true;
  devices.bufferFrames = 1024;
  devices.controllerAssignments = {{"Pad", "Pad mapping"}};
  devices.keylockEngine = vek::core::api::StretcherKind::soundTouch;  // not the devices dialog's field
  ASSERT_EQ(storeDaylight(path, true), SettingsWrite::written);
  EXPECT_EQ(storeDevicesSettings(path, devices), SettingsWrite::written);
  // The expectation carries on from the sound dialog, so the vocoder chosen there has to survive
  // although this record says soundTouch.
  expected.daylightColors = true;
  expected.outputDevice = "Desk Speakers";
  expected.fourChannels = true;
  expected.bufferFrames = 1024;
  // The assignments are replaced as a whole, not merged: the two from the fixture are gone.
  expected.controllerAssignments = {{"Pad", "Pad mapping"}};
  EXPECT_EQ(loadSettings(path), expected);
}

TEST(SettingsCommandsTest, DialogsStartFromTheDefaultsWithoutAReadableFile) {
  test::TempFolder folder;
  EXPECT_EQ(settingsForDialog(folder / "missing"), Settings{});
  // A folder in place of the file counts as unreadable and gives the defaults too.
  EXPECT_EQ(settingsForDialog(folder.path()), Settings{});
  EXPECT_EQ(settingsForDialog({}), Settings{});
  // The header names version 2, so the line after it must not be taken over: the result is the
  // plain defaults, without daylight.
  writeFile(folder / "foreign", "vek-settings 2\ncolors daylight\n");
  EXPECT_EQ(settingsForDialog(folder / "foreign"), Settings{});
}

// The four writers of the running program.
std::vector<std::pair<const char*, std::function<SettingsWrite(const fs::path&)>>> writers() {
  Settings chosen;
  chosen.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  chosen.outputDevice = "Desk Speakers";
  // The dialog lambdas hold copies of the chosen record, since they run after this function has
  // returned.
  return {{"daylight", [](const fs::path& p) { return storeDaylight(p, true); }},
          {"language", [](const fs::path& p) { return storeLanguage(p, Language::spanish); }},
          {"sound dialog", [chosen](const fs::path& p) { return storeSoundSettings(p, chosen); }},
          {"devices dialog", [chosen](const fs::path& p) { return storeDevicesSettings(p, chosen); }}};
}

// A valid file the reader refuses (here: over its size limit) is kept byte
// for byte by every writer, which says why.
TEST(SettingsCommandsTest, AFileThatCannotBeReadIsLeftAloneByEveryWriter) {
  test::TempFolder folder;
  const fs::path path = folder / "settings";
  std::string text(settingsWithControllers);
  // Appends well-formed lines until the text is just past 1024 * 1024 = 1048576 bytes, so its size
  // is the one reason to refuse it.
  for (int i = 0; text.size() <= 1024 * 1024; ++i) text += "controller Port " + std::to_string(i) + "\tMapping\n";
  writeFile(path, text);
  for (const auto& [name, writer] : writers()) {
    SCOPED_TRACE(name);
    // A new capture for each writer keeps the lines apart; comparing the whole vector also proves
    // that there is exactly one.
    LogCapture log;
    EXPECT_EQ(writer(path), SettingsWrite::unreadable);
    EXPECT_EQ(log.lines, std::vector<std::string>{"vek: cannot write the settings to " + path.string() +
                                                  ": the file there cannot be read"});
    EXPECT_EQ(readFile(path), text);
  }
}

// Every writer in front of a path it cannot write: logged, reported as not
// written, and whatever stands there untouched.
TEST(SettingsCommandsTest, AFailedWriteIsLoggedAndNeverSuccess) {
  test::TempFolder folder;
  const fs::path directory = folder / "settings";
  // The folder gets content, so the check at the end can tell whether it was left whole.
  fs::create_directories(directory / "inside");
  const fs::path noParent = folder / "no" / "such" / "settings";

  // Every writer reads first: it meets the directory as a file it cannot
  // read, the missing folder when it writes.
  struct Target {
    fs::path path;
    SettingsWrite outcome;
    std::string reason;
  };
  // The second reason is the system's own text for a missing path component, so the test depends
  // on that wording.
  const Target targets[] = {{directory, SettingsWrite::unreadable, "the file there cannot be read"},
                            {noParent, SettingsWrite::failed, "No such file or directory"}};
  for (const auto& [name, writer] : writers()) {
    for (const Target& target : targets) {
      SCOPED_TRACE(std::string(name) + " " + target.path.string());
      LogCapture log;
      EXPECT_EQ(writer(target.path), target.outcome);
      EXPECT_EQ(log.lines, std::vector<std::string>{"vek: cannot write the settings to " + target.path.string() +
                                                    ": " + target.reason});
    }
  }
  EXPECT_TRUE(fs::is_directory(directory / "inside"));
  EXPECT_FALSE(fs::exists(noParent.parent_path()));
  // The one entry is the settings folder. A temporary file left behind, or a newly made "no"
  // folder, would raise the count to two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(SettingsCommandsTest, WithoutAPathNothingIsWrittenOrLogged) {
  LogCapture log;
  // An empty path yields skipped, an outcome apart from failed and unreadable, and stays silent in
  // the log.
  EXPECT_EQ(storeDaylight({}, true), SettingsWrite::skipped);
  EXPECT_EQ(storeLanguage({}, Language::russian), SettingsWrite::skipped);
  EXPECT_EQ(storeSoundSettings({}, Settings{}), SettingsWrite::skipped);
  EXPECT_EQ(storeDevicesSettings({}, Settings{}), SettingsWrite::skipped);
  EXPECT_TRUE(log.lines.empty());
}

TEST(SettingsCommandsTest, DevicesDialogInputsComeFromTheHub) {
  test::FakeControllers hub;
  hub.ports = {"P1", "P2", "P3", "P4", "P5", "P6"};
  // The repeated name must come through as it is: the mappings are handed on without sorting or
  // removing duplicates.
  hub.mappings = {"Numark", "Launch", "Numark"};
  hub.proposals = {{"P2", "Numark"}, {"P6", "Launch"}};

  const DevicesDialogInputs inputs = devicesDialogInputs({"Speakers", "USB"}, &hub, "hello");
  EXPECT_EQ(inputs.outputs, (std::vector<std::string>{"Speakers", "USB"}));
  EXPECT_EQ(inputs.ports, hub.ports);
  EXPECT_EQ(inputs.mappings, hub.mappings);
  // Proposals run parallel to the ports, with an empty string where the hub has none: P2 fills
  // index 1 and P6 index 5.
  EXPECT_EQ(inputs.proposals, (std::vector<std::string>{"", "Numark", "", "", "", "Launch"}));
  // The hub is asked once for each port, in port order.
  EXPECT_EQ(hub.asked, hub.ports);
  EXPECT_EQ(inputs.message, "hello");

  // A null hub is allowed: the outputs still pass through and the three controller lists stay
  // empty.
  const DevicesDialogInputs none = devicesDialogInputs({"Speakers"}, nullptr, "");
  EXPECT_EQ(none.outputs, std::vector<std::string>{"Speakers"});
  EXPECT_TRUE(none.ports.empty());
  EXPECT_TRUE(none.mappings.empty());
  EXPECT_TRUE(none.proposals.empty());

}

// The rows show what the output says is heard with each choice; a choice it
// cannot tell about while it tells about others shows no number (the sound
// server decides its queue); an output that tells nothing gives one period
// of every choice at the core's rate (a rate of 0 counting as 1).
TEST(SettingsCommandsTest, TheDevicesDialogShowsTheLatencyHeardOnTheOutput) {
  // The heard map goes from buffer frames to seconds, while the shown figures are milliseconds:
  // 0.0186 becomes 18.6. Without any heard value a figure is frames * 1000 / rate, so 128 frames
  // at 48000 give about 2.67 ms.
  struct Case {
    const char* what;
    std::uint32_t rate;
    std::map<std::uint32_t, double> heard;
    LatencyFigures shown;
  };
  const Case cases[] = {
      {"the output tells all", 48000, {{128, 0.0186}, {256, 0.0373}, {512, 0.0746}, {1024, 0.0746}},
       {18.6, 37.3, 74.6, 74.6}},
      {"the output tells one", 48000, {{256, 0.0373}}, {std::nullopt, 37.3, std::nullopt, std::nullopt}},
      {"the output tells nothing", 48000, {}, {128000.0 / 48000, 256000.0 / 48000, 512000.0 / 48000, 1024000.0 / 48000}},
      {"nothing from a core without a rate", 0, {}, {128000.0, 256000.0, 512000.0, 1024000.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeCore core;
    core.rate = c.rate;
    core.heard = c.heard;
    const LatencyFigures shown = dialogLatencies(core);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // This must stop the test on a mismatch, because the comparison below dereferences both
      // optionals.
      ASSERT_EQ(shown[i].has_value(), c.shown[i].has_value()) << i;
      if (shown[i]) {
        EXPECT_NEAR(*shown[i], *c.shown[i], 1e-9) << i;
      }
    }
  }
}

TEST(SettingsCommandsTest, ASuccessfulImportNamesTheMappingAndReconfigures) {
  test::TempFolder folder;
  const fs::path settings = folder / "settings";
  writeFile(settings, settingsWithControllers);
  test::FakeControllers hub;
  // The message adds the last two counts: 2 + 1 gives "3 left out".
  hub.importOutcome = core::api::MixxxImportResult{"Hercules DJ", 12, 2, 1};
  hub.configureMessages = {"cannot open DJ2Go"};
  Translator english;

  LogCapture log;
  EXPECT_EQ(importMapping(hub, folder / "Hercules.midi.xml", settings, english),
            "Hercules DJ: 12 controls taken over, 3 left out");
  EXPECT_EQ(hub.imported, std::vector<fs::path>{folder / "Hercules.midi.xml"});
  ASSERT_EQ(hub.configured.size(), 1u);
  // The hub is configured with the assignments read from the settings file, and the messages it
  // returns go to the log with the "vek: " prefix.
  EXPECT_EQ(hub.configured[0], (std::map<std::string, std::string>{{"DJ2Go", "Numark"}, {"Launch Control", "Launch"}}));
  EXPECT_EQ(log.lines, std::vector<std::string>{"vek: cannot open DJ2Go"});

  Translator german(Language::german);
  // Looking for just the name keeps the test independent of the German wording.
  EXPECT_NE(importMapping(hub, folder / "x.midi.xml", settings, german).find("Hercules DJ"), std::string::npos);
}

TEST(SettingsCommandsTest, AFailedImportTellsWhyAndLeavesTheControllersAlone) {
  test::FakeControllers hub;
  hub.importOutcome = std::unexpected(std::string("not a Mixxx mapping"));
  Translator english;
  // The error text is appended to the translated prefix. The hub is not configured afterwards, so
  // a failed import cannot disturb the controllers in use.
  EXPECT_EQ(importMapping(hub, "/nowhere.xml", "/nowhere/settings", english), "Import failed: not a Mixxx mapping");
  EXPECT_TRUE(hub.configured.empty());
}

TEST(SettingsCommandsTest, HugeImportCountsDoNotWrap) {
  test::FakeControllers hub;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // Added as 64-bit unsigned numbers, the two left-out counts would wrap to 2^64 - 2, and a cast
  // to signed would turn that into -2. The text must show the largest signed value for both
  // figures instead.
  hub.importOutcome = core::api::MixxxImportResult{"M", most, most, most};
  Translator english;
  const std::string text = importMapping(hub, "/m.xml", {}, english);
  const std::string top = std::to_string(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(text, "M: " + top + " controls taken over, " + top + " left out");
}

}  // namespace
}  // namespace vek::player_ui::sdl
