/*
 * Answers where the user's application data folders are and what an environment variable holds,
 * asking Windows anew on each call. Both folder queries share one helper that turns a failure or
 * an empty path into nullopt. Variable names and values cross between UTF-8 and UTF-16 here, so
 * callers deal in UTF-8 only. No state is kept between calls.
 */
#include "platform/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "win/win_text.h"

namespace zorvik::platform {
namespace {

// The shell allocates the path, so it is copied into the result before being freed.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') folder = std::filesystem::path(path);
  CoTaskMemFree(path);  // also required after a failure; a null pointer is allowed
  return folder;
}

class WinFolders final : public Folders {
 public:
  std::optional<std::filesystem::path> roaming_app_data() const override {
    return known_folder(FOLDERID_RoamingAppData);
  }
  std::optional<std::filesystem::path> local_app_data() const override { return known_folder(FOLDERID_LocalAppData); }

  std::optional<std::string> environment(std::string_view name) const override {
    auto wide_name = win::to_wide(name);
    // An embedded NUL would cut the name short and query a different variable.
    if (!wide_name || wide_name->empty() || wide_name->find(L'\0') != std::wstring::npos) return std::nullopt;
    std::wstring value(256, L'\0');
    for (;;) {
      // A successful call need not clear an earlier error, which would make an empty variable look
      // like a missing one.
      SetLastError(ERROR_SUCCESS);
      const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (length == 0) {
        // A variable set to the empty text answers 0 without an error.
        if (GetLastError() == ERROR_SUCCESS) return std::string();
        return std::nullopt;
      }
      // On success the length excludes the NUL, so it is below the buffer size. For a
      // 300-character value the first call answers 301, the buffer grows to that, and the second
      // answers 300. The loop also covers a value that grows between calls.
      if (length < value.size()) {
        value.resize(length);
        return win::to_utf8(value);
      }
      value.resize(length);  // the size asked for includes the terminating NUL
    }
  }
};

}  // namespace

std::unique_ptr<Folders> make_system_folders() { return std::make_unique<WinFolders>(); }

}  // namespace zorvik::platform
