#include "app/commands/community.h"

#include "app/command_error.h"
#include "app/commands/isle.h"
#include "app/commands/proxies.h"
#include "app/commands/radio.h"
#include "app/commands/skin.h"

namespace zorvik {

using nlohmann::json;

bool is_valid_game_key(std::string_view key) {
  if (key.empty() || key.size() > 16) return false;
  for (char c : key)
    if (c < 'a' || c > 'z') return false;  // also every byte of a non-ASCII character
  return true;
}

ApiClient borrow_client(App& app) {
  auto inner = app.inner->lock();
  return inner->client;
}

CommandResult community_call(App& app, std::string_view method, std::string_view path,
                             const std::optional<json>& body) {
  return community_call_with(borrow_client(app), method, path, body);
}

CommandResult community_call_with(const ApiClient& client, std::string_view method, std::string_view path,
                                  const std::optional<json>& body) {
  std::optional<JsonBody> request_body;
  if (body) request_body.emplace(*body);
  auto reply = api_call<json>(client, method, path, request_body);
  if (!reply) return std::unexpected(command_error_text(reply.error()));
  return std::move(*reply);
}

namespace {

// A forward that puts the page's game key into the query.
CommandResult forward_for_game(App& app, const Call& call, std::string_view path) {
  auto game = take_arg<std::string>(call, "game");
  if (!game) return std::unexpected(game.error());
  if (!is_valid_game_key(*game)) return std::unexpected(std::string(kInvalidGameKey));
  return community_call(app, "GET", std::string(path) + *game);
}

}  // namespace

CommandResult features_get(App& app, const Call& call) {
  return forward_for_game(app, call, "/launcher/features?game=");
}

CommandResult rules_get(App& app, const Call& call) { return forward_for_game(app, call, "/launcher/rules?game="); }

CommandResult tips_get(App& app, const Call&) { return community_call(app, "GET", "/launcher/tips"); }

CommandResult tips_set(App& app, const Call& call) {
  auto enabled = take_arg<std::optional<bool>>(call, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto seen = take_arg<std::optional<std::string>>(call, "seen");
  if (!seen) return std::unexpected(seen.error());
  json body = json::object();
  body["enabled"] = *enabled ? json(**enabled) : json(nullptr);
  body["seen"] = *seen ? json(**seen) : json(nullptr);
  return community_call(app, "POST", "/launcher/tips", body);
}

CommandResult season_info(App& app, const Call&) { return community_call(app, "GET", "/launcher/season"); }

CommandResult server_status(App& app, const Call&) { return community_call(app, "GET", "/launcher/server-status"); }

CommandResult games_list(App& app, const Call&) { return community_call(app, "GET", "/launcher/games"); }

void register_community_commands(CommandTable& table) {
  table.add("features_get", CommandKind::Task, features_get);
  table.add("rules_get", CommandKind::Task, rules_get);
  table.add("tips_get", CommandKind::Task, tips_get);
  table.add("tips_set", CommandKind::Task, tips_set);
  table.add("season_info", CommandKind::Task, season_info);
  table.add("server_status", CommandKind::Task, server_status);
  table.add("games_list", CommandKind::Task, games_list);
  register_proxy_commands(table);
  register_radio_commands(table);
  register_isle_commands(table);
  register_skin_commands(table);
}

}  // namespace zorvik
