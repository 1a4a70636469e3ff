// The application configuration: identity, the five windows and their styles,
// the web views' arguments. Fixed at build time.
#pragma once

#include <expected>
#include <string>

#include "app/shell/shell.h"

namespace zorvik {

std::expected<AppConfig, std::string> build_app_config();

}  // namespace zorvik
