/*
 * Turns folders of mapping files into Mapping values, and one Mapping back into file text. On the
 * way in, each folder's paths are listed and sorted, then each file is read under the size limit
 * and parsed; a failure becomes a message instead of ending the run. On the way out, the text is
 * put together by appending, with every string passing through one quoting function so that names
 * from outside cannot break the syntax. The two directions share no state.
 */
#include "core/control/mapping_folders.h"

#include "core/api/file_reading.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace vek::core::control {

namespace fs = std::filesystem;

namespace {

// The paths of one folder's mapping files, sorted; nothing when the folder
// cannot be listed.
std::vector<fs::path> mappingFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  if (folder.empty()) return files;  // an unknown folder, not the working directory
  std::error_code ec;
  // The error_code overload reports a folder that is missing or unreadable through ec instead of
  // throwing.
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // the listing broke off: keep what was listed
    const fs::directory_entry& entry = *it;
    if (entry.path().extension() != ".toml") continue;
    // Kept apart from ec, which tracks the listing itself: one file whose type cannot be read is
    // skipped and the loop goes on.
    std::error_code typeError;
    // Follows symbolic links; a dangling one is no regular file.
    if (!entry.is_regular_file(typeError) || typeError) continue;
    files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes the load order repeatable. Only
  // paths within this folder are sorted, so the caller's folder order still comes first.
  std::sort(files.begin(), files.end());
  return files;
}

// Appends exactly two digits, so 0x07 gives "07"; bits above the low eight are dropped.
void appendHex(std::string& out, unsigned value) {
  constexpr char digits[] = "0123456789ABCDEF";
  out += digits[(value >> 4) & 0xF];
  out += digits[value & 0xF];
}

std::string hexByte(unsigned value) {
  std::string out = "0x";
  appendHex(out, value);
  return out;
}

std::string midiLine(std::string_view prefix, bool cc, std::int32_t channel, std::uint8_t number) {
  std::string line(prefix);
  line += "{ type = ";
  line += cc ? "\"cc\"" : "\"note\"";
  line += ", channel = " + std::to_string(channel) + ", number = " + hexByte(number) + " }\n";
  return line;
}

}  // namespace

std::expected<std::string, std::string> readFileText(const fs::path& path) {
  return api::readWholeFile(path, maxMappingFileBytes);
}

std::vector<Mapping> loadMappings(const std::vector<fs::path>& folders, std::vector<std::string>& messages) {
  std::vector<Mapping> mappings;
  for (const auto& folder : folders) {
    for (const auto& path : mappingFiles(folder)) {
      const auto text = readFileText(path);
      if (!text) {
        messages.push_back("cannot read " + path.string() + ": " + text.error());
        continue;
      }
      auto mapping = parseMapping(*text);
      if (!mapping) {
        messages.push_back(path.string() + ": " + mapping.error());
        continue;
      }
      // The parser sees only text, so the path is filled in here.
      mapping->file = path;
      mappings.push_back(std::move(*mapping));
    }
  }
  return mappings;
}

std::string quoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the "below 0x20"
    // test; the unsigned value keeps it out of the escapes.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // TOML allows no raw control character (nor DEL) in a basic string.
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          appendHex(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string writeMapping(const Mapping& mapping) {
  std::string out = "[device]\n";
  out += "name  = " + quoteString(mapping.name) + "\n";
  out += "match = [";
  for (std::size_t i = 0; i < mapping.match.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoteString(mapping.match[i]);
  }
  out += "]\n";
  // Must come before the first [[control]] header, since in TOML a key belongs to the table header
  // above it.
  if (!mapping.audio.empty()) out += "audio = " + quoteString(mapping.audio) + "\n";

  for (const auto& control : mapping.controls) {
    out += "\n[[control]]\n";
    out += midiLine("midi   = ", control.cc, control.channel, control.number);
    out += "action = " + quoteString(actionName(control.action)) + "\n";
    // Decks count from 0 in memory and from 1 in the file: deck 0 is written as 1.
    if (control.hasDeck) out += "deck   = " + std::to_string(control.deck + 1) + "\n";
    if (control.mode != ControlMode::button) out += "mode   = " + quoteString(modeName(control.mode)) + "\n";
    if (control.shift) out += "shift  = true\n";
    if (control.invert) out += "invert = true\n";
    // The reader needs it for a scratch wheel, so it is written for one.
    if (control.action == ControlAction::deckScratch) {
      out += "ticks_per_turn = " + std::to_string(control.ticksPerTurn) + "\n";
    }
  }
  for (const auto& light : mapping.lights) {
    out += "\n[[light]]\n";
    out += "what = " + quoteString(lightName(light.what)) + "\n";
    out += "deck = " + std::to_string(light.deck + 1) + "\n";
    out += midiLine("midi = ", light.cc, light.channel, light.number);
    out += "on   = " + hexByte(light.on) + "\n";
    out += "off  = " + hexByte(light.off) + "\n";
  }
  return out;
}

}  // namespace vek::core::control
