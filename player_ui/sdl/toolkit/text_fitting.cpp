/*
 * Makes text fit a given width or box by shortening, wrapping or shrinking it, measuring with the
 * canvas at its current text scale. The fits test underlies both fitKeepingNumber, which shortens
 * the words before a final number, and wrapText, which breaks text into lines. The helper
 * fittingPrefix finds how much of a string can stay, without splitting a UTF-8 character. On top
 * of wrapText, drawWrappedText lowers the canvas scale until the lines fit, and restores it
 * afterwards.
 */
#include "player_ui/sdl/toolkit/text_fitting.h"

#include <algorithm>
#include <cstddef>

#include "core/api/text_utils.h"

namespace vek::player_ui::sdl {
namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026
// Slack in logical units, so that a rounding difference does not shorten or wrap a text that just
// fits.
constexpr float tolerance = 0.5f;

bool fits(Canvas& canvas, std::string_view text, float maxWidth) {
  return canvas.textWidth(text) <= maxWidth + tolerance;
}

// The length of the longest start of text, in whole UTF-8 characters, whose
// width with `tail` after it fits.
std::size_t fittingPrefix(Canvas& canvas, std::string_view text, std::string_view tail, float maxWidth) {
  std::size_t best = 0;
  std::string trial;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && core::api::isUtf8Continuation(text[i])) continue;  // inside a character
    trial.assign(text.substr(0, i));
    trial += tail;
    // Stops at the first start that is too wide, taking longer ones to be wider still.
    if (!fits(canvas, trial, maxWidth)) break;
    best = i;
  }
  return best;
}

}  // namespace

std::string fitKeepingNumber(Canvas& canvas, std::string_view text, float maxWidth) {
  if (fits(canvas, text, maxWidth)) return std::string(text);
  std::size_t digits = text.size();
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  // Without a final number after a space there is nothing to protect, so "Track12", "12" and
  // "Track" come back whole, even when too wide.
  if (digits == text.size() || digits == 0 || text[digits - 1] != ' ') return std::string(text);
  const std::string_view number = text.substr(digits);
  std::string_view front = text.substr(0, digits - 1);
  while (!front.empty() && front.back() == ' ') front.remove_suffix(1);
  std::string tail(ellipsis);
  tail += ' ';
  tail += number;
  const std::size_t kept = fittingPrefix(canvas, front, tail, maxWidth);
  // Not one character fits beside the ellipsis and number, so the number stands alone, even if it
  // is itself too wide.
  if (kept == 0) return std::string(number);
  std::string out(front.substr(0, kept));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Spaces at the cut are dropped first: "Morning Mix 12" cut after "Morning " becomes "Morning…
  // 12".
  return out + tail;
}

void drawLabelKeepingNumber(Canvas& canvas, std::string_view text, Color color, Point origin, float maxWidth) {
  canvas.drawTextFitted(fitKeepingNumber(canvas, text, maxWidth), color, origin, maxWidth);
}

std::vector<std::string> wrapText(Canvas& canvas, std::string_view text, float maxWidth, bool* wordsBroken) {
  if (wordsBroken != nullptr) *wordsBroken = false;
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end;
    std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (fits(canvas, joined, maxWidth)) {
      line = std::move(joined);
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    // A word wider than a line goes on in pieces.
    while (!fits(canvas, word, maxWidth)) {
      if (wordsBroken != nullptr) *wordsBroken = true;
      std::size_t piece = fittingPrefix(canvas, word, {}, maxWidth);
      // Taking one character anyway shortens the word on each pass; with an empty piece the loop
      // would never end.
      if (piece == 0) {  // not even one character fits: one per line
        piece = core::api::utf8CharLength(word, 0);
      }
      lines.emplace_back(word.substr(0, piece));
      word.remove_prefix(piece);
    }
    // The rest of a broken word stays open, so the next word can join it on the same line.
    line = std::string(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void drawWrappedText(Canvas& canvas, std::string_view text, Color color, const Rect& box, float textScale) {
  // The canvas is at textScale already: a text that fits changes no scale.
  if (text.empty() || !(box.w > 0) || !(box.h > 0)) return;
  std::vector<std::string> lines;
  float scale = textScale;
  float lineHeight = 0;
  // Twentieths, as the canvas keeps its scales.
  for (int step = 0;; ++step) {
    scale = textScale * (1.0f - 0.05f * static_cast<float>(step));
    if (step > 0) canvas.setTextScale(scale);
    lineHeight = canvas.lineHeight();
    bool broken = false;
    lines = wrapText(canvas, text, box.w, &broken);
    // Shrinking goes on while a word is broken or the lines are too tall, in steps of 5% of
    // textScale: step 2 is 0.9 of it, and step 10, at half, is the last.
    if ((!broken && lineHeight * static_cast<float>(lines.size()) <= box.h + tolerance) || step >= 10) break;
  }
  std::size_t room = lineHeight > 0 ? static_cast<std::size_t>((box.h + tolerance) / lineHeight) : lines.size();
  // At least one line is kept even in a box lower than a line, so back() below has a line to work
  // on.
  room = std::max<std::size_t>(room, 1);
  if (lines.size() > room) {
    // Still too many: the rest is cut, and the last line shown says so.
    lines.resize(room);
    lines.back() += " ";
    lines.back() += ellipsis;
  }
  // Centres the block vertically: two lines of 20 in a box of 50 start 5 below its top.
  const float top = box.y + (box.h - lineHeight * static_cast<float>(lines.size())) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    canvas.drawTextFitted(lines[i], color, Point{box.x, top + lineHeight * static_cast<float>(i)}, box.w);
  }
  // The caller's scale comes back, so later drawing is not affected by the shrinking.
  if (scale != textScale) canvas.setTextScale(textScale);
}

}  // namespace vek::player_ui::sdl
