// The MIDI controller interface the user interface and start-up hold.
//
// Implemented by vek::core::control::ControllerHub. Every operation is called
// on the main thread. The hub's MIDI input threads translate incoming
// messages and queue ControlEvents under the hub's one mutex; takeEvents is
// the only operation that takes that mutex, and only for the hand-over. No
// operation throws: configure and rescan return their problems as messages
// (short lower-case English texts, one problem each) for the caller to print
// or log; importMixxxMapping returns an error text.
//
// Port names: "cleaned" names are the sequencer's port names without the
// trailing client and port numbers (" 28:0"); the settings and the devices
// dialog use cleaned names.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/api/control_event.h"

namespace vek::core::api {

// What a successful import of a Mixxx MIDI mapping made.
struct MixxxImportResult {
  std::string name;              // name of the new mapping
  std::uint64_t taken = 0;       // controls taken over
  std::uint64_t scripted = 0;    // controls left out: bound to a script
  std::uint64_t unsupported = 0; // controls left out: nothing matches them
};

class Controllers {
 public:
  virtual ~Controllers() = default;

  // Closes every open controller (switching its lights off and queueing a
  // release for each button still held on it), remembers the assignments
  // (cleaned port name -> mapping name; an empty mapping name keeps that port
  // closed) and opens every listed input port with its assigned mapping, or
  // with the mapping whose match list serves it most specifically (an entry
  // equal to the port's cleaned name, else the longest matching entry, else
  // the first in load order).
  virtual std::vector<std::string> configure(const std::map<std::string, std::string>& assignments) = 0;
  // Hot-plug pass: closes controllers whose port vanished (queueing releases
  // for their held buttons) and opens newly listed ports that a mapping
  // serves. Meant to run about once a second; opens and closes nothing when
  // the port list is unchanged.
  virtual std::vector<std::string> rescan() = 0;
  // The events queued since the last call, oldest first; leaves the queue empty.
  virtual std::vector<ControlEvent> takeEvents() = 0;
  // Cleaned names of the input ports that can be controllers, in port order.
  virtual std::vector<std::string> inputPorts() = 0;
  // Names of all loaded mappings in load order (equal names may repeat).
  virtual std::vector<std::string> mappingNames() = 0;
  // Name of the mapping whose match list serves the port most specifically
  // (as configure chooses); empty when none does. Assignments are not
  // consulted.
  virtual std::string mappingFor(const std::string& portName) = 0;
  // Per open controller, in open order: cleaned port name and mapping name.
  virtual std::vector<std::pair<std::string, std::string>> openControllers() = 0;
  // The first non-empty audio device hint among the open controllers'
  // mappings, else empty.
  virtual std::string audioHint() = 0;
  // Converts a Mixxx ".midi.xml" mapping into a mapping file in the per-user
  // mapping folder and reloads the loaded mappings. Open controllers keep
  // their mappings until the next configure.
  virtual std::expected<MixxxImportResult, std::string> importMixxxMapping(const std::filesystem::path& path) = 0;
  // One entry per deck in deck order; sends only the light values that
  // changed since they were last sent (every light after a controller opened).
  virtual void updateLights(const std::vector<DeckLights>& decks) = 0;
};

}  // namespace vek::core::api
