/*
 * Forwards service requests whose method and path the page chose, once the pair has passed a fixed
 * rule. Six commands share guarded_forward, which reads the arguments, asks is_admitted and passes
 * the request to community_call. voice_api has its own list of pairs, also needs the voice switch
 * to be on, and sends a body made here instead of the page's. The rules are checked before the
 * call, so a refused pair sends nothing.
 */
#include "app/commands/proxies.h"

#include <array>
#include <optional>
#include <string>

#include "app/command_error.h"
#include "app/commands/community.h"

namespace zorvik {

using nlohmann::json;

namespace {

// ProxyRule holds spans, not copies, so these lists must live as long as the rules below; at
// namespace scope they do.
constexpr std::array<std::string_view, 2> kGetPost = {"GET", "POST"};
constexpr std::array<std::string_view, 3> kGetPostDelete = {"GET", "POST", "DELETE"};
constexpr std::array<std::string_view, 3> kStablePaths = {"/launcher/stable", "/launcher/alpha/challenge",
                                                          "/launcher/alpha/respond"};
constexpr std::array<std::string_view, 2> kGachaPaths = {"/launcher/isle/gacha", "/launcher/isle/gacha/apply"};
// The query is part of the exact text: the same path without `level`, or with one more parameter,
// is refused.
constexpr std::array<std::string_view, 3> kVoiceNearPaths = {"/launcher/voice/near?level=whisper",
                                                             "/launcher/voice/near?level=normal",
                                                             "/launcher/voice/near?level=shout"};
constexpr std::string_view kVoiceJoinPath = "/launcher/voice/join";

const ProxyRule kPhone{kGetPost, "/launcher/phone", {}};
const ProxyRule kSpawn{kGetPost, "/launcher/spawn-code", {}};
const ProxyRule kQueue{kGetPost, "/launcher/queue", {}};
const ProxyRule kMap{kGetPostDelete, "/launcher/map", {}};
// An empty prefix is what makes is_admitted use the exact list.
const ProxyRule kStable{kGetPost, {}, kStablePaths};
const ProxyRule kGacha{kGetPost, {}, kGachaPaths};

bool contains(std::span<const std::string_view> list, std::string_view text) {
  for (auto item : list)
    if (item == text) return true;
  return false;
}

// The guarded request: the page's method, path and body, checked before the
// client is borrowed.
CommandResult guarded_forward(App& app, const Call& call, const ProxyRule& rule) {
  auto method = take_arg<std::string>(call, "method");
  if (!method) return std::unexpected(method.error());
  auto path = take_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  // The outer result says whether the argument could be read, the inner optional whether there is
  // a body to send.
  auto body = take_arg<std::optional<json>>(call, "body");
  if (!body) return std::unexpected(body.error());
  if (!is_admitted(rule, *method, *path)) return std::unexpected(std::string(kNotAllowed));
  return community_call(app, *method, *path, *body);
}

}  // namespace

bool is_plain_service_path(std::string_view path) {
  for (char c : path) {
    // Without the cast, a signed char would make UTF-8 bytes negative (0xE1 is -31) and the
    // control-character test would refuse them.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '%' || c == '\\' || c == '#') return false;
  }
  return true;
}

bool is_admitted(const ProxyRule& rule, std::string_view method, std::string_view path) {
  if (!is_plain_service_path(path)) return false;
  // The prefix decides alone: a rule with both a prefix and a list would have its list ignored.
  if (!rule.prefix.empty()) {
    if (!path.starts_with(rule.prefix)) return false;
    // Looks through the whole text, query included, so "/launcher/map/a..b" is refused as well.
    if (path.find("..") != std::string_view::npos) return false;
  } else if (!contains(rule.paths, path)) {
    return false;
  }
  // With kMap, "DELETE" on "/launcher/map/1" passes; "delete" does not, nor does "DELETE" under a
  // kGetPost rule.
  return contains(rule.methods, method);
}

bool is_admitted_voice(std::string_view method, std::string_view path) {
  if (method == "GET") return contains(kVoiceNearPaths, path);
  if (method == "POST") return path == kVoiceJoinPath;
  return false;
}

CommandResult phone_api(App& app, const Call& call) { return guarded_forward(app, call, kPhone); }
CommandResult spawn_api(App& app, const Call& call) { return guarded_forward(app, call, kSpawn); }
CommandResult queue_api(App& app, const Call& call) { return guarded_forward(app, call, kQueue); }
CommandResult stable_api(App& app, const Call& call) { return guarded_forward(app, call, kStable); }
CommandResult gacha_api(App& app, const Call& call) { return guarded_forward(app, call, kGacha); }
CommandResult map_api(App& app, const Call& call) { return guarded_forward(app, call, kMap); }

CommandResult voice_api(App& app, const Call& call) {
  auto method = take_arg<std::string>(call, "method");
  if (!method) return std::unexpected(method.error());
  auto path = take_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  // Checked before the switch, so a wrong pair gets kNotAllowed even while voice is off.
  if (!is_admitted_voice(*method, *path)) return std::unexpected(std::string(kNotAllowed));
  ApiClient client;
  bool voice_on = false;
  {
    // The client and the switch come from the same moment, and the lock is released before the
    // request goes out.
    auto inner = app.inner->lock();
    client = inner->client;
    voice_on = inner->feature_switches.voice;
  }
  if (!voice_on) return std::unexpected(std::string(kVoiceOff));
  std::optional<json> body;
  // The join gets an empty object; a `body` sent by the page is not read.
  if (*method == "POST") body = json::object();
  return community_call_with(client, *method, *path, body);
}

void register_proxy_commands(CommandTable& table) {
  table.add("phone_api", CommandKind::Task, phone_api);
  table.add("spawn_api", CommandKind::Task, spawn_api);
  table.add("queue_api", CommandKind::Task, queue_api);
  table.add("stable_api", CommandKind::Task, stable_api);
  table.add("gacha_api", CommandKind::Task, gacha_api);
  table.add("map_api", CommandKind::Task, map_api);
  table.add("voice_api", CommandKind::Task, voice_api);
}

}  // namespace zorvik
