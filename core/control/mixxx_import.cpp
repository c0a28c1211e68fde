#include "core/control/mixxx_import.h"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "core/api/file_replacement.h"
#include "core/api/temporary_files.h"
#include "core/api/text_utils.h"
#include "core/control/mapping_folders.h"

namespace vek::core::control {

namespace fs = std::filesystem;
using api::trimBlanks;

namespace {

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Option tags are written in any letter case (<Script-Binding/>, <invert/>).
bool containsIgnoringCase(std::string_view text, std::string_view lowerNeedle) {
  if (lowerNeedle.size() > text.size()) return false;
  for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < lowerNeedle.size() && lowerAscii(text[i + j]) == lowerNeedle[j]) ++j;
    if (j == lowerNeedle.size()) return true;
  }
  return false;
}

std::string_view elementOrEmpty(std::string_view text, std::string_view name) {
  return xmlElementText(text, name).value_or(std::string_view{});
}

std::optional<std::int32_t> integerElement(std::string_view text, std::string_view name) {
  const auto element = xmlElementText(text, name);
  if (!element) return std::nullopt;
  return parseMixxxInteger(*element);
}

// A MIDI status byte of a note (0x80..0x9F) or a Control Change (0xB0..0xBF).
struct StatusKind {
  bool cc = false;
  std::int32_t channel = 1;
};

std::optional<StatusKind> statusKind(std::int32_t status) {
  if (status < 0x80 || status > 0xFF) return std::nullopt;  // not a status byte at all
  if ((status & 0xE0) == 0x80) return StatusKind{false, (status & 0x0F) + 1};
  if ((status & 0xF0) == 0xB0) return StatusKind{true, (status & 0x0F) + 1};
  return std::nullopt;
}

using api::appendUtf8;

// A character XML 1.0 allows: #x9 | #xA | #xD | [#x20-#xD7FF] |
// [#xE000-#xFFFD] | [#x10000-#x10FFFF].
bool isXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The code point of "#65" or "#x41" (the body between "&" and ";"): a lower
// case x only, any number of leading zeros; none unless it is a character
// XML allows.
std::optional<std::uint32_t> numericReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (value > 0x10FFFF) return std::nullopt;  // also keeps the sum from overflowing
  }
  if (!isXmlChar(value)) return std::nullopt;
  return value;
}

// Well-formed UTF-8 as a TOML reader takes it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Which of the 2 x 16 x 128 MIDI keys a control or light sits on.
std::size_t keyIndex(bool cc, std::int32_t channel, std::uint8_t number) {
  return (cc ? 2048U : 0U) + static_cast<std::size_t>(channel - 1) * 128U + number;
}

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// Why the document stops short, when it ends inside an element, a tag, a
// comment or another markup construct: a file cut off (a copy broken off, a
// full disk) would otherwise convert whatever came before the cut as if it
// were all. Close tags without their open tag, or closing an outer element,
// are let pass; only the end of the file is judged.
std::optional<std::string> cutOff(std::string_view text) {
  const auto endLine = [&] {
    const std::string_view body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    return "line " + std::to_string(1 + std::count(body.begin(), body.end(), '\n')) + ": the file ends inside ";
  };
  std::vector<std::string_view> open;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    const auto skipTo = [&](std::string_view closing, std::size_t from) {
      const auto end = text.find(closing, i + from);
      if (end == std::string_view::npos) return false;
      i = end + closing.size();
      return true;
    };
    if (rest.starts_with("<!--")) {
      if (!skipTo("-->", 4)) return endLine() + "a comment";
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skipTo("]]>", 9)) return endLine() + "a CDATA section";
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skipTo("?>", 2)) return endLine() + "a processing instruction";
      continue;
    }
    const bool closing = rest.starts_with("</");
    const std::size_t nameFrom = closing ? 2 : 1;
    if (rest.size() <= nameFrom) return endLine() + "a tag";
    if (!rest.starts_with("<!") && !isNameStart(rest[nameFrom])) {
      ++i;  // a "<" that starts no tag
      continue;
    }
    // The tag runs to the first ">" outside a quoted attribute value; a
    // declaration's internal subset holds its own brackets.
    std::size_t end = i + 1;
    char quote = 0;
    int brackets = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        break;
      }
    }
    if (end >= text.size()) return endLine() + "a tag";
    if (!rest.starts_with("<!")) {
      std::size_t nameEnd = i + nameFrom;
      while (nameEnd < end && text[nameEnd] != '/' && text[nameEnd] != ' ' && text[nameEnd] != '\t' &&
             text[nameEnd] != '\n' && text[nameEnd] != '\r') {
        ++nameEnd;
      }
      const std::string_view name = text.substr(i + nameFrom, nameEnd - i - nameFrom);
      if (closing) {
        const auto match = std::find(open.rbegin(), open.rend(), name);
        if (match != open.rend()) open.erase(std::next(match).base(), open.end());
      } else if (text[end - 1] != '/') {
        open.push_back(name);
      }
    }
    i = end + 1;
  }
  if (!open.empty()) return endLine() + "<" + std::string(open.back()) + ">";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> xmlElementText(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(from, end - from);
}

std::optional<std::int32_t> parseMixxxInteger(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return std::nullopt;
  int base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * base + d;
    if (value > std::int64_t{1} << 31) return std::nullopt;  // beyond every 32-bit value
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::int64_t> parseMixxxChannel(std::string_view group) {
  if (group.size() <= 7 || !group.starts_with("[Channel") || !group.ends_with("]")) return std::nullopt;
  const auto n = parseMixxxInteger(group.substr(8, group.size() - 9));
  if (!n || *n < 1 || *n > mixxxMaxDecks) return std::nullopt;
  return *n - 1;
}

namespace {

// One control element converted; the control only when it is taken over
// (duplicates aside).
MixxxControlOutcome convertControl(std::string_view element, MappingControl& control) {
  const std::string_view options = elementOrEmpty(element, "options");
  if (containsIgnoringCase(options, "script-binding")) return MixxxControlOutcome::scripted;
  if (containsIgnoringCase(options, "fourteen-bit-lsb")) return MixxxControlOutcome::skipped;

  const std::string_view group = trimBlanks(elementOrEmpty(element, "group"));
  const std::string_view key = trimBlanks(elementOrEmpty(element, "key"));
  const auto status = integerElement(element, "status");
  const auto midino = integerElement(element, "midino");
  if (!status || !midino || *midino < 0 || *midino > 127) return MixxxControlOutcome::unsupported;

  const MixxxControlRule* rule = nullptr;
  std::optional<std::int64_t> deck;
  for (const auto& row : mixxxControlRules) {
    if (row.key != key) continue;
    if (row.group == "[Channel]") {
      deck = parseMixxxChannel(group);
      if (!deck) continue;
    } else if (row.group != group) {
      continue;
    }
    rule = &row;
    break;
  }
  if (rule == nullptr) return MixxxControlOutcome::unsupported;

  const auto kind = statusKind(*status);
  if (!kind) return MixxxControlOutcome::unsupported;

  control = MappingControl{};
  control.cc = kind->cc;
  control.channel = kind->channel;
  control.number = static_cast<std::uint8_t>(*midino);
  control.action = rule->action;
  control.hasDeck = rule->group == "[Channel]";
  control.deck = control.hasDeck ? *deck : 0;
  control.invert = containsIgnoringCase(options, "invert");
  // An endless encoder sends steps, not a position: only an action that
  // takes steps can use it.
  const bool sendsSteps = containsIgnoringCase(options, "diff");
  switch (control.action) {
    case ControlAction::deckSeek:
    case ControlAction::deckJog:
    case ControlAction::libraryMove:
      // Steps are two's complement unless marked centred on 64; a centred
      // encoding of another kind (the rot64 family scales and smooths) read
      // either way would turn the wrong way or jump.
      if (containsIgnoringCase(options, "spread64")) {
        control.mode = ControlMode::relative64;
      } else if (containsIgnoringCase(options, "rot64")) {
        return MixxxControlOutcome::unsupported;
      } else {
        control.mode = ControlMode::relative;
      }
      break;
    case ControlAction::deckPitch:
    case ControlAction::deckVolume:
    case ControlAction::mixerCrossfader:
      if (sendsSteps) return MixxxControlOutcome::unsupported;
      control.mode = (containsIgnoringCase(options, "fourteen-bit-msb") && control.cc && control.number < 32)
                         ? ControlMode::absolute14
                         : ControlMode::absolute;
      break;
    case ControlAction::shift:
    case ControlAction::deckPlay:
    case ControlAction::deckCue:
    case ControlAction::deckLoad:
    case ControlAction::deckKeylock:
    case ControlAction::deckHeadphones:
    case ControlAction::deckBendDown:
    case ControlAction::deckBendUp:
    case ControlAction::deckHeadphoneLevel:
    case ControlAction::deckScratchTouch:
    case ControlAction::deckScratch:
      if (sendsSteps) return MixxxControlOutcome::unsupported;
      control.mode = ControlMode::button;
      break;
  }
  return MixxxControlOutcome::taken;
}

}  // namespace

MixxxControlOutcome importMixxxControl(std::string_view element, Mapping& mapping) {
  MappingControl control;
  const MixxxControlOutcome outcome = convertControl(element, control);
  if (outcome != MixxxControlOutcome::taken) return outcome;
  for (const auto& existing : mapping.controls) {
    if (existing.cc == control.cc && existing.channel == control.channel && existing.number == control.number) {
      return MixxxControlOutcome::skipped;
    }
  }
  mapping.controls.push_back(control);
  return MixxxControlOutcome::taken;
}

std::expected<std::string, std::string> stripXmlComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const auto start = text.find("<!--", pos);
    if (start == std::string_view::npos) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, start - pos);
    const auto end = text.find("-->", start + 4);
    if (end == std::string_view::npos) {
      const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
      return std::unexpected("line " + std::to_string(line) + ": a comment <!-- is never closed with -->");
    }
    pos = end + 3;
  }
}

std::string decodeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    // The body runs to the first byte that no reference holds; leading zeros
    // make a numeric one as long as it likes. Stopping there keeps a text
    // full of "&" from being searched to its end again and again.
    std::size_t semicolon = i + 1;
    while (semicolon < text.size() &&
           (isAsciiAlnum(text[semicolon]) || (semicolon == i + 1 && text[semicolon] == '#'))) {
      ++semicolon;
    }
    if (semicolon < text.size() && text[semicolon] == ';') {
      const std::string_view body = text.substr(i + 1, semicolon - i - 1);
      std::optional<std::uint32_t> cp;
      if (body == "lt") cp = '<';
      else if (body == "gt") cp = '>';
      else if (body == "amp") cp = '&';
      else if (body == "quot") cp = '"';
      else if (body == "apos") cp = '\'';
      else cp = numericReference(body);
      if (cp) {
        appendUtf8(out, *cp);
        i = semicolon + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::expected<MixxxConversion, std::string> convertMixxxMapping(std::string_view original) {
  // A commented-out part of the file is no part of the mapping; an unclosed
  // comment would hide the rest of the file, so such a file is refused.
  const auto stripped = stripXmlComments(original);
  if (!stripped) return std::unexpected(stripped.error());
  const std::string_view text = *stripped;
  if (text.find("<MixxxMIDIPreset") == std::string_view::npos &&
      text.find("<MixxxControllerPreset") == std::string_view::npos) {
    return std::unexpected(std::string("not a Mixxx MIDI mapping"));
  }

  std::string baseName;
  if (const auto info = xmlElementText(text, "info")) {
    baseName = std::string(trimBlanks(decodeXmlText(trimBlanks(elementOrEmpty(*info, "name")))));
  }
  std::string id;
  constexpr std::string_view idTag = "<controller id=\"";
  if (const auto at = text.find(idTag); at != std::string_view::npos) {
    const auto from = at + idTag.size();
    if (const auto quote = text.find('"', from); quote != std::string_view::npos) {
      id = std::string(trimBlanks(decodeXmlText(text.substr(from, quote - from))));
    }
  }
  if (baseName.empty() && id.empty()) return std::unexpected(std::string("the Mixxx mapping names no controller"));
  // A mapping file is UTF-8 text; bytes that are not cannot be written into one.
  if (!isValidUtf8(baseName)) return std::unexpected(std::string("the mapping's name is not valid UTF-8"));
  if (!isValidUtf8(id)) return std::unexpected(std::string("the controller id is not valid UTF-8"));
  if (const auto cut = cutOff(original)) return std::unexpected(*cut);

  MixxxConversion conversion;
  Mapping& mapping = conversion.mapping;
  mapping.name = (baseName.empty() ? id : baseName) + " (Mixxx)";
  mapping.match = {id.empty() ? baseName : id};
  conversion.result.name = mapping.name;

  if (const auto controls = xmlElementText(text, "controls")) {
    std::bitset<4096> takenKeys;  // keyIndex of every control taken
    std::size_t pos = 0;
    for (;;) {
      const auto start = controls->find("<control>", pos);
      if (start == std::string_view::npos) break;
      const auto end = controls->find("</control>", start);
      if (end == std::string_view::npos) break;
      MappingControl control;
      MixxxControlOutcome outcome = convertControl(controls->substr(start, end - start), control);
      if (outcome == MixxxControlOutcome::taken) {
        const std::size_t key = keyIndex(control.cc, control.channel, control.number);
        if (takenKeys.test(key)) {
          outcome = MixxxControlOutcome::skipped;  // the first control on a key stays
        } else {
          takenKeys.set(key);
          mapping.controls.push_back(control);
        }
      }
      switch (outcome) {
        case MixxxControlOutcome::taken: ++conversion.result.taken; break;
        case MixxxControlOutcome::scripted: ++conversion.result.scripted; break;
        case MixxxControlOutcome::unsupported: ++conversion.result.unsupported; break;
        case MixxxControlOutcome::skipped: break;
      }
      pos = end;
    }
  }

  if (const auto outputs = xmlElementText(text, "outputs")) {
    // What makes a light unique: its kind and its deck.
    std::bitset<3 * mixxxMaxDecks> lightsTaken;
    std::size_t pos = 0;
    for (;;) {
      const auto start = outputs->find("<output>", pos);
      if (start == std::string_view::npos) break;
      const auto end = outputs->find("</output>", start);
      if (end == std::string_view::npos) break;
      const std::string_view element = outputs->substr(start, end - start);
      pos = end;

      const std::string_view group = trimBlanks(elementOrEmpty(element, "group"));
      const std::string_view key = trimBlanks(elementOrEmpty(element, "key"));
      LightKind what;
      if (key == "play_indicator") {
        what = LightKind::deckPlaying;
      } else if (key == "cue_indicator") {
        what = LightKind::deckCue;
      } else if (key == "pfl") {
        what = LightKind::deckHeadphones;
      } else {
        continue;
      }
      const auto deck = parseMixxxChannel(group);
      const auto status = integerElement(element, "status");
      const auto midino = integerElement(element, "midino");
      const auto on = xmlElementText(element, "on") ? integerElement(element, "on") : std::optional<std::int32_t>(127);
      const auto off = xmlElementText(element, "off") ? integerElement(element, "off") : std::optional<std::int32_t>(0);
      if (!deck || !status || !midino || !on || !off) continue;
      if (*midino < 0 || *midino > 127 || *on < 0 || *on > 127 || *off < 0 || *off > 127) continue;
      const auto kind = statusKind(*status);
      if (!kind) continue;
      const auto lightKey = static_cast<std::size_t>(*deck) * 3 + static_cast<std::size_t>(what);
      if (lightsTaken.test(lightKey)) continue;  // the first one stays
      lightsTaken.set(lightKey);
      MappingLight light;
      light.what = what;
      light.deck = *deck;
      light.cc = kind->cc;
      light.channel = kind->channel;
      light.number = static_cast<std::uint8_t>(*midino);
      light.on = static_cast<std::uint8_t>(*on);
      light.off = static_cast<std::uint8_t>(*off);
      mapping.lights.push_back(light);
    }
  }
  return conversion;
}

fs::path mixxxTargetName(const fs::path& source) {
  const std::string fileName = source.filename().string();
  const auto cut = fileName.find(".midi.xml");
  const std::string base = cut != std::string::npos ? fileName.substr(0, cut) : source.stem().string();
  return fs::path(base + " (Mixxx).toml");
}

std::expected<api::MixxxImportResult, std::string> importMixxxFile(const fs::path& source, const fs::path& folder) {
  const auto text = readFileText(source);
  if (!text) {
    return std::unexpected("cannot read " + source.string() + ": " + text.error());
  }
  auto conversion = convertMixxxMapping(*text);
  if (!conversion) return std::unexpected(source.filename().string() + ": " + conversion.error());

  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows as the write's failure
  const fs::path target = folder / mixxxTargetName(source);
  // What a killed import left: the copies of this writer, and the fixed
  // name that older builds wrote beside the target.
  api::removeStaleTemporariesOf(target);
  if (const fs::path older = target.string() + ".tmp"; fs::is_regular_file(fs::symlink_status(older, ec))) {
    fs::remove(older, ec);
  }
  // Written as every replaced file is (core/api/file_replacement.h) and read
  // back before it takes the target's place: a failure keeps the file of an
  // earlier import.
  auto replacement = api::FileReplacement::begin(target, false);
  if (!replacement) return std::unexpected("cannot write " + target.string());
  if (!replacement->write(writeMapping(conversion->mapping))) return std::unexpected("cannot write " + target.string());
  const auto back = readFileText(replacement->temporaryPath());
  if (!back) return std::unexpected("cannot write " + target.string());
  const auto reread = parseMapping(*back);
  if (!reread) return std::unexpected(target.string() + ": " + reread.error());
  if (!replacement->commit()) return std::unexpected("cannot write " + target.string());
  return conversion->result;
}

}  // namespace vek::core::control
