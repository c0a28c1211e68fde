// An in-memory MidiSystem for tests: ports that appear and vanish, inputs
// that deliver messages on a thread of their own (like a real sequencer
// port), outputs that record what was sent, and opens that fail on request.
//
// The test keeps a shared FakeMidiBus and hands the hub a system made from
// it. Every bus operation is thread-safe. Destroying an input port stops and
// joins its thread, so once the destructor has returned its callback neither
// runs nor will run.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/control/midi_system.h"

namespace vek::test_support {

using core::control::MidiMessage;

class FakeInputPort;

class FakeMidiBus {
 public:
  // The port lists the system reports, in this order.
  void setInputs(std::vector<std::string> names);
  void setOutputs(std::vector<std::string> names);
  // Opening the port gives this message instead (an empty text clears it).
  void failInput(const std::string& name, const std::string& message);
  void failOutput(const std::string& name, const std::string& message);

  // Queues messages on the open input port's thread; false when no input of
  // that name is open.
  bool deliver(const std::string& name, const std::vector<MidiMessage>& messages);
  // Waits until every input has handed all queued messages to its callback.
  void waitIdle();

  bool isInputOpen(const std::string& name) const;
  bool isOutputOpen(const std::string& name) const;
  // Successful opens so far, per port name.
  int inputOpens(const std::string& name) const;
  int outputOpens(const std::string& name) const;
  // What was sent to outputs of that name, oldest first; take clears it.
  std::vector<MidiMessage> sent(const std::string& name) const;
  std::vector<MidiMessage> takeSent(const std::string& name);
  // Every open, close and send as a line ("open in X", "close out X",
  // "send X B1 10 7F"), oldest first.
  std::vector<std::string> log() const;
  void clearLog();

 private:
  friend class FakeMidiSystem;
  friend class FakeInputPort;
  friend class FakeOutputPort;

  mutable std::mutex mutex_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::map<std::string, std::string> inputFailures_;
  std::map<std::string, std::string> outputFailures_;
  std::multimap<std::string, FakeInputPort*> openInputs_;
  std::map<std::string, int> openOutputs_;
  std::map<std::string, int> inputOpens_;
  std::map<std::string, int> outputOpens_;
  std::map<std::string, std::vector<MidiMessage>> sent_;
  std::vector<std::string> log_;
};

std::unique_ptr<core::control::MidiSystem> makeFakeMidiSystem(std::shared_ptr<FakeMidiBus> bus);

}  // namespace vek::test_support
