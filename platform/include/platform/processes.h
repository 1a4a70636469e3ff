// The process lister: a table of the running processes that is kept between
// refreshes, with each process's image name, id, start time and executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::platform {

// One running process as the system lists it.
struct ProcessEntry {
  // Image name (the executable's file name on Windows) as UTF-8; UTF-16 that
  // does not convert is replaced by U+FFFD.
  std::string name;
  uint32_t pid = 0;
  // Seconds since 1970-01-01 UTC; 0 when the system does not tell.
  uint64_t start_time = 0;
  // Full path of the executable, when it can be read.
  std::optional<std::filesystem::path> exe_path;
};

// A table of the running processes. refresh() re-reads the system's list as a
// whole: processes that started are added, ended ones removed, and what was
// read before about a process that still runs is kept rather than read again.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual void refresh() = 0;
  // The table as of the last refresh (empty before the first), in no
  // particular order.
  virtual const std::vector<ProcessEntry>& processes() const = 0;
};

// A new, empty table over the system's processes.
std::unique_ptr<ProcessTable> new_process_table();

// The id of the running program.
uint32_t current_process_id();

// The running program's own executable, when it can be found.
std::optional<std::filesystem::path> current_executable_path();

// Whether a debugger is attached to the running program.
bool debugger_attached();

}  // namespace zorvik::platform
