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
// A window that keeps its last picture redraws only where the new recording
// differs from the shown one: `changedAreas` gives the places, and `replay`
// within an area makes only the calls that may reach into it, so that a
// steady panel costs nothing while a meter beside it moves. Each drawing call
// carries the clip and text scale in force when it was made, so a changed
// clip or scale marks every call it touches as changed.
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

// What a replay asks of the renderer, estimated from the calls: draw calls,
// triangles (a text counts two per byte, as glyph quads) and pixels covered
// (each shape's bounds within its clip).
struct DrawWork {
  std::uint64_t calls = 0;
  std::uint64_t triangles = 0;
  std::uint64_t pixels = 0;
  DrawWork& operator+=(const DrawWork& other) {
    calls += other.calls, triangles += other.triangles, pixels += other.pixels;
    return *this;
  }
};

class FrameRecorder final : public Canvas {
 public:
  // Drops the previous recording (keeping its memory) and measures text with
  // `measure` from now on.
  void start(Canvas& measure);
  void replay(Canvas& target) const;
  // Only the drawing calls that may reach into `area` (logical units); every
  // clip and scale change. `pixelScale` turns the covered areas into pixels
  // for the work estimate.
  DrawWork replay(Canvas& target, const Rect& area, float pixelScale) const;
  // The work that replay would report, without drawing.
  DrawWork work(const Rect& area, float pixelScale) const;
  // Where this recording may draw other pixels than `shown`, as at most
  // `maxAreas` rectangles (logical units) that may overlap; empty when the two
  // draw alike. Text is measured with `measure`, which must measure as the
  // canvases both recordings were made with (its text scale is left changed).
  std::vector<Rect> changedAreas(const FrameRecorder& shown, Canvas& measure, std::size_t maxAreas) const;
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
    bool clipped = false;  // the clip below was in force
    Color first{};
    Color second{};
    float v[6]{};
    Rect clip{};
    float textScale = 1;
    std::uint32_t textOffset = 0;
    std::uint32_t textLength = 0;
    friend bool operator==(const Call&, const Call&) = default;
  };
  static bool draws(Op op);
  Call& add(Op op);
  // Replays the call; a rounded rectangle with `around` filled around that
  // one (see holeAfter).
  void replayCall(Canvas& target, const Call& call, const Call* around = nullptr) const;
  // The call after calls_[index] when it is an opaque rounded rectangle
  // inside that one's rectangle, which is a rounded rectangle too (a border
  // and the face inside it): the outer one is then filled around it.
  const Call* holeAfter(std::size_t index) const;
  // The work of one call within an area; no calls when it does not reach in.
  DrawWork workOf(const Call& call, const Rect& area, float pixelArea) const;
  // The work of calls_[index] within an area, less its hole's pixels where
  // the hole reaches in too; `around` is then the hole, else null.
  DrawWork workAt(std::size_t index, const Rect& area, float pixelArea, const Call** around) const;
  void addText(Call& call, std::string_view text);
  std::string_view textOf(const Call& call) const;
  // The same call with the same text, wherever the texts are kept.
  bool sameCall(const Call& mine, const FrameRecorder& other, const Call& theirs) const;
  // Where a drawing call may put pixels, within its clip; measured text when
  // `measure` is given, else a band wide enough for any text of its scale.
  Rect reach(const Call& call, Canvas* measure) const;

  Canvas* measure_ = nullptr;
  std::vector<Call> calls_;
  std::string text_;
  // The state later calls are made in.
  std::optional<Rect> clip_;
  float textScale_ = 1;
};

}  // namespace vek::player_ui::sdl
