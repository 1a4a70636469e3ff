// Who holds files open: a session of the system's restart manager. The
// session is ended when the object is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::platform {

// One process record as the restart manager gives it.
struct RmProcessRecord {
  uint32_t pid = 0;
  // The application name field as stored (at most 256 UTF-16 units; the name
  // ends at the first NUL, which may be absent).
  std::u16string app_name;
};

enum class RmListStatus { Success, MoreData, Failed };

// Restart manager's "more data" error code.
inline constexpr unsigned kRmErrorMoreData = 234;

class RmSession {
 public:
  // Ends the session.
  virtual ~RmSession() = default;
  // Registers the files (no applications, no services) in one call.
  virtual bool register_files(const std::vector<std::filesystem::path>& files) = 0;
  // Asks for the processes holding the registered files with room for
  // `capacity` records. On Success `records` holds them; on MoreData `needed`
  // is the number the system reported as needed and `records` is untouched.
  virtual RmListStatus get_list(size_t capacity, std::vector<RmProcessRecord>& records, size_t& needed) = 0;
};

class RestartManager {
 public:
  virtual ~RestartManager() = default;
  // A new session, or null when none can be started.
  virtual std::unique_ptr<RmSession> start_session() = 0;
};

// The system's restart manager. Where there is none, the session reports the
// processes that have the files open.
RestartManager& system_restart_manager();

}  // namespace zorvik::platform
