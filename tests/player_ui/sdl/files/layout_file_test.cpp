/*
 * Pins down the text form of a window layout: which lines the parser takes, what the writer emits,
 * how files are read and written, and which layout a display gets by default. The parser tests
 * start from a smallest valid file and add, replace or drop lines, so a refusal points at that
 * change. The writer tests go the other way: they format a record, parse the text and compare what
 * comes back. The shared line lists are constants that the helpers copy before changing. The file
 * tests work in a temporary folder, and one of them lowers a process-wide limit that has to be put
 * back before the test goes on. The last test sends corpus inputs and altered copies through the
 * round-trip checks.
 */
#include "player_ui/sdl/files/layout_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "tests/player_ui/sdl/files/fuzz/round_trip_checks.h"
#include "tests/player_ui/sdl/files/text_file_fixtures.h"
#include "tests/support/deadline.h"

namespace vek::player_ui::sdl {
namespace {

namespace fs = std::filesystem;

using namespace test_files;

// The smallest complete file: one line of each required kind.
const std::vector<std::string> requiredLines = {
    "mode separate",
    "player A 0 0 380 514",
    "library 0 600 720 640",
    "mixer open 400 0 440 280",
    "playlist closed 800 0 560 640",
    "beats open 0 0 760 200",
};

// Puts the version line in front and ends each line with a line feed. Callers pass lines without
// one; tests of the first line or of a missing final line feed cut up the returned text instead.
std::string fileOf(const std::vector<std::string>& lines) {
  std::string text = "vek-layout 2\n";
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The required lines followed by more.
std::optional<WindowLayout> withLines(const std::vector<std::string>& extra) {
  // The extra lines come after a complete set, so a line of a kind already present tests
  // repetition, not presence.
  auto lines = requiredLines;
  lines.insert(lines.end(), extra.begin(), extra.end());
  return parseLayout(fileOf(lines));
}

// The required lines with the first line of the same kind replaced.
std::optional<WindowLayout> replacing(const std::string& line) {
  // The kind is the text before the first space. A line without a space, such as "mode", is its
  // own kind, because find returns npos and substr then takes the whole line.
  auto lines = requiredLines;
  const auto kind = line.substr(0, line.find(' '));
  for (auto& l : lines) {
    if (l.substr(0, l.find(' ')) == kind) {
      l = line;
      return parseLayout(fileOf(lines));
    }
  }
  // Callers often expect a refusal, and the empty result below would satisfy them. Recording a
  // failure keeps a mistyped kind in a test from passing as a refused layout.
  ADD_FAILURE() << "no line of kind " << kind;
  return std::nullopt;
}

// The smallest one-window part: leaving out one of these three lines makes the reader refuse the
// file.
const std::vector<std::string> mdiTools = {"mdi mixer open", "mdi playlist closed", "mdi beats open"};

// Takes the first list by value, so the shared constants stay unchanged when lines are appended.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Checks the token parsers apart from whole files. Numbers take an optional minus and digits up to
// the ends of the 32-bit range; a plus sign, a blank or a trailing carriage return makes the token
// invalid. Sides map to A = 1, B = 2 and "-" = 0, so a valid "-" must be told apart from an empty
// result.
TEST(LayoutFileTest, TokenHelpers) {
  const struct {
    std::string_view token;
    std::optional<std::int32_t> value;
  } numbers[] = {
      {"0", 0},         {"-0", 0},          {"007", 7},           {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},  {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},        {"99999999999999999999", std::nullopt},
      {"+5", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt}, {"1a", std::nullopt},
      {" 1", std::nullopt}, {"--1", std::nullopt}, {"1-", std::nullopt}, {"1\r", std::nullopt},
  };
  for (const auto& row : numbers) EXPECT_EQ(parseInt32(row.token), row.value) << "'" << row.token << "'";

  EXPECT_EQ(parseCrossfaderSide("A"), 1);
  EXPECT_EQ(parseCrossfaderSide("B"), 2);
  EXPECT_EQ(parseCrossfaderSide("-"), 0);
  for (const std::string_view bad : {"a", "b", "AB", "", "--", "0", "1"}) EXPECT_FALSE(parseCrossfaderSide(bad));

  EXPECT_EQ(parseOpenClosed("open"), true);
  EXPECT_EQ(parseOpenClosed("closed"), false);
  for (const std::string_view bad : {"Open", "on", "", "close"}) EXPECT_FALSE(parseOpenClosed(bad));

  const std::string_view good[] = {"-5", "6", "100", "16384"};
  EXPECT_EQ(parseWindowPlacement(good), (Placement{-5, 6, 100, 16384}));
  const std::string_view three[] = {"1", "2", "300"};
  EXPECT_FALSE(parseWindowPlacement(three));
}

// Sizes run from 100 to 16384 and positions from -80000 to 80000, both ends included. Leading
// zeros are decimal, so "00010" is 10 and "-0020" is -20. The width 4294967396 is 2^32 + 100: cut
// down to 32 bits it would become a valid 100, so the row shows that overflow is refused and not
// wrapped.
TEST(LayoutFileTest, PlacementLimits) {
  const struct {
    std::string placement;
    bool accepted;
  } rows[] = {
      {"0 0 100 100", true},          {"0 0 99 100", false},         {"0 0 100 99", false},
      {"0 0 16384 16384", true},      {"0 0 20000 20000", false},    {"0 0 16385 100", false},
      {"0 0 100 16385", false},
      {"-80000 -80000 100 100", true}, {"80000 80000 100 100", true}, {"-80001 0 100 100", false},
      {"80001 0 100 100", false},     {"0 -80001 100 100", false},   {"0 80001 100 100", false},
      {"00010 -0020 0100 000100", true}, {"+5 0 100 100", false},    {"1 2 3", false},
      {"1 2 300 400 5", false},       {"0 0 -100 100", false},       {"0 0 4294967396 100", false},
      {"- 0 100 100", false},         {"0 - 100 100", false},        {"-0 -0 100 100", true},
  };
  // The same limits must hold for a separate window, a deck and a pane in the one window, so each
  // row goes through three kinds of line.
  for (const auto& row : rows) {
    EXPECT_EQ(replacing("library " + row.placement).has_value(), row.accepted) << row.placement;
    EXPECT_EQ(replacing("player A " + row.placement).has_value(), row.accepted) << row.placement;
    // The area line is there because an edited library placement is refused without one. The
    // accepted rows include 16384 x 16384 in an area of 500 x 500, so a placement is not checked
    // against the area.
    EXPECT_EQ(withLines(plus(mdiTools, {"mdi area 500 500", "mdi library " + row.placement})).has_value(),
              row.accepted)
        << row.placement;
  }
  const auto layout = replacing("library 00010 -0020 0100 000100");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->library, (Placement{10, -20, 100, 100}));
  // The area and the window size keep the same size range as placements: 99 is one too small,
  // 16385 one too large, and 16384 by 100 sits on both ends.
  EXPECT_FALSE(withLines(plus(mdiTools, {"mdi area 99 500", "mdi library 0 0 100 100"})));
  EXPECT_FALSE(withLines(plus(mdiTools, {"mdi window 16385 500"})));
  EXPECT_TRUE(withLines(plus(mdiTools, {"mdi window 16384 100"})));
}

TEST(LayoutFileTest, FirstLineAndTokens) {
  const auto valid = fileOf(requiredLines);
  ASSERT_TRUE(parseLayout(valid));
  EXPECT_FALSE(parseLayout(""));
  EXPECT_FALSE(parseLayout("vek-layout 2"));
  // The version text is 12 characters long, so substr(12) starts at its line feed. These cases
  // change only the first line, which must match exactly: a carriage return, another version
  // number or a trailing blank is refused.
  EXPECT_FALSE(parseLayout("vek-layout 2\r" + valid.substr(12)));
  EXPECT_FALSE(parseLayout("vek-layout 1" + valid.substr(12)));
  EXPECT_FALSE(parseLayout("vek-layout 2 " + valid.substr(12)));
  // Blank lines, runs of blanks, leading and trailing blanks, no final line feed.
  EXPECT_TRUE(withLines({"", "   ", "  mixer   open  1 2  100  100  "}));
  EXPECT_TRUE(parseLayout(valid.substr(0, valid.size() - 1)));
  // Tabs are part of a token, a carriage return too.
  auto tabbed = requiredLines;
  // Index 2 is the library line. Only blanks separate tokens, so "library\t0" is one token of an
  // unknown kind, and in the next case "0\t600" is not a number.
  tabbed[2] = "library\t0 600 720 640";
  EXPECT_FALSE(parseLayout(fileOf(tabbed)));
  tabbed[2] = "library 0\t600 720 640";
  EXPECT_FALSE(parseLayout(fileOf(tabbed)));
  EXPECT_FALSE(replacing("library 0 600 720 640\r"));
  EXPECT_FALSE(withLines({"# a comment"}));
  // Unknown kinds are refused, not skipped, so a new kind of line cannot be added to a file that
  // this reader must still accept.
  EXPECT_FALSE(withLines({"window 0 0 100 100"}));
  EXPECT_FALSE(replacing("mode MDI"));
  EXPECT_FALSE(replacing("mode"));
  EXPECT_FALSE(replacing("mode separate mdi"));
  EXPECT_FALSE(replacing("mixer opened 0 0 100 100"));
}

TEST(LayoutFileTest, RequiredAndRepeatedLines) {
  // Drops one required line at a time, so a kind that became optional by mistake is named in the
  // failure message.
  for (std::size_t skip = 0; skip < requiredLines.size(); ++skip) {
    auto lines = requiredLines;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(skip));
    EXPECT_FALSE(parseLayout(fileOf(lines))) << "without " << requiredLines[skip];
  }
  // Repetition depends on the kind. A second mode or beats line is refused, while for library,
  // mixer and playlist the last line wins, as checked below. Player lines add up instead.
  EXPECT_FALSE(withLines({"mode mdi"}));
  EXPECT_FALSE(withLines({"beats open 0 0 760 200"}));

  const auto later = withLines({"library 1 2 300 400", "mixer closed 5 6 700 800", "playlist open 9 9 999 999"});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->library, (Placement{1, 2, 300, 400}));
  EXPECT_EQ(later->mixer, (ToolLayoutEntry{false, {5, 6, 700, 800}}));
  EXPECT_EQ(later->playlist, (ToolLayoutEntry{true, {9, 9, 999, 999}}));

  std::vector<std::string> players;
  // Starts at 1 because the required lines already hold one player: 31 more make 32, the most the
  // reader takes. The x values count up with the index, so deck 31 having x = 31 shows that file
  // order is kept.
  for (int i = 1; i < 32; ++i) players.push_back("player B " + std::to_string(i) + " 0 380 514");
  const auto thirtyTwo = withLines(players);
  ASSERT_TRUE(thirtyTwo);
  EXPECT_EQ(thirtyTwo->decks.size(), 32u);
  EXPECT_EQ(thirtyTwo->decks[31].placement.x, 31);
  players.push_back("player - 0 0 380 514");
  EXPECT_FALSE(withLines(players));

  std::vector<std::string> panes = mdiTools;
  // One-window decks have their own limit of 32. The single separate player in the required lines
  // does not use up a place.
  for (int i = 0; i < 32; ++i) panes.push_back("mdi player A");
  EXPECT_TRUE(withLines(panes));
  panes.push_back("mdi player B");
  EXPECT_FALSE(withLines(panes));
}

// Flags may stand anywhere after the side, even between the numbers of the placement, but each at
// most once and never before the side. In "player A 1 remaining 2 cue-load 380 514" the four
// numbers left over still form the placement 1 2 380 514.
TEST(LayoutFileTest, DeckFlags) {
  const struct {
    std::string line;
    bool accepted;
    bool remaining;
    bool cueLoad;
  } rows[] = {
      {"player A 1 2 380 514", true, false, false},
      {"player A remaining 1 2 380 514", true, true, false},
      {"player A 1 2 380 514 cue-load", true, false, true},
      {"player A 1 remaining 2 cue-load 380 514", true, true, true},
      {"player B cue-load remaining 1 2 380 514", true, true, true},
      {"player A remaining remaining 1 2 380 514", false, false, false},
      {"player A cue-load 1 2 380 514 cue-load", false, false, false},
      {"player remaining A 1 2 380 514", false, false, false},
      {"player A Remaining 1 2 380 514", false, false, false},
      {"player A 1 2 380", false, false, false},
  };
  for (const auto& row : rows) {
    const auto layout = replacing(row.line);
    ASSERT_EQ(layout.has_value(), row.accepted) << row.line;
    // Refused rows have no layout to look into, so the checks below must not be reached for them.
    if (!layout) continue;
    EXPECT_EQ(layout->decks[0].showRemaining, row.remaining) << row.line;
    EXPECT_EQ(layout->decks[0].cueLoad, row.cueLoad) << row.line;
    EXPECT_EQ(layout->decks[0].placement, (Placement{1, 2, 380, 514})) << row.line;
  }

  const auto panes = withLines(plus(mdiTools, {"mdi player A cue-load", "mdi player - remaining cue-load"}));
  ASSERT_TRUE(panes && panes->oneWindow);
  EXPECT_EQ(panes->oneWindow->deckSides, (std::vector<std::uint8_t>{1, 0}));
  // Each pair holds remaining first and cue-load second. Sides and flags are two lists with one
  // entry per "mdi player" line, in the same order.
  EXPECT_EQ(panes->oneWindow->deckFlags, (std::vector<DeckPaneFlags>{{false, true}, {true, true}}));
  EXPECT_FALSE(withLines(plus(mdiTools, {"mdi player A remaining remaining"})));
  EXPECT_FALSE(withLines(plus(mdiTools, {"mdi remaining player A"})));
  EXPECT_FALSE(withLines(plus(mdiTools, {"mdi player remaining"})));
}

// Unlike the deck flags, "vertical" has one fixed place, directly behind open or closed.
TEST(LayoutFileTest, BeatsLine) {
  const auto vertical = replacing("beats closed vertical 1 2 300 400");
  ASSERT_TRUE(vertical);
  EXPECT_TRUE(vertical->beatsVertical);
  EXPECT_EQ(vertical->beats, (ToolLayoutEntry{false, {1, 2, 300, 400}}));
  const auto plain = replacing("beats open 1 2 300 400");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->beatsVertical);
  EXPECT_FALSE(replacing("beats vertical open 1 2 300 400"));
  EXPECT_FALSE(replacing("beats open 1 2 300 400 vertical"));
  EXPECT_FALSE(replacing("beats open 1 vertical 2 300 400"));
}

// The one-window part is optional as a whole: with no "mdi" line the record has none, even though
// the rest of the file is complete.
TEST(LayoutFileTest, OneWindowPart) {
  const auto separate = parseLayout(fileOf(requiredLines));
  ASSERT_TRUE(separate);
  EXPECT_FALSE(separate->oneWindow);

  // Reading defaults: fullscreen and maximized unless the file says otherwise.
  const auto defaults = withLines(mdiTools);
  ASSERT_TRUE(defaults && defaults->oneWindow);
  EXPECT_TRUE(defaults->oneWindow->fullscreen);
  EXPECT_TRUE(defaults->oneWindow->maximized);
  EXPECT_EQ(defaults->oneWindow->width, 0);
  EXPECT_FALSE(defaults->oneWindow->edited);

  const auto window = withLines(plus(mdiTools, {"mdi fullscreen off", "mdi window 1280 720"}));
  ASSERT_TRUE(window && window->oneWindow);
  EXPECT_FALSE(window->oneWindow->fullscreen);
  // No line says that the window is not maximized; giving a size is what turns the default off.
  EXPECT_FALSE(window->oneWindow->maximized);
  EXPECT_EQ(window->oneWindow->width, 1280);
  EXPECT_EQ(window->oneWindow->height, 720);

  // Each pair lacks a different tool, so the three are shown to be required one by one.
  for (const auto& tools : {std::vector<std::string>{"mdi mixer open", "mdi playlist open"},
                            std::vector<std::string>{"mdi mixer open", "mdi beats open"},
                            std::vector<std::string>{"mdi playlist open", "mdi beats open"}}) {
    EXPECT_FALSE(withLines(tools));
  }
  // In the one-window part, fullscreen, window, area, library and beats may appear once, while
  // mixer and playlist may repeat. The rows that repeat area or library also carry the other of
  // the two, since one alone is refused anyway and would hide the reason.
  const struct {
    std::vector<std::string> lines;
    bool accepted;
  } repeats[] = {
      {{"mdi fullscreen on", "mdi fullscreen off"}, false},
      {{"mdi window maximized", "mdi window 500 500"}, false},
      {{"mdi window maximized", "mdi window maximized"}, false},
      {{"mdi area 500 500", "mdi area 500 500", "mdi library 0 0 100 100"}, false},
      {{"mdi beats closed"}, false},
      {{"mdi library 0 0 100 100", "mdi library 0 0 100 100", "mdi area 500 500"}, false},
      {{"mdi mixer closed", "mdi playlist open"}, true},
  };
  for (const auto& row : repeats) EXPECT_EQ(withLines(plus(mdiTools, row.lines)).has_value(), row.accepted);
  // The last mixer and playlist lines win over those in the shared list, and beats keeps the value
  // it had there.
  const auto later = withLines(plus(mdiTools, {"mdi mixer closed", "mdi playlist open"}));
  ASSERT_TRUE(later && later->oneWindow);
  EXPECT_FALSE(later->oneWindow->mixerOpen);
  EXPECT_TRUE(later->oneWindow->playlistOpen);
  EXPECT_TRUE(later->oneWindow->beatsOpen);
}

// Start-up makes this many decks before the shell opens the layout.
TEST(LayoutFileTest, DecksAStartOpens) {
  WindowLayout separate;
  EXPECT_EQ(layoutDeckCount(separate), 1u);  // none listed: the first deck still opens
  separate.decks.resize(3);
  EXPECT_EQ(layoutDeckCount(separate), 3u);
  EXPECT_EQ(layoutDeckCount(defaultLayout(std::nullopt)), 2u);

  WindowLayout one;
  one.mode = WindowMode::oneWindow;
  one.decks.resize(4);  // the separate part does not count in one-window mode
  // One-window mode without a stored one-window part falls back to the default, which has two
  // decks. The four separate decks play no role.
  EXPECT_EQ(layoutDeckCount(one), defaultOneWindowLayout().deckSides.size());
  one.oneWindow = defaultOneWindowLayout();
  one.oneWindow->deckSides = {1};
  EXPECT_EQ(layoutDeckCount(one), 1u);
  one.oneWindow->deckSides = {1, 2, 0};
  EXPECT_EQ(layoutDeckCount(one), 3u);
}

// Each line is added to an otherwise valid one-window part and must make the reader refuse the
// whole file, not drop the line. A placement is all four numbers or none, and words are matched
// with case.
TEST(LayoutFileTest, MdiTokenCounts) {
  for (const std::string line :
       {"mdi", "mdi player", "mdi player A 1 2 300", "mdi player A 1 2 300 400 5", "mdi mixer", "mdi mixer open 1",
        "mdi mixer open 1 2 300 400 500", "mdi fullscreen", "mdi fullscreen yes", "mdi fullscreen on on",
        "mdi window", "mdi window 500", "mdi window minimized", "mdi window maximized 1", "mdi window 500 500 500",
        "mdi area 500", "mdi area 0 0 500 500", "mdi library 0 0 100", "mdi deck A", "mdi Mixer open"}) {
    EXPECT_FALSE(withLines(plus(mdiTools, {line}))) << line;
  }
}

// Placements of single panes only count together with both a library and an area line. A placed
// deck, a placed tool, a library alone or an area alone is refused.
TEST(LayoutFileTest, EditedPlacementsNeedTheLibraryAndArea) {
  EXPECT_FALSE(withLines(plus(mdiTools, {"mdi player A 0 0 380 544"})));
  EXPECT_FALSE(withLines({"mdi mixer open 0 0 440 310", "mdi playlist closed", "mdi beats open"}));
  EXPECT_FALSE(withLines(plus(mdiTools, {"mdi library 0 0 720 640"})));
  EXPECT_FALSE(withLines(plus(mdiTools, {"mdi area 1600 900"})));

  const auto bare = withLines(plus(mdiTools, {"mdi player A", "mdi area 1600 900", "mdi library 0 0 720 640"}));
  ASSERT_TRUE(bare && bare->oneWindow && bare->oneWindow->edited);
  const auto& edited = *bare->oneWindow->edited;
  // The area line gives a width and a height only; its position is read as 0 0.
  EXPECT_EQ(edited.area, (Placement{0, 0, 1600, 900}));
  EXPECT_EQ(edited.library, (Placement{0, 0, 720, 640}));
  // A deck without a placement still gets an empty entry, so the entries stay in step with the
  // "mdi player" lines.
  EXPECT_EQ(edited.decks, (std::vector<std::optional<Placement>>{std::nullopt}));
  EXPECT_FALSE(edited.mixer || edited.playlist || edited.beats);

  // The lines stand in an unusual order, with decks before tools and the library before the area,
  // so the reader has to judge the part as a whole after its last line.
  const auto placed = withLines({"mdi player B", "mdi player A 5 6 380 544", "mdi mixer closed 1 2 440 310",
                                 "mdi playlist open", "mdi beats open 3 4 760 230", "mdi library 0 0 720 640",
                                 "mdi area 1600 900"});
  ASSERT_TRUE(placed && placed->oneWindow && placed->oneWindow->edited);
  const auto& panes = *placed->oneWindow->edited;
  EXPECT_EQ(panes.decks, (std::vector<std::optional<Placement>>{std::nullopt, Placement{5, 6, 380, 544}}));
  EXPECT_EQ(panes.mixer, (Placement{1, 2, 440, 310}));
  EXPECT_FALSE(panes.playlist);
  EXPECT_EQ(panes.beats, (Placement{3, 4, 760, 230}));
}

TEST(LayoutFileTest, HandWrittenFileIsWrittenAgainByteForByte) {
  const std::string text = readFile(corpusFolder() / "layout" / "one-window");
  const auto layout = parseLayout(text);
  ASSERT_TRUE(layout);
  // Flags move behind the side when written, so compare with the canonical order.
  std::string canonical = text;
  // The text to replace must occur in the corpus file: otherwise find returns npos and replace
  // throws std::out_of_range. Changing that deck line in the corpus means changing it here too.
  const auto replace = [&](std::string_view from, std::string_view to) {
    canonical.replace(canonical.find(from), from.size(), to);
  };
  replace("player B cue-load 400 20 380 514 remaining", "player B remaining cue-load 400 20 380 514");
  EXPECT_EQ(formatLayout(*layout), canonical);
  EXPECT_EQ(parseLayout(canonical), layout);

  const std::string separate = readFile(corpusFolder() / "layout" / "separate");
  const auto plain = parseLayout(separate);
  ASSERT_TRUE(plain);
  EXPECT_EQ(formatLayout(*plain), separate);
}

// Gives the writer values the reader would refuse and expects them brought into range, so a saved
// file can be opened again. The deck placement -100000 90000 50 30000 comes back as -80000 80000
// 100 16384, side 7 as 0 and mode 9 as separate. Of 40 decks, the first 32 are kept.
TEST(LayoutFileTest, WriterStaysWithinTheReadersLimits) {
  WindowLayout layout;
  for (int i = 0; i < 40; ++i) layout.decks.push_back({{-100000, 90000, 50, 30000}, 7, true, false});
  // The lowest 32-bit value is written as a subtraction because the literal 2147483648 does not
  // fit in an int.
  layout.library = {2147483647, -2147483647 - 1, 0, -5};
  layout.mode = static_cast<WindowMode>(9);
  OneWindowLayout one;
  one.deckSides.assign(40, 2);
  // Three flag entries for 40 decks: the writer must not read past the end of the shorter list,
  // and decks without an entry get both flags off. The single edited deck placement below tests
  // the same for that list.
  one.deckFlags.assign(3, DeckPaneFlags{true, true});
  one.maximized = false;
  one.width = 50;
  one.height = 99999;
  EditedPanes edited;
  edited.area = {7, 7, 0, 0};
  edited.decks = {Placement{1, 1, 1, 1}};
  edited.mixer = Placement{0, 0, 16385, 16385};
  one.edited = edited;
  layout.oneWindow = one;

  const std::string text = formatLayout(layout);
  const auto read = parseLayout(text);
  ASSERT_TRUE(read) << text;
  EXPECT_EQ(read->decks.size(), 32u);
  EXPECT_EQ(read->decks[0], (DeckLayoutEntry{{-80000, 80000, 100, 16384}, 0, true, false}));
  EXPECT_EQ(read->library, (Placement{80000, -80000, 100, 100}));
  EXPECT_EQ(read->mode, WindowMode::separate);
  ASSERT_TRUE(read->oneWindow && read->oneWindow->edited);
  EXPECT_EQ(read->oneWindow->deckSides.size(), 32u);
  EXPECT_EQ(read->oneWindow->deckFlags[2], (DeckPaneFlags{true, true}));
  EXPECT_EQ(read->oneWindow->deckFlags[3], (DeckPaneFlags{false, false}));
  EXPECT_EQ(read->oneWindow->width, 100);
  EXPECT_EQ(read->oneWindow->height, 16384);
  EXPECT_EQ(read->oneWindow->edited->area, (Placement{0, 0, 100, 100}));
  EXPECT_EQ(read->oneWindow->edited->decks[0], (Placement{1, 1, 100, 100}));
  EXPECT_EQ(read->oneWindow->edited->mixer, (Placement{0, 0, 16384, 16384}));

  // No deck at all: the file still needs a "player" line.
  const auto empty = parseLayout(formatLayout(WindowLayout{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->decks.size(), 1u);
}

// A width of 0 means that the size is not known. The writer then leaves out the window line even
// though the height is 700, and the reader falls back to its default, maximized. This is the one
// change the round trip makes here; with 1200 x 700 the record comes back equal.
TEST(LayoutFileTest, CapturedWindowOfUnknownSizeReadsBackMaximized) {
  WindowLayout layout = defaultLayout(std::nullopt);
  OneWindowLayout one = defaultOneWindowLayout();
  one.maximized = false;
  one.width = 0;
  one.height = 700;
  layout.oneWindow = one;
  const std::string text = formatLayout(layout);
  EXPECT_EQ(text.find("mdi window"), std::string::npos);
  const auto read = parseLayout(text);
  ASSERT_TRUE(read && read->oneWindow);
  EXPECT_TRUE(read->oneWindow->maximized);

  // A record read from a file reads back identically.
  layout.oneWindow->width = 1200;
  layout.oneWindow->height = 700;
  const auto exact = parseLayout(formatLayout(layout));
  ASSERT_TRUE(exact);
  EXPECT_EQ(parseLayout(formatLayout(*exact)), exact);
  // Equality also covers fullscreen, which is off in this record but on by default in the reader,
  // so the writer has to state it.
  EXPECT_EQ(*exact, layout);
}

// The two decks and the mixer form a group of 380 + 12 + 440 + 12 + 380 = 1224, centred at (1920 -
// 1224) / 2 = 348. The mixer ends level with the decks, at 234 + 280 = 514, and the beat view
// above it is 186 high, which leaves a gap of 48. The playlist sits in the bottom right corner:
// 1920 - 560 = 1360 and 1080 - 640 = 440.
TEST(LayoutFileTest, DefaultLayoutOfAFullHdDisplay) {
  const auto layout = defaultLayout(Placement{0, 0, 1920, 1080});
  EXPECT_EQ(formatLayout(layout),
            "vek-layout 2\n"
            "mode separate\n"
            "player A 348 0 380 514\n"
            "player B 1192 0 380 514\n"
            "library 348 562 1224 506\n"
            "mixer open 740 234 440 280\n"
            "playlist closed 1360 440 560 640\n"
            "beats open vertical 740 0 440 186\n");
  EXPECT_FALSE(layout.oneWindow);
  // No display, a failed query or an empty area stand for 1920 x 1080.
  EXPECT_EQ(defaultLayout(std::nullopt), layout);
  EXPECT_EQ(defaultLayout(Placement{50, 50, 0, 900}), layout);
  // A mixer size of zero or less stands for the default 440 x 280.
  EXPECT_EQ(defaultLayout(Placement{0, 0, 1920, 1080}, 0, -3), layout);
}

// On a display narrower than the group, windows overlap but stay inside. At 1024 wide, deck B
// would start at 844 and end at 1224, so it moves to 1024 - 380 = 644. The library keeps a height
// of 300 and moves up to 768 - 300 = 468, over the lower part of the decks.
TEST(LayoutFileTest, DefaultLayoutOfSmallAndOffsetDisplays) {
  const auto small = defaultLayout(Placement{0, 0, 1024, 768});
  EXPECT_EQ(small.decks[0].placement, (Placement{0, 0, 380, 514}));
  EXPECT_EQ(small.decks[1].placement, (Placement{644, 0, 380, 514}));
  EXPECT_EQ(small.mixer, (ToolLayoutEntry{true, {392, 234, 440, 280}}));
  EXPECT_EQ(small.beats, (ToolLayoutEntry{true, {392, 0, 440, 186}}));
  EXPECT_TRUE(small.beatsVertical);
  EXPECT_EQ(small.library, (Placement{0, 468, 1024, 300}));
  EXPECT_EQ(small.playlist, (ToolLayoutEntry{false, {464, 128, 560, 640}}));

  // At most the group width plus one: the group starts at the left edge and
  // deck B moves left to fit.
  const auto narrow = defaultLayout(Placement{100, 30, 1225, 900});
  EXPECT_EQ(narrow.decks[0].placement.x, 100);
  EXPECT_EQ(narrow.decks[1].placement.x, 944);
  const auto narrower = defaultLayout(Placement{100, 30, 1000, 900});
  EXPECT_EQ(narrower.decks[1].placement.x, 100 + 1000 - 380);
  const auto wider = defaultLayout(Placement{100, 30, 1226, 900});
  EXPECT_EQ(wider.decks[0].placement.x, 101);

  // A display smaller than a deck window: sizes shrink, nothing leaves the area.
  const auto tiny = defaultLayout(Placement{-1920, 0, 300, 200});
  EXPECT_EQ(tiny.decks[0].placement, (Placement{-1920, 0, 300, 200}));
  EXPECT_EQ(tiny.decks[1].placement, (Placement{-1920, 0, 300, 200}));
  EXPECT_EQ(tiny.mixer.placement, (Placement{-1920, 0, 300, 200}));

  // Another default crossfader size changes the group and the beat view height.
  const auto bigMixer = defaultLayout(Placement{0, 0, 1920, 1080}, 500, 400);
  // A mixer 400 high leaves 514 - 400 - 48 = 66 for the beat view, which is raised to 100, the
  // smallest size the reader takes. The wider mixer makes the group 380 + 12 + 500 + 12 + 380 =
  // 1284.
  EXPECT_EQ(bigMixer.beats.placement.h, 100);
  EXPECT_EQ(bigMixer.library.w, 1284);
}

// These defaults differ from those of the reader, which takes a one-window part without further
// lines as fullscreen and maximized. The size 0 x 0 means not known yet.
TEST(LayoutFileTest, DefaultOneWindowLayout) {
  const auto one = defaultOneWindowLayout();
  EXPECT_EQ(one.deckSides, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(one.deckFlags, (std::vector<DeckPaneFlags>{{}, {}}));
  EXPECT_TRUE(one.mixerOpen);
  EXPECT_FALSE(one.playlistOpen);
  EXPECT_TRUE(one.beatsOpen);
  EXPECT_FALSE(one.fullscreen);
  EXPECT_FALSE(one.maximized);
  EXPECT_EQ(one.width, 0);
  EXPECT_EQ(one.height, 0);
  EXPECT_FALSE(one.edited);
  const WindowLayout blank;
  EXPECT_EQ(blank.beats.placement, (Placement{0, 0, 760, 200}));
  EXPECT_EQ(blank.mixer.placement, Placement{});
}

// Whatever path the user picks, reading must end with a layout or an empty result. A missing file,
// an empty path and a folder all give the empty result.
TEST(LayoutFileTest, ReadingFiles) {
  TempFolder folder;
  const fs::path path = folder / "layout";
  EXPECT_FALSE(readLayout(path));
  EXPECT_FALSE(readLayout(""));
  EXPECT_FALSE(readLayout(folder.path()));
  writeFile(path, fileOf(requiredLines));
  EXPECT_TRUE(readLayout(path));

  const fs::path fifo = folder / "picked.veklayout";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  // An ordinary open of a FIFO for reading blocks until something opens it for writing, and
  // nothing does here. A reader that waited would hang the test, not just fail it.
  EXPECT_FALSE(readLayout(fifo));
  EXPECT_LT(std::chrono::steady_clock::now() - start, vek::test::scaled(std::chrono::seconds(5)));  // it does not wait for a writer

  const fs::path huge = folder / "huge.veklayout";
  // The blanks alone would be accepted as a blank line, so it is the size above 1 MiB that gets
  // this file refused. The next file is padded to exactly 1 MiB and must still be read.
  writeFile(huge, fileOf(requiredLines) + std::string(1024 * 1024, ' '));
  EXPECT_FALSE(readLayout(huge));
  const fs::path limit = folder / "limit.veklayout";
  const std::string text = fileOf(requiredLines);
  writeFile(limit, text + std::string(1024 * 1024 - text.size(), '\n'));
  EXPECT_TRUE(readLayout(limit));
}

TEST(LayoutFileTest, WritingFiles) {
  TempFolder folder;
  const fs::path path = folder / "layout";
  const auto layout = defaultLayout(Placement{0, 0, 1920, 1080});
  ASSERT_TRUE(writeLayout(path, layout));
  EXPECT_EQ(readLayout(path), layout);
  // One entry means that the writer left no temporary file next to the layout.
  EXPECT_EQ(entryCount(folder.path()), 1u);

  const std::string old = readFile(path);
  WindowLayout other = layout;
  // The record must differ from the saved one, or the later check that a failed write kept the old
  // text would prove nothing.
  other.mode = WindowMode::oneWindow;

  EXPECT_EQ(writeLayout(folder / "missing" / "layout", other), std::unexpected<std::string>("No such file or directory"));
  EXPECT_FALSE(fs::exists(folder / "missing"));
  const fs::path directory = folder / "folder.veklayout";
  fs::create_directory(directory);
  EXPECT_EQ(writeLayout(directory, other), std::unexpected<std::string>("Is a directory"));
  EXPECT_TRUE(fs::is_directory(directory));
  const fs::path full = folder / "full.veklayout";
  // Writing to /dev/full fails with a full disk, but the writer has to refuse earlier, because the
  // target is not a regular file. The link itself must survive and not be replaced by a new file.
  fs::create_symlink("/dev/full", full);
  EXPECT_EQ(writeLayout(full, other), std::unexpected<std::string>("not a regular file"));
  EXPECT_EQ(fs::read_symlink(full), "/dev/full");

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that the writer can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. 40 bytes are
  // less than the layout text, so the write is cut off partway.
  tiny.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const auto written = writeLayout(path, other);
  // The limit holds for the whole process, including a test report written to a file, so it is put
  // back before the result is checked.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(written, std::unexpected<std::string>("File too large"));
  // A write that fails partway must leave the old file whole, and the entry count below shows that
  // no partial file stays behind.
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entryCount(folder.path()), 3u);  // layout, the folder and the link

  ASSERT_TRUE(writeLayout(path, other));
  EXPECT_EQ(readLayout(path), other);
}

TEST(LayoutFileTest, FuzzCorpusRoundTrips) {
  const fs::path corpus = corpusFolder() / "layout";
  std::size_t files = 0;
  // The fixed seed gives the same random numbers in each run. The order of a directory listing is
  // not specified, though, so the variants of one file can differ between machines; the failure
  // message therefore prints the variant itself.
  std::mt19937 random(20240601);
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string input = readFile(entry.path());
    EXPECT_TRUE(fuzz::layoutRoundTripHolds(input)) << entry.path();
    for (int i = 0; i < 400; ++i) {
      // Each variant starts from the corpus text and not from the previous variant, so it stays
      // within a few edits of a real input.
      const std::string variant = fuzz::mutated(input, random);
      ASSERT_TRUE(fuzz::layoutRoundTripHolds(variant)) << entry.path() << " mutated to:\n" << variant;
    }
    ++files;
  }
  // An empty corpus folder would skip the loop and let the test pass without checking anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace vek::player_ui::sdl
