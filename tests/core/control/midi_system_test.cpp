// The RtMidi port system on the machine the tests run on. Without an ALSA
// sequencer (no /dev/snd/seq) the lists are empty, every open fails with a
// clear message, and nothing reaches standard error.
#include "core/control/midi_system.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/api/runtime_module.h"

namespace vek::core::control {
namespace {

// Collects what is written to file descriptor 2 while it lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StandardErrorCapture() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

bool hasSequencer() { return std::filesystem::exists("/dev/snd/seq"); }

TEST(RtMidiSystem, ListsAndOpensWithoutPrinting) {
  StandardErrorCapture capture;
  auto midi = createRtMidiSystem();
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; ++i) {  // as the hub's rescans would
    inputs = midi->inputPorts();
    outputs = midi->outputPorts();
  }
  auto input = midi->openInput("No Such Controller 99:0", [](const MidiMessage&) {});
  auto output = midi->openOutput("No Such Controller 99:0");
  midi.reset();
  const std::string printed = capture.text();
  EXPECT_EQ(printed, "");

  ASSERT_FALSE(input.has_value());
  ASSERT_FALSE(output.has_value());
  if (!hasSequencer()) {
    EXPECT_TRUE(inputs.empty());
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(input.error().starts_with("cannot open MIDI port No Such Controller 99:0: ")) << input.error();
    EXPECT_TRUE(output.error().starts_with("cannot open MIDI output No Such Controller 99:0: ")) << output.error();
  } else {
    EXPECT_EQ(input.error(), "no MIDI port No Such Controller 99:0");
    EXPECT_EQ(output.error(), "no MIDI output No Such Controller 99:0");
  }
}

// The module the port system loads on a machine with a sequencer: it is
// there, gives its port system, and that system behaves as the one above.
TEST(RtMidiSystem, TheModuleGivesThePortSystem) {
  const auto module = api::openRuntimeModule("libvek_midi_rtmidi.so");
  ASSERT_TRUE(module.has_value()) << module.error();
  const auto make = reinterpret_cast<decltype(&vekRtMidiSystemNew)>(dlsym(*module, "vekRtMidiSystemNew"));
  ASSERT_NE(make, nullptr);
  StandardErrorCapture capture;
  std::unique_ptr<MidiSystem> midi(make());
  ASSERT_NE(midi, nullptr);
  const std::vector<std::string> inputs = midi->inputPorts();
  auto input = midi->openInput("No Such Controller 99:0", [](const MidiMessage&) {});
  midi.reset();
  EXPECT_EQ(capture.text(), "");
  ASSERT_FALSE(input.has_value());
  if (!hasSequencer()) {
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(input.error(),
              "cannot open MIDI port No Such Controller 99:0: the ALSA sequencer is not available (no /dev/snd/seq)");
  } else {
    EXPECT_EQ(input.error(), "no MIDI port No Such Controller 99:0");
  }
}

}  // namespace
}  // namespace vek::core::control
