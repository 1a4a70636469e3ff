// skin_asset: the skin viewer's models and pictures, answered as raw bytes
// from the local cache, downloaded into it on first use.
#pragma once

#include <string_view>

#include "app/dispatch.h"
#include "app/state.h"

namespace zorvik {

inline constexpr std::string_view kNoCacheFolder = "the local application-data folder cannot be determined";

// Answers the file's bytes as a binary JSON value (the page gets bytes), or
// the error text.
CommandResult skin_asset(App& app, const Call& call);  // `url`: text

void register_skin_commands(CommandTable& table);

}  // namespace zorvik
