#include "app/shell/process_ends.h"

#include <algorithm>

namespace zorvik {

std::optional<ProcessEnds::ms> ProcessEnds::ended(Time now) {
  std::erase_if(ends_, [&](Time t) { return now - t >= limits_.window; });
  ends_.push_back(now);
  const int ends = count();
  if (ends >= limits_.ends) return std::nullopt;
  if (ends == 1) return ms(0);
  ms pause = limits_.pause;
  for (int i = 2; i < ends && pause < limits_.pause_max; ++i) pause *= limits_.growth;
  return std::min(pause, limits_.pause_max);
}

std::string ProcessEnds::gave_up(const std::string& what, const std::string& reason) const {
  std::string text = what + " ended " + std::to_string(limits_.ends) + " times within " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.window).count()) + " s";
  if (!reason.empty()) text += " (the last time " + reason + ")";
  return text;
}

}  // namespace zorvik
