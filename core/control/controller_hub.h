// The controller hub: the one implementation of api::Controllers.
//
// It owns the MIDI system, the Mappings loaded from the mapping folders and
// one OpenController per opened input port. Every operation runs on the main
// thread; only the input callbacks run on the ports' MIDI input threads.
//
// Locking: the queue mutex is the hub's only lock. It guards the event queue
// and the ControllerState of every open controller. An input callback holds
// it for one translation and one append; takeEvents holds it for the swap.
// The main thread never holds it while opening or closing a port (closing an
// input waits for its input thread, which may be waiting for the mutex).
// Everything else of a controller (names, output, light cache) belongs to the
// main thread alone.
//
// Closing a controller (its port vanished, configure, destruction) queues a
// release event for each button still held on it; the shift layer goes with
// the controller's state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/controllers.h"
#include "core/control/mapping.h"
#include "core/control/midi_system.h"
#include "core/control/midi_translation.h"

namespace vek::core::control {

// Ports never opened as controllers: the ALSA pass-through ("Midi Through...")
// and the program's own sequencer client ("vek:...").
bool isPortIgnored(std::string_view rawName);
// The port name without the trailing " client:port" numbers.
std::string cleanPortName(std::string_view rawName);

// The Mapping whose match list serves the port most specifically, or null.
// Match entries are case-blind substrings of the port name, so a short entry
// ("DJ", "Ion") hits many devices: an entry equal to the port's cleaned name
// (letter case ignored) beats every other, then the longest matching entry
// wins, and load order decides only between equals.
const Mapping* bestMatchingMapping(const std::vector<Mapping>& mappings, std::string_view portName);

// One opened input port. Lives on the heap and never moves: its input
// callback holds its address.
struct OpenController {
  std::string portName;  // cleaned
  ControllerState state;  // guarded by the hub's queue mutex while open
  std::string rawPortName;
  std::unique_ptr<MidiPort> input;
  std::unique_ptr<MidiOutput> output;  // only when the Mapping has lights
  std::vector<std::optional<std::uint8_t>> lightCache;  // last value sent per light
};

class ControllerHub final : public api::Controllers {
 public:
  // Opens nothing: configure does.
  ControllerHub(std::unique_ptr<MidiSystem> midi, std::vector<Mapping> mappings,
                std::vector<std::filesystem::path> mappingFolders);
  // Switches every light of every open controller off, then closes the ports.
  ~ControllerHub() override;
  ControllerHub(const ControllerHub&) = delete;
  ControllerHub& operator=(const ControllerHub&) = delete;

  std::vector<std::string> configure(const std::map<std::string, std::string>& assignments) override;
  std::vector<std::string> rescan() override;
  std::vector<api::ControlEvent> takeEvents() override;
  std::vector<std::string> inputPorts() override;
  std::vector<std::string> mappingNames() override;
  std::string mappingFor(const std::string& portName) override;
  std::vector<std::pair<std::string, std::string>> openControllers() override;
  std::string audioHint() override;
  std::expected<api::MixxxImportResult, std::string> importMixxxMapping(
      const std::filesystem::path& path) override;
  void updateLights(const std::vector<api::DeckLights>& decks) override;

  // The loaded Mappings in load order (main thread).
  const std::vector<Mapping>& mappings() const { return mappings_; }

 private:
  void openPort(const std::string& rawName, std::vector<std::string>& messages);
  void closeAll();
  void onMessage(OpenController& controller, const MidiMessage& message);
  // Destroys the controller's input, then queues a release for every button
  // still held on it, so a deck does not stay cueing or bent once the port
  // is gone.
  void closeInput(OpenController& controller);

  std::unique_ptr<MidiSystem> midi_;
  std::vector<Mapping> mappings_;
  std::vector<std::filesystem::path> mappingFolders_;
  std::vector<std::unique_ptr<OpenController>> open_;
  std::map<std::string, std::string> assignments_;
  std::vector<std::string> knownPorts_;
  std::mutex queueMutex_;
  std::vector<api::ControlEvent> queue_;  // guarded by queueMutex_
};

}  // namespace vek::core::control
