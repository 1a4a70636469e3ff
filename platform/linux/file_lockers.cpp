// Who holds files open, from /proc/<pid>/fd: every open descriptor whose
// target is one of the registered files (same device and inode). Processes
// whose descriptors cannot be read (other users') are not seen.
#include "platform/file_lockers.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "utf8_lossy.h"

namespace zorvik::platform {
namespace {

namespace fs = std::filesystem;

constexpr size_t kAppNameUnits = 256;

std::optional<uint32_t> pid_of(const fs::path& dir) {
  const std::string name = dir.filename().string();
  uint32_t pid = 0;
  auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (err != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

std::u16string app_name(const fs::path& dir) {
  std::ifstream in(dir / "comm");
  std::string comm;
  std::getline(in, comm);
  std::u16string name = detail::utf16_lossy(comm);
  if (name.size() > kAppNameUnits - 1) name.resize(kAppNameUnits - 1);
  name.push_back(u'\0');
  return name;
}

class ProcRmSession final : public RmSession {
 public:
  bool register_files(const std::vector<fs::path>& files) override {
    for (const auto& f : files) {
      struct stat st {};
      if (::stat(f.c_str(), &st) == 0) files_.insert({st.st_dev, st.st_ino});
    }
    return true;
  }

  RmListStatus get_list(size_t capacity, std::vector<RmProcessRecord>& records, size_t& needed) override {
    std::vector<RmProcessRecord> found;
    std::error_code ec;
    fs::directory_iterator procs("/proc", ec);
    if (ec) return RmListStatus::Failed;
    for (; procs != fs::directory_iterator(); procs.increment(ec)) {
      if (ec) break;
      auto pid = pid_of(procs->path());
      if (!pid) continue;
      std::error_code fd_ec;
      fs::directory_iterator fds(procs->path() / "fd", fd_ec);
      if (fd_ec) continue;
      bool holds = false;
      for (; !holds && fds != fs::directory_iterator(); fds.increment(fd_ec)) {
        if (fd_ec) break;
        struct stat st {};
        if (::stat(fds->path().c_str(), &st) == 0 && files_.count({st.st_dev, st.st_ino}) != 0) holds = true;
      }
      if (holds) found.push_back(RmProcessRecord{*pid, app_name(procs->path())});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    if (found.size() > capacity) {
      needed = found.size();
      return RmListStatus::MoreData;
    }
    records = std::move(found);
    return RmListStatus::Success;
  }

 private:
  std::set<std::pair<dev_t, ino_t>> files_;
};

class ProcRestartManager final : public RestartManager {
 public:
  std::unique_ptr<RmSession> start_session() override { return std::make_unique<ProcRmSession>(); }
};

}  // namespace

RestartManager& system_restart_manager() {
  static ProcRestartManager manager;
  return manager;
}

}  // namespace zorvik::platform
