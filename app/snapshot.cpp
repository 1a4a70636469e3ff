/*
 * Copies the session's state out of Inner into a value of its own, and turns such a value into
 * JSON text. Building reads the live state and so depends on the caller's lock; the serializers
 * read only their argument, so they need no lock on Inner. The JSON is joined by hand, piece by
 * piece, which makes the order of the appends the order of the keys.
 */
#include "app/snapshot.h"

#include <algorithm>

#include "core/api/policy_games.h"
#include "core/api/privacy.h"
#include "core/util/path_text.h"
#include "zorvik/build_config.h"

namespace zorvik {

StatusSnapshot build_status_snapshot(const Inner& inner) {
  StatusSnapshot s;
  s.loggedIn = is_logged_in(inner.client);
  s.me = inner.me;
  s.heartbeat = inner.last_heartbeat;
  // A status found for another game leaves gameDir unset, written as null, so that one game's
  // folder is not shown for another.
  if (inner.game_status.folder && inner.game_status.game == inner.selected_game)
    s.gameDir = path_to_utf8_lossy(*inner.game_status.folder);
  if (inner.policy) s.games = policy_games(*inner.policy);
  s.selectedGame = inner.selected_game;
  s.privacyRequired = inner.policy ? inner.policy->privacyVersion : 0;
  // The higher of the account's version and the locally recorded one counts: 2 and 3 give 3.
  // Without `me` it stays 0.
  if (inner.me)
    s.privacyAccepted = std::max(inner.me->user.privacyVersion,
                                 privacy_accepted_version(inner.privacy_accepted, inner.me->user.discordId));
  s.features = inner.feature_switches;
  s.gameRunning = inner.game_running;
  // Copied even when the status is for a game other than the selected one; its own game field
  // tells which.
  s.gameScan = GameScan{inner.game_status.state, inner.game_status.game};
  s.scanPercent = inner.scan_percent ? inner.scan_percent->load() : 0;
  s.version = build::kVersion;
  return s;
}

std::string serialize_game_scan(const GameScan& scan) {
  std::string out = "{\"state\":";
  rec::write_string(out, scan.state);
  out += ",\"game\":";
  rec::write_string(out, scan.game);
  out += '}';
  return out;
}

std::string serialize_status_snapshot(const StatusSnapshot& s) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\"loggedIn\":";
  out += flag(s.loggedIn);
  out += ",\"me\":";
  out += s.me ? serialize_me(*s.me) : "null";
  out += ",\"heartbeat\":";
  out += s.heartbeat ? serialize_heartbeat_response(*s.heartbeat) : "null";
  out += ",\"gameDir\":";
  if (s.gameDir)
    rec::write_string(out, *s.gameDir);
  else
    out += "null";
  out += ",\"games\":[";
  // The comma goes before each entry but the first, so an empty list gives [].
  for (size_t i = 0; i < s.games.size(); ++i) {
    if (i) out += ',';
    out += rec::write_text(s.games[i]);
  }
  out += "],\"selectedGame\":";
  rec::write_string(out, s.selectedGame);
  out += ",\"privacyRequired\":" + std::to_string(s.privacyRequired);
  out += ",\"privacyAccepted\":" + std::to_string(s.privacyAccepted);
  out += ",\"features\":";
  serialize_features(out, s.features);
  out += ",\"gameRunning\":";
  out += flag(s.gameRunning);
  out += ",\"version\":";
  rec::write_string(out, s.version);
  out += ",\"gameScan\":" + serialize_game_scan(s.gameScan);
  out += ",\"scanPercent\":" + std::to_string(unsigned(s.scanPercent));
  out += '}';
  return out;
}

}  // namespace zorvik
