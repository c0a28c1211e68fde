/*
 * Turns translation keys into display text through two hash maps, one for the current language and
 * one for English as the fallback. Both hold views into the constant tables, so changing the
 * language refills one map and copies no text. The translate overloads all end in the one taking a
 * span, which looks the key up, formats the text under the current language and hands back the key
 * when either step yields nothing usable.
 */
#include "player_ui/sdl/text/translator.h"

#include <unordered_set>

#include "core/api/text_utils.h"

namespace vek::player_ui::sdl {
namespace {

// Stores views only, so the table has to outlive the map. If a key occurred twice, emplace would
// keep the first entry.
void fill(std::unordered_map<std::string_view, std::string_view>& map, const LanguageTable& table) {
  map.clear();
  map.reserve(table.size());
  for (const auto& entry : table) map.emplace(entry.key, entry.text);
}

}  // namespace

std::string textCharacters(Language language) {
  std::string out;
  for (char c = ' '; c <= '~'; ++c) out.push_back(c);
  // Views into the static tables serve as the set's keys. For English both passes read the same
  // table, and the second adds nothing.
  std::unordered_set<std::string_view> seen;
  for (const LanguageTable* table : {&languageTable(language), &translations::english}) {
    for (const TranslationEntry& entry : *table) {
      const std::string_view text = entry.text;
      for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = core::api::utf8CharLength(text, i);
        const std::string_view character = text.substr(i, length);
        // Advances before the ASCII test, because its continue would otherwise leave i in place
        // and the loop would not end.
        i += length;
        if (lead < 0x80) continue;  // ASCII is in already
        if (seen.insert(character).second) out.append(character);
      }
    }
  }
  return out;
}

const LanguageTable& languageTable(Language language) {
  switch (language) {
    case Language::german:
      return translations::german;
    case Language::french:
      return translations::french;
    case Language::spanish:
      return translations::spanish;
    case Language::greek:
      return translations::greek;
    case Language::russian:
      return translations::russian;
    case Language::english:
      // Leads to the return below, which also serves a value that is none of the enumerators.
      break;
  }
  return translations::english;
}

Translator::Translator(Language language) {
  fill(english_, translations::english);
  fill(current_, translations::english);
  if (language != Language::english) setLanguage(language);
}

void Translator::setLanguage(Language language) {
  // Normalized before it is stored, so that the table chosen here and the language translate
  // passes to the formatter agree.
  language_ = normalizedLanguage(language);
  fill(current_, languageTable(language_));
}

std::optional<std::string_view> Translator::lookup(std::string_view key) const {
  // A key found here ends the search even when its text is empty; translate then shows the key.
  if (const auto found = current_.find(key); found != current_.end()) return found->second;
  if (const auto found = english_.find(key); found != english_.end()) return found->second;
  return std::nullopt;
}

std::string Translator::translate(std::string_view key,
                                  std::span<const MessageArgument> arguments) const {
  const auto found = lookup(key);
  if (!found || found->empty()) return std::string(key);
  auto formatted = formatTranslation(language_, *found, arguments);
  if (!formatted) return std::string(key);
  return std::move(*formatted);
}

std::string Translator::translate(std::string_view key,
                                  std::initializer_list<MessageArgument> arguments) const {
  return translate(key, std::span<const MessageArgument>(arguments.begin(), arguments.size()));
}

std::string Translator::translate(std::string_view key, const MessageArgument* arguments,
                                  std::size_t count) const {
  // A span over a null pointer may only have length zero.
  if (arguments == nullptr) count = 0;
  return translate(key, std::span<const MessageArgument>(arguments, count));
}

std::string Translator::text(std::string_view key) const {
  return translate(key, std::span<const MessageArgument>{});
}

}  // namespace vek::player_ui::sdl
