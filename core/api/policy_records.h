// Records of the policy reply: the games offered, the machine-scan rules, the
// feature switches and the settings of the two checks for The Isle.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json_record.h"

namespace zorvik {

// ---- Feature switches ------------------------------------------------------------

// The 14 switches; an absent key reads as on.
struct Features {
  // Declaration order counts, because all_off fills the members by position. Each initial value is
  // stated again as the default in record_fields, so the two must be changed together.
  bool radio = true;
  bool phone = true;
  bool phoneCalls = true;
  bool map = true;
  bool tips = true;
  bool spawnCode = true;
  bool notifications = true;
  bool queue = true;
  bool stable = true;
  bool voice = true;
  bool isleMap = true;
  bool isleShop = true;
  bool isleDino = true;
  bool isleReport = true;
  bool operator==(const Features&) const = default;

  // Rests on the member initialisers, so a new switch declared with `= true` is on here without a
  // further edit.
  static Features all_on() { return Features{}; }
  static Features all_off() {
    // One false for each member, by position. A member left out of the braces takes its own
    // initialiser, so a fifteenth switch added without a fifteenth false would come out on; one
    // false too many does not compile.
    return Features{false, false, false, false, false, false, false, false, false, false, false, false, false, false};
  }

  static constexpr std::string_view record_name = "Features";
  // The strings are the JSON keys and the member pointers say where each value goes. Renaming a
  // member therefore leaves the JSON form alone, while editing a string changes it for reading and
  // writing alike.
  static auto record_fields() {
    return std::tuple{rec::defaulted("radio", &Features::radio, true),
                      rec::defaulted("phone", &Features::phone, true),
                      rec::defaulted("phoneCalls", &Features::phoneCalls, true),
                      rec::defaulted("map", &Features::map, true),
                      rec::defaulted("tips", &Features::tips, true),
                      rec::defaulted("spawnCode", &Features::spawnCode, true),
                      rec::defaulted("notifications", &Features::notifications, true),
                      rec::defaulted("queue", &Features::queue, true),
                      rec::defaulted("stable", &Features::stable, true),
                      rec::defaulted("voice", &Features::voice, true),
                      rec::defaulted("isleMap", &Features::isleMap, true),
                      rec::defaulted("isleShop", &Features::isleShop, true),
                      rec::defaulted("isleDino", &Features::isleDino, true),
                      rec::defaulted("isleReport", &Features::isleReport, true)};
  }
};

std::expected<Features, std::string> deserialize_features(std::string_view body);
// For switches that sit inside JSON already parsed, which spares turning them back into text
// first.
std::expected<Features, std::string> features_from_value(const nlohmann::json& value);
void serialize_features(std::string& out, const Features& features);  // appends
std::string serialize_features(const Features& features);

// ---- Game entries and scan rules ----------------------------------------------

// One game the service offers.
struct GameEntry {
  std::string key;
  std::string name;
  uint32_t steamAppId = 0;
  std::string processName;
  std::string installDirName;
  // Stays empty in the entry policy_games builds, since GamePolicy has no such field, so users
  // must test it before reading it.
  std::optional<std::string> connect;  // host:port of the community server
  bool operator==(const GameEntry&) const = default;

  static constexpr std::string_view record_name = "GameEntry";
  // Only `connect` may be missing from an entry; the others are declared required, so their
  // initial values matter just for entries built in code.
  static auto record_fields() {
    return std::tuple{rec::required("key", &GameEntry::key),
                      rec::required("name", &GameEntry::name),
                      rec::required("steamAppId", &GameEntry::steamAppId),
                      rec::required("processName", &GameEntry::processName),
                      rec::required("installDirName", &GameEntry::installDirName),
                      rec::optional("connect", &GameEntry::connect)};
  }
};

// The policy's single game, standing in for an empty game list.
struct GamePolicy {
  // The fields of GameEntry without `key` and `connect`. policy_games copies them one by one, so a
  // field added here reaches the game list only if it is copied there too.
  std::string name;
  uint32_t steamAppId = 0;
  std::string processName;
  std::string installDirName;
  bool operator==(const GamePolicy&) const = default;

  static constexpr std::string_view record_name = "GamePolicy";
  static auto record_fields() {
    return std::tuple{rec::required("name", &GamePolicy::name),
                      rec::required("steamAppId", &GamePolicy::steamAppId),
                      rec::required("processName", &GamePolicy::processName),
                      rec::required("installDirName", &GamePolicy::installDirName)};
  }
};

// A name rule of the process, window and driver lists.
struct ProcessRule {
  // All three fields are plain text as received. Nothing in this record limits `action` to a known
  // set of words, so code that acts on it needs a branch for words it does not know.
  std::string pattern;
  std::string label;
  std::string action;
  bool operator==(const ProcessRule&) const = default;

  static constexpr std::string_view record_name = "ProcessRule";
  static auto record_fields() {
    return std::tuple{rec::required("pattern", &ProcessRule::pattern), rec::required("label", &ProcessRule::label),
                      rec::required("action", &ProcessRule::action)};
  }
};

// An executable-digest rule.
struct HashRule {
  // Kept as text in the letter case received. Equality compares characters, so "AB" and "ab" count
  // as different although they spell the same byte; code matching digests has to bring both sides
  // to one case.
  std::string sha256;
  std::string label;
  std::string action;
  bool operator==(const HashRule&) const = default;

  static constexpr std::string_view record_name = "HashRule";
  static auto record_fields() {
    return std::tuple{rec::required("sha256", &HashRule::sha256), rec::required("label", &HashRule::label),
                      rec::required("action", &HashRule::action)};
  }
};

// A policy without `overlays` and one whose `overlays` lacks the list both end with an empty list,
// so later code cannot tell the two apart.
struct OverlayPolicy {
  std::vector<std::string> allowedProcesses;
  bool operator==(const OverlayPolicy&) const = default;

  static constexpr std::string_view record_name = "OverlayPolicy";
  static auto record_fields() {
    return std::tuple{rec::defaulted("allowedProcesses", &OverlayPolicy::allowedProcesses, std::vector<std::string>{})};
  }
};

// The reference digest of one game file.
struct GameFile {
  std::string path;
  std::string sha256;
  bool operator==(const GameFile&) const = default;

  static constexpr std::string_view record_name = "GameFile";
  static auto record_fields() {
    // Both parts are required, since a path without a digest leaves nothing to compare with.
    return std::tuple{rec::required("path", &GameFile::path), rec::required("sha256", &GameFile::sha256)};
  }
};

std::expected<GameEntry, std::string> deserialize_game_entry(std::string_view body);
std::expected<GamePolicy, std::string> deserialize_game_policy(std::string_view body);
std::expected<ProcessRule, std::string> deserialize_process_rule(std::string_view body);
std::expected<HashRule, std::string> deserialize_hash_rule(std::string_view body);
std::expected<OverlayPolicy, std::string> deserialize_overlay_policy(std::string_view body);
std::expected<GameFile, std::string> deserialize_game_file(std::string_view body);
void serialize_game_entry(std::string& out, const GameEntry& entry);  // appends
std::string serialize_game_entry(const GameEntry& entry);

// ---- Replay watch and settings-file check (The Isle) ----------------------------

struct ReplayWatchClient {
  // These values appear again in record_fields, and both places are used. The initialisers fill
  // the ReplayWatchClient{} that ReplayWatch takes when `client` is missing; the defaults below
  // fill single keys missing from a `client` that is present. If 7 became 9 here alone, a reply
  // without `client` would give 9 and one with "client": {} would give 7.
  std::vector<std::string> folders{"Demos"};
  std::vector<std::string> extensions{".replay"};
  uint64_t subPollSeconds = 7;
  uint32_t subPollMax = 3;
  bool operator==(const ReplayWatchClient&) const = default;

  static constexpr std::string_view record_name = "ReplayWatchClient";
  static auto record_fields() {
    return std::tuple{
        rec::defaulted("folders", &ReplayWatchClient::folders, std::vector<std::string>{"Demos"}),
        rec::defaulted("extensions", &ReplayWatchClient::extensions, std::vector<std::string>{".replay"}),
        rec::defaulted("subPollSeconds", &ReplayWatchClient::subPollSeconds, uint64_t{7}),
        rec::defaulted("subPollMax", &ReplayWatchClient::subPollMax, uint32_t{3})};
  }
};

// Off unless the reply says otherwise. `client` is filled even while `enabled` is false, so its
// presence says nothing about whether the watch should run; test `enabled` first.
struct ReplayWatch {
  bool enabled = false;
  ReplayWatchClient client;
  bool operator==(const ReplayWatch&) const = default;

  static constexpr std::string_view record_name = "ReplayWatch";
  static auto record_fields() {
    return std::tuple{rec::defaulted("enabled", &ReplayWatch::enabled, false),
                      rec::defaulted("client", &ReplayWatch::client, ReplayWatchClient{})};
  }
};

struct IniRule {
  std::string key;     // `*` pattern of entry keys
  // Held as text and not checked against the four words here, so an unknown operator can reach the
  // code that applies the rule.
  std::string op;      // "eq", "lt", "gt" or "any"
  // Keeps the JSON type it came with, and equality follows the JSON library: the numbers 1 and 1.0
  // are equal, the number 1 and the string "1" are not. A missing value and an explicit null both
  // leave null, so they look the same afterwards.
  nlohmann::json value;  // the value compared with; null when absent
  bool operator==(const IniRule&) const = default;

  static constexpr std::string_view record_name = "IniRule";
  static auto record_fields() {
    return std::tuple{rec::required("key", &IniRule::key), rec::required("op", &IniRule::op),
                      rec::optional("value", &IniRule::value)};
  }
};

// Every key has a default, so {"enabled": true} alone reads as a check that is switched on with no
// files, sections or rules. Code running the check has to expect empty lists.
struct IniCheck {
  bool enabled = false;
  std::vector<std::string> files;
  std::vector<std::string> sections;
  std::vector<IniRule> rules;
  bool operator==(const IniCheck&) const = default;

  static constexpr std::string_view record_name = "IniCheck";
  static auto record_fields() {
    return std::tuple{rec::defaulted("enabled", &IniCheck::enabled, false),
                      rec::defaulted("files", &IniCheck::files, std::vector<std::string>{}),
                      rec::defaulted("sections", &IniCheck::sections, std::vector<std::string>{}),
                      rec::defaulted("rules", &IniCheck::rules, std::vector<IniRule>{})};
  }
};

std::expected<ReplayWatch, std::string> deserialize_replay_watch(std::string_view body);
std::expected<ReplayWatchClient, std::string> deserialize_replay_watch_client(std::string_view body);
std::expected<IniCheck, std::string> deserialize_ini_check(std::string_view body);
std::expected<IniRule, std::string> deserialize_ini_rule(std::string_view body);

// ---- Policy ------------------------------------------------------------------------

struct Policy {
  int64_t version = 0;
  // The type admits 0, which is also the value in a Policy built in code, so a timer driven by it
  // must allow for 0.
  uint64_t heartbeatSeconds = 0;
  std::string minLauncherVersion;
  // Required even when `games` is filled, which means a policy that was read has a record for
  // policy_games to fall back on.
  GamePolicy game;
  // Read this through policy_games: an empty list does not mean that no game is offered, but that
  // `game` holds the only one.
  std::vector<GameEntry> games;
  // The three name lists share one rule type and differ only in what they are matched against.
  // This one is required, while the window and driver lists may be missing and are then empty.
  std::vector<ProcessRule> processBlacklist;
  std::vector<ProcessRule> windowBlacklist;
  std::vector<ProcessRule> driverBlacklist;
  std::vector<HashRule> fileHashBlacklist;
  OverlayPolicy overlays;
  uint32_t privacyVersion = 0;
  // All on when the reply leaves it out, so this value alone does not show what the service asked
  // for. Check carries_features.given before putting these switches in force.
  Features features;
  std::vector<GameFile> gameFiles;
  // The default is written a second time in record_fields; keep the two the same, or a Policy
  // built in code will differ from one read without the key.
  std::string launchDns = "ask";
  ReplayWatch isleReplayWatch;
  IniCheck isleIniCheck;
  // Whether the service's policy named `features` at all (read only, never
  // written): without them the switches in force stay as they are. Where the
  // value came from is not part of it: two policies compare equal whatever
  // this holds.
  struct Presence {
    bool given = false;
    // The defaulted equality of Policy calls this for its member. With a real comparison, a reply
    // listing every switch as on and a reply without `features` would differ although their
    // switches are the same.
    bool operator==(const Presence&) const { return true; }
  };
  // Has no entry in record_fields; read_record sets it after the fields are read. In a Policy
  // built in code it stays false until someone sets it.
  Presence carries_features;
  // Lists compare element by element in order, so the same rules in another order make two
  // policies unequal.
  bool operator==(const Policy&) const = default;

  static constexpr std::string_view record_name = "Policy";
  // Does the field reading and then sets carries_features. Calling rec::read_fields<Policy>
  // directly would skip the second step and leave the flag false even when the switches were sent.
  static std::expected<Policy, std::string> read_record(const nlohmann::json& value);
  static auto record_fields() {
    // A new field that older replies lack belongs under `defaulted`, with the same value as its
    // member initialiser; `required` is for keys that a reply has to hold.
    return std::tuple{rec::required("version", &Policy::version),
                      rec::required("heartbeatSeconds", &Policy::heartbeatSeconds),
                      rec::required("minLauncherVersion", &Policy::minLauncherVersion),
                      rec::required("game", &Policy::game),
                      rec::defaulted("games", &Policy::games, std::vector<GameEntry>{}),
                      rec::required("processBlacklist", &Policy::processBlacklist),
                      rec::defaulted("windowBlacklist", &Policy::windowBlacklist, std::vector<ProcessRule>{}),
                      rec::defaulted("driverBlacklist", &Policy::driverBlacklist, std::vector<ProcessRule>{}),
                      rec::defaulted("fileHashBlacklist", &Policy::fileHashBlacklist, std::vector<HashRule>{}),
                      rec::defaulted("overlays", &Policy::overlays, OverlayPolicy{}),
                      rec::defaulted("privacyVersion", &Policy::privacyVersion, uint32_t{0}),
                      rec::defaulted("features", &Policy::features, Features::all_on()),
                      rec::required("gameFiles", &Policy::gameFiles),
                      rec::defaulted("launchDns", &Policy::launchDns, std::string("ask")),
                      rec::defaulted("isleReplayWatch", &Policy::isleReplayWatch, ReplayWatch{}),
                      rec::defaulted("isleIniCheck", &Policy::isleIniCheck, IniCheck{})};
  }
};

// The whole body of the policy reply. A policy is never written out.
std::expected<Policy, std::string> deserialize_policy(std::string_view body);

}  // namespace zorvik
