/*
 * Answers from public fields the test fills and logs arguments in others, with no link between
 * them: configuring or importing changes neither the ports nor the mappings.
 */
#include "tests/support/fake_controllers.h"

namespace vek::test {

std::vector<std::string> FakeControllers::configure(const std::map<std::string, std::string>& assignments) {
  configured.push_back(assignments);
  return configureMessages;
}

std::vector<std::string> FakeControllers::rescan() {
  ++rescans;
  return rescanMessages;
}

std::vector<core::api::ControlEvent> FakeControllers::takeEvents() { return std::exchange(queued, {}); }

std::vector<std::string> FakeControllers::inputPorts() { return ports; }

std::vector<std::string> FakeControllers::mappingNames() { return mappings; }

std::string FakeControllers::mappingFor(const std::string& portName) {
  // Logged before the lookup, so ports without a proposal are recorded too.
  asked.push_back(portName);
  // Uses find, since operator[] would add an empty proposal to the test's map.
  const auto found = proposals.find(portName);
  return found == proposals.end() ? std::string() : found->second;
}

std::vector<std::pair<std::string, std::string>> FakeControllers::openControllers() { return opened; }

std::string FakeControllers::audioHint() { return hint; }

std::expected<core::api::MixxxImportResult, std::string> FakeControllers::importMixxxMapping(
    const std::filesystem::path& path) {
  imported.push_back(path);
  // Returned as a copy, so the same outcome answers later imports until the test sets another.
  return importOutcome;
}

void FakeControllers::updateLights(const std::vector<core::api::DeckLights>& decks) { lights.push_back(decks); }

}  // namespace vek::test
