/*
 * Looks up and raises the accepted version in a JSON object the caller keeps. The setter reads the
 * old value through the getter, so a malformed entry counts as 0 and is replaced by a proper
 * number.
 */
#include "core/api/privacy.h"

#include <algorithm>
#include <limits>
#include <string>

namespace zorvik {

uint32_t privacy_accepted_version(const nlohmann::json& accepted, std::string_view account) {
  if (!accepted.is_object()) return 0;
  auto it = accepted.find(std::string(account));
  if (it == accepted.end()) return 0;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // Tested before is_number_integer, which is true for unsigned values as well. The cap comes
  // before the cast, since 4294967296 would otherwise wrap to 0.
  if (it->is_number_unsigned()) return static_cast<uint32_t>(std::min(it->get<uint64_t>(), kMax));
  if (it->is_number_integer()) {
    int64_t v = it->get<int64_t>();
    return v < 0 ? 0 : static_cast<uint32_t>(std::min(static_cast<uint64_t>(v), kMax));
  }
  return 0;  // fractions, strings, null, containers
}

nlohmann::json set_privacy_accepted(const nlohmann::json& accepted, std::string_view account, uint32_t version) {
  nlohmann::json out = accepted.is_object() ? accepted : nlohmann::json::object();
  // Accepting version 2 after 3 keeps 3.
  out[std::string(account)] = std::max(version, privacy_accepted_version(accepted, account));
  return out;
}

}  // namespace zorvik
