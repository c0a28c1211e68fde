/*
 * Opens simulated MIDI ports by name against one shared bus, which holds the port lists, injected
 * failures, counters, sent messages and log under its own mutex. Incoming messages go from the bus
 * into the open input's queue and from there, on that port's thread, to its callback; outgoing
 * ones are stored in the bus at once. Where both locks are needed, the bus lock is taken before
 * the port lock. Ports share ownership of the bus, so it outlives them.
 */
#include "tests/support/fake_midi_system.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <utility>

namespace vek::test_support {

using core::control::MidiCallback;
using core::control::MidiOutput;
using core::control::MidiPort;
using core::control::MidiSystem;

class FakeInputPort final : public MidiPort {
 public:
  FakeInputPort(std::shared_ptr<FakeMidiBus> bus, std::string name, MidiCallback callback)
      : bus_(std::move(bus)), name_(std::move(name)), callback_(std::move(callback)), thread_([this] { run(); }) {}

  // Unregisters first, so deliver and waitIdle can no longer find this port, then stops the
  // thread. The join happens with neither lock held because run needs the port lock to see stop_.
  // Messages still queued are dropped. The port must not be destroyed from its own callback, as
  // the thread would then join itself.
  ~FakeInputPort() override {
    {
      std::lock_guard lock(bus_->mutex_);
      // Several inputs may be open under one name, so the entry is matched by pointer and the
      // others stay registered.
      auto [first, last] = bus_->openInputs_.equal_range(name_);
      for (auto it = first; it != last; ++it) {
        if (it->second == this) {
          bus_->openInputs_.erase(it);
          break;
        }
      }
      bus_->log_.push_back("close in " + name_);
    }
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void push(const std::vector<MidiMessage>& messages) {
    {
      std::lock_guard lock(mutex_);
      queue_.insert(queue_.end(), messages.begin(), messages.end());
    }
    wake_.notify_all();
  }

  void waitIdle() {
    std::unique_lock lock(mutex_);
    // busy_ covers the message already popped whose callback is still running; an empty queue
    // alone would end the wait too early.
    idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || stop_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) break;
      const MidiMessage message = queue_.front();
      queue_.pop_front();
      busy_ = true;
      // The callback runs unlocked, so push can add messages meanwhile without blocking on it.
      lock.unlock();
      callback_(message);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
    idle_.notify_all();
  }

  std::shared_ptr<FakeMidiBus> bus_;
  std::string name_;
  MidiCallback callback_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<MidiMessage> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

class FakeOutputPort final : public MidiOutput {
 public:
  FakeOutputPort(std::shared_ptr<FakeMidiBus> bus, std::string name) : bus_(std::move(bus)), name_(std::move(name)) {}
  ~FakeOutputPort() override {
    std::lock_guard lock(bus_->mutex_);
    // Opens are counted per name and the entry goes at zero, since isOutputOpen only tests whether
    // the key exists. With two opens, the first close leaves 1 and the name still counts as open.
    if (--bus_->openOutputs_[name_] == 0) bus_->openOutputs_.erase(name_);
    bus_->log_.push_back("close out " + name_);
  }
  void send(const MidiMessage& message) override {
    std::lock_guard lock(bus_->mutex_);
    bus_->sent_[name_].push_back(message);
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", message.status, message.data1, message.data2);
    bus_->log_.push_back("send " + name_ + " " + bytes);
  }

 private:
  std::shared_ptr<FakeMidiBus> bus_;
  std::string name_;
};

class FakeMidiSystem final : public MidiSystem {
 public:
  explicit FakeMidiSystem(std::shared_ptr<FakeMidiBus> bus) : bus_(std::move(bus)) {}

  std::vector<std::string> inputPorts() override {
    std::lock_guard lock(bus_->mutex_);
    return bus_->inputs_;
  }
  std::vector<std::string> outputPorts() override {
    std::lock_guard lock(bus_->mutex_);
    return bus_->outputs_;
  }

  std::expected<std::unique_ptr<MidiPort>, std::string> openInput(std::string_view view,
                                                                  MidiCallback callback) override {
    const std::string name(view);
    {
      std::lock_guard lock(bus_->mutex_);
      // An unlisted name fails without a log line, while an injected failure is logged; neither
      // raises the open counter.
      if (std::find(bus_->inputs_.begin(), bus_->inputs_.end(), name) == bus_->inputs_.end()) {
        return std::unexpected("no MIDI port " + name);
      }
      if (auto failure = bus_->inputFailures_.find(name); failure != bus_->inputFailures_.end()) {
        bus_->log_.push_back("fail in " + name);
        return std::unexpected(failure->second);
      }
    }
    // Built outside the bus lock and declared before the next one: should registering throw, that
    // lock is released before the port's destructor asks for it.
    auto port = std::make_unique<FakeInputPort>(bus_, name, std::move(callback));
    std::lock_guard lock(bus_->mutex_);
    bus_->openInputs_.emplace(name, port.get());
    ++bus_->inputOpens_[name];
    bus_->log_.push_back("open in " + name);
    return port;
  }

  std::expected<std::unique_ptr<MidiOutput>, std::string> openOutput(std::string_view view) override {
    const std::string name(view);
    std::lock_guard lock(bus_->mutex_);
    if (std::find(bus_->outputs_.begin(), bus_->outputs_.end(), name) == bus_->outputs_.end()) {
      return std::unexpected("no MIDI output " + name);
    }
    if (auto failure = bus_->outputFailures_.find(name); failure != bus_->outputFailures_.end()) {
      bus_->log_.push_back("fail out " + name);
      return std::unexpected(failure->second);
    }
    ++bus_->openOutputs_[name];
    ++bus_->outputOpens_[name];
    bus_->log_.push_back("open out " + name);
    return std::make_unique<FakeOutputPort>(bus_, name);
  }

 private:
  std::shared_ptr<FakeMidiBus> bus_;
};

// Replaces the reported list only: inputs already open stay open and still receive messages after
// their name is gone.
void FakeMidiBus::setInputs(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(names);
}

void FakeMidiBus::setOutputs(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  outputs_ = std::move(names);
}

void FakeMidiBus::failInput(const std::string& name, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (message.empty()) {
    inputFailures_.erase(name);
  } else {
    inputFailures_[name] = message;
  }
}

void FakeMidiBus::failOutput(const std::string& name, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (message.empty()) {
    outputFailures_.erase(name);
  } else {
    outputFailures_[name] = message;
  }
}

// Holding the bus lock keeps the port from being destroyed between lookup and push. If several
// inputs share the name, just one gets the messages. True means queued, not handled: call waitIdle
// before checking what the callback did.
bool FakeMidiBus::deliver(const std::string& name, const std::vector<MidiMessage>& messages) {
  std::lock_guard lock(mutex_);
  auto it = openInputs_.find(name);
  if (it == openInputs_.end()) return false;
  it->second->push(messages);
  return true;
}

// Callbacks must not call into the bus while this waits, because it holds the bus lock until they
// return.
void FakeMidiBus::waitIdle() {
  std::lock_guard lock(mutex_);
  // Waiting under the bus lock keeps the ports alive; the input threads
  // never take it.
  for (const auto& [name, port] : openInputs_) port->waitIdle();
}

bool FakeMidiBus::isInputOpen(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return openInputs_.contains(name);
}

bool FakeMidiBus::isOutputOpen(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return openOutputs_.contains(name);
}

int FakeMidiBus::inputOpens(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = inputOpens_.find(name);
  return it == inputOpens_.end() ? 0 : it->second;
}

int FakeMidiBus::outputOpens(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = outputOpens_.find(name);
  return it == outputOpens_.end() ? 0 : it->second;
}

std::vector<MidiMessage> FakeMidiBus::sent(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = sent_.find(name);
  return it == sent_.end() ? std::vector<MidiMessage>{} : it->second;
}

// Leaves an empty list under the name, so a second take returns nothing until more is sent; the
// log keeps its lines.
std::vector<MidiMessage> FakeMidiBus::takeSent(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = sent_.find(name);
  if (it == sent_.end()) return {};
  return std::exchange(it->second, {});
}

std::vector<std::string> FakeMidiBus::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeMidiBus::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::unique_ptr<MidiSystem> makeFakeMidiSystem(std::shared_ptr<FakeMidiBus> bus) {
  return std::make_unique<FakeMidiSystem>(std::move(bus));
}

}  // namespace vek::test_support
