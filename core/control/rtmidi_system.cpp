#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "core/api/runtime_module.h"
#include "core/control/midi_system.h"

namespace vek::core::control {
namespace {

constexpr const char* moduleFile = "libvek_midi_rtmidi.so";

bool sequencerPresent() {
  std::error_code ec;
  return std::filesystem::exists("/dev/snd/seq", ec);
}

// The module's port system, made at the first listing or opening on a
// machine with a sequencer; without one the module is never loaded.
class SequencerMidiSystem final : public MidiSystem {
 public:
  std::vector<std::string> inputPorts() override {
    MidiSystem* ports = loaded();
    return ports != nullptr ? ports->inputPorts() : std::vector<std::string>{};
  }
  std::vector<std::string> outputPorts() override {
    MidiSystem* ports = loaded();
    return ports != nullptr ? ports->outputPorts() : std::vector<std::string>{};
  }
  std::expected<std::unique_ptr<MidiPort>, std::string> openInput(std::string_view name,
                                                                  MidiCallback callback) override {
    MidiSystem* ports = loaded();
    if (ports == nullptr) return std::unexpected("cannot open MIDI port " + std::string(name) + ": " + why_);
    return ports->openInput(name, std::move(callback));
  }
  std::expected<std::unique_ptr<MidiOutput>, std::string> openOutput(std::string_view name) override {
    MidiSystem* ports = loaded();
    if (ports == nullptr) return std::unexpected("cannot open MIDI output " + std::string(name) + ": " + why_);
    return ports->openOutput(name);
  }

 private:
  MidiSystem* loaded() {
    if (ports_) return ports_.get();
    // A module that cannot be loaded is not tried again, and its reason stays.
    if (tried_) return nullptr;
    // A sequencer that appears later (a module loaded by the system) is
    // found at the next call.
    if (!sequencerPresent()) {
      why_ = "the ALSA sequencer is not available (no /dev/snd/seq)";
      return nullptr;
    }
    tried_ = true;
    const auto module = api::openRuntimeModule(moduleFile);
    if (!module) {
      why_ = "cannot load the MIDI module " + std::string(moduleFile) + ": " + module.error();
      return nullptr;
    }
    const auto make = reinterpret_cast<decltype(&vekRtMidiSystemNew)>(dlsym(*module, "vekRtMidiSystemNew"));
    ports_.reset(make != nullptr ? make() : nullptr);
    if (!ports_) why_ = "the MIDI module " + std::string(moduleFile) + " gave no port system";
    return ports_.get();
  }

  std::unique_ptr<MidiSystem> ports_;
  bool tried_ = false;
  std::string why_;
};

}  // namespace

std::unique_ptr<MidiSystem> createRtMidiSystem() { return std::make_unique<SequencerMidiSystem>(); }

}  // namespace vek::core::control
