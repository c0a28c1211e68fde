// The modal dialog of the device settings: the audio output device, the
// output channels (stereo, or four with the headphone bus on 3 and 4), the
// latency (audio buffer size) and, for each connected controller input port
// (at most four get a row), the mapping that drives it; it also offers the
// import of a Mixxx mapping.
//
// It edits a copy of the settings record (its buffer frames, output device,
// four-channels flag and controller assignments; every other field stays as
// read) and never acts itself: when done, the application reads `result` and
// writes the settings, reconfigures the controllers or starts the import.
// Only choices the user makes change the copy: a port nobody touched keeps
// its absence from the assignment map, and a buffer size none of the four
// rows names survives a confirmation.
//
// Everything is fixed at opening: ports plugged in later get no row. In a
// window too low for the box the rows scroll and OK/Cancel stay in view.
//
// Threads: main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/files/settings_file.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/drop_down_list.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/view.h"

namespace vek::player_ui::sdl {

enum class DevicesResult : std::uint8_t {
  confirmed = 0,
  cancelled = 1,
  importRequested = 2,
};

struct LatencyChoice {
  std::uint32_t frames;
  std::string_view nameKey;
};

inline constexpr std::array<LatencyChoice, 4> latencyChoices = {{
    {128, "dialog.devices.latency_shortest"},
    {256, "dialog.devices.latency_short"},
    {512, "dialog.devices.latency_normal"},
    {1024, "dialog.devices.latency_safe"},
}};

// The latency a listener hears with each of latencyChoices on the output in
// use, in milliseconds: everything queued between the engine and the
// loudspeaker, not one period. None for a choice whose latency cannot be
// known before it is in use (the sound server decides it): its row says so
// ("dialog.devices.latency_unknown") rather than show a number.
using LatencyFigures = std::array<std::optional<double>, latencyChoices.size()>;

// One period of each choice (frames x 1000 / sampleRate; a rate of 0 counts
// as 1): the figures shown when the output cannot tell what is heard.
LatencyFigures periodLatencies(std::uint32_t sampleRate);

// `ms` with exactly one decimal; the separator is "," in every language but
// English.
std::string latencyMilliseconds(double ms, Language language);

class DevicesDialog : public View {
 public:
  static constexpr std::size_t maxPorts = 4;
  static constexpr float boxWidth = 640;
  static constexpr float buttonWidth = 140;
  static constexpr float labelShare = 0.3f;

  // outputs: the playback device names in the back end's order; the copy's
  // output device is appended when it is set and not among them. Only the
  // first four ports are kept; proposals (the mapping the controller hub
  // would pick for each port, empty for none) are cut or padded to match.
  // The translator must outlive the dialog.
  // latency: what each latency row shows.
  DevicesDialog(const Translator& translator, Settings settingsCopy, LatencyFigures latency,
                std::vector<std::string> outputs, std::vector<std::string> ports,
                std::vector<std::string> mappings, std::vector<std::string> proposals,
                std::string message);

  void layout(Rect area) override;
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;
  void handleInput(const InputEvent& event) override;
  void scroll(Point where, float amount) override;

  // The box height for n port rows.
  static float boxHeightFor(std::size_t portCount);

  Settings settings;
  LatencyFigures latencyMs{};
  std::vector<std::string> outputs;
  std::vector<std::string> ports;
  std::vector<std::string> mappings;
  std::vector<std::string> proposals;
  std::string message;
  DevicesResult result = DevicesResult::confirmed;
  bool done = false;

  Rect viewRect{};
  Rect box{};
  Rect titleRow{};
  Rect outputLabel{};
  Rect channelsLabel{};
  Rect latencyLabel{};
  Rect hintRect{};
  Rect controllersHeading{};
  std::array<Rect, maxPorts> portLabels{};
  Rect messageRow{};

  Blocker blocker;
  // Scrolls the rows when the box is lower than they need.
  DialogRows rows;
  DropDown outputList;
  DropDown channelsList;
  DropDown latencyList;
  // One per kept port, in port order; the others stay unused and unlisted.
  std::array<DropDown, maxPorts> portLists;
  TextButton okButton;
  TextButton cancelButton;
  TextButton importButton;

 private:
  const Translator* translator_;
};

}  // namespace vek::player_ui::sdl
