// The session commands: status snapshot, base address, logout, device-code
// login with its poll task, privacy consent, Steam link with its watcher,
// and access codes. All run as tasks.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/state.h"

namespace zorvik {

inline constexpr std::string_view kLoginExpiredText = "The login expired. Please try again.";
inline constexpr std::string_view kAccountNotLoaded = "Chưa tải xong tài khoản, thử lại sau vài giây.";
inline constexpr std::string_view kAccountChanged = "Tài khoản đăng nhập vừa đổi: đọc lại thông báo rồi bấm Đồng ý.";
inline constexpr std::string_view kNoLinkReturned = "no link returned";
inline constexpr uint32_t kSteamWatchRounds = 200;

CommandResult get_state(App& app, const Call& call);
CommandResult api_base(App& app, const Call& call);
CommandResult logout(App& app, const Call& call);
CommandResult start_login(App& app, const Call& call);
CommandResult accept_privacy(App& app, const Call& call);  // `version`: u32, `account`: text
CommandResult link_steam(App& app, const Call& call);
CommandResult access_code(App& app, const Call& call);  // `code`: text

// What the login poll task is given by start_login.
struct LoginAttempt {
  std::string login_id;
  std::string poll_secret;
  uint64_t expires_in = 0;
  uint64_t interval = 0;
};

// Polls until the attempt is approved (session saved and put in place,
// counter raised, `login-complete`, heartbeat started), expires or fails
// (`login-failed` with the text).
void login_poll_task(App& app, SharedInner inner, LoginAttempt attempt, ApiClient polling, std::string device_id,
                     std::stop_token stop);
// Asks for the account every 3 seconds, at most 200 times, until it shows a
// Steam id; then stores it and emits `state` and `steam-linked`.
void steam_link_watcher(App& app, SharedInner inner, std::stop_token stop);
// Starts the watcher detached.
void start_steam_link_watcher(App& app, SharedInner inner);

void register_session_commands(CommandTable& table);

}  // namespace zorvik
