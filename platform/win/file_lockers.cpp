// File holders through the Restart Manager.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include "platform/file_lockers.h"

#include <windows.h>
#include <restartmanager.h>

namespace zorvik::platform {
namespace {

// Owns one Restart Manager session: the handle is ended in the destructor, so the object must live
// as long as files are registered or listed through it.
class WinRmSession final : public RmSession {
 public:
  explicit WinRmSession(DWORD handle) : handle_(handle) {}
  ~WinRmSession() override { RmEndSession(handle_); }

  bool register_files(const std::vector<std::filesystem::path>& files) override {
    std::vector<std::wstring> names;
    names.reserve(files.size());
    for (const auto& f : files) names.push_back(f.wstring());
    // The API wants an array of string pointers. They point into names, which is complete before
    // the first pointer is taken and outlives the call.
    std::vector<LPCWSTR> pointers;
    pointers.reserve(names.size());
    for (const auto& n : names) pointers.push_back(n.c_str());
    return RmRegisterResources(handle_, static_cast<UINT>(pointers.size()), pointers.data(), 0, nullptr, 0,
                               nullptr) == ERROR_SUCCESS;
  }

  // Fills records only on Success and sets needed only on MoreData. A caller can begin with
  // capacity 0 to learn the size, then ask again. The set of holders may grow in between, so
  // MoreData can come back more than once.
  RmListStatus get_list(size_t capacity, std::vector<RmProcessRecord>& records, size_t& needed) override {
    std::vector<RM_PROCESS_INFO> infos(capacity);
    UINT wanted = 0;
    // Goes in as the room available and comes back as the number of entries written.
    UINT count = static_cast<UINT>(capacity);
    DWORD reasons = 0;
    DWORD rc = RmGetList(handle_, &wanted, &count, capacity == 0 ? nullptr : infos.data(), &reasons);
    if (rc == ERROR_MORE_DATA) {
      needed = wanted;
      return RmListStatus::MoreData;
    }
    if (rc != ERROR_SUCCESS) return RmListStatus::Failed;
    if (count > capacity) count = static_cast<UINT>(capacity);
    records.clear();
    for (UINT i = 0; i < count; ++i) {
      RmProcessRecord r;
      r.pid = infos[i].Process.dwProcessId;
      const wchar_t* name = infos[i].strAppName;
      // Copies the whole fixed-size array, so app_name keeps the terminating NUL and whatever
      // follows it; a reader has to cut it at the first NUL.
      r.app_name.assign(name, name + CCH_RM_MAX_APP_NAME + 1);
      records.push_back(std::move(r));
    }
    return RmListStatus::Success;
  }

 private:
  DWORD handle_;
};

class WinRestartManager final : public RestartManager {
 public:
  std::unique_ptr<RmSession> start_session() override {
    DWORD handle = 0;
    // The session key buffer needs room for its terminator. The key is not kept, since the session
    // is used through its handle alone.
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&handle, 0, key) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<WinRmSession>(handle);
  }
};

}  // namespace

RestartManager& system_restart_manager() {
  static WinRestartManager manager;
  return manager;
}

}  // namespace zorvik::platform
