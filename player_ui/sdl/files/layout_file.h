// The layout file ("layout" in the per-user data folder) and saved layouts
// (".veklayout" files): a WindowLayout as text, version 2.
//
// Format: lines ended by a line feed; the first line is exactly
// "vek-layout 2"; every further line is split into tokens at blanks (byte 32
// only) and is one of "mode", "player", "library", "mixer", "playlist",
// "beats" or one of the "mdi" lines of the one-window part. Numbers are
// plain signed 32-bit decimals; placements must lie within -80000..80000
// (position) and 100..16384 (size: the largest window a renderer can draw
// into, beyond any display). Unlike the settings, the reader rejects
// the whole file at its first bad line or when a required line is missing.
//
// The writer keeps every value within the reader's limits (it clamps sizes
// and positions and writes at most 32 deck entries of each kind), so a file
// it writes is always readable. Files are replaced atomically (text_file.h).
//
// Threads: main thread (plain functions without shared state; file I/O).
// Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player_ui/sdl/files/window_layout.h"

namespace vek::player_ui::sdl {

inline constexpr std::string_view layoutMagicLine = "vek-layout 2";
inline constexpr std::size_t maxLayoutDecks = 32;
inline constexpr std::int32_t minLayoutSize = 100;
inline constexpr std::int32_t maxLayoutSize = 16384;
inline constexpr std::int32_t maxLayoutPosition = 80000;

// Nothing when the text is not a valid layout.
std::optional<WindowLayout> parseLayout(std::string_view text);

// The file's text for the record, always accepted by parseLayout. A layout
// without deck entries gets one placeholder deck, because the format needs
// at least one "player" line.
std::string formatLayout(const WindowLayout& layout);

// Nothing when the file is missing, unreadable (also: not a regular file or
// larger than 1 MiB) or rejected.
std::optional<WindowLayout> readLayout(const std::filesystem::path& path);

// The decks a start with this layout opens: the one window's deck panes in
// one-window mode (the default one window's when the layout has none), else
// the deck windows; at least one.
std::size_t layoutDeckCount(const WindowLayout& layout);

// Succeeds when the whole file is on disk; otherwise the old file is
// unchanged and the error is the reason (replaceTextFile's).
std::expected<void, std::string> writeLayout(const std::filesystem::path& path, const WindowLayout& layout);

// The layout of a first start, from the usable area of the primary display
// (nothing, or a non-positive width or height, stands for 1920 x 1080 at
// 0,0) and the crossfader tool's default size (a non-positive value counts
// as 440 x 280).
WindowLayout defaultLayout(std::optional<Placement> usableArea, std::int32_t mixerWidth = 440,
                           std::int32_t mixerHeight = 280);

// The one-window part used when a layout has none: decks on sides A and B,
// crossfader and beats open, playlist closed, a normal window of unknown
// size, no edited placements.
OneWindowLayout defaultOneWindowLayout();

// Helpers of the reader and writer, exposed for tests.
std::optional<std::int32_t> parseInt32(std::string_view token);
std::optional<std::uint8_t> parseCrossfaderSide(std::string_view token);  // "A" 1, "B" 2, "-" 0
std::optional<bool> parseOpenClosed(std::string_view token);             // "open", "closed"
// Exactly four tokens x y w h, each a number and all within the limits.
std::optional<Placement> parseWindowPlacement(std::span<const std::string_view> tokens);

}  // namespace vek::player_ui::sdl
