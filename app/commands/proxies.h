// The path-guarded proxies: the phone, spawn-code, queue, clan-map, stable,
// gacha and proximity-voice pages choose the method and the service path of
// their requests, and each proxy admits only those of its own feature.
#pragma once

#include <span>
#include <string_view>

#include "app/dispatch.h"
#include "app/state.h"

namespace zorvik {

inline constexpr std::string_view kNotAllowed = "not allowed";
inline constexpr std::string_view kVoiceOff = "Voice đang tắt.";

// What a proxy admits: the methods, and either a path prefix (anything may
// follow it, but no "..") or a list of exact paths.
struct ProxyRule {
  std::span<const std::string_view> methods;
  std::string_view prefix;                   // empty for exact-path rules
  std::span<const std::string_view> paths;  // exact paths, when no prefix
};

// Whether the path may reach the service at all: no "%", "\", "#" or control
// character (an escaped ".." or a cut-off query would slip past the rules).
bool is_plain_service_path(std::string_view path);
// The rule's check, byte for byte and case-sensitive, with no trimming.
bool is_admitted(const ProxyRule& rule, std::string_view method, std::string_view path);
// voice_api's pairs: GET with one of the three near paths, POST with the join path.
bool is_admitted_voice(std::string_view method, std::string_view path);

CommandResult phone_api(App& app, const Call& call);   // `method`, `path`, `body`?
CommandResult spawn_api(App& app, const Call& call);   // `method`, `path`, `body`?
CommandResult queue_api(App& app, const Call& call);   // `method`, `path`, `body`?
CommandResult stable_api(App& app, const Call& call);  // `method`, `path`, `body`?
CommandResult gacha_api(App& app, const Call& call);   // `method`, `path`, `body`?
CommandResult map_api(App& app, const Call& call);     // `method`, `path`, `body`?
CommandResult voice_api(App& app, const Call& call);   // `method`, `path`

void register_proxy_commands(CommandTable& table);

}  // namespace zorvik
