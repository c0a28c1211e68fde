/*
 * Computes where the panes of the one window go and hands the rectangles to the PaneList as
 * placements. placeAutomatically derives them afresh from the open panes through arrangePanes.
 * applyEditedPanes scales the user's own placements from the area they were made for to the
 * window, finds places for the panes that have none and writes those back into the record.
 * rememberPanePlacement goes the other way, from window units to the units of that area. The order
 * of the pane views ties the parallel lists in applyEditedPanes together.
 */
#include "player_ui/sdl/shell/pane_arrangement.h"

#include <algorithm>
#include <cmath>

namespace vek::player_ui::sdl {
namespace {

constexpr float gap = 6;
constexpr float searchGrid = 5;
constexpr float searchScales[] = {1.0f, 0.875f, 0.75f, 0.625f, 0.5f};

std::int32_t roundToInt(float v) { return static_cast<std::int32_t>(std::lround(v)); }

// One pane that applyEditedPanes places, with the edited slot it reads and
// writes.
struct EditedItem {
  const View* view = nullptr;
  Rect defaults{};
  std::optional<Placement>* optionalSlot = nullptr;  // decks, mixer, playlist, beats
  Placement* librarySlot = nullptr;                  // the library, always present
  // Working copy of the slot: emptied on a collision, filled when a place is found, written back
  // at the end.
  std::optional<Placement> stored;
};

bool overlapsAny(const Rect& r, const std::vector<Rect>& occupied) {
  return std::any_of(occupied.begin(), occupied.end(), [&](const Rect& o) { return overlaps(r, o); });
}

// The first grid position, row by row from the top and left to right, where a
// w x h rectangle overlaps nothing occupied. Positions that would overlap a
// rectangle already seen in the row are skipped past its right edge, which
// gives the same first position as trying each in turn.
std::optional<Point> firstFreePlace(float width, float height, float w, float h, const std::vector<Rect>& occupied) {
  // For a width of 1000 and w of 380 this is 620 / 5 = 124, so the last column tried is x = 620. A
  // rectangle larger than the window gives a negative bound, no turn of the loop and no place.
  const long lastX = static_cast<long>(std::floor((width - w) / searchGrid));
  const long lastY = static_cast<long>(std::floor((height - h) / searchGrid));
  for (long yi = 0; yi <= lastY; ++yi) {
    const float y = static_cast<float>(yi) * searchGrid;
    long xi = 0;
    while (xi <= lastX) {
      const Rect candidate{static_cast<float>(xi) * searchGrid, y, w, h};
      const auto hit = std::find_if(occupied.begin(), occupied.end(),
                                    [&](const Rect& o) { return overlaps(candidate, o); });
      if (hit == occupied.end()) return Point{candidate.x, candidate.y};
      // A right edge at 386 gives ceil(77.2) = 78, so the next try is at x = 390. Taking at least
      // xi + 1 keeps the scan advancing whatever the rounding does.
      const long next = static_cast<long>(std::ceil((hit->x + hit->w) / searchGrid));
      xi = std::max(xi + 1, next);
    }
  }
  return std::nullopt;
}

// Reads rect, where the pane was last laid out, and not its placement. A null view or one that is
// not in the list gives none.
std::optional<Placement> roundedRectOf(const PaneList& panes, const View* view) {
  if (view == nullptr) return std::nullopt;
  const PaneEntry* e = panes.find(*view);
  if (e == nullptr) return std::nullopt;
  return Placement{roundToInt(e->rect.x), roundToInt(e->rect.y), roundToInt(e->rect.w), roundToInt(e->rect.h)};
}

}  // namespace

// Works downwards, with y as the top of the space still free: the strip, then the row, then the
// library and playlist in what remains. A pane that is not open keeps an empty result.
ArrangeResult arrangePanes(const Rect& a, const ArrangeInput& input, const PaneSizes& sizes) {
  ArrangeResult out;
  out.decks.resize(static_cast<std::size_t>(input.deckCount));

  const bool topStrip = input.beatsOpen && !input.beatsVertical;
  const bool beatsInRow = input.beatsOpen && input.beatsVertical;
  const bool toolInRow = input.mixerOpen || beatsInRow;
  // The mixer and vertical lanes share one column as wide as the mixer; lanes alone take a column
  // of beatsHeight, since they are the strip turned on its side.
  const float toolWidth = input.mixerOpen ? sizes.mixerWidth : sizes.beatsHeight;
  const bool bottomArea = input.libraryPresent || input.playlistOpen;

  const float x0 = a.x + gap;
  float y = a.y + gap;
  const float inner = std::max(0.0f, a.w - 2 * gap);
  float used = 0;

  if (topStrip) {
    // The strip takes at most a third of the height between the margins: a height of 600 gives
    // min(588 / 3, 230) = 196, which makes used 202 and moves y down by as much.
    const float s = std::min((a.h - 2 * gap) / 3, sizes.beatsHeight);
    out.beats = Rect{x0, y, inner, std::max(s, 0.0f)};
    used = s > 0 ? s + gap : gap;
    y += used;
  }

  // The row: deck 0, the tool item, then the other decks.
  const std::size_t decks = out.decks.size();
  const std::size_t items = decks + (toolInRow ? 1 : 0);
  if (items > 0) {
    const float gaps = static_cast<float>(items - 1) * gap;
    const float natural = static_cast<float>(decks) * sizes.deckWidth + (toolInRow ? toolWidth : 0.0f);
    // Gaps are not scaled, so they come off the width first. Two decks and the mixer are 1200 wide
    // by nature; an inner width of 988 leaves 976 after two gaps, a factor of 0.81. The cap of 1
    // keeps the row from growing past its natural size.
    const float fitW = natural > 0 ? std::min(1.0f, std::max(0.0f, inner - gaps) / natural) : 0.0f;
    // With something below, the row may use half the height left under the strip: 700 without a
    // strip gives 350, and 350 / 544 is a factor of 0.64.
    const float room = bottomArea ? (a.h - used) * 0.5f : std::max(0.0f, a.h - used - 2 * gap);
    const float fitH = sizes.deckHeight > 0 ? room / sizes.deckHeight : 0.0f;
    // One factor for both directions keeps the proportions of the items. Of 0.81 and 0.64 the
    // height's 0.64 decides.
    const float scale = std::max(0.0f, std::min(fitW, fitH));
    const float rowH = sizes.deckHeight * scale;
    // Centres the row. At 0.643 the 1200 units shrink to about 772, the gaps add 12, and (988 -
    // 784) / 2 puts the first deck about 102 units in.
    float x = x0 + std::max(0.0f, (inner - (natural * scale + gaps)) / 2);

    auto placeTool = [&] {
      const float width = toolWidth * scale;
      if (beatsInRow && input.mixerOpen) {
        // In the shared column the mixer stands at the bottom with its own scaled height and the
        // lanes get the rest: at full scale 310 for the mixer and 544 - 310 - 6 = 228 for the
        // lanes.
        const float m = std::min(rowH, sizes.mixerHeight * scale);
        out.mixer = Rect{x, y + rowH - m, width, m};
        out.beats = Rect{x, y, width, std::max(0.0f, rowH - m - gap)};
      } else if (beatsInRow) {
        out.beats = Rect{x, y, width, rowH};
      } else {
        out.mixer = Rect{x, y, width, rowH};
      }
      x += width + gap;
    };
    auto placeDeck = [&](std::size_t i) {
      const float width = sizes.deckWidth * scale;
      out.decks[i] = Rect{x, y, width, rowH};
      x += width + gap;
    };

    if (decks > 0) placeDeck(0);
    if (toolInRow) placeTool();
    for (std::size_t i = 1; i < decks; ++i) placeDeck(i);
    y += rowH + gap;
  }

  // Becomes 0, not negative, when the row already reaches the bottom margin.
  const float h = std::max(0.0f, a.y + a.h - gap - y);
  if (input.libraryPresent && input.playlistOpen) {
    const float w = inner - gap;
    // The playlist gets 40 % of the width but no more than its fixed size. An inner width of 988
    // leaves 982 after the gap: 392.8 for the playlist and 589.2 for the library.
    const float pw = std::min(std::max(0.0f, w) * 0.4f, sizes.playlistWidth);
    const float lw = std::max(0.0f, w - pw);
    out.library = Rect{x0, y, lw, h};
    out.playlist = Rect{x0 + lw + gap, y, pw, h};
  } else if (input.libraryPresent) {
    out.library = Rect{x0, y, inner, h};
  } else if (input.playlistOpen) {
    out.playlist = Rect{x0, y, inner, h};
  }
  return out;
}

ArrangeInput arrangeInputFor(const OneWindowPanes& views) {
  // The values go in by position, so they must follow the field order of ArrangeInput; two swapped
  // flags would still compile.
  return ArrangeInput{views.decks.size(),     views.mixer != nullptr, views.playlist != nullptr,
                      views.library != nullptr, views.beats != nullptr, views.beatsVertical};
}

void placeAutomatically(PaneList& panes, const OneWindowPanes& views, float width, float height) {
  if (width < 1 || height < 1) return;
  // Null decks count too, so that r.decks has an entry for each index of views.decks.
  const ArrangeResult r = arrangePanes(Rect{0, 0, width, height}, arrangeInputFor(views));
  for (std::size_t i = 0; i < views.decks.size(); ++i)
    if (views.decks[i] != nullptr) panes.setPlacement(*views.decks[i], r.decks[i]);
  if (views.mixer != nullptr) panes.setPlacement(*views.mixer, r.mixer);
  if (views.playlist != nullptr) panes.setPlacement(*views.playlist, r.playlist);
  if (views.beats != nullptr) panes.setPlacement(*views.beats, r.beats);
  if (views.library != nullptr) panes.setPlacement(*views.library, r.library);
}

void applyEditedPanes(EditedPanes& edited, PaneList& panes, const OneWindowPanes& views, float width, float height,
                      EditedPanesMemo& memo) {
  // The scale factors below divide by the window size.
  if (width < 1 || height < 1) return;

  std::vector<const View*> itemViews;
  std::vector<Rect> itemDefaults;
  const Rect beatsDefault = views.beatsVertical ? Rect{0, 0, defaultBeatsPane.h, defaultBeatsPane.w} : defaultBeatsPane;
  auto listItem = [&](const View* v, const Rect& d) {
    itemViews.push_back(v);
    itemDefaults.push_back(d);
  };
  // A null deck is listed as well, to keep the indices in step. The order here (decks, library,
  // mixer, playlist, beats) must match the one in which items is filled below, because next walks
  // through both lists.
  for (const View* deck : views.decks) listItem(deck, defaultDeckPane);
  if (views.library != nullptr) listItem(views.library, defaultLibraryPane);
  if (views.mixer != nullptr) listItem(views.mixer, defaultMixerPane);
  if (views.playlist != nullptr) listItem(views.playlist, defaultPlaylistPane);
  if (views.beats != nullptr) listItem(views.beats, beatsDefault);

  auto placeAll = [&](const std::vector<Rect>& placements) {
    for (std::size_t i = 0; i < itemViews.size(); ++i)
      if (itemViews[i] != nullptr) panes.setPlacement(*itemViews[i], placements[i]);
  };
  // Comparing the result with edited makes the memo fail as soon as a pane is moved by hand or
  // another layout is put in place.
  if (memo.valid && memo.width == width && memo.height == height && memo.views == itemViews &&
      memo.defaults == itemDefaults && memo.result == edited) {
    placeAll(memo.placements);
    return;
  }

  if (edited.area.w < 1 || edited.area.h < 1)
    edited.area = Placement{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  // Must come before the items take the addresses of edited.decks elements, which a later resize
  // could invalidate.
  edited.decks.resize(views.decks.size());

  std::vector<EditedItem> items;
  items.reserve(itemViews.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < views.decks.size(); ++i, ++next)
    items.push_back(EditedItem{itemViews[next], itemDefaults[next], &edited.decks[i], nullptr, edited.decks[i]});
  if (views.library != nullptr) {
    items.push_back(EditedItem{itemViews[next], itemDefaults[next], nullptr, &edited.library, edited.library});
    ++next;
  }
  for (auto [view, slot] : {std::pair{views.mixer, &edited.mixer}, std::pair{views.playlist, &edited.playlist},
                            std::pair{views.beats, &edited.beats}}) {
    if (view == nullptr) continue;
    items.push_back(EditedItem{itemViews[next], itemDefaults[next], slot, nullptr, *slot});
    ++next;
  }

  // Window units per stored unit: an area 1000 wide shown in a window of 1500 gives 1.5, so a
  // stored x of 200 lands at 300.
  const float sx = width / static_cast<float>(edited.area.w);
  const float sy = height / static_cast<float>(edited.area.h);
  std::vector<Rect> occupied;
  std::vector<Rect> placements(items.size());

  for (std::size_t i = 0; i < items.size(); ++i) {
    EditedItem& item = items[i];
    if (!item.stored) continue;
    const Placement& p = *item.stored;
    // The size is capped before the position is worked out, because x may be at most width - w,
    // and that must not fall below 0.
    const float w = std::min(width, static_cast<float>(p.w) * sx);
    const float x = std::min(width - w, std::max(0.0f, static_cast<float>(p.x) * sx));
    const float h = std::min(height, static_cast<float>(p.h) * sy);
    const float y = std::min(height - h, std::max(0.0f, static_cast<float>(p.y) * sy));
    // Half a unit of tolerance for rounding.
    const Rect inset{x + 0.5f, y + 0.5f, std::max(0.0f, w - 1), std::max(0.0f, h - 1)};
    if (overlapsAny(inset, occupied)) {
      item.stored.reset();
      continue;
    }
    placements[i] = Rect{x, y, w, h};
    // The shrunken rectangle is recorded, so neighbours that share an edge do not collide when
    // scaling shifts them by a fraction.
    occupied.push_back(inset);
  }

  bool fellBack = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    EditedItem& item = items[i];
    if (item.stored) continue;
    std::optional<Rect> found;
    for (float scale : searchScales) {
      const float w = std::min(width, item.defaults.w * scale);
      const float h = std::min(height, item.defaults.h * scale);
      if (const auto at = firstFreePlace(width, height, w, h, occupied)) {
        found = Rect{at->x, at->y, w, h};
        break;
      }
    }
    if (!found) {
      fellBack = true;
      found = Rect{0, 0, std::min(width, item.defaults.w), std::min(height, item.defaults.h)};
    }
    const Rect& r = *found;
    // The record holds whole area units, while this frame uses the exact rectangle. At a factor of
    // 1.5 an x of 605 is stored as 403 and comes back as 604.5, a shift of the kind the half unit
    // above absorbs.
    item.stored = Placement{roundToInt(r.x / sx), roundToInt(r.y / sy), roundToInt(r.w / sx), roundToInt(r.h / sy)};
    placements[i] = r;
    occupied.push_back(r);
  }

  // A closed tool has no item, so its slot keeps its value until the tool is opened again.
  for (EditedItem& item : items) {
    if (item.optionalSlot != nullptr) *item.optionalSlot = item.stored;
    if (item.librarySlot != nullptr && item.stored) *item.librarySlot = *item.stored;
  }
  placeAll(placements);

  // When each pane found a place, the record now holds them all and the next call normally needs
  // no grid search. Only the fallback would repeat the full search every frame. The memo copies
  // edited after the write-back, since that is what the next call compares.
  if (fellBack) {
    memo = EditedPanesMemo{true, width, height, std::move(itemViews), std::move(itemDefaults), edited,
                           std::move(placements)};
  } else {
    memo.valid = false;
  }
}

void rememberPanePlacement(std::optional<EditedPanes>& edited, const PaneList& panes, const OneWindowPanes& views,
                           float width, float height, const View& view, const Rect& rect) {
  // The scale below divides by the window size.
  if (width < 1 || height < 1) return;
  if (!edited) {
    EditedPanes made;
    made.area = Placement{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    // A null deck still adds an empty entry, which keeps the record's indices equal to those of
    // views.decks.
    for (const View* deck : views.decks) made.decks.push_back(roundedRectOf(panes, deck));
    made.mixer = roundedRectOf(panes, views.mixer);
    made.playlist = roundedRectOf(panes, views.playlist);
    made.beats = roundedRectOf(panes, views.beats);
    made.library = roundedRectOf(panes, views.library).value_or(Placement{});
    edited = std::move(made);
  }
  EditedPanes& e = *edited;
  // The record may come from a time with fewer decks; the loop below writes by the current index.
  e.decks.resize(views.decks.size());
  if (e.area.w < 1 || e.area.h < 1)
    e.area = Placement{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};

  // The reverse of applyEditedPanes: in a window of 1500 over an area of 1000, a pane dropped at x
  // = 300 is stored as 200.
  const float fx = width / static_cast<float>(e.area.w);
  const float fy = height / static_cast<float>(e.area.h);
  const Placement s{roundToInt(rect.x / fx), roundToInt(rect.y / fy), roundToInt(rect.w / fx), roundToInt(rect.h / fy)};
  for (std::size_t i = 0; i < views.decks.size(); ++i)
    if (views.decks[i] == &view) e.decks[i] = s;
  if (views.mixer == &view) e.mixer = s;
  if (views.playlist == &view) e.playlist = s;
  if (views.beats == &view) e.beats = s;
  if (views.library == &view) e.library = s;
}

}  // namespace vek::player_ui::sdl
