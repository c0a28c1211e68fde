/*
 * Tests the way of a mapping between disk and memory: finding and reading mapping files in
 * folders, and writing a Mapping back as text. The loading tests build real files, links and pipes
 * in a temporary folder and check both results of loadMappings, the returned mappings and the
 * messages it appends for files it had to skip. The writing tests pin the exact layout first, then
 * feed random mappings through writeMapping and parseMapping and require equality. Whatever the
 * writer emits must therefore stay readable by the reader, and a change to one usually needs the
 * other.
 */
#include "core/control/mapping_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace vek::core::control {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;
using test::writeFile;

// Gives exactly three lines, which the line numbers in expected messages build on. The name is
// inserted without escaping, so it must not hold quotes or backslashes.
std::string mappingText(const std::string& name) {
  return "[device]\nname = \"" + name + "\"\nmatch = [\"" + name + "\"]\n";
}

std::vector<std::string> names(const std::vector<Mapping>& mappings) {
  std::vector<std::string> out;
  for (const auto& m : mappings) out.push_back(m.name);
  return out;
}

TEST(LoadMappings, MissingFoldersAndEmptyPathsAreSilent) {
  TempFolder tmp;
  std::vector<std::string> messages;
  EXPECT_TRUE(loadMappings({}, messages).empty());
  // An empty path is an unknown folder, not the working directory.
  const fs::path cwd = fs::current_path();
  writeFile(tmp.path() / "here.toml", mappingText("Here"));
  // Working in a folder that holds here.toml makes the check bite: if the empty path meant the
  // current folder, "Here" would be loaded. The old folder is restored before the expectations and
  // before the temporary folder goes away.
  fs::current_path(tmp.path());
  // The third path is a file where a folder is expected; that is passed over without a message
  // too.
  const auto mappings = loadMappings({"", tmp.path() / "missing", tmp.path() / "here.toml"}, messages);
  fs::current_path(cwd);
  EXPECT_TRUE(mappings.empty());
  EXPECT_TRUE(messages.empty());
}

TEST(LoadMappings, FoldersInOrderFilesInByteOrder) {
  TempFolder tmp;
  const fs::path program = tmp.path() / "program";
  const fs::path user = tmp.path() / "user";
  writeFile(program / "b.toml", mappingText("b"));
  writeFile(program / "B.toml", mappingText("B"));
  writeFile(program / "a.toml", mappingText("a"));
  writeFile(program / "10.toml", mappingText("10"));
  writeFile(program / "9.toml", mappingText("9"));
  writeFile(user / "a.toml", mappingText("a"));
  std::vector<std::string> messages;
  const auto mappings = loadMappings({program, user, user}, messages);
  EXPECT_TRUE(messages.empty());
  // Names compare byte by byte, not as numbers or letters without case: '1' < '9' < 'B' < 'a', so
  // 10.toml precedes 9.toml. Sorting stays within a folder, and the folder listed twice is loaded
  // twice, since duplicates are kept.
  EXPECT_EQ(names(mappings), (std::vector<std::string>{"10", "9", "B", "a", "b", "a", "a"}));
  EXPECT_EQ(mappings[0].file, program / "10.toml");
  EXPECT_EQ(mappings[5].file, user / "a.toml");
}

TEST(LoadMappings, OnlyRegularFilesEndingExactlyInToml) {
  TempFolder tmp;
  const fs::path dir = tmp.path();
  writeFile(dir / "x.TOML", mappingText("upper"));
  writeFile(dir / "x.toml.bak", mappingText("bak"));
  // Nothing stands before the dot, so this is a hidden file without an extension, and it is not
  // listed.
  writeFile(dir / ".toml", mappingText("dot"));
  writeFile(dir / "a.b.toml", mappingText("ab"));
  // A folder with a matching name is neither read as a file nor searched for inner.toml.
  fs::create_directories(dir / "d.toml");
  writeFile(dir / "d.toml" / "inner.toml", mappingText("inner"));
  writeFile(dir / "target.txt", mappingText("linked"));
  // A link counts by its own name and its target's type: link.toml loads although the target ends
  // in .txt, while the dangling link is skipped silently.
  fs::create_symlink(dir / "target.txt", dir / "link.toml");
  fs::create_symlink(dir / "nowhere", dir / "dangling.toml");
  std::vector<std::string> messages;
  const auto mappings = loadMappings({dir}, messages);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(names(mappings), (std::vector<std::string>{"ab", "linked"}));
}

TEST(LoadMappings, AFaultyFileGivesItsPathAndTheReadersMessageWhileTheOthersLoad) {
  TempFolder tmp;
  const fs::path dir = tmp.path();
  writeFile(dir / "1-good.toml", mappingText("good"));
  writeFile(dir / "2-empty.toml", "");
  writeFile(dir / "3-syntax.toml", "[device\n");
  writeFile(dir / "4-control.toml",
            mappingText("c") + "\n[[control]]\nmidi = { type = \"note\", channel = 0, number = 1 }\n");
  writeFile(dir / "5-light.toml", mappingText("l") + "[[light]]\nmidi = { type = \"cc\", channel = 1, number = 1 }\n"
                                                     "what = \"deck.cue\"\ndeck = 1\non = 200\n");
  writeFile(dir / "6-last.toml", mappingText("last"));
  // The entry already present must survive, because the loader appends to the caller's messages
  // instead of replacing them.
  std::vector<std::string> messages{"earlier"};
  const auto mappings = loadMappings({dir}, messages);
  EXPECT_EQ(names(mappings), (std::vector<std::string>{"good", "last"}));
  ASSERT_EQ(messages.size(), 5U);
  EXPECT_EQ(messages[0], "earlier");
  EXPECT_EQ(messages[1], (dir / "2-empty.toml").string() + ": a mapping needs a [device] with name and match");
  // Only the start is compared, which leaves the wording of the syntax error free to change.
  EXPECT_TRUE(messages[2].starts_with((dir / "3-syntax.toml").string() + ": line 1: ")) << messages[2];
  EXPECT_EQ(messages[3], (dir / "4-control.toml").string() +
                             ": line 6: midi needs type \"note\" or \"cc\", channel 1 to 16 and number 0 to 127");
  EXPECT_EQ(messages[4], (dir / "5-light.toml").string() + ": line 4: on and off are 0 to 127");
}

TEST(LoadMappings, AnUnreadableFileIsReportedAndTheNextOneLoads) {
  TempFolder tmp;
  const fs::path dir = tmp.path();
  // A regular file whose reading fails.
  fs::create_symlink("/proc/self/mem", dir / "a.toml");
  writeFile(dir / "b.toml", mappingText("b"));
  std::vector<std::string> messages;
  const auto mappings = loadMappings({dir}, messages);
  EXPECT_EQ(names(mappings), std::vector<std::string>{"b"});
  // Opening succeeds, but reading begins at address 0 of the process, which is not mapped, so the
  // read itself fails. This covers a different path from a file that cannot be opened.
  EXPECT_EQ(messages, std::vector<std::string>{"cannot read " + (dir / "a.toml").string() + ": Input/output error"});
}

TEST(ReadFileText, TakesOnlyRegularFilesOfASaneSize) {
  TempFolder tmp;
  const fs::path dir = tmp.path();
  // Growing an empty file by resizing writes no data, so on file systems with sparse files the
  // large cases take hardly any disk space. The new bytes read as zeros.
  const auto sparse = [&](const std::string& name, std::uintmax_t size) {
    writeFile(dir / name, "");
    fs::resize_file(dir / name, size);
    return dir / name;
  };
  const fs::path fifo = dir / "fifo.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir / "folder.toml");
  const std::pair<fs::path, std::string> refused[] = {
      {"/dev/zero", "not a regular file"},  // never ends
      {dir / "folder.toml", "not a regular file"},
      {fifo, "not a regular file"},  // no writer: must not wait for one
      {sparse("big.toml", maxMappingFileBytes + 1), "larger than 16 MB"},
      {sparse("huge.toml", std::uintmax_t{17} << 20), "larger than 16 MB"},
      {dir / "absent.toml", "No such file or directory"},
      {dir / "loop.toml", "Too many levels of symbolic links"},
  };
  // The table above holds only the path, so the link can be made after it, but it must exist
  // before the loop runs. It points to itself, which makes resolving it fail instead of reporting
  // a missing file.
  fs::create_symlink(dir / "loop.toml", dir / "loop.toml");
  for (const auto& [path, reason] : refused) {
    const auto text = readFileText(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error(), reason) << path;
  }
  // The limit is inclusive: exactly maxMappingFileBytes is read in full, and one byte more was
  // refused above.
  const auto limit = readFileText(sparse("limit.toml", maxMappingFileBytes));
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->size(), maxMappingFileBytes);

  // The loader says why and goes on; a link to a device is not listed.
  fs::remove(dir / "limit.toml");
  fs::remove(dir / "big.toml");
  fs::remove(fifo);
  fs::create_symlink("/dev/zero", dir / "zero.toml");
  writeFile(dir / "ok.toml", mappingText("ok"));
  std::vector<std::string> messages;
  EXPECT_EQ(names(loadMappings({dir}, messages)), std::vector<std::string>{"ok"});
  // Only huge.toml is worth a message. The folder, the self-referring link and the link to the
  // device are not regular files, so the loader leaves them out without a word.
  EXPECT_EQ(messages, std::vector<std::string>{"cannot read " + (dir / "huge.toml").string() + ": larger than 16 MB"});
}

TEST(LoadMappings, AFileWithoutReadPermissionCannotBeRead) {
  TempFolder tmp;
  const fs::path dir = tmp.path();
  writeFile(dir / "a.toml", mappingText("a"));
  writeFile(dir / "b.toml", mappingText("b"));
  // The child may run as a user who does not own the folder, so others need read and execute
  // permission to list it and reach the files in it.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "a.toml", fs::perms::none);
  // Root reads every file, so the check runs as another user in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Status 3 tells a failed switch apart from a failed check, which gives 1. Without
    // root nothing is switched, as a mode of none shuts out the owner as well.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::vector<std::string> messages;
    const auto mappings = loadMappings({dir}, messages);
    // A gtest failure recorded in the child would never reach the parent, so the result is a plain
    // bool passed on as the exit status.
    const bool ok = mappings.size() == 1 && mappings[0].name == "b" && messages.size() == 1 &&
                    messages[0] == "cannot read " + (dir / "a.toml").string() + ": Permission denied";
    if (!ok) {
      for (const auto& m : messages) std::fprintf(stderr, "child: %s\n", m.c_str());
      std::fprintf(stderr, "child: %zu mappings\n", mappings.size());
    }
    // _exit skips destructors and exit handlers, so the child does not delete the temporary folder
    // that the parent still owns.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // False if a signal killed the child, in which case there is no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Sets only what differs from the defaults; the expected text below thus also pins those defaults,
// such as channel 1, type note and a light's on value of 127.
Mapping demo() {
  Mapping m;
  m.name = "Two-deck demo";
  m.match = {"Demo Controller"};
  MappingControl play;
  play.number = 11;
  play.action = ControlAction::deckPlay;
  play.hasDeck = true;
  m.controls.push_back(play);
  MappingLight light;
  light.number = 11;
  m.lights.push_back(light);
  return m;
}

TEST(WriteMapping, WritesTheFixedLayout) {
  // Decks count from 0 in memory and from 1 in the file, so deck 0 is written as 1. The control's
  // mode, shift and invert are left out at their defaults, whereas a light's on and off are
  // written even then.
  EXPECT_EQ(writeMapping(demo()),
            "[device]\n"
            "name  = \"Two-deck demo\"\n"
            "match = [\"Demo Controller\"]\n"
            "\n"
            "[[control]]\n"
            "midi   = { type = \"note\", channel = 1, number = 0x0B }\n"
            "action = \"deck.play\"\n"
            "deck   = 1\n"
            "\n"
            "[[light]]\n"
            "what = \"deck.playing\"\n"
            "deck = 1\n"
            "midi = { type = \"note\", channel = 1, number = 0x0B }\n"
            "on   = 0x7F\n"
            "off  = 0x00\n");
}

TEST(WriteMapping, WritesEveryOptionalLine) {
  Mapping m;
  m.name = "N";
  m.match = {"a", ""};
  m.audio = "USB";
  MappingControl c;
  c.cc = true;
  c.channel = 10;
  c.number = 5;
  c.action = ControlAction::mixerCrossfader;
  c.mode = ControlMode::absolute14;
  c.shift = true;
  c.invert = true;
  m.controls.push_back(c);
  MappingLight l;
  l.what = LightKind::deckHeadphones;
  l.deck = 2;
  l.cc = true;
  l.channel = 2;
  l.number = 127;
  l.on = 5;
  l.off = 127;
  m.lights.push_back(l);
  // The control has no deck line because hasDeck was left unset, and the empty match entry is kept
  // rather than dropped.
  EXPECT_EQ(writeMapping(m),
            "[device]\n"
            "name  = \"N\"\n"
            "match = [\"a\", \"\"]\n"
            "audio = \"USB\"\n"
            "\n"
            "[[control]]\n"
            "midi   = { type = \"cc\", channel = 10, number = 0x05 }\n"
            "action = \"mixer.crossfader\"\n"
            "mode   = \"absolute14\"\n"
            "shift  = true\n"
            "invert = true\n"
            "\n"
            "[[light]]\n"
            "what = \"deck.headphones\"\n"
            "deck = 3\n"
            "midi = { type = \"cc\", channel = 2, number = 0x7F }\n"
            "on   = 0x05\n"
            "off  = 0x7F\n");
  Mapping bare;
  bare.name = "bare";
  bare.match = {"x"};
  EXPECT_EQ(writeMapping(bare), "[device]\nname  = \"bare\"\nmatch = [\"x\"]\n");
}

TEST(QuoteString, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(quoteString("abc"), "\"abc\"");
  EXPECT_EQ(quoteString("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(quoteString("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(quoteString("\t\n\r\b\f"), "\"\\t\\n\\r\\b\\f\"");
  // The explicit length keeps the trailing zero byte, at which a plain C string would end.
  EXPECT_EQ(quoteString(std::string("\x01\x1f\x7f\0", 4)), "\"\\u0001\\u001F\\u007F\\u0000\"");
  // Bytes from 0x80 up are negative where char is signed, so a simple "less than 0x20" test would
  // wrongly escape them; UTF-8 has to pass through unchanged.
  EXPECT_EQ(quoteString("\xC3\xA4\xE2\x82\xAC"), "\"\xC3\xA4\xE2\x82\xAC\"");
}

// Random texts of quotes, backslashes, blanks, control characters and
// multi-byte UTF-8 (always valid UTF-8, as the reader only ever gives).
std::string randomText(std::mt19937& rng, bool nonEmpty) {
  static const std::vector<std::string> pieces{
      "\"", "\\", " ", "a", "Z", "0", "#", "=", "[", "]", "{", "'", "\t", "\n", "\r", std::string(1, '\0'),
      "\x01", "\x1b", "\x7f", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA7", "\\u0041", "\"\"\"", "'''"};
  // Counts pieces, not bytes.
  std::uniform_int_distribution<int> length(nonEmpty ? 1 : 0, 8);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  for (int n = length(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

// Builds only mappings the reader accepts, because the round trip demands success each time. A new
// rule in the reader therefore needs a matching restriction here.
Mapping randomMapping(std::mt19937& rng) {
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Mapping m;
  m.name = randomText(rng, true);
  for (int n = number(1, 3); n > 0; --n) m.match.push_back(randomText(rng, false));
  if (chance(50)) m.audio = randomText(rng, false);
  for (int n = number(0, 6); n > 0; --n) {
    MappingControl c;
    // The upper bounds here, for the mode and for a light's kind are written out by hand, so
    // values added to an enum beyond them are not drawn until the bound is raised.
    c.action = static_cast<ControlAction>(number(0, 16));
    c.mode = static_cast<ControlMode>(number(0, 4));
    c.cc = chance(50);
    c.channel = number(1, 16);
    c.number = static_cast<std::uint8_t>(number(0, 127));
    // A 14-bit control is a pair of cc numbers, the second 32 above the first, so the first must
    // lie in 0 to 31.
    if (c.mode == ControlMode::absolute14) {
      c.cc = true;
      c.number = static_cast<std::uint8_t>(number(0, 31));
    }
    // Comes after the absolute14 branch and overrides its mode; the cc flag and small number that
    // branch may have set remain valid.
    if (c.action == ControlAction::deckScratch) {
      c.mode = ControlMode::relative;
      c.ticksPerTurn = number(1, 100000);
    }
    c.hasDeck = actionName(c.action).starts_with("deck.");
    // One deck in ten is 2^40, which would not survive being squeezed into 32 bits anywhere on the
    // way.
    if (c.hasDeck) c.deck = chance(10) ? std::int64_t{1} << 40 : number(0, 7);
    c.shift = chance(30);
    c.invert = chance(30);
    m.controls.push_back(c);
  }
  for (int n = number(0, 4); n > 0; --n) {
    MappingLight l;
    l.what = static_cast<LightKind>(number(0, 2));
    l.deck = number(0, 7);
    l.cc = chance(50);
    l.channel = number(1, 16);
    l.number = static_cast<std::uint8_t>(number(0, 127));
    l.on = static_cast<std::uint8_t>(number(0, 127));
    l.off = static_cast<std::uint8_t>(number(0, 127));
    m.lights.push_back(l);
  }
  return m;
}

TEST(WriteMapping, WhatItWritesReadsBackEqual) {
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may give other values with a different one.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 2000; ++i) {
    const Mapping original = randomMapping(rng);
    const std::string text = writeMapping(original);
    const auto back = parseMapping(text);
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
    ASSERT_EQ(*back, original) << text;
  }
}

TEST(WriteMapping, TheDemoFileRoundTripsThroughTheReader) {
  const char* text = "[device]\nname = \"Two-deck demo\"\nmatch = [\"Demo Controller\"]\n\n[[control]]\n"
                     "midi = { type = \"cc\", channel = 1, number = 0x06 }\naction = \"deck.scratch\"\ndeck = 1\n"
                     "mode = \"relative\"\nticks_per_turn = 600\n";
  const auto first = parseMapping(text);
  ASSERT_TRUE(first.has_value());
  // Mappings are compared, not texts, since the writer uses its own spacing and key order.
  const auto second = parseMapping(writeMapping(*first));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, *first);
}

}  // namespace
}  // namespace vek::core::control
