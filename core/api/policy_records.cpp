/*
 * Gives the policy records named functions over the `rec` templates, which work from the record
 * type named in the call. Text goes through read_text, JSON that is already parsed through
 * read_value, and a failure comes back as text in the expected. Features and GameEntry alone have
 * writers here, each in two forms: one appends to a string the caller owns, the other returns a
 * new string. Policy adds a step of its own in read_record, which notes whether the JSON named its
 * switches.
 */
#include "core/api/policy_records.h"

namespace zorvik {

std::expected<Features, std::string> deserialize_features(std::string_view body) {
  return rec::read_text<Features>(body);
}
std::expected<Features, std::string> features_from_value(const nlohmann::json& value) {
  return rec::read_value<Features>(value);
}
void serialize_features(std::string& out, const Features& features) { rec::append_text(out, features); }
std::string serialize_features(const Features& features) { return rec::write_text(features); }

std::expected<GameEntry, std::string> deserialize_game_entry(std::string_view body) {
  return rec::read_text<GameEntry>(body);
}
std::expected<GamePolicy, std::string> deserialize_game_policy(std::string_view body) {
  return rec::read_text<GamePolicy>(body);
}
std::expected<ProcessRule, std::string> deserialize_process_rule(std::string_view body) {
  return rec::read_text<ProcessRule>(body);
}
std::expected<HashRule, std::string> deserialize_hash_rule(std::string_view body) {
  return rec::read_text<HashRule>(body);
}
std::expected<OverlayPolicy, std::string> deserialize_overlay_policy(std::string_view body) {
  return rec::read_text<OverlayPolicy>(body);
}
std::expected<GameFile, std::string> deserialize_game_file(std::string_view body) {
  return rec::read_text<GameFile>(body);
}
void serialize_game_entry(std::string& out, const GameEntry& entry) { rec::append_text(out, entry); }
std::string serialize_game_entry(const GameEntry& entry) { return rec::write_text(entry); }

std::expected<ReplayWatch, std::string> deserialize_replay_watch(std::string_view body) {
  return rec::read_text<ReplayWatch>(body);
}
std::expected<ReplayWatchClient, std::string> deserialize_replay_watch_client(std::string_view body) {
  return rec::read_text<ReplayWatchClient>(body);
}
std::expected<IniCheck, std::string> deserialize_ini_check(std::string_view body) {
  return rec::read_text<IniCheck>(body);
}
std::expected<IniRule, std::string> deserialize_ini_rule(std::string_view body) {
  return rec::read_text<IniRule>(body);
}

std::expected<Policy, std::string> deserialize_policy(std::string_view body) { return rec::read_text<Policy>(body); }

}  // namespace zorvik

namespace zorvik {

std::expected<Policy, std::string> Policy::read_record(const nlohmann::json& value) {
  auto policy = rec::read_fields<Policy>(value);
  // Must look at the JSON itself: after read_fields, a missing `features` and one with every
  // switch on give the same Features. The test is for the key alone, so {"features": {}} sets the
  // flag too. A failed read skips this and returns its error unchanged.
  if (policy) policy->carries_features.given = value.is_object() && value.contains("features");
  return policy;
}

}  // namespace zorvik
