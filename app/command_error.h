// The error text a command answers for a failed service call.
#pragma once

#include <string>

#include "core/api/client.h"

namespace zorvik {

// For a Server error whose body is a JSON object with a string member
// "error": that string. Otherwise the error's display text.
std::string command_error_text(const ApiError& error);

}  // namespace zorvik
