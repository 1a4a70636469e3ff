#include "app/command_error.h"

#include "core/util/json_record.h"

namespace zorvik {

std::string command_error_text(const ApiError& error) {
  if (error.kind == ApiErrorKind::Server) {
    // The strict reader: only JSON whitespace around the value (no
    // byte-order mark), nesting bounded.
    auto body = rec::parse_text(error.body);
    if (body && body->is_object()) {
      auto it = body->find("error");
      if (it != body->end() && it->is_string()) return it->get<std::string>();
    }
  }
  return format_api_error(error);
}

}  // namespace zorvik
