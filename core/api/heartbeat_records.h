// Records of the heartbeat exchange: the request body with the machine-scan
// report (written only) and the service's reply (read, and written again for
// the pages).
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

// ---- Request and scan report --------------------------------------------------

struct RuleMatch {
  std::string name;
  std::string label;
  bool operator==(const RuleMatch&) const = default;

  static constexpr std::string_view record_name = "RuleMatch";
  // Ties each JSON key to its member for both reading and writing. A member that is not listed
  // here stays out of the JSON, and the order of the list is the order of the keys in the written
  // text.
  static auto record_fields() {
    return std::tuple{rec::required("name", &RuleMatch::name), rec::required("label", &RuleMatch::label)};
  }
};

// A number and two lists of names; a default value holds zero and two empty lists. The keys are
// marked required, so empty lists are part of the record and not a sign of absence.
struct GameFilesCheck {
  uint64_t checked = 0;
  std::vector<std::string> mismatched;
  std::vector<std::string> missing;
  bool operator==(const GameFilesCheck&) const = default;

  static constexpr std::string_view record_name = "GameFilesCheck";
  static auto record_fields() {
    return std::tuple{rec::required("checked", &GameFilesCheck::checked),
                      rec::required("mismatched", &GameFilesCheck::mismatched),
                      rec::required("missing", &GameFilesCheck::missing)};
  }
};

struct HashedFile {
  std::string path;
  uint64_t size = 0;
  std::string sha256;  // lowercase hex
  bool operator==(const HashedFile&) const = default;

  static constexpr std::string_view record_name = "HashedFile";
  static auto record_fields() {
    return std::tuple{rec::required("path", &HashedFile::path), rec::required("size", &HashedFile::size),
                      rec::required("sha256", &HashedFile::sha256)};
  }
};

// Two rows are equal when name and hash are equal (an absent hash equals only
// an absent hash).
struct ReplayReader {
  std::string name;
  // Empty when there is no hash for this row, which keeps such a row distinct from one whose hash
  // is an empty string.
  std::optional<std::string> sha256;
  bool operator==(const ReplayReader&) const = default;

  static constexpr std::string_view record_name = "ReplayReader";
  static auto record_fields() {
    return std::tuple{rec::required("name", &ReplayReader::name), rec::optional("sha256", &ReplayReader::sha256)};
  }
};

struct IniViolation {
  std::string file;
  std::string section;
  std::string key;
  std::string value;
  bool operator==(const IniViolation&) const = default;

  static constexpr std::string_view record_name = "IniViolation";
  static auto record_fields() {
    return std::tuple{rec::required("file", &IniViolation::file), rec::required("section", &IniViolation::section),
                      rec::required("key", &IniViolation::key), rec::required("value", &IniViolation::value)};
  }
};

// The scan's findings, carried inside HeartbeatRequest. A default report has false flags, empty
// lists and absent optionals, so code that fills it has to set only what it found. The nested rows
// are written through their own field lists.
struct IntegrityReport {
  bool gameRunning = false;
  std::vector<RuleMatch> processMatches;
  std::vector<RuleMatch> windowMatches;
  std::vector<RuleMatch> driverMatches;
  std::vector<RuleMatch> hashMatches;
  std::optional<std::string> launcherHash;
  std::optional<std::string> runningGame;
  std::vector<RuleMatch> overlayMatches;
  GameFilesCheck integrity;
  bool debugger = false;
  bool vm = false;
  std::vector<std::string> foreignPaks;
  std::optional<std::string> gameBuild;
  std::vector<HashedFile> gameFiles;
  // Has three states: absent, false and true. Test has_value() before reading the flag, since
  // converting the optional itself to bool tells only whether a value is there.
  std::optional<bool> launchedByLauncher;
  std::optional<std::string> filesGame;
  std::vector<ReplayReader> replayReaders;
  std::vector<IniViolation> isleIniViolations;
  // Lists compare element by element in order, so two reports with the same rows in a different
  // order are unequal.
  bool operator==(const IntegrityReport&) const = default;

  static constexpr std::string_view record_name = "IntegrityReport";
  static auto record_fields() {
    using R = IntegrityReport;
    // Keys and members share their spelling here, but the strings are what goes over the wire:
    // renaming a member leaves the JSON as it was, while changing a string changes the format. The
    // optional entries are exactly the members held in std::optional.
    return std::tuple{rec::required("gameRunning", &R::gameRunning),
                      rec::required("processMatches", &R::processMatches),
                      rec::required("windowMatches", &R::windowMatches),
                      rec::required("driverMatches", &R::driverMatches),
                      rec::required("hashMatches", &R::hashMatches),
                      rec::optional("launcherHash", &R::launcherHash),
                      rec::optional("runningGame", &R::runningGame),
                      rec::required("overlayMatches", &R::overlayMatches),
                      rec::required("integrity", &R::integrity),
                      rec::required("debugger", &R::debugger),
                      rec::required("vm", &R::vm),
                      rec::required("foreignPaks", &R::foreignPaks),
                      rec::optional("gameBuild", &R::gameBuild),
                      rec::required("gameFiles", &R::gameFiles),
                      rec::optional("launchedByLauncher", &R::launchedByLauncher),
                      rec::optional("filesGame", &R::filesGame),
                      rec::required("replayReaders", &R::replayReaders),
                      rec::required("isleIniViolations", &R::isleIniViolations)};
  }
};

// The body of POST /launcher/heartbeat. `privacyAccount` is left out of the
// text when absent.
struct HeartbeatRequest {
  std::string deviceId;
  std::string launcherVersion;
  uint32_t privacyVersion = 0;
  std::optional<std::string> privacyAccount;
  uint64_t clientTimeMs = 0;
  // Held by value, so the request owns its report and can be serialised after the scan's own data
  // is gone.
  IntegrityReport report;

  static constexpr std::string_view record_name = "HeartbeatRequest";
  static auto record_fields() {
    using R = HeartbeatRequest;
    // Only privacyAccount carries the omission mark; the optional fields inside the report do not,
    // so the two kinds of absence are set separately. The report comes last in the text.
    return std::tuple{rec::required("deviceId", &R::deviceId),
                      rec::required("launcherVersion", &R::launcherVersion),
                      rec::required("privacyVersion", &R::privacyVersion),
                      rec::optional("privacyAccount", &R::privacyAccount).omitted_when_absent(),
                      rec::required("clientTimeMs", &R::clientTimeMs),
                      rec::required("report", &R::report)};
  }
};

// The request body as compact JSON text; the caller sends it with the content
// type "application/json".
std::string serialize_heartbeat_request(const HeartbeatRequest& request);
// Writes the report by itself, without the request's device, version and time fields around it.
std::string serialize_integrity_report(const IntegrityReport& report);

// ---- Reply ------------------------------------------------------------------------

struct GameAccess {
  // Starts as false, so a GameAccess that was never filled from a reply grants nothing.
  bool allowed = false;
  std::vector<std::string> reasons;
  bool operator==(const GameAccess&) const = default;

  static constexpr std::string_view record_name = "GameAccess";
  static auto record_fields() {
    return std::tuple{rec::required("allowed", &GameAccess::allowed), rec::required("reasons", &GameAccess::reasons)};
  }
};

// The service's verdict as a whole and per game, with the timing and version numbers that come
// with it. It is compared member by member, so a reply equals an earlier one only when the
// free-form part matches too.
struct HeartbeatResponse {
  bool allowed = false;
  std::vector<std::string> reasons;
  // Being a std::map, it is sorted by key, so neither comparison nor the written text depends on
  // the order in which the service listed the games.
  std::map<std::string, GameAccess> games;  // by game key
  uint64_t nextHeartbeatSeconds = 0;
  int64_t policyVersion = 0;
  std::vector<std::string> closeBeforePlay;
  // Kept as generic JSON, so its shape is not checked while reading; code that uses it has to test
  // for null and for the expected types itself.
  nlohmann::json gameFiles;  // free-form; null when absent
  int64_t notifyLatest = 0;
  bool operator==(const HeartbeatResponse&) const = default;

  static constexpr std::string_view record_name = "HeartbeatResponse";
  static auto record_fields() {
    using R = HeartbeatResponse;
    // The defaulted keys may be missing from a reply. One that brings only allowed, reasons,
    // nextHeartbeatSeconds and policyVersion still reads, with no games, an empty closeBeforePlay,
    // null gameFiles and notifyLatest 0.
    return std::tuple{rec::required("allowed", &R::allowed),
                      rec::required("reasons", &R::reasons),
                      rec::defaulted("games", &R::games, std::map<std::string, GameAccess>{}),
                      rec::required("nextHeartbeatSeconds", &R::nextHeartbeatSeconds),
                      rec::required("policyVersion", &R::policyVersion),
                      rec::defaulted("closeBeforePlay", &R::closeBeforePlay, std::vector<std::string>{}),
                      rec::optional("gameFiles", &R::gameFiles),
                      rec::defaulted("notifyLatest", &R::notifyLatest, int64_t{0})};
  }
};

// Gives either a filled record or an error text, so a caller never sees a partly read reply.
std::expected<HeartbeatResponse, std::string> deserialize_heartbeat_response(std::string_view body);
std::expected<GameAccess, std::string> deserialize_game_access(std::string_view body);
std::string serialize_heartbeat_response(const HeartbeatResponse& response);
std::string serialize_game_access(const GameAccess& access);

}  // namespace zorvik
