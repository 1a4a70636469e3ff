// The Windows shell opens the target with its default handler (browser for
// https, Steam for steam://, Explorer for a folder). Failures come back as
// values; the shell shows no error dialog of its own.
#include "platform/link_opener.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "win/win_text.h"

namespace zorvik::platform {
namespace {

class WinLinkOpener final : public LinkOpener {
 public:
  std::expected<void, std::string> open_link(std::string_view target) override {
    if (target.empty()) return std::unexpected(std::string("nothing to open"));
    auto wide = win::to_wide(target);
    if (!wide || wide->find(L'\0') != std::wstring::npos) {
      return std::unexpected(std::string("the target is not valid text"));
    }
    // Some shell handlers use COM; the caller's thread may not have it yet.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = wide->c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL opened = ShellExecuteExW(&info);
    const DWORD code = opened ? ERROR_SUCCESS : GetLastError();

    if (SUCCEEDED(com)) CoUninitialize();
    if (!opened) return std::unexpected("cannot open " + std::string(target) + ": " + win::describe_error(code));
    return {};
  }
};

}  // namespace

std::unique_ptr<LinkOpener> make_system_link_opener() { return std::make_unique<WinLinkOpener>(); }

}  // namespace zorvik::platform
