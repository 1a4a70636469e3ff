/*
 * Sorts windows into pages that load at once and pages queued, in call order, until release()
 * empties the queue.
 */
#include "app/shell/held_pages.h"

namespace zorvik {

bool HeldPages::load_now(const WindowSpec& spec) {
  if (first_.empty()) first_ = spec.label;
  if (spec.label == first_ || spec.visible) return true;
  held_.push_back(spec.label);
  return false;
}

std::vector<std::string> HeldPages::release() {
  std::vector<std::string> labels;
  labels.swap(held_);
  return labels;
}

}  // namespace zorvik
