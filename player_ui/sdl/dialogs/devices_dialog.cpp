/*
 * Edits audio and controller settings through drop-down lists that are refilled from the settings
 * copy. update first moves the picks made since its last run into the copy, then rebuilds the
 * entries and selected row of each list from it, so the copy is the lasting record of a choice.
 * layout divides the box into rows whose number depends on the ports, and draw reads the
 * rectangles it left. Buttons and keys only set result and done.
 */
#include "player_ui/sdl/dialogs/devices_dialog.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

// At 48000 samples per second, 512 frames give 512 * 1000 / 48000, about 10.67 ms. Entry i belongs
// to latencyChoices[i].
LatencyFigures periodLatencies(std::uint32_t sampleRate) {
  const double rate = sampleRate == 0 ? 1.0 : static_cast<double>(sampleRate);
  LatencyFigures figures{};
  for (std::size_t i = 0; i < latencyChoices.size(); ++i) {
    figures[i] = static_cast<double>(latencyChoices[i].frames) * 1000.0 / rate;
  }
  return figures;
}

std::string latencyMilliseconds(double ms, Language language) {
  char buffer[64];
  // to_chars writes "." whatever the C locale says.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, ms, std::chars_format::fixed, 1);
  // A value too long for the buffer makes to_chars fail, and the text is then empty.
  std::string text(buffer, written.ec == std::errc{} ? written.ptr : buffer);
  // Fixed notation holds at most one point, so the replacement touches only the decimal separator:
  // 10.67 becomes "10.7" in English and "10,7" elsewhere.
  if (normalizedLanguage(language) != Language::english) {
    std::replace(text.begin(), text.end(), '.', ',');
  }
  return text;
}

DevicesDialog::DevicesDialog(const Translator& translator, Settings settingsCopy, LatencyFigures latency,
                             std::vector<std::string> outputNames, std::vector<std::string> portNames,
                             std::vector<std::string> mappingNames, std::vector<std::string> proposalNames,
                             std::string messageText)
    : settings(std::move(settingsCopy)),
      latencyMs(latency),
      outputs(std::move(outputNames)),
      ports(std::move(portNames)),
      mappings(std::move(mappingNames)),
      proposals(std::move(proposalNames)),
      message(std::move(messageText)),
      okButton(translator.text("dialog.ok")),
      cancelButton(translator.text("dialog.cancel")),
      importButton(translator.text("dialog.devices.import_mixxx")),
      translator_(&translator) {
  // A configured device that is not plugged in stays choosable (and chosen).
  if (!settings.outputDevice.empty() &&
      std::find(outputs.begin(), outputs.end(), settings.outputDevice) == outputs.end()) {
    outputs.push_back(settings.outputDevice);
  }
  // portLists, portLabels and the heights array in layout have room for maxPorts ports, so this
  // cut keeps the loops over ports within them.
  if (ports.size() > maxPorts) ports.resize(maxPorts);
  // Padding adds empty proposals, so update can read proposals[k] for each kept port; an empty one
  // shows as no mapping.
  proposals.resize(ports.size());
}

// No ports get the same height as one port, 50 * 1 + 534 = 584; four ports give 734.
float DevicesDialog::boxHeightFor(std::size_t portCount) {
  return portCount == 0 ? 584.0f : 50.0f * static_cast<float>(portCount) + 534.0f;
}

void DevicesDialog::layout(Rect area) {
  viewRect = area;
  const std::size_t n = ports.size();
  const DialogBox frame = layoutDialogBox(area, boxWidth, boxHeightFor(n));
  box = frame.box;
  const Rect& in = frame.inner;
  const float labelWidth = labelShare * in.w;
  const float listWidth = in.w - labelWidth;

  // Rows: title, output, channels, latency, the two-line hint, the
  // controllers heading, one per port, import, message.
  enum : std::size_t { title, output, channels, latency, hint, heading, firstPort };
  // With two ports, rows 6 and 7 are theirs, import is row 8 and the message row 9, so ten rows
  // are laid out. With four ports the message has index 11, the last of the 12 heights.
  const std::size_t importRow = firstPort + n;
  const std::size_t messageIndex = importRow + 1;
  float heights[firstPort + maxPorts + 2];
  std::fill(std::begin(heights), std::end(heights), dialogRowHeight);
  heights[hint] = 2 * dialogRowHeight;
  rows.followDrag(blocker);
  rows.layout(dialogRowRoom(in), heights, messageIndex + 1, title);

  // A control's row, or nothing where its row is scrolled out of the box.
  const auto label = [&](std::size_t row) {
    const Rect r = rows.at(row);
    return r.w > 0 ? Rect{r.x, r.y, labelWidth, r.h} : Rect{};
  };
  const auto control = [&](std::size_t row) {
    const Rect r = rows.at(row);
    return r.w > 0 ? Rect{r.x + labelWidth, r.y, listWidth, r.h} : Rect{};
  };
  const auto placeList = [&](DropDown& list, std::size_t row) {
    // A list whose row is scrolled away must not stay open without its header. Closing goes first
    // because closeDropDownList places the list at its old header, which the next call replaces.
    if (!rows.shown(row)) closeDropDownList(list);
    list.place(control(row), area);
  };

  titleRow = rows.at(title);
  outputLabel = label(output);
  placeList(outputList, output);
  channelsLabel = label(channels);
  placeList(channelsList, channels);
  latencyLabel = label(latency);
  placeList(latencyList, latency);
  hintRect = rows.at(hint);
  controllersHeading = rows.at(heading);
  for (std::size_t k = 0; k < n; ++k) {
    portLabels[k] = label(firstPort + k);
    placeList(portLists[k], firstPort + k);
  }
  importButton.bounds = control(importRow);
  messageRow = rows.at(messageIndex);
  const DialogButtons buttons = layoutDialogButtons(in, buttonWidth);
  okButton.bounds = buttons.confirm;
  cancelButton.bounds = buttons.cancel;
  blocker.bounds = area;
}

void DevicesDialog::scroll(Point, float amount) {
  // An open list takes the wheel; else the rows scroll.
  bool taken = outputList.scrollBy(amount) || channelsList.scrollBy(amount) || latencyList.scrollBy(amount);
  for (std::size_t k = 0; k < ports.size() && !taken; ++k) taken = portLists[k].scrollBy(amount);
  if (!taken) rows.scroll(amount);
}

// The drop-down lists come last and from the bottom row up, the same order in which draw paints
// them. Keep the two orders in step.
void DevicesDialog::collectWidgets(std::vector<Widget*>& out) {
  out.push_back(&blocker);
  out.push_back(&okButton);
  out.push_back(&cancelButton);
  out.push_back(&importButton);
  for (std::size_t k = ports.size(); k-- > 0;) out.push_back(&portLists[k]);
  out.push_back(&latencyList);
  out.push_back(&channelsList);
  out.push_back(&outputList);
}

void DevicesDialog::update() {
  const Translator& tr = *translator_;
  okButton.label = tr.text("dialog.ok");
  cancelButton.label = tr.text("dialog.cancel");
  importButton.label = tr.text("dialog.devices.import_mixxx");

  // Choices since the last frame. The indices come from the lists built
  // below from the same fixed entries, so they are in range; they are checked
  // all the same.
  if (outputList.chosen) {
    // Entry 0 is the automatic output, stored as an empty name, so picking entry 3 stores
    // outputs[2]. The index refers to the items set by the previous update and must be used before
    // setItems replaces them below.
    const std::size_t i = *outputList.chosen;
    outputList.chosen.reset();
    if (i == 0) {
      settings.outputDevice.clear();
    } else if (i - 1 < outputs.size()) {
      settings.outputDevice = outputs[i - 1];
    }
  }
  if (channelsList.chosen) {
    settings.fourChannels = *channelsList.chosen == 1;
    channelsList.chosen.reset();
  }
  if (latencyList.chosen) {
    const std::size_t i = *latencyList.chosen;
    latencyList.chosen.reset();
    if (i < latencyChoices.size()) settings.bufferFrames = latencyChoices[i].frames;
  }
  for (std::size_t k = 0; k < ports.size(); ++k) {
    DropDown& list = portLists[k];
    if (!list.chosen) continue;
    const std::size_t i = *list.chosen;
    list.chosen.reset();
    if (i == 0) {
      // An empty string records that the user chose no mapping. It differs from a missing key, for
      // which the list shows the proposal instead.
      settings.controllerAssignments[ports[k]] = std::string();
    } else if (i - 1 < mappings.size()) {
      settings.controllerAssignments[ports[k]] = mappings[i - 1];
    }
  }

  // Output list.
  std::vector<std::string> items;
  items.reserve(outputs.size() + 1);
  items.push_back(tr.text("dialog.devices.output_automatic"));
  std::size_t outputSelected = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    items.push_back(outputs[i]);
    // An outputSelected of 0 means both automatic and not found yet, so the first of several equal
    // names wins.
    if (outputSelected == 0 && !settings.outputDevice.empty() && outputs[i] == settings.outputDevice) {
      outputSelected = i + 1;
    }
  }
  outputList.setItems(std::move(items));
  outputList.selected = outputSelected;

  // Channels list.
  channelsList.setItems({tr.text("dialog.devices.channels_stereo"), tr.text("dialog.devices.channels_four")});
  channelsList.selected = settings.fourChannels ? 1 : 0;

  // Latency list.
  items.clear();
  // Stays empty when the stored buffer size matches no choice: with 300 frames no row is marked,
  // and bufferFrames keeps its 300 until the user picks a row.
  latencyList.selected.reset();
  for (std::size_t i = 0; i < latencyChoices.size(); ++i) {
    const LatencyChoice& choice = latencyChoices[i];
    if (latencyMs[i]) {
      const MessageArgument arguments[] = {
          textArgument("name", tr.text(choice.nameKey)),
          textArgument("value", latencyMilliseconds(*latencyMs[i], tr.language())),
      };
      items.push_back(tr.translate("dialog.devices.latency_entry", arguments));
    } else {
      const MessageArgument arguments[] = {textArgument("name", tr.text(choice.nameKey))};
      items.push_back(tr.translate("dialog.devices.latency_unknown", arguments));
    }
    if (!latencyList.selected && choice.frames == settings.bufferFrames) latencyList.selected = i;
  }
  latencyList.setItems(std::move(items));

  // Port lists.
  for (std::size_t k = 0; k < ports.size(); ++k) {
    std::vector<std::string> entries;
    entries.reserve(mappings.size() + 1);
    entries.push_back(tr.text("dialog.devices.no_mapping"));
    entries.insert(entries.end(), mappings.begin(), mappings.end());
    DropDown& list = portLists[k];
    list.setItems(std::move(entries));
    // Uses find because operator[] would add an empty entry and so turn an untouched port into one
    // set to no mapping.
    const auto assigned = settings.controllerAssignments.find(ports[k]);
    const std::string& shown =
        assigned != settings.controllerAssignments.end() ? assigned->second : proposals[k];
    std::size_t selected = 0;
    if (!shown.empty()) {
      const auto found = std::find(mappings.begin(), mappings.end(), shown);
      if (found != mappings.end()) selected = 1 + static_cast<std::size_t>(found - mappings.begin());
    }
    list.selected = selected;
  }

  // Buttons; the last one clicked in a frame wins.
  if (okButton.clicked) {
    okButton.clicked = false;
    result = DevicesResult::confirmed;
    done = true;
  }
  if (cancelButton.clicked) {
    cancelButton.clicked = false;
    result = DevicesResult::cancelled;
    done = true;
  }
  if (importButton.clicked) {
    importButton.clicked = false;
    result = DevicesResult::importRequested;
    done = true;
  }
}

void DevicesDialog::draw(Canvas& canvas) {
  const Translator& tr = *translator_;
  drawDialogBackdrop(canvas, viewRect, box);
  const Color text = themeColor(5);
  const Color dim = themeColor(6);
  drawDialogText(canvas, tr.text("dialog.devices.title"), text, titleRow);
  drawDialogText(canvas, tr.text("dialog.devices.output"), text, outputLabel);
  drawDialogText(canvas, tr.text("dialog.devices.channels"), text, channelsLabel);
  drawDialogText(canvas, tr.text("dialog.devices.latency"), text, latencyLabel);
  drawDialogText(canvas, tr.text("dialog.devices.latency_hint"), dim, hintRect);
  // The hint row is two text lines high, and the second text goes one line lower. If the row is
  // scrolled out, the copy keeps width 0 and drawDialogText skips it.
  Rect secondLine = hintRect;
  secondLine.y += dialogRowHeight;
  drawDialogText(canvas, tr.text("dialog.devices.next_start"), dim, secondLine);
  rows.drawScrollBar(canvas);
  drawDialogText(canvas,
                 tr.text(ports.empty() ? "dialog.devices.no_controllers" : "dialog.devices.controllers"),
                 text, controllersHeading);
  for (std::size_t k = 0; k < ports.size(); ++k) drawDialogText(canvas, ports[k], dim, portLabels[k]);
  if (!message.empty()) drawDialogText(canvas, message, text, messageRow);
  importButton.draw(canvas);
  okButton.draw(canvas);
  cancelButton.draw(canvas);
  // Painted after the buttons so that an open list covers them; going upward lets the list of a
  // higher row cover the headers beneath it.
  for (std::size_t k = ports.size(); k-- > 0;) portLists[k].draw(canvas);
  latencyList.draw(canvas);
  channelsList.draw(canvas);
  outputList.draw(canvas);
}

void DevicesDialog::handleInput(const InputEvent& event) {
  const InputKey* key = std::get_if<InputKey>(&event);
  if (key == nullptr) return;
  if (*key == InputKey::enter) {
    result = DevicesResult::confirmed;
    done = true;
    return;
  }
  // Escape works in two steps: while a list is open it only closes lists, and the next press
  // cancels the dialog. Enter has already confirmed above, open list or not.
  if (*key != InputKey::escape) return;
  bool closed = false;
  // With |= each list is closed, where || would stop at the first one found open.
  closed |= closeDropDownList(outputList);
  closed |= closeDropDownList(channelsList);
  closed |= closeDropDownList(latencyList);
  for (std::size_t k = 0; k < ports.size(); ++k) closed |= closeDropDownList(portLists[k]);
  if (closed) return;
  result = DevicesResult::cancelled;
  done = true;
}

}  // namespace vek::player_ui::sdl
