/*
 * Turns MIDI input into control events and deck states into controller lights. Configuring or
 * rescanning pairs each port with a mapping and opens it; from then on the port's messages are
 * translated on its input thread and appended to one shared queue, which the main thread empties
 * by swapping. Lights go the other way, from the main thread to the output that shares the input's
 * cleaned name, and are sent only when their value changes. The list of known ports ties configure
 * and rescan together: rescan acts on the differences from it, so configure has to come first to
 * apply the user's assignments.
 */
#include "core/control/controller_hub.h"

#include <algorithm>

#include "core/control/mapping_folders.h"
#include "core/control/mixxx_import.h"

namespace vek::core::control {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters to lower case, every other byte as it is (as Mapping::matches).
std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Builds a control change (0xB0) or note-on (0x90) status with the channel in its low four bits.
// Mappings count channels from 1 and MIDI from 0, so a cc light on channel 10 gets 0xB9.
MidiMessage lightMessage(const MappingLight& light, std::uint8_t value) {
  const auto status = static_cast<std::uint8_t>((light.cc ? 0xB0 : 0x90) + ((light.channel - 1) & 0x0F));
  return MidiMessage{status, light.number, value};
}

bool lightFlag(const api::DeckLights& deck, LightKind kind) {
  switch (kind) {
    case LightKind::deckPlaying: return deck.playing;
    case LightKind::deckCue: return deck.cue;
    case LightKind::deckHeadphones: return deck.headphones;
  }
  // Reached only by a value outside the listed kinds; such a light counts as off.
  return false;
}

}  // namespace

bool isPortIgnored(std::string_view rawName) {
  return rawName.starts_with("Midi Through") || rawName.starts_with("vek:");
}

// Cuts at the last space, and only when digits, a colon and digits follow it: "DJ Control 24:0"
// becomes "DJ Control", while "Deck 2" and "Pad 24:" come back whole.
std::string cleanPortName(std::string_view rawName) {
  const auto space = rawName.rfind(' ');
  if (space == std::string_view::npos) return std::string(rawName);
  const std::string_view tail = rawName.substr(space + 1);
  const auto colon = tail.find(':');
  const auto allDigits = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); };
  if (colon == std::string_view::npos || !allDigits(tail.substr(0, colon)) || !allDigits(tail.substr(colon + 1))) {
    return std::string(rawName);
  }
  return std::string(rawName.substr(0, space));
}

// The result points into `mappings` and is valid until that vector changes. For the port "Ion DJ
// Pro 20:0", the entry "DJ Pro" beats "Ion" by length, but "Ion DJ Pro" beats even the longer "Ion
// DJ Pro 20", because it equals the cleaned name.
const Mapping* bestMatchingMapping(const std::vector<Mapping>& mappings, std::string_view portName) {
  const std::string port = folded(portName);
  const std::string cleaned = folded(cleanPortName(portName));
  const Mapping* best = nullptr;
  bool bestExact = false;
  std::size_t bestLength = 0;
  for (const auto& m : mappings) {
    for (const auto& entry : m.match) {
      // An empty string is found in every name and would claim every port.
      if (entry.empty()) continue;
      const std::string part = folded(entry);
      if (port.find(part) == std::string::npos) continue;
      const bool exact = part == cleaned;
      // Strictly better only: among equals the first in load order stays.
      if (best == nullptr || (exact && !bestExact) || (exact == bestExact && entry.size() > bestLength)) {
        best = &m;
        bestExact = exact;
        bestLength = entry.size();
      }
    }
  }
  return best;
}

ControllerHub::ControllerHub(std::unique_ptr<MidiSystem> midi, std::vector<Mapping> mappings,
                             std::vector<std::filesystem::path> mappingFolders)
    : midi_(std::move(midi)), mappings_(std::move(mappings)), mappingFolders_(std::move(mappingFolders)) {}

// The explicit close is needed: queue_ and queueMutex_ are declared after open_ and so are
// destroyed before it, while an input still open could call onMessage and use both.
ControllerHub::~ControllerHub() { closeAll(); }

std::vector<std::string> ControllerHub::configure(const std::map<std::string, std::string>& assignments) {
  // Done before the new assignments apply, so the old controllers send their lights off and queue
  // their releases under the mappings they were opened with.
  closeAll();
  if (&assignments != &assignments_) assignments_ = assignments;
  // Holds every listed port, including ignored, unmapped and failed ones. That keeps rescan from
  // trying them again, and repeating their messages, while they stay plugged in.
  knownPorts_ = midi_->inputPorts();
  std::vector<std::string> messages;
  for (const auto& raw : knownPorts_) {
    if (!isPortIgnored(raw)) openPort(raw, messages);
  }
  return messages;
}

// Closes what vanished before opening what is new, so the releases of an unplugged controller are
// queued ahead of the new port's events. A vanished port gets no lights-off messages, unlike in
// closeAll.
std::vector<std::string> ControllerHub::rescan() {
  std::vector<std::string> listed = midi_->inputPorts();
  const auto isListed = [&](const std::string& name) {
    return std::find(listed.begin(), listed.end(), name) != listed.end();
  };
  for (auto it = open_.begin(); it != open_.end();) {
    if (isListed((*it)->rawPortName)) {
      ++it;
      continue;
    }
    closeInput(**it);
    it = open_.erase(it);
  }
  std::vector<std::string> messages;
  for (const auto& raw : listed) {
    if (isPortIgnored(raw) || std::find(knownPorts_.begin(), knownPorts_.end(), raw) != knownPorts_.end()) continue;
    openPort(raw, messages);
  }
  // Replacing the list forgets vanished ports, so one that is plugged in again after a rescan
  // missed it counts as new and is opened.
  knownPorts_ = std::move(listed);
  return messages;
}

std::vector<api::ControlEvent> ControllerHub::takeEvents() {
  std::vector<api::ControlEvent> events;
  // The swap exchanges buffers instead of copying events, so an input thread waits only briefly.
  // Events leave in the order they were queued.
  std::lock_guard lock(queueMutex_);
  events.swap(queue_);
  return events;
}

std::vector<std::string> ControllerHub::inputPorts() {
  std::vector<std::string> names;
  for (const auto& raw : midi_->inputPorts()) {
    if (!isPortIgnored(raw)) names.push_back(cleanPortName(raw));
  }
  return names;
}

std::vector<std::string> ControllerHub::mappingNames() {
  std::vector<std::string> names;
  names.reserve(mappings_.size());
  for (const auto& m : mappings_) names.push_back(m.name);
  return names;
}

// Tells the automatic choice by name and does not look at the user's assignments, so an open port
// may be using another mapping.
std::string ControllerHub::mappingFor(const std::string& portName) {
  const Mapping* m = bestMatchingMapping(mappings_, portName);
  return m != nullptr ? m->name : std::string();
}

std::vector<std::pair<std::string, std::string>> ControllerHub::openControllers() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : open_) out.emplace_back(c->portName, c->state.mapping.name);
  return out;
}

std::string ControllerHub::audioHint() {
  for (const auto& c : open_) {
    if (!c->state.mapping.audio.empty()) return c->state.mapping.audio;
  }
  return {};
}

std::expected<api::MixxxImportResult, std::string> ControllerHub::importMixxxMapping(
    const std::filesystem::path& path) {
  // An unknown per-user folder is an empty path, which must not turn into
  // the working directory.
  if (mappingFolders_.empty() || mappingFolders_.back().empty()) {
    return std::unexpected(std::string("no folder to keep mappings in"));
  }
  auto result = importMixxxFile(path, mappingFolders_.back());
  if (!result) return result;
  std::vector<std::string> ignored;
  // Reloads every folder, so the imported mapping takes its place in load order. Pointers into the
  // old vector end here, but open controllers carry their own copy of their mapping and keep it
  // until they are opened again.
  mappings_ = loadMappings(mappingFolders_, ignored);
  return result;
}

void ControllerHub::updateLights(const std::vector<api::DeckLights>& decks) {
  for (const auto& c : open_) {
    if (!c->output) continue;
    const auto& lights = c->state.mapping.lights;
    // New slots are empty and differ from every value, so the first update after opening sends
    // each light once, even those that are off.
    c->lightCache.resize(lights.size());
    for (std::size_t i = 0; i < lights.size(); ++i) {
      const MappingLight& light = lights[i];
      // A light for a deck that does not exist is shown as off. The sign is tested first because a
      // negative number would become huge in the unsigned comparison.
      const bool known = light.deck >= 0 && static_cast<std::uint64_t>(light.deck) < decks.size();
      const bool on = known && lightFlag(decks[static_cast<std::size_t>(light.deck)], light.what);
      const std::uint8_t value = on ? light.on : light.off;
      if (c->lightCache[i] == value) continue;
      c->output->send(lightMessage(light, value));
      c->lightCache[i] = value;
    }
  }
}

// An assignment decides alone: when its mapping is not loaded, the port stays closed with a
// message and no automatic match is tried. A port with neither assignment nor match is passed over
// in silence.
void ControllerHub::openPort(const std::string& rawName, std::vector<std::string>& messages) {
  const std::string cleaned = cleanPortName(rawName);
  const Mapping* mapping = nullptr;
  if (auto assigned = assignments_.find(cleaned); assigned != assignments_.end()) {
    if (assigned->second.empty()) return;  // the user keeps this port closed
    for (const auto& m : mappings_) {
      if (m.name == assigned->second) {
        mapping = &m;
        break;
      }
    }
    if (mapping == nullptr) {
      messages.push_back("no mapping \"" + assigned->second + "\" for MIDI port " + rawName);
      return;
    }
  } else {
    mapping = bestMatchingMapping(mappings_, rawName);
    if (mapping == nullptr) return;
  }

  auto controller = std::make_unique<OpenController>();
  controller->portName = cleaned;
  // Copied in before openInput, because the callback may run as soon as the port opens and
  // translates with this state.
  controller->state.mapping = *mapping;
  controller->rawPortName = rawName;
  // The address stays valid when the unique_ptr moves into open_, since only the pointer moves and
  // not the record.
  OpenController* record = controller.get();
  auto input = midi_->openInput(rawName, [this, record](const MidiMessage& message) { onMessage(*record, message); });
  if (!input) {
    messages.push_back(std::move(input.error()));
    return;
  }
  controller->input = std::move(*input);

  if (!mapping->lights.empty()) {
    for (const auto& out : midi_->outputPorts()) {
      // Compared by cleaned name because the input and output of one device may carry different
      // port numbers.
      if (cleanPortName(out) != cleaned) continue;
      auto output = midi_->openOutput(out);
      if (output) {
        controller->output = std::move(*output);
      } else {
        // A failed output does not close the controller; its input works on without lights.
        messages.push_back(std::move(output.error()));
      }
      break;  // only the first output of that name is tried
    }
  }
  open_.push_back(std::move(controller));
}

void ControllerHub::closeAll() {
  for (const auto& c : open_) {
    closeInput(*c);
    if (!c->output) continue;
    // Sent without asking the light cache, so every mapped light gets its off value. The input is
    // closed by then, but the output lives until open_ is cleared.
    for (const auto& light : c->state.mapping.lights) c->output->send(lightMessage(light, light.off));
  }
  open_.clear();
}

void ControllerHub::closeInput(OpenController& controller) {
  controller.input.reset();  // waits for the port's input thread: no callback runs after this
  ControllerState& state = controller.state;
  std::lock_guard lock(queueMutex_);  // other ports' callbacks still append
  // Each entry leads to the control that is held down; its action and deck make the release, and
  // the event's other fields keep their defaults. The release goes to the end of the queue, behind
  // the presses it ends.
  for (const auto& [key, index] : state.held) {
    const MappingControl& control = state.mapping.controls[index];
    if (control.action == ControlAction::shift) continue;  // a layer, no event
    api::ControlEvent release;
    release.action = control.action;
    release.deck = control.deck;
    release.hasDeck = control.hasDeck;
    queue_.push_back(release);
  }
  state.held.clear();
  state.shift = false;
}

void ControllerHub::onMessage(OpenController& controller, const MidiMessage& message) {
  // Held across both steps, because translation works on the controller's state and the append
  // must follow in the same order: otherwise a release could be queued ahead of its press.
  std::lock_guard lock(queueMutex_);
  auto events = translateMidi(controller.state, message);
  queue_.insert(queue_.end(), events.begin(), events.end());
}

}  // namespace vek::core::control
