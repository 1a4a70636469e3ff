/*
 * Sends the radio's two requests through api_call and returns its result as it is, with no check
 * of the reply's shape.
 */
#include "core/api/radio.h"

#include <string>

namespace zorvik {

std::expected<nlohmann::json, ApiError> api_radio_info(const ApiClient& client) {
  return api_call<nlohmann::json>(client, "GET", "/launcher/radio");
}

std::expected<nlohmann::json, ApiError> api_radio_join(const ApiClient& client, std::string_view frequency) {
  // The frequency travels as a JSON string, not a number.
  return api_call<nlohmann::json>(client, "POST", "/launcher/radio/join",
                                  JsonBody(nlohmann::json{{"frequency", std::string(frequency)}}));
}

}  // namespace zorvik
