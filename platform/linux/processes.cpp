// Process list from /proc: the name, parent and start time from each
// process's stat file, the executable from its exe link (read once per
// process, and again after it execs another program).
#include "platform/processes.h"

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "utf8_lossy.h"

namespace zorvik::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

uint64_t boot_time() {
  auto stat = read_whole("/proc/stat");
  if (!stat) return 0;
  std::string_view text = *stat;
  size_t at = text.find("\nbtime ");
  if (at == std::string_view::npos) return 0;
  text.remove_prefix(at + 7);
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

struct StatLine {
  std::string comm;
  uint64_t start_ticks = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22) ...". The
// name may hold blanks and parentheses, so it ends at the last ")".
std::optional<StatLine> read_stat(const fs::path& dir) {
  auto text = read_whole(dir / "stat");
  if (!text) return std::nullopt;
  size_t open = text->find('(');
  size_t close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatLine line;
  line.comm = text->substr(open + 1, close - open - 1);
  std::istringstream rest(text->substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && (rest >> field); ++index) {
    if (index == 22) std::from_chars(field.data(), field.data() + field.size(), line.start_ticks);
  }
  return line;
}

std::optional<fs::path> read_exe(const fs::path& dir) {
  std::error_code ec;
  fs::path target = fs::read_symlink(dir / "exe", ec);
  if (ec || target.empty()) return std::nullopt;
  std::string s = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() && s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return fs::path(s);
}

struct Known {
  ProcessEntry entry;
  uint64_t start_ticks = 0;
  std::string comm;  // the kernel's short name when the entry was read
};

class ProcProcessTable final : public ProcessTable {
 public:
  ProcProcessTable() : boot_(boot_time()), ticks_(sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100) {}

  void refresh() override {
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return;  // the table stays as it was
    std::unordered_map<uint32_t, Known> next;
    rows_.clear();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      uint32_t pid = 0;
      auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (err != std::errc() || end != name.data() + name.size()) continue;
      auto stat = read_stat(it->path());
      if (!stat) continue;  // ended meanwhile
      auto old = known_.find(pid);
      Known k;
      // A pid keeps its start time across exec, so a changed short name tells
      // that the process now runs another executable and must be read again.
      if (old != known_.end() && old->second.start_ticks == stat->start_ticks && old->second.comm == stat->comm) {
        k = std::move(old->second);
      } else {
        k.start_ticks = stat->start_ticks;
        k.comm = stat->comm;
        k.entry.pid = pid;
        k.entry.start_time = boot_ + stat->start_ticks / static_cast<uint64_t>(ticks_);
        k.entry.exe_path = read_exe(it->path());
        // The image name is the executable's file name; a process without a
        // readable executable (a kernel thread, another user's process) goes
        // by the kernel's short name.
        k.entry.name = detail::utf8_lossy(k.entry.exe_path && k.entry.exe_path->has_filename()
                                              ? k.entry.exe_path->filename().string()
                                              : stat->comm);
      }
      rows_.push_back(k.entry);
      next.emplace(pid, std::move(k));
    }
    known_ = std::move(next);
  }

  const std::vector<ProcessEntry>& processes() const override { return rows_; }

 private:
  uint64_t boot_;
  long ticks_;
  std::unordered_map<uint32_t, Known> known_;
  std::vector<ProcessEntry> rows_;
};

}  // namespace

std::unique_ptr<ProcessTable> new_process_table() { return std::make_unique<ProcProcessTable>(); }

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

bool debugger_attached() {
  auto status = read_whole("/proc/self/status");
  if (!status) return false;
  size_t at = status->find("TracerPid:");
  if (at == std::string::npos) return false;
  std::istringstream rest(status->substr(at + 10));
  long tracer = 0;
  rest >> tracer;
  return tracer != 0;
}

}  // namespace zorvik::platform
