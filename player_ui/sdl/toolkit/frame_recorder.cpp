#include "player_ui/sdl/toolkit/frame_recorder.h"

namespace vek::player_ui::sdl {

void FrameRecorder::start(Canvas& measure) {
  measure_ = &measure;
  calls_.clear();
  text_.clear();
}

FrameRecorder::Call& FrameRecorder::add(Op op) {
  Call& call = calls_.emplace_back();
  call.op = op;
  return call;
}

void FrameRecorder::addText(Call& call, std::string_view text) {
  call.textOffset = static_cast<std::uint32_t>(text_.size());
  call.textLength = static_cast<std::uint32_t>(text.size());
  text_.append(text);
}

std::string_view FrameRecorder::textOf(const Call& call) const {
  return std::string_view(text_).substr(call.textOffset, call.textLength);
}

bool FrameRecorder::operator==(const FrameRecorder& other) const {
  return calls_ == other.calls_ && text_ == other.text_;
}

void FrameRecorder::fillRect(const Rect& rect, Color color) {
  Call& call = add(Op::fillRect);
  call.first = color;
  call.v[0] = rect.x, call.v[1] = rect.y, call.v[2] = rect.w, call.v[3] = rect.h;
}

void FrameRecorder::fillTriangle(Color color, Point a, Point b, Point c) {
  Call& call = add(Op::fillTriangle);
  call.first = color;
  call.v[0] = a.x, call.v[1] = a.y, call.v[2] = b.x, call.v[3] = b.y, call.v[4] = c.x, call.v[5] = c.y;
}

void FrameRecorder::fillRoundedRect(const Rect& rect, Color top, Color bottom, float radius) {
  Call& call = add(Op::fillRoundedRect);
  call.first = top;
  call.second = bottom;
  call.v[0] = rect.x, call.v[1] = rect.y, call.v[2] = rect.w, call.v[3] = rect.h, call.v[4] = radius;
}

void FrameRecorder::drawText(std::string_view text, Color color, Point origin) {
  Call& call = add(Op::drawText);
  call.first = color;
  call.v[0] = origin.x, call.v[1] = origin.y;
  addText(call, text);
}

void FrameRecorder::drawTextFitted(std::string_view text, Color color, Point origin, float maxWidth) {
  Call& call = add(Op::drawTextFitted);
  call.first = color;
  call.v[0] = origin.x, call.v[1] = origin.y, call.v[2] = maxWidth;
  addText(call, text);
}

void FrameRecorder::drawLargeText(std::string_view text, Color color, Point origin) {
  Call& call = add(Op::drawLargeText);
  call.first = color;
  call.v[0] = origin.x, call.v[1] = origin.y;
  addText(call, text);
}

float FrameRecorder::lineHeight() { return measure_ != nullptr ? measure_->lineHeight() : 0.0f; }

float FrameRecorder::textWidth(std::string_view text) {
  return measure_ != nullptr ? measure_->textWidth(text) : 0.0f;
}

float FrameRecorder::largeLineHeight() { return measure_ != nullptr ? measure_->largeLineHeight() : 0.0f; }

float FrameRecorder::largeTextWidth(std::string_view text) {
  return measure_ != nullptr ? measure_->largeTextWidth(text) : 0.0f;
}

void FrameRecorder::setTextScale(float scale) {
  // The measuring canvas follows at once: the calls after this measure at
  // the new scale, as they will draw.
  if (measure_ != nullptr) measure_->setTextScale(scale);
  add(Op::setTextScale).v[0] = scale;
}

void FrameRecorder::drawLogo(LogoKind kind, const Rect& rect, std::uint8_t alpha) {
  Call& call = add(Op::drawLogo);
  call.extra = static_cast<std::uint8_t>(kind);
  call.alpha = alpha;
  call.v[0] = rect.x, call.v[1] = rect.y, call.v[2] = rect.w, call.v[3] = rect.h;
}

void FrameRecorder::setClip(std::optional<Rect> clip) {
  if (!clip) {
    add(Op::clearClip);
    return;
  }
  Call& call = add(Op::setClip);
  call.v[0] = clip->x, call.v[1] = clip->y, call.v[2] = clip->w, call.v[3] = clip->h;
}

void FrameRecorder::replay(Canvas& target) const {
  for (const Call& call : calls_) {
    const float* v = call.v;
    const Rect rect{v[0], v[1], v[2], v[3]};
    switch (call.op) {
      case Op::fillRect:
        target.fillRect(rect, call.first);
        break;
      case Op::fillTriangle:
        target.fillTriangle(call.first, Point{v[0], v[1]}, Point{v[2], v[3]}, Point{v[4], v[5]});
        break;
      case Op::fillRoundedRect:
        target.fillRoundedRect(rect, call.first, call.second, v[4]);
        break;
      case Op::drawText:
        target.drawText(textOf(call), call.first, Point{v[0], v[1]});
        break;
      case Op::drawTextFitted:
        target.drawTextFitted(textOf(call), call.first, Point{v[0], v[1]}, v[2]);
        break;
      case Op::drawLargeText:
        target.drawLargeText(textOf(call), call.first, Point{v[0], v[1]});
        break;
      case Op::setTextScale:
        target.setTextScale(v[0]);
        break;
      case Op::drawLogo:
        target.drawLogo(static_cast<LogoKind>(call.extra), rect, call.alpha);
        break;
      case Op::setClip:
        target.setClip(rect);
        break;
      case Op::clearClip:
        target.setClip(std::nullopt);
        break;
    }
  }
}

}  // namespace vek::player_ui::sdl
