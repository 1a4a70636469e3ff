// The community command frame, which every command forwarding a page's
// request to the community service runs, and its seven general forwards:
// features_get, rules_get, tips_get, tips_set, season_info, server_status,
// games_list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/state.h"

namespace zorvik {

inline constexpr std::string_view kInvalidGameKey = "Game không hợp lệ";

// 1 to 16 characters, each a lowercase ASCII letter.
bool is_valid_game_key(std::string_view key);

// The client borrowed from Inner: copied under the lock, which is released
// before anything is sent.
ApiClient borrow_client(App& app);

// One call of the frame: borrows the client, sends `method` (GET, POST or
// DELETE; any other text goes as GET) to `path` with the optional body (keys
// sorted), and answers the reply's JSON value (objects with sorted keys) or
// the error text of the failure.
CommandResult community_call(App& app, std::string_view method, std::string_view path,
                             const std::optional<nlohmann::json>& body = std::nullopt);

// The same call with a client the command borrowed itself (when it reads
// more of Inner under the same lock).
CommandResult community_call_with(const ApiClient& client, std::string_view method, std::string_view path,
                                  const std::optional<nlohmann::json>& body = std::nullopt);

CommandResult features_get(App& app, const Call& call);  // `game`: text
CommandResult rules_get(App& app, const Call& call);     // `game`: text
CommandResult tips_get(App& app, const Call& call);
CommandResult tips_set(App& app, const Call& call);  // `enabled`: optional flag, `seen`: optional text
CommandResult season_info(App& app, const Call& call);
CommandResult server_status(App& app, const Call& call);
CommandResult games_list(App& app, const Call& call);

// The seven forwards, the proxies, the radio, the island data commands and
// skin_asset.
void register_community_commands(CommandTable& table);

}  // namespace zorvik
