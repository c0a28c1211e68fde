// FakeControllers: a controller hub without MIDI for user-interface and
// start-up tests. The test sets the ports, mappings, proposals and outcomes
// it answers with and queues the events it hands out; every call that
// changes something is recorded. Main thread only, as the interface says.
// Not final: a test may derive to watch when the holder lets go of it.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/api/controllers.h"

namespace vek::test {

class FakeControllers : public core::api::Controllers {
 public:
  std::vector<std::string> configure(const std::map<std::string, std::string>& assignments) override;
  std::vector<std::string> rescan() override;
  std::vector<core::api::ControlEvent> takeEvents() override;
  std::vector<std::string> inputPorts() override;
  std::vector<std::string> mappingNames() override;
  std::string mappingFor(const std::string& portName) override;
  std::vector<std::pair<std::string, std::string>> openControllers() override;
  std::string audioHint() override;
  std::expected<core::api::MixxxImportResult, std::string> importMixxxMapping(
      const std::filesystem::path& path) override;
  void updateLights(const std::vector<core::api::DeckLights>& decks) override;

  // What the hub answers with.
  std::vector<std::string> ports;                 // inputPorts
  std::vector<std::string> mappings;              // mappingNames
  std::map<std::string, std::string> proposals;   // port -> mappingFor's answer
  std::vector<std::pair<std::string, std::string>> opened;  // openControllers
  std::string hint;                               // audioHint
  std::vector<std::string> configureMessages;
  std::vector<std::string> rescanMessages;
  std::expected<core::api::MixxxImportResult, std::string> importOutcome = std::unexpected(std::string("unset"));
  // Handed out, and emptied, by the next takeEvents.
  std::vector<core::api::ControlEvent> queued;

  // What the hub was asked.
  std::vector<std::map<std::string, std::string>> configured;
  int rescans = 0;
  std::vector<std::string> asked;                 // mappingFor's ports
  std::vector<std::filesystem::path> imported;
  std::vector<std::vector<core::api::DeckLights>> lights;
};

}  // namespace vek::test
