// The MIDI ports the controller hub reaches hardware through.
//
// MidiSystem lists input and output ports and opens them by exact name;
// MidiPort is an open input that calls its callback for each message;
// MidiOutput is an open output that sends three-byte messages. Nothing here
// throws or prints.
//
// Threads: every operation (listing, opening, sending, destroying) runs on
// the main thread. A port's callback runs on that port's own input thread,
// one message at a time in arrival order. Destroying a MidiPort waits until
// its input thread has ended, so once the destructor returns the callback
// neither runs nor will run; never destroy a port while holding a lock the
// callback takes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/midi_translation.h"

namespace vek::core::control {

using MidiCallback = std::function<void(const MidiMessage&)>;

class MidiPort {
 public:
  virtual ~MidiPort() = default;
};

class MidiOutput {
 public:
  virtual ~MidiOutput() = default;
  // Failures are dropped: a light message that cannot be sent is lost.
  virtual void send(const MidiMessage& message) = 0;
};

class MidiSystem {
 public:
  virtual ~MidiSystem() = default;
  // Names of all input ports in port order; empty when they cannot be listed.
  virtual std::vector<std::string> inputPorts() = 0;
  // "no MIDI port " + name, or "cannot open MIDI port " + name + ": " + why.
  virtual std::expected<std::unique_ptr<MidiPort>, std::string> openInput(std::string_view name,
                                                                          MidiCallback callback) = 0;
  virtual std::vector<std::string> outputPorts() = 0;
  // "no MIDI output " + name, or "cannot open MIDI output " + name + ": " + why.
  virtual std::expected<std::unique_ptr<MidiOutput>, std::string> openOutput(std::string_view name) = 0;
};

// The ALSA sequencer through RtMidi: every client and port it creates is
// named "vek". Without a sequencer on the machine the lists are empty and
// nothing is printed. RtMidi (with JACK and the rest it links) lives in a
// module of its own, libvek_midi_rtmidi.so beside the program, which the
// first listing or opening loads on a machine that has a sequencer: loading
// them cost every start about two milliseconds before main ran. When the
// module cannot be loaded, the lists are empty and every open says why.
std::unique_ptr<MidiSystem> createRtMidiSystem();

// What the module exports: its port system, or null.
extern "C" {
MidiSystem* vekRtMidiSystemNew();
}

}  // namespace vek::core::control
