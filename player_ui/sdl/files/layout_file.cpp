/*
 * Turns a WindowLayout into lines of text and back, and computes the layout of a first start.
 * parseLayout checks the magic line, splits the further lines into tokens and feeds them to one
 * LayoutReader, whose finish checks that the required lines came before it hands the record out.
 * formatLayout writes the same lines and clamps to the limits the reader tests, so a change to a
 * keyword, token order or limit has to be made on both sides. readLayout and writeLayout put the
 * text file helpers around this pair. defaultLayout is pure arithmetic on the usable area.
 */
#include "player_ui/sdl/files/layout_file.h"

#include <algorithm>
#include <limits>

#include "player_ui/sdl/files/text_file.h"

namespace vek::player_ui::sdl {
namespace {

// The limits are inclusive: "100" and "16384" pass, "99" and "16385" give nothing, as does a token
// that is no number.
std::optional<std::int32_t> parseSize(std::string_view token) {
  const auto value = parseInt32(token);
  if (!value || *value < minLayoutSize || *value > maxLayoutSize) return std::nullopt;
  return value;
}

std::optional<bool> parseOnOff(std::string_view token) {
  if (token == "on") return true;
  if (token == "off") return false;
  return std::nullopt;
}

// Splits at blanks (byte 32 only); runs of blanks give no empty tokens.
void tokenize(std::string_view line, std::vector<std::string_view>& tokens) {
  // The caller passes the same vector for every line, so it is emptied here and its storage
  // reused. The tokens are views into the line and need its text to stay alive.
  tokens.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    // After trailing blanks the second inner loop finds nothing, so start equals i and no token is
    // added.
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
}

// Takes the "remaining" and "cue-load" flags out of the tokens from `first`
// on; false when a flag is given twice.
bool takeFlags(std::vector<std::string_view>& tokens, std::size_t first, DeckPaneFlags& flags) {
  // The flags may stand anywhere from `first` on, and in either order. The other tokens are moved
  // down over them in place: "player A remaining 0 0 380 514" shrinks from 7 tokens to 6, so
  // callers must test the token count after this call.
  bool remaining = false;
  bool cueLoad = false;
  flags = {};
  if (tokens.size() <= first) return true;
  std::size_t out = first;
  for (std::size_t i = first; i < tokens.size(); ++i) {
    if (tokens[i] == "remaining") {
      if (remaining) return false;
      remaining = true;
    } else if (tokens[i] == "cue-load") {
      if (cueLoad) return false;
      cueLoad = true;
    } else {
      // out never runs ahead of i, so a token is not overwritten before it has been looked at.
      tokens[out++] = tokens[i];
    }
  }
  tokens.resize(out);
  flags = {remaining, cueLoad};
  return true;
}

// Which lines have been read so far. It serves two ends: some kinds are refused when they come
// twice, and finish uses it to find required lines that never came.
struct Seen {
  bool mode = false;
  bool library = false;
  bool mixer = false;
  bool playlist = false;
  bool beats = false;
  bool mdiMixer = false;
  bool mdiPlaylist = false;
  bool mdiBeats = false;
  bool mdiFullscreen = false;
  bool mdiWindow = false;
  bool mdiArea = false;
  bool mdiLibrary = false;
  bool anyMdi = false;
  bool anyMdiPlacement = false;
};

// Collects one file line by line. The one-window part is gathered in members of its own and joined
// to the layout only in finish, because the "mdi" lines may come in any order and whether they are
// complete is known only at the end. After a false from line the half-filled reader is to be
// dropped, as parseLayout does.
class LayoutReader {
 public:
  // Fullscreen and maximized stay as set here when the file has no "mdi fullscreen" or "mdi
  // window" line, since finish does not require either. The mixer value is always replaced,
  // because finish demands an "mdi mixer" line.
  LayoutReader() {
    oneWindow_.mixerOpen = true;
    oneWindow_.fullscreen = true;
    oneWindow_.maximized = true;
  }

  bool line(std::vector<std::string_view>& t) {
    // Blank lines, also those of blanks alone, are accepted and skipped.
    if (t.empty()) return true;
    const std::string_view kind = t[0];
    if (kind == "player") return player(t);
    if (kind == "mdi") return mdi(t);
    if (kind == "mode") {
      if (t.size() != 2 || seen_.mode) return false;
      seen_.mode = true;
      if (t[1] == "separate") {
        layout_.mode = WindowMode::separate;
      } else if (t[1] == "mdi") {
        layout_.mode = WindowMode::oneWindow;
      } else {
        return false;
      }
      return true;
    }
    if (kind == "library") {
      if (t.size() != 5) return false;
      // The size test must come first: taking a subspan beyond the end of the tokens is undefined
      // behaviour.
      const auto placement = parseWindowPlacement(std::span(t).subspan(1, 4));
      if (!placement) return false;
      layout_.library = *placement;
      seen_.library = true;
      return true;
    }
    if (kind == "mixer" || kind == "playlist") {
      if (t.size() != 6) return false;
      const auto open = parseOpenClosed(t[1]);
      const auto placement = parseWindowPlacement(std::span(t).subspan(2, 4));
      if (!open || !placement) return false;
      // A later line of the same kind replaces the earlier one here, unlike "mode" and "beats",
      // which are refused when repeated.
      auto& entry = kind == "mixer" ? layout_.mixer : layout_.playlist;
      entry = {*open, *placement};
      (kind == "mixer" ? seen_.mixer : seen_.playlist) = true;
      return true;
    }
    if (kind == "beats") {
      if (seen_.beats) return false;
      // The optional word moves the four numbers along by one: "beats open vertical 740 0 440 186"
      // has 7 tokens with the placement from index 3, without the word it has 6 with the placement
      // from index 2.
      const bool vertical = t.size() == 7 && t[2] == "vertical";
      if (t.size() != 6 && !vertical) return false;
      const auto open = parseOpenClosed(t[1]);
      const auto placement = parseWindowPlacement(std::span(t).subspan(vertical ? 3 : 2, 4));
      if (!open || !placement) return false;
      layout_.beats = {*open, *placement};
      layout_.beatsVertical = vertical;
      seen_.beats = true;
      return true;
    }
    return false;
  }

  // Moves the collected parts out, so it can be called once per reader, after the last line.
  std::optional<WindowLayout> finish() {
    if (layout_.decks.empty() || !seen_.mode || !seen_.library || !seen_.mixer || !seen_.playlist ||
        !seen_.beats) {
      return std::nullopt;
    }
    // A single "mdi" line makes the mixer, playlist and beats lines of that part mandatory; a file
    // with none leaves oneWindow empty.
    if (seen_.anyMdi) {
      if (!seen_.mdiMixer || !seen_.mdiPlaylist || !seen_.mdiBeats) return std::nullopt;
      // Edited placements hang together: a placement on any pane needs the "mdi library" line, and
      // "mdi area" and "mdi library" must both be there or both be missing. Without them the part
      // is accepted with no edited placements.
      if (seen_.anyMdiPlacement && !seen_.mdiLibrary) return std::nullopt;
      if (seen_.mdiArea != seen_.mdiLibrary) return std::nullopt;
      if (seen_.mdiLibrary) {
        edited_.decks = std::move(editedDecks_);
        oneWindow_.edited = std::move(edited_);
      }
      layout_.oneWindow = std::move(oneWindow_);
    }
    return std::move(layout_);
  }

 private:
  bool player(std::vector<std::string_view>& t) {
    DeckPaneFlags flags;
    // takeFlags has to run before the count is tested; what remains must be "player", the side and
    // four numbers.
    if (!takeFlags(t, 2, flags) || t.size() != 6) return false;
    // The 33rd deck line rejects the file instead of being ignored. formatLayout stops at the same
    // limit.
    if (layout_.decks.size() >= maxLayoutDecks) return false;
    const auto side = parseCrossfaderSide(t[1]);
    const auto placement = parseWindowPlacement(std::span(t).subspan(2, 4));
    if (!side || !placement) return false;
    layout_.decks.push_back({*placement, *side, flags.showRemaining, flags.cueLoad});
    return true;
  }

  // An optional placement in tokens 3..6 of a 3- or 7-token "mdi" line.
  bool optionalPlacement(const std::vector<std::string_view>& t, std::optional<Placement>& out) {
    out.reset();
    if (t.size() == 3) return true;
    if (t.size() != 7) return false;
    out = parseWindowPlacement(std::span(t).subspan(3, 4));
    if (!out) return false;
    // Remembered so that finish can insist on the "mdi library" line that goes with edited
    // placements.
    seen_.anyMdiPlacement = true;
    return true;
  }

  bool mdi(std::vector<std::string_view>& t) {
    seen_.anyMdi = true;
    if (t.size() < 2) return false;
    const std::string_view kind = t[1];
    if (kind == "player") {
      DeckPaneFlags flags;
      // With only "mdi player" there is nothing from index 3 on, so takeFlags succeeds; the second
      // test is what keeps t[2] in range.
      if (!takeFlags(t, 3, flags) || t.size() < 3) return false;
      if (oneWindow_.deckSides.size() >= maxLayoutDecks) return false;
      const auto side = parseCrossfaderSide(t[2]);
      std::optional<Placement> placement;
      if (!side || !optionalPlacement(t, placement)) return false;
      // The three lists grow together, one entry per pane and an empty placement where the line
      // had none, so that an index means the same deck in each.
      oneWindow_.deckSides.push_back(*side);
      oneWindow_.deckFlags.push_back(flags);
      editedDecks_.push_back(placement);
      return true;
    }
    if (kind == "mixer" || kind == "playlist" || kind == "beats") {
      if (t.size() < 3) return false;
      const auto open = parseOpenClosed(t[2]);
      std::optional<Placement> placement;
      if (!open || !optionalPlacement(t, placement)) return false;
      if (kind == "mixer") {
        oneWindow_.mixerOpen = *open;
        // Stored in any case, but it reaches the layout only when finish attaches edited_.
        edited_.mixer = placement;
        seen_.mdiMixer = true;
      } else if (kind == "playlist") {
        oneWindow_.playlistOpen = *open;
        edited_.playlist = placement;
        seen_.mdiPlaylist = true;
      } else {
        if (seen_.mdiBeats) return false;
        oneWindow_.beatsOpen = *open;
        edited_.beats = placement;
        seen_.mdiBeats = true;
      }
      return true;
    }
    if (kind == "fullscreen") {
      if (t.size() != 3 || seen_.mdiFullscreen) return false;
      const auto on = parseOnOff(t[2]);
      if (!on) return false;
      oneWindow_.fullscreen = *on;
      seen_.mdiFullscreen = true;
      return true;
    }
    if (kind == "window") {
      if (seen_.mdiWindow) return false;
      if (t.size() == 3 && t[2] == "maximized") {
        oneWindow_.maximized = true;
      } else if (t.size() == 4) {
        const auto w = parseSize(t[2]);
        const auto h = parseSize(t[3]);
        if (!w || !h) return false;
        oneWindow_.maximized = false;
        oneWindow_.width = *w;
        oneWindow_.height = *h;
      } else {
        return false;
      }
      seen_.mdiWindow = true;
      return true;
    }
    if (kind == "area") {
      if (t.size() != 4 || seen_.mdiArea) return false;
      const auto w = parseSize(t[2]);
      const auto h = parseSize(t[3]);
      if (!w || !h) return false;
      // The line carries only a width and a height; the origin is always 0,0.
      edited_.area = {0, 0, *w, *h};
      seen_.mdiArea = true;
      return true;
    }
    if (kind == "library") {
      if (t.size() != 6 || seen_.mdiLibrary) return false;
      const auto placement = parseWindowPlacement(std::span(t).subspan(2, 4));
      if (!placement) return false;
      edited_.library = *placement;
      seen_.mdiLibrary = true;
      return true;
    }
    return false;
  }

  WindowLayout layout_;
  OneWindowLayout oneWindow_;
  EditedPanes edited_;
  // One entry per "mdi player" line; moved into edited_.decks by finish.
  std::vector<std::optional<Placement>> editedDecks_;
  Seen seen_;
};

// --- writing ---------------------------------------------------------------

std::int32_t clampPosition(std::int32_t value) {
  // Uses the bounds parseWindowPlacement tests, so -90000 is written as -80000 instead of making
  // the whole file unreadable.
  return std::clamp(value, -maxLayoutPosition, maxLayoutPosition);
}

std::int32_t clampSize(std::int32_t value) { return std::clamp(value, minLayoutSize, maxLayoutSize); }

void writeNumber(std::string& text, std::int32_t value) { text += std::to_string(value); }

void writePlacement(std::string& text, const Placement& placement) {
  for (const std::int32_t value : {clampPosition(placement.x), clampPosition(placement.y),
                                   clampSize(placement.w), clampSize(placement.h)}) {
    text += ' ';
    writeNumber(text, value);
  }
}

// The inverse of parseCrossfaderSide. A value other than 1 or 2 is written as "-" and so reads
// back as 0.
std::string_view sideLetter(std::uint8_t side) {
  if (side == 1) return "A";
  if (side == 2) return "B";
  return "-";
}

std::string_view openClosed(bool open) { return open ? "open" : "closed"; }

void writeFlags(std::string& text, bool showRemaining, bool cueLoad) {
  if (showRemaining) text += " remaining";
  if (cueLoad) text += " cue-load";
}

// defaultLayout calculates in 64 bits; a result beyond the 32-bit range is held at its end instead
// of wrapping round.
std::int32_t toInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Takes an optional minus sign and decimal digits, nothing else: an empty token, a lone "-", a
// plus sign or a blank give nothing. Leading zeros are accepted.
std::optional<std::int32_t> parseInt32(std::string_view token) {
  bool negative = false;
  if (!token.empty() && token.front() == '-') {
    negative = true;
    token.remove_prefix(1);
  }
  if (token.empty()) return std::nullopt;
  // Accumulate as a negative number so INT32_MIN fits.
  std::int64_t value = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps value at 2147483648 or below, so the next multiplication by
    // ten cannot overflow 64 bits however long the token is. The one extra above the 32-bit
    // maximum is there for the negative end.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Catches the case let through above: "2147483648" is refused here, while "-2147483648" has been
  // negated and fits.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::uint8_t> parseCrossfaderSide(std::string_view token) {
  if (token == "A") return 1;
  if (token == "B") return 2;
  if (token == "-") return 0;
  return std::nullopt;
}

std::optional<bool> parseOpenClosed(std::string_view token) {
  if (token == "open") return true;
  if (token == "closed") return false;
  return std::nullopt;
}

std::optional<Placement> parseWindowPlacement(std::span<const std::string_view> tokens) {
  if (tokens.size() != 4) return std::nullopt;
  const auto x = parseInt32(tokens[0]);
  const auto y = parseInt32(tokens[1]);
  const auto w = parseSize(tokens[2]);
  const auto h = parseSize(tokens[3]);
  if (!x || !y || !w || !h) return std::nullopt;
  if (*x < -maxLayoutPosition || *x > maxLayoutPosition || *y < -maxLayoutPosition ||
      *y > maxLayoutPosition) {
    return std::nullopt;
  }
  return Placement{*x, *y, *w, *h};
}

std::optional<WindowLayout> parseLayout(std::string_view text) {
  const auto firstEnd = text.find('\n');
  // The comparison is exact, so a trailing blank or a carriage return before the line feed rejects
  // the text. With no line feed at all, substr takes the whole text.
  if (text.substr(0, firstEnd) != layoutMagicLine) return std::nullopt;
  LayoutReader reader;
  std::vector<std::string_view> tokens;
  // One vector serves all lines. The longest valid line, an "mdi player" with both flags and a
  // placement, has 9 tokens.
  tokens.reserve(16);
  // Without this case npos + 1 would wrap to 0 and the magic line would be read again as a layout
  // line.
  std::string_view rest = firstEnd == std::string_view::npos ? std::string_view{} : text.substr(firstEnd + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    tokenize(rest.substr(0, end), tokens);
    if (!reader.line(tokens)) return std::nullopt;
    // The last line may lack its line feed; end + 1 would wrap to 0 then and the loop would never
    // end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return reader.finish();
}

std::string formatLayout(const WindowLayout& layout) {
  std::string text;
  text += layoutMagicLine;
  // The leading line feed ends the magic line.
  text += layout.mode == WindowMode::oneWindow ? "\nmode mdi\n" : "\nmode separate\n";

  // Decks beyond the limit are left out, since the reader would refuse the whole file for one too
  // many.
  const std::size_t deckCount = std::min(layout.decks.size(), maxLayoutDecks);
  for (std::size_t i = 0; i < deckCount; ++i) {
    const auto& deck = layout.decks[i];
    text += "player ";
    text += sideLetter(deck.side);
    writeFlags(text, deck.showRemaining, deck.cueLoad);
    writePlacement(text, deck.placement);
    text += '\n';
  }
  if (deckCount == 0) {
    // The format needs a deck entry; a start always opens one deck anyway.
    text += "player -";
    writePlacement(text, Placement{0, 0, 380, 514});
    text += '\n';
  }

  text += "library";
  writePlacement(text, layout.library);
  text += "\nmixer ";
  text += openClosed(layout.mixer.open);
  writePlacement(text, layout.mixer.placement);
  text += "\nplaylist ";
  text += openClosed(layout.playlist.open);
  writePlacement(text, layout.playlist.placement);
  text += "\nbeats ";
  text += openClosed(layout.beats.open);
  if (layout.beatsVertical) text += " vertical";
  writePlacement(text, layout.beats.placement);
  text += '\n';

  if (layout.oneWindow) {
    const auto& one = *layout.oneWindow;
    const auto& edited = one.edited;
    const std::size_t paneCount = std::min(one.deckSides.size(), maxLayoutDecks);
    for (std::size_t i = 0; i < paneCount; ++i) {
      text += "mdi player ";
      text += sideLetter(one.deckSides[i]);
      // deckFlags and the edited decks may be shorter than deckSides; a pane without an entry is
      // written without flags or placement.
      if (i < one.deckFlags.size()) writeFlags(text, one.deckFlags[i].showRemaining, one.deckFlags[i].cueLoad);
      if (edited && i < edited->decks.size() && edited->decks[i]) writePlacement(text, *edited->decks[i]);
      text += '\n';
    }
    text += one.fullscreen ? "mdi fullscreen on\n" : "mdi fullscreen off\n";
    // A window that is not maximized and has no known size gets no "mdi window" line, because a
    // size of 0 would have to be clamped to 100.
    if (one.maximized) {
      text += "mdi window maximized\n";
    } else if (one.width > 0 && one.height > 0) {
      text += "mdi window ";
      writeNumber(text, clampSize(one.width));
      text += ' ';
      writeNumber(text, clampSize(one.height));
      text += '\n';
    }
    // Placement is null when the layout has no edited part, and an empty optional when this one
    // tool has no placement; both give a line without numbers.
    const auto tool = [&](std::string_view name, bool open, const std::optional<Placement>* placement) {
      text += "mdi ";
      text += name;
      text += ' ';
      text += openClosed(open);
      if (placement != nullptr && *placement) writePlacement(text, **placement);
      text += '\n';
    };
    tool("mixer", one.mixerOpen, edited ? &edited->mixer : nullptr);
    tool("playlist", one.playlistOpen, edited ? &edited->playlist : nullptr);
    tool("beats", one.beatsOpen, edited ? &edited->beats : nullptr);
    // Writes the area and library lines as a pair, which finish requires as soon as any pane line
    // carries a placement.
    if (edited) {
      text += "mdi area ";
      writeNumber(text, clampSize(edited->area.w));
      text += ' ';
      writeNumber(text, clampSize(edited->area.h));
      text += "\nmdi library";
      writePlacement(text, edited->library);
      text += '\n';
    }
  }
  return text;
}

std::optional<WindowLayout> readLayout(const std::filesystem::path& path) {
  const auto file = readTextFile(path);
  // A file that cannot be read and one whose text is rejected look the same to the caller.
  if (file.status != TextFileStatus::read) return std::nullopt;
  return parseLayout(file.text);
}

std::size_t layoutDeckCount(const WindowLayout& layout) {
  // In one-window mode without a one-window part the default's two panes are counted. An empty
  // list still counts as 1.
  const std::size_t decks = layout.mode == WindowMode::oneWindow
                                ? layout.oneWindow.value_or(defaultOneWindowLayout()).deckSides.size()
                                : layout.decks.size();
  return std::max<std::size_t>(decks, 1);
}

std::expected<void, std::string> writeLayout(const std::filesystem::path& path, const WindowLayout& layout) {
  // The text is complete before the file is touched.
  return replaceTextFile(path, formatLayout(layout));
}

WindowLayout defaultLayout(std::optional<Placement> usableArea, std::int32_t mixerWidth,
                           std::int32_t mixerHeight) {
  // Coordinates are 64 bits wide so that sums such as X + W cannot overflow. The figures in the
  // comments below are for this 1920 x 1080 area and a 440 x 280 mixer.
  std::int64_t X = 0, Y = 0, W = 1920, H = 1080;
  if (usableArea && usableArea->w > 0 && usableArea->h > 0) {
    X = usableArea->x;
    Y = usableArea->y;
    W = usableArea->w;
    H = usableArea->h;
  }
  const std::int64_t R = X + W;
  const std::int64_t B = Y + H;
  const std::int64_t mw = mixerWidth > 0 ? mixerWidth : 440;
  const std::int64_t mh = mixerHeight > 0 ? mixerHeight : 280;
  const std::int64_t G = mw + 784;  // two decks of 380 and two gaps of 12 around the mixer
  // Height of the beats pane above the mixer. The mixer's bottom lines up with the decks' at 514,
  // so its top is at 514 - 280 = 234; 466 - 280 = 186 leaves a gap of 48 between them. A mixer
  // taller than 366 would push this under 100, hence the floor.
  const std::int64_t bh = std::max<std::int64_t>(466 - mh, 100);

  // Centres the group of decks and mixer: G is 1224, so L is 348. An area too narrow for the group
  // starts at its left edge.
  const std::int64_t L = W - G > 1 ? X + (W - G) / 2 : X;
  const std::int64_t dw = std::min<std::int64_t>(W, 380);
  const std::int64_t dh = std::min<std::int64_t>(H, 514);
  // The rightmost x at which a deck still fits, 1540 here, but never left of the area.
  const std::int64_t xr = std::max(R - dw, X);

  const auto place = [](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return Placement{toInt32(x), toInt32(y), toInt32(w), toInt32(h)};
  };

  WindowLayout layout;
  layout.decks.push_back({place(std::min(L, xr), Y, dw, dh), 1, false, false});
  // L + mw + 404 is one deck, the mixer and two gaps further right: 348 + 844 = 1192, ending at
  // 1572 = L + G. On an area 1000 wide it would be 844 and is pulled back to 620, so the panes
  // overlap instead of leaving the area.
  layout.decks.push_back({place(std::min(std::max(L + mw + 404, X), xr), Y, dw, dh), 2, false, false});

  const std::int64_t mixerW = std::min(mw, W);
  const std::int64_t mixerH = std::min(mh, H);
  const std::int64_t mixerX = std::min(std::max(L + 392, X), std::max(R - mixerW, X));
  // The smaller of two tops: the one that keeps the mixer inside the area (800) and the one that
  // lines its bottom up with the decks (234).
  const std::int64_t mixerY = std::min(std::max(B - mixerH, Y), std::max(Y + 514 - mh, Y));
  layout.mixer = {true, place(mixerX, mixerY, mixerW, mixerH)};

  layout.beats = {true, place(mixerX, Y, std::min(mw, W), std::min(bh, H))};
  layout.beatsVertical = true;

  const std::int64_t libraryW = std::min(G, W);
  // 574 is the top offset of 562 plus a margin of 12 below: 1080 - 574 = 506. The height is at
  // least 300 and at most 640, but never more than the area's own, even when that is under 300.
  const std::int64_t libraryH = std::min(std::max<std::int64_t>(H - 574, 300), std::min<std::int64_t>(H, 640));
  // Starts 562 below the top, 48 under the decks, or higher when it would run past the bottom
  // edge.
  layout.library = place(std::min(L, std::max(R - libraryW, X)), std::min(std::max(B - libraryH, Y), Y + 562),
                         libraryW, libraryH);

  const std::int64_t playlistW = std::min<std::int64_t>(W, 560);
  const std::int64_t playlistH = std::min<std::int64_t>(H, 640);
  // Wanted 12 to the right of the library, at 1584, but limited to 1920 - 560 = 1360, where it
  // overlaps the library. It starts closed.
  layout.playlist = {false, place(std::min(std::max(L + libraryW + 12, X), std::max(R - playlistW, X)),
                                  std::min(std::max(B - playlistH, Y), Y + 562), playlistW, playlistH)};

  layout.mode = WindowMode::separate;
  return layout;
}

OneWindowLayout defaultOneWindowLayout() {
  OneWindowLayout one;
  // One entry per pane in both lists, in the same order.
  one.deckSides = {1, 2};
  one.deckFlags = {DeckPaneFlags{}, DeckPaneFlags{}};
  one.mixerOpen = true;
  one.playlistOpen = false;
  one.beatsOpen = true;
  one.fullscreen = false;
  one.maximized = false;
  return one;
}

}  // namespace vek::player_ui::sdl
