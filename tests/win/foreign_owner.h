// Names made by the tests as another program makes them, with an access rule
// of the test's choosing, also one whose owner is not the test's own user: as
// another Windows account's program makes its names, or an elevated
// administrator's (owned by Administrators).
//
// Windows gives an object another owner than the caller's user (or a group
// of the caller's token that may own objects) only while the caller holds
// SeRestorePrivilege: an elevated administrator holds it, not enabled; a
// standard account, and an administrator's normal start, do not. The name is
// made with that privilege enabled for the call when the first try is refused
// for its owner and the token holds it; otherwise the caller learns that it
// cannot be made here and says so. Wine checks no owner: there every rule is
// made at the first try.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <string>

namespace zorvik::test {

// Why a name with another owner cannot be made by this process.
inline constexpr char kForeignOwnerRefused[] =
    "Windows refuses a name whose owner is another account (or a group this token may not give objects) unless "
    "the process holds SeRestorePrivilege, which this account does not (run the tests elevated to check it here)";

struct MadeMutex {
  HANDLE handle = nullptr;
  DWORD error = 0;  // GetLastError() of the call that made (or opened) it
  // The system refused the owner, and this process cannot be given the
  // right to choose it.
  bool owner_refused = false;
};

namespace detail {

// Enables (or gives back) SeRestorePrivilege in the process token; false when
// the token does not hold it.
inline bool set_restore_privilege(bool enable, bool* was_enabled) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  bool ok = LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &wanted.Privileges[0].Luid) != 0;
  wanted.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  TOKEN_PRIVILEGES before{};
  DWORD before_size = 0;
  ok = ok && AdjustTokenPrivileges(token, FALSE, &wanted, sizeof before, &before, &before_size) != 0 &&
       GetLastError() == ERROR_SUCCESS;
  if (ok && was_enabled != nullptr)
    *was_enabled = before.PrivilegeCount == 0 || (before.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  CloseHandle(token);
  return ok;
}

}  // namespace detail

// Makes the mutex `path` ("Local\\...") with the access rule `sddl` and the
// right to wait on it.
inline MadeMutex make_mutex_with_rule(const std::wstring& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  MadeMutex made;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    made.error = GetLastError();
    return made;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  made.handle = CreateMutexExW(&attributes, path.c_str(), 0, SYNCHRONIZE);
  made.error = GetLastError();
  if (made.handle == nullptr && made.error == ERROR_INVALID_OWNER) {
    bool was_enabled = false;
    if (detail::set_restore_privilege(true, &was_enabled)) {
      made.handle = CreateMutexExW(&attributes, path.c_str(), 0, SYNCHRONIZE);
      made.error = GetLastError();
      // Given back: the programs this test starts inherit none of it.
      if (!was_enabled) detail::set_restore_privilege(false, nullptr);
    }
    made.owner_refused = made.handle == nullptr && made.error == ERROR_INVALID_OWNER;
  }
  LocalFree(descriptor);
  return made;
}

}  // namespace zorvik::test
