#include "app/command_error.h"

#include <nlohmann/json.hpp>

namespace zorvik {

std::string command_error_text(const ApiError& error) {
  if (error.kind == ApiErrorKind::Server) {
    auto body = nlohmann::json::parse(error.body, nullptr, false);
    if (body.is_object()) {
      auto it = body.find("error");
      if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return format_api_error(error);
}

}  // namespace zorvik
