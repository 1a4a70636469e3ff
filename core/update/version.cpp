/*
 * Turns dotted version texts into lists of numbers and orders two such lists from the left. Text
 * that is not a number counts as 0 instead of failing, so every comparison gives an answer.
 */
#include "core/update/version.h"

#include <algorithm>

namespace zorvik {

namespace {

uint64_t read_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic wraps silently: after
    // 1844674407370955161 a digit 5 still fits (it gives UINT64_MAX), while a 6 makes the whole
    // part 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<uint64_t> parse_version_parts(std::string_view text) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(read_part(text.substr(start)));
      return parts;
    }
    parts.push_back(read_part(text.substr(start, dot - start)));
    start = dot + 1;
  }
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = parse_version_parts(a);
  const auto pb = parse_version_parts(b);
  const size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = i < pa.size() ? pa[i] : 0;
    const uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace zorvik
