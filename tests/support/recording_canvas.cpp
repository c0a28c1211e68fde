/*
 * Each drawing call is turned into one CanvasCall, holding just the arguments that the operation
 * has, and appended to the public list `calls`, so a test can compare what was drawn and in which
 * order. Fields an operation doesn't use keep their defaults. The measuring methods append
 * nothing; they compute widths from the character count and the current text scale, so layout code
 * gets the same numbers on each run. The query methods scan that list from the front and leave it
 * unchanged.
 */
#include "tests/support/recording_canvas.h"

#include <iomanip>

namespace vek::test {

// Continuation bytes lie between 0x80 and 0xBF, so counting the bytes outside that range counts
// characters: "é" is C3 A9 and gives 1. The text isn't validated, and a combining mark counts as a
// character of its own.
std::size_t utf8Length(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 || byte > 0xBF) ++n;
  }
  return n;
}

std::ostream& operator<<(std::ostream& out, const CanvasCall& call) {
  // Indexed by the numeric value of CanvasOp, so the order must match the enum; a new operation
  // needs its name at the same position, or the lookup prints a wrong name or reads past the end.
  static constexpr const char* names[] = {"fillRect",      "fillTriangle",   "fillRoundedRect",
                                          "drawText",      "drawTextFitted", "drawLargeText",
                                          "setTextScale",  "drawLogo",       "setClip"};
  // std::setw holds for one output only and is given again for the second colour, while std::hex
  // and the fill character stick to the stream and are put back before `value`. A colour value of
  // 0xFF prints as 0x000000ff. Points, logo, alpha and hasClip aren't printed.
  out << names[static_cast<int>(call.op)] << " rect{" << call.rect.x << ", " << call.rect.y << ", "
      << call.rect.w << ", " << call.rect.h << "} color 0x" << std::hex << std::setw(8) << std::setfill('0')
      << call.color.value << " bottom 0x" << std::setw(8) << call.bottom.value << std::dec << std::setfill(' ')
      << " value " << call.value;
  if (!call.text.empty()) out << " text \"" << call.text << "\"";
  return out;
}

void RecordingCanvas::fillRect(const Rect& rect, Color color) {
  CanvasCall call;
  call.op = CanvasOp::fillRect;
  call.rect = rect;
  call.color = color;
  calls.push_back(std::move(call));
}

void RecordingCanvas::fillTriangle(Color color, Point a, Point b, Point c) {
  CanvasCall call;
  call.op = CanvasOp::fillTriangle;
  call.color = color;
  call.points[0] = a;
  call.points[1] = b;
  call.points[2] = c;
  calls.push_back(std::move(call));
}

void RecordingCanvas::fillRoundedRect(const Rect& rect, Color top, Color bottom, float radius) {
  CanvasCall call;
  call.op = CanvasOp::fillRoundedRect;
  call.rect = rect;
  call.color = top;
  call.bottom = bottom;
  call.value = radius;
  calls.push_back(std::move(call));
}

void RecordingCanvas::drawText(std::string_view text, Color color, Point origin) {
  CanvasCall call;
  call.op = CanvasOp::drawText;
  call.text = std::string(text);
  call.color = color;
  call.points[0] = origin;
  calls.push_back(std::move(call));
}

// The text is stored whole and the limit goes into `value`, so a test checks the width that was
// asked for, not a shortened string.
void RecordingCanvas::drawTextFitted(std::string_view text, Color color, Point origin, float maxWidth) {
  CanvasCall call;
  call.op = CanvasOp::drawTextFitted;
  call.text = std::string(text);
  call.color = color;
  call.points[0] = origin;
  call.value = maxWidth;
  calls.push_back(std::move(call));
}

void RecordingCanvas::drawLargeText(std::string_view text, Color color, Point origin) {
  CanvasCall call;
  call.op = CanvasOp::drawLargeText;
  call.text = std::string(text);
  call.color = color;
  call.points[0] = origin;
  calls.push_back(std::move(call));
}

// Three characters at the default width of 8 and a scale of 1.5 give 3 * 8 * 1.5 = 36; an empty
// text gives 0.
float RecordingCanvas::textWidth(std::string_view text) {
  return static_cast<float>(utf8Length(text)) * charWidth * textScale;
}

float RecordingCanvas::largeTextWidth(std::string_view text) {
  return static_cast<float>(utf8Length(text)) * largeCharWidth * textScale;
}

// The scale takes effect at once for the width and line height methods, besides being recorded.
// clear() empties the list but leaves the scale as it is.
void RecordingCanvas::setTextScale(float scale) {
  textScale = scale;
  CanvasCall call;
  call.op = CanvasOp::setTextScale;
  call.value = scale;
  calls.push_back(std::move(call));
}

void RecordingCanvas::drawLogo(LogoKind kind, const Rect& rect, std::uint8_t alpha) {
  CanvasCall call;
  call.op = CanvasOp::drawLogo;
  call.logo = kind;
  call.rect = rect;
  call.alpha = alpha;
  calls.push_back(std::move(call));
}

void RecordingCanvas::setClip(std::optional<Rect> clip) {
  CanvasCall call;
  call.op = CanvasOp::setClip;
  // Tells a removed clip from a clip to an empty rectangle, since `rect` is all default values in
  // the first case.
  call.hasClip = clip.has_value();
  if (clip) call.rect = *clip;
  calls.push_back(std::move(call));
}

// Returns copies, which stay valid when the canvas records more calls or is cleared.
std::vector<CanvasCall> RecordingCanvas::callsOf(CanvasOp op) const {
  std::vector<CanvasCall> out;
  for (const CanvasCall& call : calls) {
    if (call.op == op) out.push_back(call);
  }
  return out;
}

std::vector<std::string> RecordingCanvas::texts() const {
  std::vector<std::string> out;
  for (const CanvasCall& call : calls) {
    if (call.op == CanvasOp::drawText || call.op == CanvasOp::drawTextFitted || call.op == CanvasOp::drawLargeText) {
      out.push_back(call.text);
    }
  }
  return out;
}

// The pointer leads into `calls`, so it's valid only until the next recorded call or clear(),
// either of which may move or destroy the element.
const CanvasCall* RecordingCanvas::findText(std::string_view text) const {
  for (const CanvasCall& call : calls) {
    if ((call.op == CanvasOp::drawText || call.op == CanvasOp::drawTextFitted ||
         call.op == CanvasOp::drawLargeText) &&
        call.text == text) {
      return &call;
    }
  }
  return nullptr;
}

}  // namespace vek::test
