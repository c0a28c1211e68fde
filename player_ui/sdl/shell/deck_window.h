// The shell's record of one open deck and of one tool (playlist, crossfader,
// beat waveforms).
//
// A DeckWindow exists exactly while its deck is shown: it is created after
// the core added the deck and destroyed before the core removes it, so its
// view never holds the status buffer of a removed deck. Its view lives in its
// own OS window (separate mode) or in the one window as a framed pane. A
// ToolSlot lives as long as the application; the tool's view belongs to the
// application and survives closing, only the slot's window or pane comes and
// goes.
//
// Plain records; the application (sdl_app.h) owns and changes them. Main
// thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/api/engine_command.h"
#include "core/api/track_peaks.h"
#include "player_ui/sdl/files/window_layout.h"
#include "player_ui/sdl/player/deck_view.h"
#include "player_ui/sdl/shell/app_window.h"
#include "player_ui/sdl/toolkit/pane_frame.h"
#include "player_ui/sdl/toolkit/view.h"

namespace vek::player_ui::sdl {

// Members are destroyed in reverse order: the loaded path, then the pane
// frame (which borrows the view), then the view.
struct DeckWindow {
  core::api::DeckId deck = 0;
  // The window sequence number shown in titles; never reused.
  std::int32_t number = 0;
  std::unique_ptr<DeckView> view;
  // One-window mode: the pane around the view; none in separate mode.
  std::unique_ptr<PaneFrame> frame;
  // Its own window (owned by the application's window list) or the one window.
  AppWindow* window = nullptr;
  // The file last loaded successfully; empty until then.
  std::filesystem::path loadedFile;
  // Library id of that track; 0 for none (a dropped file, nothing loaded).
  std::int64_t trackId = 0;
  // The library's tempo and overview have been shown since the last load.
  bool analysisShown = false;
  // Until then the overview is drawn from the track's own peaks: the peaks
  // last drawn from, and when (the application's clock, milliseconds).
  std::shared_ptr<core::api::TrackPeaks> overviewPeaks;
  std::uint64_t overviewTime = 0;
  // The crossfader side last sent to the engine (by a layout or the mixer),
  // until the deck's status shows it: a layout captured before the audio
  // thread has taken the command (just after start, or while the output is
  // lost) keeps it. `unsentSide` is a layout's side the full ring refused,
  // pushed again every frame until it goes out; it is nothing the deck has.
  std::optional<std::uint8_t> sentSide;
  std::optional<std::uint8_t> unsentSide;

  // The side the deck has, or has been sent and will have.
  std::uint8_t side() const { return sentSide.value_or(view->lastStatus.crossfaderSide); }
};

struct ToolSlot {
  // Owned by the application; null for the playlist without a library.
  View* view = nullptr;
  // Separate mode: the tool's own window (in the window list) while open.
  AppWindow* window = nullptr;
  std::string_view titleKey;
  std::int32_t defaultWidth = 0;
  std::int32_t defaultHeight = 0;
  // 0 nothing, 1 open, 2 close; carried out by the window requests.
  std::uint8_t request = 0;
  // Where the tool's window stood when it last closed, or from a layout.
  std::optional<Placement> placement;
  // One-window mode: made at the first opening, then kept.
  std::unique_ptr<PaneFrame> frame;
  bool paneOpen = false;

  bool isOpen() const { return paneOpen || window != nullptr; }
};

inline constexpr std::uint8_t toolRequestNone = 0;
inline constexpr std::uint8_t toolRequestOpen = 1;
inline constexpr std::uint8_t toolRequestClose = 2;

}  // namespace vek::player_ui::sdl
