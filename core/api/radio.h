// The radio's two requests: the radio view and joining a frequency. Both
// are authorised calls with a fixed method and path.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api/client.h"

namespace zorvik {

// GET "/launcher/radio".
std::expected<nlohmann::json, ApiError> api_radio_info(const ApiClient& client);
// POST "/launcher/radio/join" with the body {"frequency": text}.
std::expected<nlohmann::json, ApiError> api_radio_join(const ApiClient& client, std::string_view frequency);

}  // namespace zorvik
