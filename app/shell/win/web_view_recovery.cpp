#include "app/shell/win/web_view_recovery.h"

#include <algorithm>

namespace zorvik {

namespace {

// `first`, multiplied by `growth` for each of the `steps`, at most `most`.
std::chrono::milliseconds grown(std::chrono::milliseconds first, int growth, int steps, std::chrono::milliseconds most) {
  std::chrono::milliseconds pause = first;
  for (int i = 0; i < steps && pause < most; ++i) pause *= growth;
  return std::min(pause, most);
}

// Adds the end at `now` to `ends`, forgetting those `window` or more before
// it: how many are left.
int count_end(std::vector<WebViewRecovery::Time>& ends, WebViewRecovery::Time now, std::chrono::milliseconds window) {
  std::erase_if(ends, [&](WebViewRecovery::Time t) { return now - t >= window; });
  ends.push_back(now);
  return static_cast<int>(ends.size());
}

std::string seconds_text(std::chrono::milliseconds span) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

}  // namespace

std::optional<WebViewRecovery::ms> WebViewRecovery::browser_ended(Time now) {
  const int ends = count_end(browser_ends_, now, limits_.browser_window);
  if (ends >= limits_.browser_ends) return std::nullopt;
  return grown(limits_.browser_pause, limits_.browser_growth, ends - 1, limits_.browser_pause_max);
}

std::string WebViewRecovery::browser_gave_up() const {
  return "the web views' browser process ended " + std::to_string(limits_.browser_ends) + " times within " +
         seconds_text(limits_.browser_window);
}

std::optional<WebViewRecovery::ms> WebViewRecovery::page_ended(const std::string& label, Time now) {
  const int ends = count_end(page_ends_[label], now, limits_.page_window);
  if (ends >= limits_.page_ends) return std::nullopt;
  if (ends == 1) return ms(0);
  return grown(limits_.page_pause, limits_.page_growth, ends - 2, limits_.page_pause_max);
}

std::string WebViewRecovery::page_gave_up(const std::string& label) const {
  return "the renderer process of the window " + label + "'s page ended " + std::to_string(limits_.page_ends) +
         " times within " + seconds_text(limits_.page_window);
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

std::optional<WebViewRecovery::ms> WebViewRecovery::environment_failed() {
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
