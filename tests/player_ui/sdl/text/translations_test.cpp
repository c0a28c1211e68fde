// Checks over the six compiled-in tables: the same keys everywhere, texts
// that all format, the same placeholders in every language, the typography
// the user interface relies on, and the plural rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/api/text_utils.h"
#include "player_ui/sdl/text/translator.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::trimBlanks;

// The keys the views, dialogs and the shell ask for.
constexpr std::string_view expectedKeys[] = {
    "window.library", "window.deck", "window.playlist", "menu.file", "menu.playlist", "menu.settings",
    "menu.view", "menu.layout", "menu.settings.devices", "menu.settings.language", "menu.settings.sound",
    "dialog.sound.title", "dialog.sound.keylock_quality", "dialog.sound.quality_standard",
    "dialog.sound.quality_high", "menu.view.one_window", "dialog.devices.title", "dialog.devices.latency",
    "dialog.devices.latency_entry", "dialog.devices.latency_unknown", "dialog.devices.latency_shortest",
    "dialog.devices.latency_short",
    "dialog.devices.latency_normal", "dialog.devices.latency_safe", "dialog.devices.latency_hint",
    "dialog.devices.next_start", "dialog.devices.output", "dialog.devices.output_automatic",
    "dialog.devices.channels", "dialog.devices.channels_stereo", "dialog.devices.channels_four",
    "dialog.devices.controllers", "dialog.devices.no_controllers", "dialog.devices.no_mapping",
    "dialog.devices.import_mixxx", "dialog.devices.imported", "dialog.devices.import_failed", "dialog.ok",
    "dialog.language.title", "dialog.quit.playing", "dialog.cancel", "menu.database.add_folder",
    "menu.database.rescan", "menu.database.analyze_all", "menu.file.quit", "menu.playlist.new",
    "menu.playlist.import", "menu.playlist.export", "menu.playlist.add_track", "menu.layout.save",
    "menu.layout.save_as", "menu.layout.load", "menu.layout.reset", "menu.layout.edit",
    "menu.layout.arrange_automatically", "menu.view.fullscreen", "layout.done", "menu.view.new_deck",
    "menu.view.playlist_window", "search.placeholder", "column.artist", "column.title", "column.genre",
    "column.year", "column.bpm", "column.time", "tracks.count", "files.count", "library.add_to_playlist",
    "library.missing", "library.remove_missing", "library.clear_filters", "library.remove_confirm",
    "library.scanning", "library.saving_tags", "library.analyzing", "context.edit_tags",
    "context.rescan_track", "library.error.in_use", "library.error.year", "playlist.name_placeholder",
    "playlist.default_name", "playlist.new", "playlist.delete", "playlist.delete_confirm", "playlist.import",
    "playlist.export", "playlist.up", "playlist.down", "playlist.remove", "playlist.none", "playlist.saving",
    "playlist.error.create_first", "playlist.imported", "window.mixer", "menu.view.mixer_window",
    "window.beats", "menu.view.beats_window", "beats.turn_vertical", "beats.turn_horizontal",
    "menu.view.daylight", "player.tip.load", "player.tip.bend_down", "player.tip.bend_up",
    "player.tip.keylock", "player.tip.time", "player.tip.waveform", "player.tip.cue", "player.tip.play",
    "player.tip.pitch", "player.tip.volume", "player.tip.headphone_cue", "player.tip.headphone_level",
    "player.tip.cue_load", "player.state.loaded", "player.state.cued", "player.state.paused",
    "player.state.playing", "player.notice.playing", "player.notice.output_lost",
    "player.notice.output_back", "player.notice.damaged", "mixer.player", "mixer.none", "mixer.zero",
    "mixer.fade_now", "mixer.fade_time", "library.notice.select_first", "library.notice.all_playing",
    "library.notice.player_playing", "library.notice.layout_saved", "library.notice.layout_failed",
    "library.notice.layout_loaded", "library.notice.layout_load_failed", "library.notice.next_start",
    "library.notice.settings_unreadable", "library.notice.settings_failed", "deck.cannot_load", "deck.file_missing",
    "library.error.edit_dropped", "library.notice.no_file_dialog",
};

const LanguageTable& table(Language language) { return languageTable(language); }

// Searches the table from the front and returns the raw pattern, with its placeholders
// unformatted. A missing key is recorded as a test failure and gives an empty text, so the
// caller's loop goes on to the remaining keys.
std::string_view textOf(Language language, std::string_view key) {
  for (const auto& entry : table(language)) {
    if (entry.key == key) return entry.text;
  }
  ADD_FAILURE() << "no key " << key;
  return {};
}

// Every argument name a text uses, with whether it drives a plural.
void collectArguments(std::string_view text, std::set<std::string>& names) {
  // Returns void because the ASSERT macros need it, and hands its result back through names. A
  // failed ASSERT leaves just the current call, so names may then be incomplete. Any '{' is taken
  // as the start of a placeholder, with no regard to quoting. This relies on the texts holding no
  // ASCII apostrophe, which TypographyOfTheTables checks.
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    const auto close = findClosingBrace(text, i);
    ASSERT_TRUE(close) << text;
    const std::string_view inner = text.substr(i + 1, *close - i - 1);
    const auto comma = inner.find(',');
    // Without a comma the length is npos, and substr then takes the whole inner text as the name.
    const std::string name(trimBlanks(inner.substr(0, comma)));
    if (comma == std::string_view::npos) {
      names.insert(name);
    } else {
      // The suffix keeps a plural use apart from a plain one, so a text that uses count both ways
      // adds "count" and "count (plural)".
      names.insert(name + " (plural)");
      // The branches start after the second comma. For "count, plural, one {# track} other {#
      // tracks}" the rest is " one {# track} other {# tracks}".
      std::string_view rest = inner.substr(inner.find(',', comma + 1) + 1);
      // Each round takes one branch: skip the key up to '{', find the matching brace, collect from
      // the body, then cut off everything through that brace. The loop ends when only blanks are
      // left.
      while (!trimBlanks(rest).empty()) {
        rest = trimBlanks(rest);
        const auto open = rest.find('{');
        ASSERT_NE(open, std::string_view::npos) << text;
        const auto end = findClosingBrace(rest, open);
        ASSERT_TRUE(end) << text;
        // A branch body is a message in its own right, so placeholders inside it go into the same
        // set. The '#' sign is no name and is passed over.
        collectArguments(rest.substr(open + 1, *end - open - 1), names);
        rest = rest.substr(*end + 1);
      }
    }
    // Jumps past the whole placeholder, so the braces inside a plural are not visited a second
    // time at this level.
    i = *close + 1;
  }
}

// Representative arguments of every name the tables use, as the callers
// pass them (numbers for counts, texts for deck numbers and file names).
std::vector<MessageArgument> argumentsWithCount(std::int64_t count) {
  // Only count varies between calls; the other numbers and texts stay fixed. A new argument name
  // in a table must be added here, or EveryTextFormatsCompletely fails with a missing argument.
  // The fixed texts must hold no brace or '#', since that test takes those for leftovers.
  return {numberArgument("count", count), numberArgument("number", 7), numberArgument("not_found", 2),
          textArgument("name", "Party Mix"), textArgument("value", "2.7"), textArgument("error", "bad file"),
          textArgument("files", "12 files"), textArgument("tracks", "3 tracks"),
          textArgument("file", "song.flac")};
}

TEST(TranslationsTest, EveryTableHoldsTheKeysInTheSameOrder) {
  // A wrong number of keys ends the test here, because the rows below are compared by index. A key
  // added to the tables must also be added to expectedKeys at the same position.
  ASSERT_EQ(std::size(expectedKeys), translationKeyCount);
  for (const auto language : allLanguages) {
    const auto& entries = table(language);
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].key, expectedKeys[i]) << languageCode(language) << " row " << i;
      EXPECT_FALSE(entries[i].text.empty()) << languageCode(language) << " " << entries[i].key;
      // The second member returned by insert is false when the key is already in the set, which is
      // how a repeated key is found. The set is new for each language.
      EXPECT_TRUE(seen.insert(entries[i].key).second) << "twice: " << entries[i].key;
    }
  }
}

TEST(TranslationsTest, EveryTextFormatsCompletely) {
  for (const auto language : allLanguages) {
    const Translator translator(language);
    for (const auto& entry : table(language)) {
      // The counts reach the different plural branches. In Russian 1 and 21 are "one", 2, 3 and 22
      // are "few", and 0, 5, 11 and 25 are "many". The million reaches the French and Spanish
      // "many", and 0 is "one" in French.
      for (const std::int64_t count : {0, 1, 2, 3, 5, 11, 21, 22, 25, 1'000'000}) {
        const auto arguments = argumentsWithCount(count);
        const auto formatted = formatTranslation(language, entry.text, arguments);
        // Must be an ASSERT, because the lines below dereference the result.
        ASSERT_TRUE(formatted) << languageCode(language) << " " << entry.key << ": " << formatted.error();
        // A brace left over points to a placeholder that was not replaced, and a '#' to one
        // standing outside a plural. It follows that no text may show these characters literally.
        EXPECT_EQ(formatted->find_first_of("{}#"), std::string::npos)
            << languageCode(language) << " " << entry.key << " gives " << *formatted;
        // A text equal to its key could not be told from a raw key on screen.
        EXPECT_NE(*formatted, entry.key);
        // The lookup by key in Translator must lead to the same text as formatting the table entry
        // directly.
        EXPECT_EQ(translator.translate(entry.key, arguments), *formatted);
      }
    }
  }
}

TEST(TranslationsTest, PlaceholdersAgreeAcrossLanguages) {
  // Entries are paired by index, not looked up by key. This is meaningful only while the tables
  // share one order, which EveryTableHoldsTheKeysInTheSameOrder checks.
  for (std::size_t i = 0; i < translationKeyCount; ++i) {
    std::set<std::string> english;
    collectArguments(translations::english[i].text, english);
    for (const auto language : allLanguages) {
      std::set<std::string> names;
      collectArguments(table(language)[i].text, names);
      // A language may need a plural where English does not; the names agree.
      std::set<std::string> plain;
      std::set<std::string> plainEnglish;
      // Cuts the suffix off: "count (plural)" becomes "count", and a name without the suffix stays
      // whole because find gives npos. A name used both ways shrinks to one entry in the set.
      for (auto name : names) plain.insert(name.substr(0, name.find(" (plural)")));
      for (auto name : english) plainEnglish.insert(name.substr(0, name.find(" (plural)")));
      EXPECT_EQ(plain, plainEnglish) << languageCode(language) << " " << expectedKeys[i];
      // A plural in English is a plural everywhere.
      for (const auto& name : english) {
        // The check runs one way. A plural in English must appear under the same name in the other
        // language, but an extra plural there is accepted.
        if (name.ends_with(" (plural)")) {
          EXPECT_TRUE(names.contains(name)) << languageCode(language) << " " << expectedKeys[i];
        }
      }
    }
  }
}

TEST(TranslationsTest, TypographyOfTheTables) {
  const std::string_view dialogEntries[] = {
      "menu.settings.devices", "menu.settings.language", "menu.settings.sound", "dialog.devices.import_mixxx",
      "menu.database.add_folder", "menu.playlist.import", "menu.playlist.export", "menu.layout.save_as",
      "menu.layout.load"};
  const std::string_view titles[] = {"window.library", "window.deck", "window.playlist", "window.mixer",
                                     "window.beats"};
  for (const auto language : allLanguages) {
    for (const auto key : dialogEntries) {
      // The ending must be the single character U+2026. Three dots would fail here and again in
      // the check for "..." below.
      EXPECT_TRUE(textOf(language, key).ends_with("…")) << languageCode(language) << " " << key;
    }
    for (const auto key : titles) {
      EXPECT_TRUE(textOf(language, key).starts_with("vek - ")) << languageCode(language) << " " << key;
    }
    for (const auto& entry : table(language)) {
      // The ASCII apostrophe quotes braces in the format; texts use U+2019.
      EXPECT_EQ(entry.text.find('\''), std::string_view::npos) << languageCode(language) << " " << entry.key;
      EXPECT_EQ(entry.text.find("..."), std::string_view::npos) << languageCode(language) << " " << entry.key;
      // Trimming must change nothing, so a text with a blank at either end fails.
      EXPECT_EQ(trimBlanks(entry.text), entry.text) << languageCode(language) << " " << entry.key;
      // The keys that start with "menu.view.beats" are left out of this check along with the
      // window titles.
      if (!entry.key.starts_with("window.") && !entry.key.starts_with("menu.view.beats")) {
        // Only the window titles carry the program's name.
        EXPECT_FALSE(entry.text.starts_with("vek - ")) << entry.key;
      }
    }
  }
}

// Compares the raw English patterns, so placeholders such as {name} appear as written in the
// table. Rewording one of these texts means changing its row here too.
TEST(TranslationsTest, EnglishTextsAsTheViewsShowThem) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"window.library", "vek - Library"},
      {"dialog.devices.latency_entry", "{name} ({value} ms)"},
      {"dialog.devices.latency_unknown", "{name} (latency known once in use)"},
      {"dialog.devices.imported", "{name}: {count} controls taken over, {number} left out"},
      {"library.scanning", "scanning, {files}"},
      {"playlist.imported", "imported {name}: {tracks}, {not_found} not found"},
      {"player.notice.playing", "not loaded"},
      {"library.notice.next_start", "applies at the next start"},
      {"dialog.quit.playing", "A track is playing. Quit anyway?"},
      {"dialog.sound.quality_high", "High (more computing power)"},
      {"dialog.devices.channels_four", "4 channels: master 1/2, headphones 3/4"},
      {"mixer.fade_now", "Fade now!"},
      {"menu.view.new_deck", "New player"},
      {"menu.layout.reset", "Reset to default"},
      {"playlist.error.create_first", "create a playlist first"},
      {"deck.cannot_load", "Damaged or unsupported file: {file}"},
      {"library.error.edit_dropped", "edit cancelled: the track is no longer in the list"},
      {"library.notice.no_file_dialog", "no file dialog is available: install zenity or a desktop portal"},
  };
  for (const auto& [key, text] : rows) EXPECT_EQ(textOf(Language::english, key), text);
}

TEST(TranslationsTest, PluralRowsPerLanguage) {
  const struct {
    Language language;
    std::string_view key;
    std::int64_t count;
    std::string_view text;
  } rows[] = {
      {Language::english, "tracks.count", 1, "1 track"},
      {Language::english, "library.analyzing", 4, "analyzing 4 tracks"},
      {Language::german, "tracks.count", 1, "1 Titel"},
      {Language::german, "files.count", 2, "2 Dateien"},
      {Language::german, "library.analyzing", 1, "1 Titel wird analysiert"},
      {Language::german, "library.analyzing", 3, "3 Titel werden analysiert"},
      {Language::french, "tracks.count", 0, "0 piste"},
      {Language::french, "tracks.count", 1, "1 piste"},
      {Language::french, "tracks.count", 2, "2 pistes"},
      {Language::french, "tracks.count", 1'000'000, "1000000 de pistes"},
      {Language::french, "files.count", 1'000'000, "1000000 de fichiers"},
      {Language::spanish, "tracks.count", 0, "0 pistas"},
      {Language::spanish, "files.count", 1, "1 archivo"},
      {Language::spanish, "library.analyzing", 2'000'000, "analizando 2000000 de pistas"},
      {Language::greek, "tracks.count", 1, "1 κομμάτι"},
      {Language::greek, "tracks.count", 0, "0 κομμάτια"},
      {Language::greek, "library.analyzing", 1, "ανάλυση 1 κομματιού"},
      {Language::russian, "tracks.count", 1, "1 трек"},
      {Language::russian, "tracks.count", 2, "2 трека"},
      {Language::russian, "tracks.count", 5, "5 треков"},
      {Language::russian, "tracks.count", 11, "11 треков"},
      {Language::russian, "tracks.count", 21, "21 трек"},
      {Language::russian, "tracks.count", 22, "22 трека"},
      {Language::russian, "tracks.count", 25, "25 треков"},
      {Language::russian, "files.count", 14, "14 файлов"},
      {Language::russian, "files.count", 104, "104 файла"},
  };
  // Going through Translator tests the key lookup, the plural rule, the branch and '#' together.
  // The same count can need different forms: 0 gives the singular "0 piste" in French but the
  // plural "0 pistas" in Spanish. In Russian 104 ends in 4 and is "few", giving "104 файла", while
  // 14 is one of the exceptions and gives "14 файлов".
  for (const auto& row : rows) {
    const Translator translator(row.language);
    EXPECT_EQ(translator.translate(row.key, {numberArgument("count", row.count)}), row.text)
        << languageCode(row.language) << " " << row.key << " " << row.count;
  }
}

TEST(TranslationsTest, ImportMessageInEveryLanguage) {
  const std::pair<Language, std::string_view> rows[] = {
      {Language::english, "X1: 1 controls taken over, 1 left out"},
      {Language::german, "X1: 1 Bedienelement übernommen, 1 ausgelassen"},
      {Language::russian, "X1: перенесено 1 элемент, пропущено 1"},
  };
  // The count of 1 shows where the languages differ: the English pattern has a plain {count} and
  // keeps "controls", while the German and Russian results use the singular noun. The second
  // number, also 1, is passed under its own name and fills the last place.
  for (const auto& [language, text] : rows) {
    const Translator translator(language);
    EXPECT_EQ(translator.translate("dialog.devices.imported", {textArgument("name", "X1"),
                                                               numberArgument("count", 1),
                                                               numberArgument("number", 1)}),
              text);
  }
}

// The quoted texts made only of lower-case letters, digits, '_' and '.',
// holding a '.' and starting with a letter: what translation keys look like.
std::vector<std::string> dottedQuotedNames(std::string_view source) {
  // Compares against ASCII ranges directly, so the result does not depend on the locale.
  // Upper-case letters, blanks, '-' and '/' end a name.
  const auto isNameByte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  std::vector<std::string> names;
  // Every quote character is tried as a start, closing ones included, as the source is not parsed
  // as C++. In "menu.file", "x" the closing quote of the first text is followed by a comma, so
  // that attempt finds no name and the search moves on. Quoted names inside comments are found
  // too.
  for (std::size_t quote = source.find('"'); quote != std::string_view::npos;
       quote = source.find('"', quote + 1)) {
    std::size_t end = quote + 1;
    while (end < source.size() && isNameByte(source[end])) ++end;
    // The run of name characters must stop exactly at a quote. A text such as "vek - Library"
    // stops at its first blank and is dropped, and so is a run that reaches the end of the source.
    if (end == source.size() || source[end] != '"') continue;
    const std::string_view name = source.substr(quote + 1, end - quote - 1);
    // The test for an empty name comes first because name[0] and back() need at least one
    // character. A file ending such as ".cpp" is dropped since it starts with a dot, and a plain
    // word such as "count" since it has none.
    if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z') || name.find('.') == std::string_view::npos ||
        name.back() == '.' || name.find("..") != std::string_view::npos) {
      continue;
    }
    // Copies the name into a string of its own, so the list does not depend on the source text
    // staying alive.
    names.emplace_back(name);
  }
  return names;
}

// Every quoted text in the user interface and start-up sources that looks
// like a translation key (a dotted name under one of the tables' first
// parts) must be a key of every table, so a misspelt key shows up here and
// not as a raw key on screen. File names of the same shape are not keys.
TEST(TranslationsTest, EveryKeyTheSourcesAskForIsInEveryTable) {
  namespace fs = std::filesystem;
  // Holds the part of each key before its first dot, for example "menu" from "menu.file.quit". The
  // English table is enough, as the tables are checked elsewhere to hold the same keys.
  std::set<std::string, std::less<>> prefixes;
  for (const auto& entry : table(Language::english)) {
    prefixes.insert(std::string(entry.key.substr(0, entry.key.find('.'))));
  }
  // "library.db" has the shape of a key, and "library" is a first part of real keys, so the prefix
  // test alone would let it through.
  const std::set<std::string, std::less<>> notKeys = {"library.db", "set.txt", "set.veklayout"};
  std::size_t found = 0;
  for (const char* folder : {"player_ui/sdl", "main"}) {
    // Reads the source tree while the test runs, so VEK_SOURCE_DIR must still point to it then. A
    // folder that does not exist makes the iterator throw, which fails the test.
    for (const auto& file : fs::recursive_directory_iterator(fs::path(VEK_SOURCE_DIR) / folder)) {
      const auto extension = file.path().extension();
      if (extension != ".cpp" && extension != ".h") continue;
      // Keys quoted in files with this name prefix neither count towards found nor get checked.
      if (file.path().filename().string().starts_with("translations_")) continue;
      std::ifstream in(file.path());
      // The extra parentheses around the first iterator are needed: without them the line would
      // declare a function named source and not a string.
      const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const std::string& key : dottedQuotedNames(source)) {
        // Both filters run before the count. A dotted name whose first part is unknown is ignored,
        // so a key misspelt before its first dot is not reported.
        if (!prefixes.contains(key.substr(0, key.find('.'))) || notKeys.contains(key)) continue;
        // Counts uses, not distinct keys: a key asked for in three places adds three.
        ++found;
        for (const auto language : allLanguages) {
          const auto& entries = table(language);
          // Looks for the exact key in each language separately, so the message names both the
          // file that asks and the table that lacks it.
          EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.key == key; }))
              << file.path().filename() << " asks for " << key << ", missing in " << languageCode(language);
        }
      }
    }
  }
  // The walk must have seen the views' keys at all.
  EXPECT_GT(found, translationKeyCount / 2);
}

}  // namespace
}  // namespace vek::player_ui::sdl
