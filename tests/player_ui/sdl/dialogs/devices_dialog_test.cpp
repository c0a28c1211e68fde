/*
 * Drives a DevicesDialog by hand: a test builds one from settings and lists of outputs, ports and
 * mappings, lays it out over a fixed area, and sends it clicks or keys. The tests run a frame
 * after their clicks and only then check the effect, while Escape shows its effect straight after
 * handleInput. Choices land in the dialog's own settings, which the tests compare with the ones
 * they passed in. What the user sees is read from the items and selected row of the lists, or from
 * the calls a recording canvas kept.
 */
#include "player_ui/sdl/dialogs/devices_dialog.h"

#include <gtest/gtest.h>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/widget_clicks.h"

namespace vek::player_ui::sdl {
namespace {

using test::RecordingCanvas;

using test::centre;

// Tall enough for the highest box tested here (734), so the rows are checked at their full
// positions.
const Rect screen{0, 0, 1000, 900};

// The translator is a member, so it outlives the dialogs that the tests hold as locals. A test
// that wants another language sets it there before it opens the dialog.
class DevicesDialogTest : public ::testing::Test {
 protected:
  // The theme flag is no member of the fixture, so a value left by an earlier test would otherwise
  // carry over into the colours compared here.
  void SetUp() override { daylightTheme = false; }

  // Ports and proposals pair up by index: by default Port A is offered "Pro Map" and Port B
  // nothing. The outputs and the two mappings are the same for every dialog opened here, so the
  // expected row numbers depend on them. The dialog comes back after one frame, because a click
  // needs the bounds that layout sets.
  std::unique_ptr<DevicesDialog> open(Settings settings, std::vector<std::string> ports = {"Port A", "Port B"},
                                      std::vector<std::string> proposals = {"Pro Map", ""},
                                      LatencyFigures latency = periodLatencies(48000)) {
    auto dialog = std::make_unique<DevicesDialog>(translator, std::move(settings), latency,
                                                  std::vector<std::string>{"Speakers", "USB Audio"},
                                                  std::move(ports),
                                                  std::vector<std::string>{"Basic Map", "Pro Map"},
                                                  std::move(proposals), std::string());
    frame(*dialog);
    return dialog;
  }
  // Layout comes first, so that update works on the positions of this frame.
  void frame(DevicesDialog& dialog) {
    dialog.layout(screen);
    dialog.update();
  }
  void click(DevicesDialog& dialog, Point p) { test::clickAt(dialog, p); }
  // Picks a row the way a user does: one click on the header opens the list, a second one on the
  // row closes it again. The frame between the two lets the list open before its row is pressed.
  // Rows are 40 high and the press goes to the middle of one, so row 3 is hit 3 * 40 + 20 = 140
  // below listTop(). A failed ASSERT leaves only this helper; the calling test goes on.
  void choose(DevicesDialog& dialog, DropDown& list, std::size_t row) {
    click(dialog, centre(list.header));
    frame(dialog);
    ASSERT_TRUE(list.open);
    click(dialog, Point{list.header.x + 20, list.listTop() + 40.0f * static_cast<float>(row) + 20});
    frame(dialog);
    ASSERT_FALSE(list.open);
  }

  Translator translator;
};

// Each row shows the latency heard with it, as the application was told,
// with one decimal and the language's separator; the name and format stay.
TEST_F(DevicesDialogTest, LatencyItemsShowTheHeardLatencyWithOneDecimal) {
  struct Case {
    Language language;
    LatencyFigures latency;
    std::vector<std::string> items;
  };
  // The first case fixes the rounding: 74.64 gives 74.6 and 74.65 gives 74.7. The French texts
  // hold a no-break space before the unit where the other languages have a plain one, so the two
  // must not be swapped when the texts are edited.
  const Case cases[] = {
      {Language::english, {18.6, 37.33, 74.64, 74.65},
       {"Shortest (18.6 ms)", "Short (37.3 ms)", "Normal (74.6 ms)", "Safe (74.7 ms)"}},
      {Language::german, {18.6, 37.3, 74.6, 149.3},
       {"Sehr kurz (18,6 ms)", "Kurz (37,3 ms)", "Normal (74,6 ms)", "Sicher (149,3 ms)"}},
      {Language::french, {18.6, 37.3, 74.6, 149.3},
       {"Très courte (18,6\u00a0ms)", "Courte (37,3\u00a0ms)", "Normale (74,6\u00a0ms)", "Sûre (149,3\u00a0ms)"}},
      {Language::spanish, {18.6, 37.3, 74.6, 149.3},
       {"Muy corta (18,6 ms)", "Corta (37,3 ms)", "Normal (74,6 ms)", "Segura (149,3 ms)"}},
      // One period at 48 kHz: what is shown when the output cannot tell.
      {Language::english, periodLatencies(48000),
       {"Shortest (2.7 ms)", "Short (5.3 ms)", "Normal (10.7 ms)", "Safe (21.3 ms)"}},
      // The sound server decides the queue of the choices not in use: their
      // rows say that their latency is not known rather than show a number.
      {Language::english, {std::nullopt, 37.3, std::nullopt, std::nullopt},
       {"Shortest (latency known once in use)", "Short (37.3 ms)", "Normal (latency known once in use)",
        "Safe (latency known once in use)"}},
      {Language::german, {std::nullopt, 37.3, std::nullopt, std::nullopt},
       {"Sehr kurz (Latenz erst im Betrieb bekannt)", "Kurz (37,3 ms)", "Normal (Latenz erst im Betrieb bekannt)",
        "Sicher (Latenz erst im Betrieb bekannt)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items[0]);
    translator.setLanguage(c.language);
    auto dialog = open(Settings{}, {"Port A", "Port B"}, {"Pro Map", ""}, c.latency);
    EXPECT_EQ(dialog->latencyList.items, c.items);
    // Default settings select the second row in every case, also where the neighbouring rows have
    // no known latency.
    EXPECT_EQ(dialog->latencyList.selected, 1u);  // 256 frames
  }
}

TEST(DevicesDialogLatency, NumbersWithOneDecimalAndTheLanguagesSeparator) {
  struct Case {
    double ms;
    Language language;
    const char* text;
  };
  // The edges of the format: 0.04 keeps its zero decimal as "0.0", and 1234.56 becomes "1234,6"
  // with no separator between the thousands.
  const Case cases[] = {
      {37.3, Language::english, "37.3"},  {37.34, Language::russian, "37,3"}, {149.26, Language::greek, "149,3"},
      {0.04, Language::english, "0.0"},   {1234.56, Language::german, "1234,6"},
  };
  for (const Case& c : cases) EXPECT_EQ(latencyMilliseconds(c.ms, c.language), c.text) << c.text;

  // The rows stand for 128, 256, 512 and 1024 frames, and one period lasts frames / rate: 128 /
  // 44100 s is 2.902 ms, shown as 2.9, and 1024 / 44100 s is 23.22 ms, shown as 23,2.
  const LatencyFigures at44100 = periodLatencies(44100);
  EXPECT_EQ(latencyMilliseconds(at44100[0].value(), Language::english), "2.9");
  EXPECT_EQ(latencyMilliseconds(at44100[1].value(), Language::english), "5.8");
  EXPECT_EQ(latencyMilliseconds(at44100[2].value(), Language::english), "11.6");
  EXPECT_EQ(latencyMilliseconds(at44100[3].value(), Language::russian), "23,2");
  // With the rate taken as 1, 128 frames last 128 s, which is 128000 ms; the division never sees
  // the 0.
  EXPECT_EQ(latencyMilliseconds(periodLatencies(0)[0].value(), Language::english),
            "128000.0");  // a rate of 0 counts as 1
}

TEST_F(DevicesDialogTest, LatencyChoiceAndASizeNoRowNames) {
  Settings settings;
  settings.bufferFrames = 300;
  auto dialog = open(settings);
  // The selection is optional: this checks that no row is selected, which differs from row 0 being
  // selected.
  EXPECT_FALSE(dialog->latencyList.selected);
  dialog->handleInput(InputEvent{InputKey::enter});
  EXPECT_EQ(dialog->settings.bufferFrames, 300u);  // kept when confirmed without a choice

  dialog = open(Settings{});
  // The choice is in the dialog's settings as soon as the list closes, before OK is pressed.
  choose(*dialog, dialog->latencyList, 3);
  EXPECT_EQ(dialog->settings.bufferFrames, 1024u);
  EXPECT_EQ(dialog->latencyList.selected, 3u);
}

TEST_F(DevicesDialogTest, AnUnpluggedConfiguredOutputIsListedLastAndKept) {
  Settings settings;
  // This name is not among the outputs that open() passes, so the dialog has to add it itself.
  // Without that row the user would see another output selected, or none, for a device that is
  // only unplugged.
  settings.outputDevice = "Studio Interface";
  auto dialog = open(settings);
  EXPECT_EQ(dialog->outputList.items,
            (std::vector<std::string>{"Automatic", "Speakers", "USB Audio", "Studio Interface"}));
  EXPECT_EQ(dialog->outputList.selected, 3u);
  click(*dialog, centre(dialog->okButton.bounds));
  frame(*dialog);
  ASSERT_TRUE(dialog->done);
  EXPECT_EQ(dialog->result, DevicesResult::confirmed);
  EXPECT_EQ(dialog->settings.outputDevice, "Studio Interface");
}

TEST_F(DevicesDialogTest, OutputAndChannelChoices) {
  Settings settings;
  settings.outputDevice = "USB Audio";  // connected: not listed twice
  auto dialog = open(settings);
  // Row 0 is "Automatic", so an output's row is its index plus one: "USB Audio" has index 1 and
  // row 2. Automatic is stored as an empty device name.
  EXPECT_EQ(dialog->outputs.size(), 2u);
  EXPECT_EQ(dialog->outputList.selected, 2u);
  choose(*dialog, dialog->outputList, 1);
  EXPECT_EQ(dialog->settings.outputDevice, "Speakers");
  choose(*dialog, dialog->outputList, 0);
  EXPECT_EQ(dialog->settings.outputDevice, "");
  EXPECT_EQ(dialog->outputList.selected, 0u);

  EXPECT_EQ(dialog->channelsList.items,
            (std::vector<std::string>{"Stereo (master only)", "4 channels: master 1/2, headphones 3/4"}));
  EXPECT_EQ(dialog->channelsList.selected, 0u);
  choose(*dialog, dialog->channelsList, 1);
  EXPECT_TRUE(dialog->settings.fourChannels);
  EXPECT_EQ(dialog->channelsList.selected, 1u);
  choose(*dialog, dialog->channelsList, 0);
  EXPECT_FALSE(dialog->settings.fourChannels);
}

TEST_F(DevicesDialogTest, PortsShowTheAssignmentOrTheHubsProposal) {
  Settings settings;
  // Assignments are keyed by port name. "Elsewhere" is not connected and gets no row, but its
  // entry has to survive whatever is done in the dialog.
  settings.controllerAssignments["Port B"] = "Basic Map";
  settings.controllerAssignments["Elsewhere"] = "Pro Map";
  auto dialog = open(settings);
  EXPECT_EQ(dialog->portLists[0].items, (std::vector<std::string>{"No mapping", "Basic Map", "Pro Map"}));
  EXPECT_EQ(dialog->portLists[0].selected, 2u);  // proposed, not assigned
  EXPECT_EQ(dialog->portLists[1].selected, 1u);  // assigned

  // Confirming untouched leaves the map without the proposed port.
  dialog->handleInput(InputEvent{InputKey::enter});
  // Comparing the whole map shows both that the proposal for Port A was not written as an
  // assignment and that the entry of the absent port is still there.
  EXPECT_EQ(dialog->settings.controllerAssignments, settings.controllerAssignments);

  // "No mapping" is an assignment of its own: never open that port.
  dialog = open(settings);
  choose(*dialog, dialog->portLists[0], 0);
  EXPECT_EQ(dialog->portLists[0].selected, 0u);
  choose(*dialog, dialog->portLists[1], 2);
  auto expected = settings.controllerAssignments;
  // An entry with an empty name differs from no entry at all: without one, the port would show its
  // proposal again.
  expected["Port A"] = "";
  expected["Port B"] = "Pro Map";
  EXPECT_EQ(dialog->settings.controllerAssignments, expected);
}

TEST_F(DevicesDialogTest, AnAssignedMappingThatIsNotLoadedShowsNoMappingButStays) {
  Settings settings;
  settings.controllerAssignments["Port A"] = "Deleted Map";
  auto dialog = open(settings);
  // Port A also has the default proposal "Pro Map", yet row 0 is selected: an existing assignment
  // outranks the proposal even when its mapping is not loaded.
  EXPECT_EQ(dialog->portLists[0].selected, 0u);
  dialog->handleInput(InputEvent{InputKey::enter});
  EXPECT_EQ(dialog->settings.controllerAssignments.at("Port A"), "Deleted Map");
}

TEST_F(DevicesDialogTest, AtMostFourPortsGetARow) {
  // The ports are cut to four, and the single proposal is padded with empty ones, so that both
  // lists keep the same length and can be read by the same index.
  auto dialog = open(Settings{}, {"P1", "P2", "P3", "P4", "P5", "P6"}, {"Pro Map"});
  EXPECT_EQ(dialog->ports, (std::vector<std::string>{"P1", "P2", "P3", "P4"}));
  EXPECT_EQ(dialog->proposals, (std::vector<std::string>{"Pro Map", "", "", ""}));
  // Each port row takes 50: two more than in the default dialog make 634 + 2 * 50 = 734.
  EXPECT_FLOAT_EQ(dialog->box.h, 734);
  std::vector<Widget*> widgets;
  dialog->collectWidgets(widgets);
  // A press goes to the last collected widget under the point. The blocker therefore comes first
  // and gets only what nothing else takes, and the lists run from the bottom row to the top one,
  // so that an upper list wins over those below it where they overlap.
  EXPECT_EQ(widgets, (std::vector<Widget*>{&dialog->blocker, &dialog->okButton, &dialog->cancelButton,
                                           &dialog->importButton, &dialog->portLists[3], &dialog->portLists[2],
                                           &dialog->portLists[1], &dialog->portLists[0], &dialog->latencyList,
                                           &dialog->channelsList, &dialog->outputList}));
  RecordingCanvas canvas;
  dialog->draw(canvas);
  EXPECT_NE(canvas.findText("P4"), nullptr);
  EXPECT_EQ(canvas.findText("P5"), nullptr);

  EXPECT_FLOAT_EQ(open(Settings{})->box.h, 634);  // two ports
  EXPECT_FLOAT_EQ(DevicesDialog::boxHeightFor(0), 584);
}

TEST_F(DevicesDialogTest, LayoutOfTheRows) {
  auto dialog = open(Settings{});
  // The box is centred: (1000 - 640) / 2 = 180 and (900 - 634) / 2 = 133. Inside a margin of 20
  // the rows are 44 high with a gap of 6, so they follow at steps of 50. The hint takes two lines,
  // 88 in all, and moves the heading to 353 + 88 + 6 = 447.
  EXPECT_EQ(dialog->box, (Rect{180, 133, 640, 634}));
  EXPECT_EQ(dialog->titleRow, (Rect{200, 153, 600, 44}));
  EXPECT_EQ(dialog->outputLabel, (Rect{200, 203, 180, 44}));
  EXPECT_EQ(dialog->outputList.header, (Rect{380, 203, 420, 44}));
  EXPECT_EQ(dialog->latencyList.header, (Rect{380, 303, 420, 44}));
  EXPECT_EQ(dialog->hintRect, (Rect{200, 353, 600, 88}));
  EXPECT_EQ(dialog->controllersHeading, (Rect{200, 447, 600, 44}));
  EXPECT_EQ(dialog->portLabels[1], (Rect{200, 547, 180, 44}));
  EXPECT_EQ(dialog->portLists[1].header, (Rect{380, 547, 420, 44}));
  EXPECT_EQ(dialog->importButton.bounds, (Rect{380, 597, 420, 44}));
  EXPECT_EQ(dialog->messageRow, (Rect{200, 647, 600, 44}));
  EXPECT_EQ(dialog->okButton.bounds, (Rect{510, 703, 140, 44}));
  EXPECT_EQ(dialog->cancelButton.bounds, (Rect{660, 703, 140, 44}));
  EXPECT_EQ(dialog->outputList.area, screen);
  EXPECT_EQ(dialog->blocker.bounds, screen);
}

TEST_F(DevicesDialogTest, WithoutPortsTheImportFollowsTheHeading) {
  // A proposal without a port to go with it is dropped.
  auto dialog = open(Settings{}, {}, {"stray"});
  EXPECT_TRUE(dialog->proposals.empty());
  EXPECT_FLOAT_EQ(dialog->importButton.bounds.y, dialog->controllersHeading.y + 50);
  RecordingCanvas canvas;
  dialog->draw(canvas);
  const auto* heading = canvas.findText("No controller connected");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->color, themeColor(5));
  EXPECT_EQ(canvas.findText("Controllers"), nullptr);
}

TEST_F(DevicesDialogTest, EscapeClosesOpenListsFirst) {
  auto dialog = open(Settings{});
  click(*dialog, centre(dialog->latencyList.header));
  frame(*dialog);
  ASSERT_TRUE(dialog->latencyList.open);
  // An open list takes the first Escape for itself; only with all lists closed does the key cancel
  // the dialog.
  dialog->handleInput(InputEvent{InputKey::escape});
  EXPECT_FALSE(dialog->latencyList.open);
  EXPECT_FALSE(dialog->done);
  dialog->handleInput(InputEvent{InputKey::escape});
  EXPECT_TRUE(dialog->done);
  EXPECT_EQ(dialog->result, DevicesResult::cancelled);
}

TEST_F(DevicesDialogTest, TheLastButtonClickedInAFrameWins) {
  auto dialog = open(Settings{});
  // Both presses come before a single frame, so one update finds two clicked buttons and must
  // settle on one result: Import over Cancel here, Cancel over OK below.
  click(*dialog, centre(dialog->cancelButton.bounds));
  click(*dialog, centre(dialog->importButton.bounds));
  frame(*dialog);
  EXPECT_TRUE(dialog->done);
  EXPECT_EQ(dialog->result, DevicesResult::importRequested);

  dialog = open(Settings{});
  click(*dialog, centre(dialog->okButton.bounds));
  click(*dialog, centre(dialog->cancelButton.bounds));
  frame(*dialog);
  EXPECT_EQ(dialog->result, DevicesResult::cancelled);
}

TEST_F(DevicesDialogTest, DrawsTextsInTheirRolesAndTheListsLast) {
  // Built directly because open() passes an empty message, and the message row is one of the texts
  // checked here.
  DevicesDialog dialog(translator, Settings{}, periodLatencies(48000), {"Speakers"}, {"Port A"}, {"Basic Map"}, {""},
                       "Basic Map: 12 controls taken over, 3 left out");
  frame(dialog);
  RecordingCanvas canvas;
  dialog.draw(canvas);
  const auto texts = canvas.texts();
  // The order is the order of drawing. The list headers come after the buttons, from the port's up
  // to the output's, matching the order in which widgets are collected: what is drawn on top also
  // gets the press.
  const std::vector<std::string> expected{
      "Devices", "Output", "Channels", "Latency", "Shorter reacts faster, longer guards against dropouts.",
      "Audio settings take effect at the next start.", "Controllers", "Port A",
      "Basic Map: 12 controls taken over, 3 left out", "Import Mixxx mapping…", "OK", "Cancel",
      "No mapping", "Short (5.3 ms)", "Stereo (master only)", "Automatic"};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(canvas.findText("Port A")->color, themeColor(6));
  const auto* hint = canvas.findText("Shorter reacts faster, longer guards against dropouts.");
  const auto* note = canvas.findText("Audio settings take effect at the next start.");
  EXPECT_EQ(hint->color, themeColor(6));
  // The two sentences share the hint's rectangle of 88, each on a line of 44.
  EXPECT_FLOAT_EQ(note->points[0].y - hint->points[0].y, 44);
}

}  // namespace
}  // namespace vek::player_ui::sdl
