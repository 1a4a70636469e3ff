/*
 * Turns reported failures into one of two answers: a pause before loading or making things again
 * (zero means at once), or nullopt to give up. Browser ends and page failures expire with time
 * windows, while failed tries at making views or environments add up until views_made() clears
 * them. Unresponsive reports pass through two stages: page_unresponsive() filters them, and only
 * its true answer should lead to page_hung(), which counts the reload with the page's ends.
 */
#include "app/shell/win/web_view_recovery.h"

#include <algorithm>

#include "app/shell/process_ends.h"

namespace zorvik {

namespace {

std::string seconds_text(std::chrono::milliseconds span) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

}  // namespace

std::optional<WebViewRecovery::ms> WebViewRecovery::browser_ended(Time now) {
  const int ends = count_end(browser_ends_, now, limits_.browser_window);
  if (ends >= limits_.browser_ends) return std::nullopt;
  return grown_pause(limits_.browser_pause, limits_.browser_growth, ends - 1, limits_.browser_pause_max);
}

std::string WebViewRecovery::browser_gave_up() const {
  return "the web views' browser process ended " + std::to_string(limits_.browser_ends) + " times within " +
         seconds_text(limits_.browser_window);
}

std::optional<WebViewRecovery::ms> WebViewRecovery::page_failed(const std::string& label, Time now, bool hung) {
  std::vector<PageFailure>& counted = page_ends_[label].counted;
  // Hangs and ends have different windows, so an older hang can outlast a newer end; trimming from
  // the front alone would not do. The order stays, and page_gave_up() relies on the newest failure
  // being last.
  std::erase_if(counted, [&](const PageFailure& f) {
    return now - f.at >= (f.hung ? limits_.page_hang_window : limits_.page_window);
  });
  counted.push_back({now, hung});
  const int ends = static_cast<int>(counted.size());
  if (ends >= limits_.page_ends) return std::nullopt;
  // A hang reloads without a pause but still raises the count: an end after one hang is the second
  // failure and waits 1 s by default.
  if (ends == 1 || hung) return ms(0);
  return grown_pause(limits_.page_pause, limits_.page_growth, ends - 2, limits_.page_pause_max);
}

std::optional<WebViewRecovery::ms> WebViewRecovery::page_ended(const std::string& label, Time now,
                                                                std::string detail) {
  page_ends_[label].detail = std::move(detail);
  return page_failed(label, now, false);
}

bool WebViewRecovery::page_hung(const std::string& label, Time now) {
  return page_failed(label, now, true).has_value();
}

std::string WebViewRecovery::page_gave_up(const std::string& label) const {
  int ends = 0;
  int hangs = 0;
  std::string detail;  // of the end that stopped it
  if (auto it = page_ends_.find(label); it != page_ends_.end()) {
    for (const PageFailure& f : it->second.counted) ++(f.hung ? hangs : ends);
    // The stored detail may belong to an earlier end, so it is left out when a hang was the final
    // failure.
    if (!it->second.counted.empty() && !it->second.counted.back().hung) detail = it->second.detail;
  }
  auto times = [](int n) { return std::to_string(n) + (n == 1 ? " time" : " times"); };
  std::string text = "the renderer process of the window " + label + "'s page ";
  if (hangs == 0)
    text += "ended " + times(ends) + " within " + seconds_text(limits_.page_window);
  else if (ends == 0)
    text += "stopped answering " + times(hangs) + " within " + seconds_text(limits_.page_hang_window);
  else
    text += "ended " + times(ends) + " and stopped answering " + times(hangs) + " within " +
            seconds_text(std::max(limits_.page_window, limits_.page_hang_window));
  if (!detail.empty()) text += " (the last: " + detail + ")";
  return text;
}

std::optional<WebViewRecovery::ms> WebViewRecovery::view_failed(bool folder_in_use) {
  if (folder_in_use) {
    if (++folder_tries_ >= limits_.folder_tries) return std::nullopt;
    ms pause = limits_.folder_pause;
    // With the defaults, tries 1 to 4 give 250, 500, 1000 and 2000 ms; later ones stay at 2000.
    for (int i = 1; i < folder_tries_ && pause < limits_.folder_pause_max; ++i) pause *= 2;
    return std::min(pause, limits_.folder_pause_max);
  }
  if (++view_tries_ >= limits_.view_tries) return std::nullopt;
  return limits_.view_pause;
}

std::optional<WebViewRecovery::ms> WebViewRecovery::environment_failed() {
  // Shares the count with view_failed(): one failed view and two failed environments already reach
  // the limit of three.
  if (++view_tries_ >= limits_.view_tries) return std::nullopt;
  return limits_.view_pause;
}

void WebViewRecovery::views_made() {
  view_tries_ = 0;
  folder_tries_ = 0;
}

bool WebViewRecovery::page_unresponsive(const std::string& label, Time now) {
  Reports& r = pages_[label];
  if (r.count == 0 || now - r.last > limits_.report_gap) {
    r.count = 0;
    r.first = now;
  }
  ++r.count;
  r.last = now;
  // Both bounds must hold: with reports every 4 s, the fifth comes at 16 s and is refused, the
  // sixth at 20 s passes.
  if (r.count < limits_.unresponsive_reports || now - r.first < limits_.unresponsive_span) return false;
  pages_.erase(label);
  return true;
}

void WebViewRecovery::page_alive(const std::string& label) { pages_.erase(label); }

// Leaves page_ends_ alone, so new views do not wipe out a page's earlier failures.
void WebViewRecovery::pages_replaced() { pages_.clear(); }

}  // namespace zorvik
