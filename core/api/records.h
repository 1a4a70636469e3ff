// Records of the community service's login, token and account replies.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json_record.h"

namespace zorvik {

// Reply of the token refresh and of the session upgrade.
struct TokenPair {
  std::string token;
  std::string refreshToken;
  // A length of time, not a moment: whoever keeps the pair must also note when it arrived to know
  // when the token runs out.
  uint64_t expiresIn = 0;  // seconds
  bool operator==(const TokenPair&) const = default;

  static constexpr std::string_view record_name = "TokenPair";
  static auto record_fields() {
    return std::tuple{rec::required("token", &TokenPair::token),
                      rec::required("refreshToken", &TokenPair::refreshToken),
                      rec::required("expiresIn", &TokenPair::expiresIn)};
  }
};

// Reply of the start of a device-code login.
struct LoginStart {
  std::string loginId;
  std::string pollSecret;
  std::string userCode;
  std::string verifyUrl;
  uint64_t expiresIn = 0;  // seconds until the attempt expires
  // The type admits 0, so a polling loop that sleeps for this long needs a lower bound of its own.
  uint64_t interval = 0;   // seconds between two polls
  bool operator==(const LoginStart&) const = default;

  static constexpr std::string_view record_name = "LoginStart";
  static auto record_fields() {
    return std::tuple{rec::required("loginId", &LoginStart::loginId),
                      rec::required("pollSecret", &LoginStart::pollSecret),
                      rec::required("userCode", &LoginStart::userCode),
                      rec::required("verifyUrl", &LoginStart::verifyUrl),
                      rec::required("expiresIn", &LoginStart::expiresIn),
                      rec::required("interval", &LoginStart::interval)};
  }
};

// Reply of one login poll; `status` "approved" comes with the tokens.
struct PollResponse {
  std::string status;
  // Optional because a poll can be answered before there are tokens. Nothing here ties them to
  // `status`: a reply of {"status": "approved"} alone still reads, so check both tokens before
  // using them.
  std::optional<std::string> token;
  std::optional<std::string> refreshToken;
  bool operator==(const PollResponse&) const = default;

  static constexpr std::string_view record_name = "PollResponse";
  static auto record_fields() {
    return std::tuple{rec::required("status", &PollResponse::status),
                      rec::optional("token", &PollResponse::token),
                      rec::optional("refreshToken", &PollResponse::refreshToken)};
  }
};

std::expected<TokenPair, std::string> deserialize_token_pair(std::string_view body);
std::expected<LoginStart, std::string> deserialize_login_start(std::string_view body);
std::expected<PollResponse, std::string> deserialize_poll_response(std::string_view body);
std::string serialize_login_start(const LoginStart& start);

// ---- Account ----------------------------------------------------------------

struct Ban {
  std::string reason;
  // Kept as text and not parsed, so equality compares spelling: two forms of the same moment count
  // as different. When it is empty, the reply gave no end for the ban.
  std::optional<std::string> expiresAt;  // in the service's own form
  bool operator==(const Ban&) const = default;

  static constexpr std::string_view record_name = "Ban";
  static auto record_fields() {
    return std::tuple{rec::required("reason", &Ban::reason), rec::optional("expiresAt", &Ban::expiresAt)};
  }
};

// The initial values are the cautious ones: a status built in code is not allowed, not
// whitelisted, and needs the whitelist. `allowed` is stored as received and not worked out from
// the other fields, so changing `banned` or `whitelisted` in code does not update it.
struct PlayerStatus {
  bool steamLinked = false;
  bool whitelisted = false;
  bool whitelistRequired = true;
  // Being filled is what marks a ban; there is no separate flag, and the Ban inside may have an
  // empty reason.
  std::optional<Ban> banned;
  std::vector<std::string> flagged;
  bool allowed = false;
  std::vector<std::string> reasons;
  bool operator==(const PlayerStatus&) const = default;

  static constexpr std::string_view record_name = "PlayerStatus";
  static auto record_fields() {
    return std::tuple{rec::required("steamLinked", &PlayerStatus::steamLinked),
                      rec::required("whitelisted", &PlayerStatus::whitelisted),
                      rec::defaulted("whitelistRequired", &PlayerStatus::whitelistRequired, true),
                      rec::optional("banned", &PlayerStatus::banned),
                      rec::required("flagged", &PlayerStatus::flagged),
                      rec::required("allowed", &PlayerStatus::allowed),
                      rec::required("reasons", &PlayerStatus::reasons)};
  }
};

struct MeUser {
  std::string discordUsername;
  std::optional<std::string> discordAvatar;
  std::string discordId;
  // Separate from PlayerStatus::steamLinked, and no code here keeps the two in step, so test this
  // one before using the id.
  std::optional<std::string> steamId;
  // Reads as 0 when missing, the same number privacy_accepted_version gives for an account with no
  // stored version.
  uint32_t privacyVersion = 0;
  bool operator==(const MeUser&) const = default;

  static constexpr std::string_view record_name = "MeUser";
  static auto record_fields() {
    return std::tuple{rec::required("discordUsername", &MeUser::discordUsername),
                      rec::optional("discordAvatar", &MeUser::discordAvatar),
                      rec::required("discordId", &MeUser::discordId),
                      rec::optional("steamId", &MeUser::steamId),
                      rec::defaulted("privacyVersion", &MeUser::privacyVersion, 0u)};
  }
};

// The member's account, reply of GET /launcher/me.
struct Me {
  MeUser user;
  PlayerStatus status;
  // Empty when the reply has no `games`, and a given key may be absent. Look it up with find:
  // operator[] would insert a default status, which says not allowed, and would make this record
  // unequal to the one received.
  std::map<std::string, PlayerStatus> games;  // by game key
  // Same type as Policy::version, so the two compare without a conversion.
  int64_t policyVersion = 0;
  bool operator==(const Me&) const = default;

  static constexpr std::string_view record_name = "Me";
  static auto record_fields() {
    // `status` is required beside the map by game, so there is an overall status even when `games`
    // is missing.
    return std::tuple{rec::required("user", &Me::user), rec::required("status", &Me::status),
                      rec::defaulted("games", &Me::games, std::map<std::string, PlayerStatus>{}),
                      rec::required("policyVersion", &Me::policyVersion)};
  }
};

// Reads the whole account reply; the three readers after it take a text holding just that one
// part.
std::expected<Me, std::string> deserialize_me(std::string_view body);
std::expected<MeUser, std::string> deserialize_me_user(std::string_view body);
std::expected<PlayerStatus, std::string> deserialize_player_status(std::string_view body);
std::expected<Ban, std::string> deserialize_ban(std::string_view body);
std::string serialize_me(const Me& me);
std::string serialize_me_user(const MeUser& user);
std::string serialize_player_status(const PlayerStatus& status);
std::string serialize_ban(const Ban& ban);

}  // namespace zorvik
