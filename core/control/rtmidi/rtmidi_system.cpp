// The MIDI ports on RtMidi's ALSA sequencer back end.
//
// RtMidi reports errors in three ways: exceptions from its constructors,
// lines on standard error, and an error callback once one is installed. This
// layer installs the callback right after construction and records the text,
// so that a failed openPort (which then does not throw) is reported with
// RtMidi's reason; it keeps RtMidi and libasound from printing, and does not
// touch RtMidi at all on a machine without a sequencer device. This is a
// module of its own (libvek_midi_rtmidi.so), which the program loads when
// the machine has a sequencer (midi_system.h).
#include <RtMidi.h>
#include <alsa/error.h>

#include <cstdarg>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>
#include <system_error>

#include "core/control/midi_system.h"

namespace vek::core::control {

namespace {

constexpr const char* clientName = "vek";
constexpr const char* portName = "vek";

// The last error text RtMidi reported through the error callback.
struct ErrorRecord {
  std::mutex mutex;
  std::string text;

  void set(const std::string& t) {
    std::lock_guard lock(mutex);
    text = t;
  }
  std::string take() {
    std::lock_guard lock(mutex);
    return std::exchange(text, {});
  }
};

void recordRtMidiError(RtMidiError::Type type, const std::string& text, void* userData) {
  // Warnings (for example "no callback was set") are not errors of an open.
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
  if (userData != nullptr) static_cast<ErrorRecord*>(userData)->set(text);
}

void silenceRtMidiErrors(RtMidiError::Type, const std::string&, void*) {}

void silentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

bool sequencerPresent() {
  std::error_code ec;
  return std::filesystem::exists("/dev/snd/seq", ec);
}

// RtMidi writes an error to std::cerr before throwing it from a
// constructor; nothing of it should reach the user's terminal.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(std::cerr.rdbuf(nullptr)) {}
  ~QuietStandardError() {
    std::cerr.rdbuf(saved_);
    std::cerr.clear();
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  std::streambuf* saved_;
};

// A new sequencer client named "vek" with the error callback installed.
template <class Client>
std::unique_ptr<Client> makeClient(ErrorRecord* record) {
  std::unique_ptr<Client> client;
  {
    QuietStandardError quiet;
    client = std::make_unique<Client>(RtMidi::LINUX_ALSA, clientName);
  }
  if (record != nullptr) {
    client->setErrorCallback(&recordRtMidiError, record);
  } else {
    client->setErrorCallback(&silenceRtMidiErrors, nullptr);
  }
  return client;
}

template <class Client>
std::vector<std::string> listPorts() {
  if (!sequencerPresent()) return {};
  try {
    auto client = makeClient<Client>(nullptr);
    std::vector<std::string> names;
    const unsigned count = client->getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(client->getPortName(i));
    return names;
  } catch (const std::exception&) {
    return {};
  }
}

template <class Client>
std::optional<unsigned> findPort(Client& client, std::string_view name) {
  const unsigned count = client.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    if (client.getPortName(i) == name) return i;
  }
  return std::nullopt;
}

class RtMidiPort final : public MidiPort {
 public:
  explicit RtMidiPort(MidiCallback callback) : callback_(std::move(callback)) {}
  // Closing stops and joins RtMidi's input thread; only then is the callback
  // cleared, and the RtMidi object goes before the callback and the error
  // record it points to.
  ~RtMidiPort() override {
    if (in_) {
      try {
        in_->closePort();
        in_->cancelCallback();
      } catch (const std::exception&) {
      }
      in_.reset();
    }
  }

  void deliver(const MidiMessage& message) {
    try {
      callback_(message);
    } catch (...) {
      // An exception must not end RtMidi's input thread; the message is lost.
    }
  }

  MidiCallback callback_;
  ErrorRecord errors_;
  std::unique_ptr<RtMidiIn> in_;  // declared last: destroyed first
};

void rtMidiInputCallback(double, std::vector<unsigned char>* bytes, void* userData) {
  if (bytes == nullptr || bytes->empty() || userData == nullptr) return;
  MidiMessage message;
  message.status = (*bytes)[0];
  if (bytes->size() > 1) message.data1 = (*bytes)[1];
  if (bytes->size() > 2) message.data2 = (*bytes)[2];
  static_cast<RtMidiPort*>(userData)->deliver(message);
}

class RtMidiOutput final : public MidiOutput {
 public:
  ~RtMidiOutput() override {
    if (out_) {
      try {
        out_->closePort();
      } catch (const std::exception&) {
      }
      out_.reset();
    }
  }

  void send(const MidiMessage& message) override {
    const unsigned char bytes[3] = {message.status, message.data1, message.data2};
    try {
      out_->sendMessage(bytes, sizeof bytes);
    } catch (const std::exception&) {
    }
    errors_.take();  // a failed send is dropped
  }

  ErrorRecord errors_;
  std::unique_ptr<RtMidiOut> out_;  // declared last: destroyed first
};

std::string noSequencer() { return "the ALSA sequencer is not available (no /dev/snd/seq)"; }

class RtMidiSystem final : public MidiSystem {
 public:
  RtMidiSystem() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&silentAlsaErrors); });
  }

  std::vector<std::string> inputPorts() override { return listPorts<RtMidiIn>(); }
  std::vector<std::string> outputPorts() override { return listPorts<RtMidiOut>(); }

  std::expected<std::unique_ptr<MidiPort>, std::string> openInput(std::string_view name,
                                                                  MidiCallback callback) override {
    const std::string failed = "cannot open MIDI port " + std::string(name) + ": ";
    if (!sequencerPresent()) return std::unexpected(failed + noSequencer());
    try {
      auto port = std::make_unique<RtMidiPort>(std::move(callback));
      port->in_ = makeClient<RtMidiIn>(&port->errors_);
      const auto number = findPort(*port->in_, name);
      if (!number) return std::unexpected("no MIDI port " + std::string(name));
      // The callback and the filter are in place before the port opens, so
      // RtMidi's input thread never sees a half-configured port.
      port->in_->setCallback(&rtMidiInputCallback, port.get());
      port->in_->ignoreTypes(true, true, true);
      port->in_->openPort(*number, portName);
      if (!port->in_->isPortOpen()) {
        const std::string why = port->errors_.take();
        return std::unexpected(failed + (why.empty() ? "the port did not open" : why));
      }
      return port;
    } catch (const RtMidiError& e) {
      return std::unexpected(failed + e.getMessage());
    } catch (const std::exception& e) {
      return std::unexpected(failed + e.what());
    }
  }

  std::expected<std::unique_ptr<MidiOutput>, std::string> openOutput(std::string_view name) override {
    const std::string failed = "cannot open MIDI output " + std::string(name) + ": ";
    if (!sequencerPresent()) return std::unexpected(failed + noSequencer());
    try {
      auto output = std::make_unique<RtMidiOutput>();
      output->out_ = makeClient<RtMidiOut>(&output->errors_);
      const auto number = findPort(*output->out_, name);
      if (!number) return std::unexpected("no MIDI output " + std::string(name));
      output->out_->openPort(*number, portName);
      if (!output->out_->isPortOpen()) {
        const std::string why = output->errors_.take();
        return std::unexpected(failed + (why.empty() ? "the port did not open" : why));
      }
      return output;
    } catch (const RtMidiError& e) {
      return std::unexpected(failed + e.getMessage());
    } catch (const std::exception& e) {
      return std::unexpected(failed + e.what());
    }
  }
};

}  // namespace

// Nothing may leave it as an exception: its caller found it as a C function.
extern "C" __attribute__((visibility("default"))) MidiSystem* vekRtMidiSystemNew() {
  try {
    return new RtMidiSystem();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace vek::core::control
