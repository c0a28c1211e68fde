/*
 * Turns the choices made in the running program into changes of the settings file, and gathers
 * what the settings dialogs show. The store functions differ only in the fields their callback
 * sets; all pass through update, which skips an empty path, and reported, which logs a failure and
 * reduces it to a SettingsWrite value. The mapping import reads the same file again to configure
 * the controllers. No state is kept here between calls.
 */
#include "player_ui/sdl/shell/settings_commands.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "player_ui/sdl/shell/log_message.h"
#include "player_ui/sdl/text/message_format.h"

namespace vek::player_ui::sdl {

namespace {

// Logs the detailed reason and returns only the kind, so callers can choose a notice without
// handling the text.
SettingsWrite reported(const std::filesystem::path& path, const std::expected<void, SettingsUpdateFailure>& written) {
  if (written) return SettingsWrite::written;
  logMessage(settingsWriteFailure(path, written.error().reason));
  return written.error().kind == SettingsUpdateFailure::Kind::unreadable ? SettingsWrite::unreadable
                                                                         : SettingsWrite::failed;
}

SettingsWrite update(const std::filesystem::path& path, const std::function<void(Settings&)>& change) {
  if (path.empty()) return SettingsWrite::skipped;
  return reported(path, updateSettings(path, change));
}

// Message arguments are signed, so a larger count stops at the highest signed value instead of
// turning negative.
std::int64_t count(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::string settingsWriteFailure(const std::filesystem::path& path, std::string_view reason) {
  std::string line = "cannot write the settings to " + path.string();
  if (!reason.empty()) line.append(": ").append(reason);
  return line;
}

SettingsWrite storeDaylight(const std::filesystem::path& path, bool daylight) {
  return update(path, [daylight](Settings& settings) { settings.daylightColors = daylight; });
}

SettingsWrite storeLanguage(const std::filesystem::path& path, Language language) {
  return update(path, [language](Settings& settings) { settings.language = language; });
}

// The callback refers to the caller's settings, which must stay alive until update returns. Only
// the engine is copied from them, so other fields in the record cannot overwrite the file's.
SettingsWrite storeSoundSettings(const std::filesystem::path& path, const Settings& chosen) {
  return update(path, [&chosen](Settings& settings) { settings.keylockEngine = chosen.keylockEngine; });
}

SettingsWrite storeDevicesSettings(const std::filesystem::path& path, const Settings& chosen) {
  return update(path, [&chosen](Settings& settings) {
    settings.outputDevice = chosen.outputDevice;
    settings.fourChannels = chosen.fourChannels;
    settings.bufferFrames = chosen.bufferFrames;
    settings.controllerAssignments = chosen.controllerAssignments;
  });
}

Settings settingsForDialog(const std::filesystem::path& path) {
  // An empty path means the program runs without a settings file, so the defaults are used and no
  // load is tried.
  return path.empty() ? Settings{} : loadSettings(path);
}

DevicesDialogInputs devicesDialogInputs(std::vector<std::string> outputs, core::api::Controllers* controllers,
                                        std::string message) {
  DevicesDialogInputs inputs;
  inputs.outputs = std::move(outputs);
  if (controllers != nullptr) {
    inputs.ports = controllers->inputPorts();
    inputs.mappings = controllers->mappingNames();
    // Proposals run parallel to ports: entry i belongs to port i, so both lists must keep the same
    // order.
    inputs.proposals.reserve(inputs.ports.size());
    for (const std::string& port : inputs.ports) inputs.proposals.push_back(controllers->mappingFor(port));
  }
  inputs.message = std::move(message);
  return inputs;
}

LatencyFigures dialogLatencies(core::api::Core& core) {
  LatencyFigures figures{};
  bool told = false;
  // One known latency is enough to keep this table, and choices without an answer stay at their
  // initial value. The factor turns 0.012 into 12.0. Only when no choice has an answer are the
  // calculated periods returned.
  for (std::size_t i = 0; i < latencyChoices.size(); ++i) {
    if (const auto heard = core.heardLatency(latencyChoices[i].frames)) {
      figures[i] = *heard * 1000.0;
      told = true;
    }
  }
  return told ? figures : periodLatencies(core.sampleRate());
}

std::string importMapping(core::api::Controllers& controllers, const std::filesystem::path& mappingFile,
                          const std::filesystem::path& settingsPath, const Translator& translator) {
  auto imported = controllers.importMixxxMapping(mappingFile);
  if (!imported) {
    return translator.translate("dialog.devices.import_failed", {textArgument("error", imported.error())});
  }
  const core::api::MixxxImportResult& result = *imported;
  // The test is made before adding so the sum cannot wrap: 3 scripted and 2 unsupported give 5,
  // while a sum past the limit stays at the limit.
  const std::uint64_t leftOut = result.scripted > std::numeric_limits<std::uint64_t>::max() - result.unsupported
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : result.scripted + result.unsupported;
  std::string message = translator.translate(
      "dialog.devices.imported", {textArgument("name", result.name), numberArgument("count", count(result.taken)),
                                  numberArgument("number", count(leftOut))});
  // Runs only after a successful import; a failed one returns earlier and leaves the open
  // controllers as they are. Problems found here go to the log and do not change the returned
  // message.
  for (const std::string& problem : controllers.configure(settingsForDialog(settingsPath).controllerAssignments)) {
    logMessage(problem);
  }
  return message;
}

}  // namespace vek::player_ui::sdl
