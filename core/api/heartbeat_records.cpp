/*
 * Turns heartbeat records into JSON text and back through the generic record reader and writer,
 * which work from each record's own field list, so a field added to a record needs no change in
 * these functions.
 */
#include "core/api/heartbeat_records.h"

namespace zorvik {

std::string serialize_heartbeat_request(const HeartbeatRequest& request) { return rec::write_text(request); }
std::string serialize_integrity_report(const IntegrityReport& report) { return rec::write_text(report); }

std::expected<HeartbeatResponse, std::string> deserialize_heartbeat_response(std::string_view body) {
  return rec::read_text<HeartbeatResponse>(body);
}
std::expected<GameAccess, std::string> deserialize_game_access(std::string_view body) {
  return rec::read_text<GameAccess>(body);
}
std::string serialize_heartbeat_response(const HeartbeatResponse& response) { return rec::write_text(response); }
std::string serialize_game_access(const GameAccess& access) { return rec::write_text(access); }

}  // namespace zorvik
