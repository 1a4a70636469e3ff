/*
 * Picks out windows that stay out of screen captures or lie click-through over the screen, and
 * turns them into labelled report entries. list_overlay_candidates runs overlay_window_proc on the
 * enumerated windows, which judges visibility, size, style and capture affinity.
 * find_overlay_windows then applies what needs the process rows and the policy: owner, allowed
 * names and the coverage threshold.
 */
#include "core/scan/overlays.h"

#include <algorithm>

#include "core/scan/text.h"

namespace zorvik {

bool overlay_window_proc(const platform::Window& window, const platform::WindowSystem& system,
                         std::vector<OverlayCandidate>& candidates) {
  if (!window.is_visible() || window.is_iconic()) return true;
  auto rect = window.rect();
  if (!rect) return true;
  const int64_t width = int64_t{rect->right} - rect->left;
  const int64_t height = int64_t{rect->bottom} - rect->top;
  if (width <= 0 || height <= 0) return true;
  platform::ScreenSize screen = system.primary_screen();
  // A size below 2, zero included, counts as 1, so the coverage division below has a nonzero
  // divisor.
  const int64_t screen_w = screen.width < 2 ? 1 : screen.width;
  const int64_t screen_h = screen.height < 2 ? 1 : screen.height;

  const uint64_t style = window.ex_style();
  constexpr uint64_t kClickThrough = platform::kExStyleLayered | platform::kExStyleTransparent;
  OverlayCandidate c;
  if ((style & kClickThrough) != kClickThrough) {
    auto affinity = window.display_affinity();
    if (!affinity || *affinity != platform::kAffinityExcludeFromCapture) return true;
    c.hidden_from_capture = true;
    c.topmost = false;
  } else {
    c.topmost = (style & platform::kExStyleTopmost) != 0;
    auto affinity = window.display_affinity();
    if (affinity) {
      const bool excluded = *affinity == platform::kAffinityExcludeFromCapture;
      // Click-through alone is not enough: the window must also be topmost or excluded from
      // capture. An affinity that cannot be read counts as not excluded.
      if (!c.topmost && !excluded) return true;
      c.hidden_from_capture = excluded;
    } else {
      if (!c.topmost) return true;
      c.hidden_from_capture = false;
    }
  }
  c.pid = window.owner_pid();
  c.title = window.title();
  const double area = static_cast<double>(width) * static_cast<double>(height);
  const double screen_area = static_cast<double>(screen_w) * static_cast<double>(screen_h);
  // 1280x720 on a 1920x1080 screen gives 921600 / 2073600, about 0.44; a window spanning two such
  // screens would give 2 and is capped at 1.
  c.coverage = std::min(area / screen_area, 1.0);
  candidates.push_back(std::move(c));
  return true;
}

std::vector<OverlayCandidate> list_overlay_candidates(platform::WindowSystem& windows) {
  std::vector<OverlayCandidate> candidates;
  windows.enum_windows([&](const platform::Window& w) { return overlay_window_proc(w, windows, candidates); });
  return candidates;
}

std::vector<RuleMatch> find_overlay_windows(const std::vector<OverlayCandidate>& candidates,
                                            const std::vector<ProcessRow>& rows,
                                            const std::vector<std::string>& allowed_processes, uint32_t own_pid) {
  std::vector<RuleMatch> matches;
  for (const auto& c : candidates) {
    if (c.pid == own_pid) continue;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ProcessRow& r) { return r.pid == c.pid; });
    const std::string name = row != rows.end() ? row->name : "pid " + std::to_string(c.pid);
    if (std::any_of(allowed_processes.begin(), allowed_processes.end(),
                    [&](const std::string& a) { return equal_ignoring_ascii_case(a, name); })) {
      continue;
    }
    std::string_view label;
    // Tested first, so a hidden window is reported whatever its size, while a click-through one
    // must be topmost and cover 0.4 or more.
    if (c.hidden_from_capture) {
      label = kLabelHiddenFromCapture;
    } else if (c.topmost && c.coverage >= kClickThroughCoverage) {
      label = kLabelClickThrough;
    } else {
      continue;
    }
    RuleMatch entry{first_scalars(name + ": " + c.title, 200), std::string(label)};
    // Compared after the cut to 200, so several windows of one program with the same title and
    // label yield one entry.
    if (std::find(matches.begin(), matches.end(), entry) == matches.end()) matches.push_back(std::move(entry));
  }
  return matches;
}

}  // namespace zorvik
