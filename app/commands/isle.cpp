/*
 * Turns page calls into requests under /launcher/isle/: arguments are read first, then the method,
 * path and body go to community_call, whose result is returned unchanged. An unreadable argument
 * ends the command before anything is sent. The food request takes another path:
 * food_hotkey_action posts food_task to the runtime, which copies the client from Inner itself and
 * reports nothing back.
 */
#include "app/commands/isle.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/commands/community.h"

namespace zorvik {

using nlohmann::json;

namespace {

// GET path?days=<smaller of days and bound>.
CommandResult days_query(App& app, const Call& call, std::string_view path, uint32_t bound) {
  auto days = take_arg<uint32_t>(call, "days");
  if (!days) return std::unexpected(days.error());
  // With a bound of 90, days=200 is sent as 90 and days=30 as 30. There is no lower bound, so 0 is
  // sent as 0.
  return community_call(app, "GET", std::string(path) + "?days=" + std::to_string(std::min(*days, bound)));
}

// Keeps the key in the body with a JSON null when the text was left out.
json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

CommandResult isle_species(App& app, const Call&) { return community_call(app, "GET", "/launcher/isle/species"); }
CommandResult isle_events(App& app, const Call&) { return community_call(app, "GET", "/launcher/isle/events"); }
CommandResult isle_dino(App& app, const Call&) { return community_call(app, "GET", "/launcher/isle/dino"); }

CommandResult isle_shop(App& app, const Call& call) {
  auto item = take_arg<std::optional<std::string>>(call, "itemId");
  if (!item) return std::unexpected(item.error());
  // Only an absent item lists the shop. An empty text is still a value and goes out as a POST.
  if (!*item) return community_call(app, "GET", "/launcher/isle/shop");
  return community_call(app, "POST", "/launcher/isle/shop", json{{"itemId", **item}});
}

CommandResult isle_deaths(App& app, const Call& call) { return days_query(app, call, "/launcher/isle/deaths", 90); }

CommandResult isle_revive(App& app, const Call& call) {
  // Arguments are read one by one, so when several are unreadable the first in this order decides
  // the error. deathId is required here, unlike in isle_reports and isle_report.
  auto death = take_arg<uint64_t>(call, "deathId");
  if (!death) return std::unexpected(death.error());
  auto reason = take_arg<std::string>(call, "reason");
  if (!reason) return std::unexpected(reason.error());
  auto message = take_arg<std::string>(call, "message");
  if (!message) return std::unexpected(message.error());
  json body = json::object();
  body["deathId"] = *death;
  body["message"] = *message;
  body["reason"] = *reason;
  return community_call(app, "POST", "/launcher/isle/revive", body);
}

CommandResult isle_reports(App& app, const Call& call) {
  auto death = take_arg<std::optional<uint64_t>>(call, "deathId");
  if (!death) return std::unexpected(death.error());
  // Tests for presence, not for zero: a deathId of 0 is sent as "?deathId=0". The value is a
  // number, so its digits need no escaping in the path.
  if (!*death) return community_call(app, "GET", "/launcher/isle/reports");
  return community_call(app, "GET", "/launcher/isle/reports?deathId=" + std::to_string(**death));
}

CommandResult isle_report(App& app, const Call& call) {
  auto target = take_arg<std::string>(call, "target");
  if (!target) return std::unexpected(target.error());
  auto rule = take_arg<std::string>(call, "rule");
  if (!rule) return std::unexpected(rule.error());
  auto death = take_arg<std::optional<uint64_t>>(call, "deathId");
  if (!death) return std::unexpected(death.error());
  auto at = take_arg<std::optional<std::string>>(call, "at");
  if (!at) return std::unexpected(at.error());
  auto message = take_arg<std::string>(call, "message");
  if (!message) return std::unexpected(message.error());
  // The body has the same five keys in every report: when the page leaves out `at` or `deathId`,
  // that key is sent as null rather than dropped.
  json body = json::object();
  body["at"] = text_or_null(*at);
  body["deathId"] = *death ? json(**death) : json(nullptr);
  body["message"] = *message;
  body["rule"] = *rule;
  body["target"] = *target;
  return community_call(app, "POST", "/launcher/isle/report", body);
}

// Allows up to 366 days, enough for a leap year, where isle_deaths stops at 90.
CommandResult isle_leaderboards(App& app, const Call& call) {
  return days_query(app, call, "/launcher/isle/leaderboards", 366);
}

CommandResult isle_stats_me(App& app, const Call& call) {
  return days_query(app, call, "/launcher/isle/stats/me", 366);
}

// Takes the handle to Inner by value rather than App, so the task doesn't refer to the App
// reference of the caller that posted it.
void food_task(SharedInner inner, std::string direction) {
  // An optional lets the client be declared before the lock and filled under it. It is always set
  // when dereferenced below, and the request runs with the lock released.
  std::optional<ApiClient> client;
  {
    auto locked = inner->lock();
    client = locked->client;
  }
  // Nobody waits for a press: whatever comes back is dropped.
  (void)api_call<json>(*client, "POST", "/launcher/isle/food", JsonBody(json{{"dir", std::move(direction)}}));
}

void food_hotkey_action(App& app, std::string direction) {
  // The task owns both captures because it may run after this function has returned. `mutable`
  // lets them be moved on into food_task; otherwise they would be const and copied. Each press
  // posts its own task.
  app.runtime.post_task([inner = app.inner, direction = std::move(direction)]() mutable {
    food_task(std::move(inner), std::move(direction));
  });
}

// The food request has no entry here: it starts from the hotkeys through food_hotkey_action.
void register_isle_commands(CommandTable& table) {
  table.add("isle_species", CommandKind::Task, isle_species);
  table.add("isle_events", CommandKind::Task, isle_events);
  table.add("isle_dino", CommandKind::Task, isle_dino);
  table.add("isle_shop", CommandKind::Task, isle_shop);
  table.add("isle_deaths", CommandKind::Task, isle_deaths);
  table.add("isle_revive", CommandKind::Task, isle_revive);
  table.add("isle_reports", CommandKind::Task, isle_reports);
  table.add("isle_report", CommandKind::Task, isle_report);
  table.add("isle_leaderboards", CommandKind::Task, isle_leaderboards);
  table.add("isle_stats_me", CommandKind::Task, isle_stats_me);
}

}  // namespace zorvik
