/*
 * Records a frame's canvas calls as plain data, so that two frames can be compared and only the
 * parts that differ drawn again. Between start and the end of a frame, drawing goes into calls_
 * and text_, while measuring is passed to the canvas given to start. Each drawing call carries the
 * clip and text scale in force when it was made, which lets changedAreas and the work estimates
 * judge it on its own. Replaying walks the calls in order, skips drawing outside the requested
 * area and still passes on state changes, because later calls rely on them.
 */
#include "player_ui/sdl/toolkit/frame_recorder.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vek::player_ui::sdl {

namespace {

Rect intersection(const Rect& a, const Rect& b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  // Rectangles that only touch have no common area and give the empty rectangle. Written as a
  // negation, the test also catches NaN.
  if (!(x1 > x0) || !(y1 > y0)) return Rect{};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool hasArea(const Rect& r) { return r.w > 0 && r.h > 0; }

// A rectangle without area is ignored. Otherwise the default one at the origin would stretch each
// union to 0, 0.
Rect unionOf(const Rect& a, const Rect& b) {
  if (!hasArea(a)) return b;
  if (!hasArea(b)) return a;
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool overlaps(const Rect& a, const Rect& b) { return hasArea(intersection(a, b)); }

float areaOf(const Rect& r) { return hasArea(r) ? r.w * r.h : 0.0f; }

// Adds a rectangle to at most `most` rectangles: merged with one it overlaps,
// else kept apart while there is room, else merged where that grows least.
void addArea(std::vector<Rect>& areas, Rect area, std::size_t most) {
  if (!hasArea(area)) return;
  // The merged area may reach rectangles the new one did not, so the search starts over after each
  // merge. It ends because every round removes one entry, and what stays in the list is free of
  // overlaps.
  for (;;) {
    auto hit = std::find_if(areas.begin(), areas.end(), [&](const Rect& r) { return overlaps(r, area); });
    if (hit == areas.end()) break;
    area = unionOf(area, *hit);
    areas.erase(hit);
  }
  // At least one rectangle is allowed even for a limit of 0, so min_element below never runs on an
  // empty list.
  if (areas.size() < std::max<std::size_t>(most, 1)) {
    areas.push_back(area);
    return;
  }
  // Picks the rectangle whose area grows least. With 10 by 10 squares at x = 0 and x = 100 and a
  // new one at x = 20, joining the first adds 300 - 100 = 200 and the second 900 - 100 = 800, so
  // the first is taken.
  auto best = std::min_element(areas.begin(), areas.end(), [&](const Rect& a, const Rect& b) {
    return areaOf(unionOf(a, area)) - areaOf(a) < areaOf(unionOf(b, area)) - areaOf(b);
  });
  const Rect merged = unionOf(*best, area);
  areas.erase(best);
  // Goes round again because the merged rectangle may now overlap others. The erase made room, so
  // this call ends without another forced merge.
  addArea(areas, merged, most);
}

// Glyphs may reach a little beyond their advance and line box.
float textPad(float lineHeight) { return lineHeight * 0.25f + 2.0f; }

}  // namespace

// Begins a new recording. The measuring canvas is kept by pointer and must stay alive for as long
// as this recorder measures through it.
void FrameRecorder::start(Canvas& measure) {
  measure_ = &measure;
  calls_.clear();
  text_.clear();
  clip_.reset();
  textScale_ = 1;
}

// Tells drawing calls from state calls. State calls cover no pixels themselves, and a partial
// replay must never skip them.
bool FrameRecorder::draws(Op op) { return op != Op::setTextScale && op != Op::setClip && op != Op::clearClip; }

// Appends a call and stamps drawing calls with the current clip and scale. The reference points
// into calls_ and is good only until the next add, so callers fill in the fields at once.
FrameRecorder::Call& FrameRecorder::add(Op op) {
  Call& call = calls_.emplace_back();
  call.op = op;
  if (draws(op)) {
    call.clipped = clip_.has_value();
    if (clip_) call.clip = *clip_;
    call.textScale = textScale_;
  }
  return call;
}

// Compares texts by content, since the same text can lie at different offsets in two recordings.
// Clip and scale count as well: the same drawing under another clip is a change.
bool FrameRecorder::sameCall(const Call& a, const FrameRecorder& other, const Call& b) const {
  return a.op == b.op && a.extra == b.extra && a.alpha == b.alpha && a.clipped == b.clipped && a.first == b.first &&
         a.second == b.second && std::equal(std::begin(a.v), std::end(a.v), std::begin(b.v)) && a.clip == b.clip &&
         a.textScale == b.textScale && textOf(a) == other.textOf(b);
}

// The rectangle a call may touch, cut to its clip. With a canvas, text is measured, which leaves
// that canvas at the call's text scale; without one, a generous band stands in and no font is
// asked.
Rect FrameRecorder::reach(const Call& call, Canvas* measure) const {
  const float* v = call.v;
  Rect r{};
  switch (call.op) {
    case Op::fillRect:
    case Op::fillRoundedRect:
    case Op::drawLogo:
      r = Rect{v[0], v[1], v[2], v[3]};
      break;
    case Op::fillTriangle: {
      const float x0 = std::min({v[0], v[2], v[4]}), x1 = std::max({v[0], v[2], v[4]});
      const float y0 = std::min({v[1], v[3], v[5]}), y1 = std::max({v[1], v[3], v[5]});
      r = Rect{x0, y0, x1 - x0, y1 - y0};
      // A flat triangle still covers the pixels its edge crosses.
      if (r.w <= 0) r.w = 1;
      if (r.h <= 0) r.h = 1;
      break;
    }
    case Op::drawText:
    case Op::drawTextFitted:
    case Op::drawLargeText: {
      const bool large = call.op == Op::drawLargeText;
      if (measure != nullptr) {
        measure->setTextScale(call.textScale);
        const float height = large ? measure->largeLineHeight() : measure->lineHeight();
        float width = large ? measure->largeTextWidth(textOf(call)) : measure->textWidth(textOf(call));
        // Fitted text is no wider than its limit, with one unit added for the tolerance in
        // fitting. A negative limit counts as 0.
        if (call.op == Op::drawTextFitted) width = std::min(width, std::max(v[2], 0.0f) + 1.0f);
        const float pad = textPad(height);
        r = Rect{v[0] - pad, v[1] - pad, width + 2 * pad, height + 2 * pad};
      } else {
        // A band as tall as any line of this scale, open to the right.
        const float height = (large ? 40.0f : 16.0f) * 2.0f * std::max(call.textScale, 0.25f);
        const float pad = textPad(height);
        r = Rect{v[0] - pad, v[1] - pad, 1.0e9f, height + 2 * pad};
      }
      break;
    }
    default:
      return Rect{};
  }
  if (!hasArea(r)) return Rect{};
  // An empty clip is not relied on to hide anything.
  return call.clipped && hasArea(call.clip) ? intersection(r, call.clip) : r;
}

void FrameRecorder::addText(Call& call, std::string_view text) {
  // An offset and not a view, because text_ may move its storage as it grows.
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

// The slots of v set here and in the methods below are read back by reach, holeAfter and
// replayCall. A rectangle takes 0 to 3 and a radius 4, so a change of layout has to be made in all
// of them.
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

// Measurements come straight from the real canvas, so a widget lays itself out while recording as
// it would when drawing. Before start has been called they are 0.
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
  textScale_ = scale;
}

void FrameRecorder::drawLogo(LogoKind kind, const Rect& rect, std::uint8_t alpha) {
  Call& call = add(Op::drawLogo);
  call.extra = static_cast<std::uint8_t>(kind);
  call.alpha = alpha;
  call.v[0] = rect.x, call.v[1] = rect.y, call.v[2] = rect.w, call.v[3] = rect.h;
}

void FrameRecorder::setClip(std::optional<Rect> clip) {
  clip_ = clip;
  if (!clip) {
    // An operation of its own, since the four numbers of a setClip call cannot express having no
    // clip.
    add(Op::clearClip);
    return;
  }
  Call& call = add(Op::setClip);
  call.v[0] = clip->x, call.v[1] = clip->y, call.v[2] = clip->w, call.v[3] = clip->h;
}

// Finds where this frame differs from the one on screen. Equal calls are stripped from both ends,
// and the calls left between them add the areas they reach. If one call is inserted at index 4 of
// 10, the prefix is 4, the suffix 6, and only the new call counts.
std::vector<Rect> FrameRecorder::changedAreas(const FrameRecorder& shown, Canvas& measure,
                                              std::size_t maxAreas) const {
  std::vector<Rect> areas;
  const std::size_t n = calls_.size(), m = shown.calls_.size();
  std::size_t prefix = 0;
  while (prefix < n && prefix < m && sameCall(calls_[prefix], shown, shown.calls_[prefix])) ++prefix;
  std::size_t suffix = 0;
  // Limited to what the prefix left over, so that no call is counted in both runs.
  while (suffix < n - prefix && suffix < m - prefix &&
         sameCall(calls_[n - 1 - suffix], shown, shown.calls_[m - 1 - suffix])) {
    ++suffix;
  }
  // Between the two runs of equal calls: pairs in step when both have as many
  // calls there (a moving meter), else every call of both.
  const std::size_t mine = n - prefix - suffix, theirs = m - prefix - suffix;
  for (std::size_t i = 0; i < std::max(mine, theirs); ++i) {
    const bool inStep = mine == theirs;
    if (inStep && sameCall(calls_[prefix + i], shown, shown.calls_[prefix + i])) continue;
    // Both the new and the old reach are added: the new place needs painting, and the old one has
    // to be cleared of what was there. State calls reach nothing; their effect shows in the clip
    // and scale of the drawing calls after them.
    if (i < mine) addArea(areas, reach(calls_[prefix + i], &measure), maxAreas);
    if (i < theirs) addArea(areas, shown.reach(shown.calls_[prefix + i], &measure), maxAreas);
  }
  return areas;
}

// Estimates what a call costs inside the area. A count of 0 calls means it does not reach the
// area, which replay takes as the signal to skip it. No canvas is used, so text is judged by its
// wide band and is not dropped for being measured too narrow.
DrawWork FrameRecorder::workOf(const Call& call, const Rect& area, float pixelArea) const {
  DrawWork work;
  const Rect covered = intersection(reach(call, nullptr), area);
  if (!hasArea(covered)) return work;
  work.calls = 1;
  switch (call.op) {
    case Op::fillTriangle:
      work.triangles = 1;
      break;
    case Op::fillRoundedRect:
      // At most a rectangle per pixel row: runs of rows of one colour.
      work.triangles = 2 * static_cast<std::uint64_t>(std::ceil(covered.h * std::sqrt(pixelArea)));
      break;
    case Op::drawText:
    case Op::drawTextFitted:
    case Op::drawLargeText:
      // Two triangles for each byte, so characters of several bytes are counted more than once.
      work.triangles = 2 * std::uint64_t{call.textLength};
      break;
    default:
      work.triangles = 2;
      break;
  }
  // Text is counted by its band, which is larger than its glyphs.
  work.pixels = static_cast<std::uint64_t>(areaOf(covered) * pixelArea);
  return work;
}

// Finds a rounded rectangle that the very next call covers in part, such as a border with its
// filling. The next one must be opaque at both ends of its gradient and lie wholly inside. As
// nothing was recorded between the two, they share the same clip.
const FrameRecorder::Call* FrameRecorder::holeAfter(std::size_t index) const {
  if (index + 1 >= calls_.size() || calls_[index].op != Op::fillRoundedRect) return nullptr;
  const Call& outer = calls_[index];
  const Call& inner = calls_[index + 1];
  if (inner.op != Op::fillRoundedRect || inner.first.alpha() != 255 || inner.second.alpha() != 255) return nullptr;
  const float* o = outer.v;
  const float* i = inner.v;
  const bool inside = i[2] > 0 && i[3] > 0 && i[0] >= o[0] && i[1] >= o[1] && i[0] + i[2] <= o[0] + o[2] &&
                      i[1] + i[3] <= o[1] + o[3];
  return inside ? &inner : nullptr;
}

DrawWork FrameRecorder::workAt(std::size_t index, const Rect& area, float pixelArea, const Call** around) const {
  *around = nullptr;
  DrawWork work = workOf(calls_[index], area, pixelArea);
  if (work.calls == 0) return work;
  // Only where the hole is drawn too does it cover what is left out.
  if (const Call* hole = holeAfter(index)) {
    if (const DrawWork covered = workOf(*hole, area, pixelArea); covered.calls > 0) {
      // An outer rectangle of 5000 pixels around one of 4704 costs 296; the inner one is counted
      // at its own index. The minimum keeps the unsigned difference from wrapping.
      work.pixels -= std::min(work.pixels, covered.pixels);
      *around = hole;
    }
  }
  return work;
}

// Draws the calls that reach the area and returns their estimated cost. The area only selects
// calls: those kept are drawn in full under their recorded clip, and this method sets no clip of
// its own.
DrawWork FrameRecorder::replay(Canvas& target, const Rect& area, float pixelScale) const {
  DrawWork work;
  const float pixelArea = pixelScale * pixelScale;
  for (std::size_t index = 0; index < calls_.size(); ++index) {
    const Call& call = calls_[index];
    const Call* around = nullptr;
    // State calls bypass the test and are passed on even when the drawing around them is skipped,
    // or later calls would use the wrong clip or scale.
    if (draws(call.op)) {
      const DrawWork one = workAt(index, area, pixelArea, &around);
      if (one.calls == 0) continue;
      work += one;
    }
    replayCall(target, call, around);
  }
  return work;
}

// Adds up the same estimates as replay for the same area without drawing, so the cost can be known
// beforehand.
DrawWork FrameRecorder::work(const Rect& area, float pixelScale) const {
  DrawWork work;
  const float pixelArea = pixelScale * pixelScale;
  const Call* around = nullptr;
  for (std::size_t index = 0; index < calls_.size(); ++index) {
    if (draws(calls_[index].op)) work += workAt(index, area, pixelArea, &around);
  }
  return work;
}

void FrameRecorder::replay(Canvas& target) const {
  // Nothing is skipped here, so a hole is sure to be filled by the call after it.
  for (std::size_t index = 0; index < calls_.size(); ++index) replayCall(target, calls_[index], holeAfter(index));
}

// Issues one recorded call to the target. When around is given, it only describes what may be left
// out; that rectangle is drawn by its own call, the next in the recording.
void FrameRecorder::replayCall(Canvas& target, const Call& call, const Call* around) const {
  if (around != nullptr) {
    const float* v = call.v;
    const float* h = around->v;
    target.fillRoundedRectAround(Rect{v[0], v[1], v[2], v[3]}, call.first, call.second, v[4],
                                 Rect{h[0], h[1], h[2], h[3]}, h[4]);
    return;
  }
  {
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
