// A Canvas that records every call with its arguments, for tests of widgets and
// views that need no SDL. Text metrics are deterministic: every UTF-8
// character is charWidth (large: largeCharWidth) wide, times the text scale,
// and a line is lineHeightValue (large: largeLineHeightValue) high, times the
// text scale. drawTextFitted is recorded as called (not cut).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"

namespace vek::test {

using player_ui::sdl::Color;
using player_ui::sdl::LogoKind;
using player_ui::sdl::Point;
using player_ui::sdl::Rect;

enum class CanvasOp : std::uint8_t {
  fillRect,
  fillTriangle,
  fillRoundedRect,
  drawText,
  drawTextFitted,
  drawLargeText,
  setTextScale,
  drawLogo,
  setClip,
};

struct CanvasCall {
  CanvasOp op = CanvasOp::fillRect;
  Rect rect{};           // fillRect, fillRoundedRect, drawLogo, setClip
  Color color{};         // the colour; the top colour of a gradient
  Color bottom{};        // fillRoundedRect
  Point points[3]{};     // fillTriangle corners; [0] is the text origin
  float value = 0;       // radius, maximum width or text scale
  std::string text;      // text operations
  LogoKind logo = LogoKind::wide;
  std::uint8_t alpha = 0;
  bool hasClip = false;  // setClip with a rectangle
};

std::ostream& operator<<(std::ostream& out, const CanvasCall& call);

class RecordingCanvas : public player_ui::sdl::Canvas {
 public:
  void fillRect(const Rect& rect, Color color) override;
  void fillTriangle(Color color, Point a, Point b, Point c) override;
  void fillRoundedRect(const Rect& rect, Color top, Color bottom, float radius) override;
  void drawText(std::string_view text, Color color, Point origin) override;
  void drawTextFitted(std::string_view text, Color color, Point origin, float maxWidth) override;
  float lineHeight() override { return lineHeightValue * textScale; }
  float textWidth(std::string_view text) override;
  void drawLargeText(std::string_view text, Color color, Point origin) override;
  float largeLineHeight() override { return largeLineHeightValue * textScale; }
  float largeTextWidth(std::string_view text) override;
  void setTextScale(float scale) override;
  void drawLogo(LogoKind kind, const Rect& rect, std::uint8_t alpha) override;
  void setClip(std::optional<Rect> clip) override;

  // The calls of one kind, in order.
  std::vector<CanvasCall> callsOf(CanvasOp op) const;
  // Every text drawn (plain, fitted or large), in order.
  std::vector<std::string> texts() const;
  // The first text call with exactly this text, or null.
  const CanvasCall* findText(std::string_view text) const;
  void clear() { calls.clear(); }

  std::vector<CanvasCall> calls;
  float charWidth = 8;
  float lineHeightValue = 20;
  float largeCharWidth = 20;
  float largeLineHeightValue = 50;
  float textScale = 1;
};

// Number of UTF-8 characters (bytes that are not continuation bytes).
std::size_t utf8Length(std::string_view text);

}  // namespace vek::test
