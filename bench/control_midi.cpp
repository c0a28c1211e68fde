// Costs on the controller paths: one MIDI message translated (on the MIDI
// input thread, under the hub's mutex), a frame's light update when nothing
// changed, reading and writing a mapping file, and converting Mixxx files
// with very many lights and controls.
#include <benchmark/benchmark.h>

#include <string>

#include "core/control/controller_hub.h"
#include "core/control/mapping_folders.h"
#include "core/control/midi_translation.h"
#include "core/control/mixxx_import.h"
#include "tests/support/fake_midi_system.h"

namespace {

using namespace vek::core::control;

// A controller-sized mapping: 4 decks of 16 controls and 3 lights each.
Mapping bigMapping() {
  Mapping m;
  m.name = "Bench";
  m.match = {"Bench"};
  for (int deck = 0; deck < 4; ++deck) {
    for (int i = 0; i < 16; ++i) {
      MappingControl c;
      c.cc = i >= 8;
      c.channel = deck + 1;
      c.number = static_cast<std::uint8_t>(i);
      c.action = i >= 8 ? ControlAction::deckVolume : ControlAction::deckPlay;
      c.mode = i >= 8 ? (i == 15 ? ControlMode::absolute14 : ControlMode::absolute) : ControlMode::button;
      c.hasDeck = true;
      c.deck = deck;
      m.controls.push_back(c);
    }
    for (int k = 0; k < 3; ++k) {
      MappingLight l;
      l.what = static_cast<LightKind>(k);
      l.deck = deck;
      l.channel = deck + 1;
      l.number = static_cast<std::uint8_t>(k);
      m.lights.push_back(l);
    }
  }
  return m;
}

void BM_TranslateButtonPressRelease(benchmark::State& state) {
  ControllerState s;
  s.mapping = bigMapping();
  // The last deck's last button: the longest search.
  const MidiMessage press{0x93, 7, 127};
  const MidiMessage release{0x83, 7, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(translateMidi(s, press));
    benchmark::DoNotOptimize(translateMidi(s, release));
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_TranslateButtonPressRelease);

void BM_TranslateAbsolute14LowPart(benchmark::State& state) {
  ControllerState s;
  s.mapping = bigMapping();
  const MidiMessage low{0xB3, 15 + 32, 0x40};
  for (auto _ : state) benchmark::DoNotOptimize(translateMidi(s, low));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TranslateAbsolute14LowPart);

void BM_UpdateLightsUnchanged(benchmark::State& state) {
  auto bus = std::make_shared<vek::test_support::FakeMidiBus>();
  bus->setInputs({"Bench 20:0"});
  bus->setOutputs({"Bench 20:0"});
  ControllerHub hub(vek::test_support::makeFakeMidiSystem(bus), {bigMapping()}, {});
  hub.configure({});
  const std::vector<vek::core::api::DeckLights> decks(4, {true, false, true});
  hub.updateLights(decks);
  for (auto _ : state) hub.updateLights(decks);
}
BENCHMARK(BM_UpdateLightsUnchanged);

void BM_ParseMapping(benchmark::State& state) {
  const std::string text = writeMapping(bigMapping());
  for (auto _ : state) benchmark::DoNotOptimize(parseMapping(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ParseMapping);

void BM_WriteMapping(benchmark::State& state) {
  const Mapping m = bigMapping();
  for (auto _ : state) benchmark::DoNotOptimize(writeMapping(m));
}
BENCHMARK(BM_WriteMapping);

// A Mixxx file with `count` outputs and as many controls. Distinct: every
// output on a deck of its own ([Channel1] upwards) and every control on a
// key of its own as far as the keys go; else all on [Channel1].
std::string mixxxFile(int count, bool distinct) {
  std::string text = "<MixxxControllerPreset><info><name>Bench</name></info><controller id=\"B\"><controls>";
  for (int i = 0; i < count; ++i) {
    const int deck = distinct ? i + 1 : 1;
    text += "<control><group>[Channel" + std::to_string(deck) + "]</group><key>play</key><status>" +
            std::to_string(0x90 + (i / 128) % 16) + "</status><midino>" + std::to_string(i % 128) +
            "</midino></control>";
  }
  text += "</controls><outputs>";
  for (int i = 0; i < count; ++i) {
    const int deck = distinct ? i + 1 : 1;
    text += "<output><group>[Channel" + std::to_string(deck) + "]</group><key>play_indicator</key><status>0x90" +
            "</status><midino>" + std::to_string(i % 128) + "</midino></output>";
  }
  return text + "</outputs></controller></MixxxControllerPreset>";
}

void BM_ConvertMixxxManyLights(benchmark::State& state) {
  const std::string text = mixxxFile(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(convertMixxxMapping(text));
  state.SetItemsProcessed(2 * state.range(0) * state.iterations());
}
BENCHMARK(BM_ConvertMixxxManyLights)->Args({160000, 1})->Args({160000, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
