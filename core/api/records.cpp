/*
 * Gives the login and account records named functions over the `rec` templates, so callers need
 * not name a template themselves. A reader returns the record, or a text saying why it failed; a
 * writer returns a new string. TokenPair and PollResponse have readers only. Which keys a record
 * has is settled by its record_fields, so a new field needs no edit here, while a new record needs
 * its own functions.
 */
#include "core/api/records.h"

namespace zorvik {

std::expected<TokenPair, std::string> deserialize_token_pair(std::string_view body) {
  return rec::read_text<TokenPair>(body);
}
std::expected<LoginStart, std::string> deserialize_login_start(std::string_view body) {
  return rec::read_text<LoginStart>(body);
}
std::expected<PollResponse, std::string> deserialize_poll_response(std::string_view body) {
  return rec::read_text<PollResponse>(body);
}
std::string serialize_login_start(const LoginStart& start) { return rec::write_text(start); }

std::expected<Me, std::string> deserialize_me(std::string_view body) { return rec::read_text<Me>(body); }
std::expected<MeUser, std::string> deserialize_me_user(std::string_view body) {
  return rec::read_text<MeUser>(body);
}
std::expected<PlayerStatus, std::string> deserialize_player_status(std::string_view body) {
  return rec::read_text<PlayerStatus>(body);
}
std::expected<Ban, std::string> deserialize_ban(std::string_view body) { return rec::read_text<Ban>(body); }
std::string serialize_me(const Me& me) { return rec::write_text(me); }
std::string serialize_me_user(const MeUser& user) { return rec::write_text(user); }
std::string serialize_player_status(const PlayerStatus& status) { return rec::write_text(status); }
std::string serialize_ban(const Ban& ban) { return rec::write_text(ban); }

}  // namespace zorvik
