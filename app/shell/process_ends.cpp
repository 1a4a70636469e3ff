/*
 * Counts process ends in a sliding time window and turns the count into a pause or a stop. ended()
 * records the end through count_end() before it decides, so the current end is part of the count.
 */
#include "app/shell/process_ends.h"

#include <algorithm>

namespace zorvik {

int count_end(std::vector<std::chrono::steady_clock::time_point>& ends, std::chrono::steady_clock::time_point now,
              std::chrono::milliseconds window) {
  std::erase_if(ends, [&](std::chrono::steady_clock::time_point t) { return now - t >= window; });
  ends.push_back(now);
  return static_cast<int>(ends.size());
}

std::chrono::milliseconds grown_pause(std::chrono::milliseconds first, int growth, int steps,
                                      std::chrono::milliseconds most) {
  std::chrono::milliseconds pause = first;
  // Stops multiplying once the limit is reached, so a large step count does not keep growing the
  // value.
  for (int i = 0; i < steps && pause < most; ++i) pause *= growth;
  return std::min(pause, most);
}

std::optional<ProcessEnds::ms> ProcessEnds::ended(Time now) {
  const int ends = count_end(ends_, now, limits_.window);
  if (ends >= limits_.ends) return std::nullopt;
  if (ends == 1) return ms(0);
  // The count is at least 2 here. With the default limits, ends 2, 3 and 4 take 0, 1 and 2 steps:
  // 1000, 4000 and 16000 ms.
  return grown_pause(limits_.pause, limits_.growth, ends - 2, limits_.pause_max);
}

std::string ProcessEnds::gave_up(const std::string& what, const std::string& reason) const {
  std::string text = what + " ended " + std::to_string(limits_.ends) + " times within " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.window).count()) + " s";
  if (!reason.empty()) text += " (the last time " + reason + ")";
  return text;
}

}  // namespace zorvik
