// Windows of other programs that can draw over the game: windows kept out of
// screen capture, and large click-through windows that stay on top.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/heartbeat_records.h"
#include "core/scan/rules.h"
#include "platform/windows.h"

namespace zorvik {

inline constexpr std::string_view kLabelHiddenFromCapture = "Window hidden from screen capture";
inline constexpr std::string_view kLabelClickThrough = "Click-through overlay window";
// A click-through window is reported from this share of the primary screen on.
inline constexpr double kClickThroughCoverage = 0.4;

struct OverlayCandidate {
  std::string title;
  double coverage = 0;  // window area / primary screen area, at most 1
  uint32_t pid = 0;
  bool hidden_from_capture = false;
  bool topmost = false;
  bool operator==(const OverlayCandidate&) const = default;
};

// Appends the window when it is visible, not minimized, of some size, and
// either excluded from capture or a topmost layered transparent window.
// Always asks the enumeration to go on.
bool overlay_window_proc(const platform::Window& window, const platform::WindowSystem& system,
                         std::vector<OverlayCandidate>& candidates);

// The candidates among the top-level windows, in enumeration order.
std::vector<OverlayCandidate> list_overlay_candidates(platform::WindowSystem& windows);

// overlayMatches: each candidate named by its process ("pid N" when no row
// has its pid), the launcher's own and the allowed processes left out.
std::vector<RuleMatch> find_overlay_windows(const std::vector<OverlayCandidate>& candidates,
                                            const std::vector<ProcessRow>& rows,
                                            const std::vector<std::string>& allowed_processes, uint32_t own_pid);

}  // namespace zorvik
