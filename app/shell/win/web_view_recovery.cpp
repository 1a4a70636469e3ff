#include "app/shell/win/web_view_recovery.h"

#include <algorithm>

namespace zorvik {

std::optional<WebViewRecovery::ms> WebViewRecovery::browser_ended(Time now) {
  std::erase_if(browser_ends_, [&](Time t) { return now - t >= limits_.browser_window; });
  browser_ends_.push_back(now);
  const int ends = static_cast<int>(browser_ends_.size());
  if (ends >= limits_.browser_ends) return std::nullopt;
  ms pause = limits_.browser_pause;
  for (int i = 1; i < ends && pause < limits_.browser_pause_max; ++i) pause *= limits_.browser_growth;
  return std::min(pause, limits_.browser_pause_max);
}

std::string WebViewRecovery::browser_gave_up() const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits_.browser_window).count();
  return "the web views' browser process ended " + std::to_string(limits_.browser_ends) + " times within " +
         std::to_string(seconds) + " s";
}

std::optional<WebViewRecovery::ms> WebViewRecovery::view_failed(bool folder_in_use) {
  if (folder_in_use) {
    if (++folder_tries_ >= limits_.folder_tries) return std::nullopt;
    ms pause = limits_.folder_pause;
    for (int i = 1; i < folder_tries_ && pause < limits_.folder_pause_max; ++i) pause *= 2;
    return std::min(pause, limits_.folder_pause_max);
  }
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
  if (r.count < limits_.unresponsive_reports || now - r.first < limits_.unresponsive_span) return false;
  pages_.erase(label);
  return true;
}

void WebViewRecovery::page_alive(const std::string& label) { pages_.erase(label); }

void WebViewRecovery::pages_replaced() { pages_.clear(); }

}  // namespace zorvik
