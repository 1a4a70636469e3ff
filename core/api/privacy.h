// The accepted privacy-notice versions, kept per account id in one JSON
// object (settings key privacyAccepted).
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvik {

// The version stored for the account: a non-negative integer member, capped at
// 4294967295; 0 for anything else (no object, no member, negative, fraction,
// not a number).
uint32_t privacy_accepted_version(const nlohmann::json& accepted, std::string_view account);

// A copy of the object (a new one when the value is not an object) in which
// the account maps to the larger of `version` and its previous version.
nlohmann::json set_privacy_accepted(const nlohmann::json& accepted, std::string_view account, uint32_t version);

}  // namespace zorvik
