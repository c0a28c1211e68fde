// A canvas that keeps one frame's drawing as a list of calls instead of
// drawing it, so that a window can tell whether the frame it is about to
// present differs from the one on screen, and presents only when it does.
//
// Text metrics come from the measuring canvas given to `start` (the window's
// real canvas, whose text scale follows every recorded setTextScale), so a
// view lays out exactly as it would when drawing directly. `replay` makes the
// same calls, in the same order, on another canvas; two recordings compare
// equal when they hold the same calls with the same arguments.
//
// Threads: main thread only, like every canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"

namespace vek::player_ui::sdl {

class FrameRecorder final : public Canvas {
 public:
  // Drops the previous recording (keeping its memory) and measures text with
  // `measure` from now on.
  void start(Canvas& measure);
  void replay(Canvas& target) const;
  bool empty() const { return calls_.empty(); }
  std::size_t size() const { return calls_.size(); }
  bool operator==(const FrameRecorder& other) const;

  void fillRect(const Rect& rect, Color color) override;
  void fillTriangle(Color color, Point a, Point b, Point c) override;
  void fillRoundedRect(const Rect& rect, Color top, Color bottom, float radius) override;
  void drawText(std::string_view text, Color color, Point origin) override;
  void drawTextFitted(std::string_view text, Color color, Point origin, float maxWidth) override;
  float lineHeight() override;
  float textWidth(std::string_view text) override;
  void drawLargeText(std::string_view text, Color color, Point origin) override;
  float largeLineHeight() override;
  float largeTextWidth(std::string_view text) override;
  void setTextScale(float scale) override;
  void drawLogo(LogoKind kind, const Rect& rect, std::uint8_t alpha) override;
  void setClip(std::optional<Rect> clip) override;

 private:
  enum class Op : std::uint8_t {
    fillRect,
    fillTriangle,
    fillRoundedRect,
    drawText,
    drawTextFitted,
    drawLargeText,
    setTextScale,
    drawLogo,
    setClip,
    clearClip,
  };
  // One call; texts live in text_ (offset, length) so that a frame of many
  // labels makes no allocation per label once the buffers have grown.
  struct Call {
    Op op = Op::fillRect;
    std::uint8_t extra = 0;  // logo kind and alpha
    std::uint8_t alpha = 0;
    Color first{};
    Color second{};
    float v[6]{};
    std::uint32_t textOffset = 0;
    std::uint32_t textLength = 0;
    friend bool operator==(const Call&, const Call&) = default;
  };
  Call& add(Op op);
  void addText(Call& call, std::string_view text);
  std::string_view textOf(const Call& call) const;

  Canvas* measure_ = nullptr;
  std::vector<Call> calls_;
  std::string text_;
};

}  // namespace vek::player_ui::sdl
