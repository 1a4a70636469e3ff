// A second start's message to the running program: its argument list and
// working folder as UTF-8 JSON in WM_COPYDATA to the running program's
// instance window, and the checks that window makes before it takes one.
#include <nlohmann/json.hpp>

#include "app/shell/win/win_shell_impl.h"
#include "core/util/json_record.h"

namespace zorvik {

using nlohmann::json;
using namespace win_shell;

std::string win_shell::hand_over_text(const std::vector<std::string>& args) {
  json message = json::object();
  message["args"] = args;
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(n, L'\0');
  n = GetCurrentDirectoryW(n, cwd.data());
  cwd.resize(n);
  message["cwd"] = narrow(cwd);
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// The folder of a process's program file, lower case; empty when unknown.
std::wstring folder_of(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  const bool ok = QueryFullProcessImageNameW(process, 0, path.data(), &size) != FALSE;
  CloseHandle(process);
  if (!ok) return {};
  path.resize(size);
  CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

bool WinShell::Impl::hand_over_to(HWND first, HWND sender, const std::string& text) {
  DWORD pid = 0;
  GetWindowThreadProcessId(first, &pid);
  AllowSetForegroundWindow(pid);  // so that it may give `main` the focus
  COPYDATASTRUCT data{kHandOverTag, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(first, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, 10000, &answer) != 0 &&
         answer == TRUE;
}

// A second start's message: accepted only from a window of a program in
// this program's folder (after an update's swap the running program's file
// has another name than the one started), in this session, with a
// well-formed text.
LRESULT WinShell::Impl::on_copy_data(HWND sender, const COPYDATASTRUCT* data) {
  if (released || ending || data == nullptr || data->dwData != kHandOverTag || data->cbData > kHandOverLimit ||
      (data->cbData > 0 && data->lpData == nullptr))
    return FALSE;
  DWORD pid = 0;
  if (sender == nullptr || !IsWindow(sender) || GetWindowThreadProcessId(sender, &pid) == 0 || pid == 0) return FALSE;
  DWORD session = 0, own_session = 0;
  if (!ProcessIdToSessionId(pid, &session) || !ProcessIdToSessionId(GetCurrentProcessId(), &own_session) ||
      session != own_session)
    return FALSE;
  const std::wstring theirs = folder_of(pid);
  if (theirs.empty() || theirs != folder_of(GetCurrentProcessId())) return FALSE;
  std::string text(static_cast<const char*>(data->lpData), data->cbData);
  auto parsed = rec::parse_text(text);
  if (!parsed || !parsed->is_object()) return FALSE;
  auto args = parsed->find("args");
  auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string()) return FALSE;
  std::vector<std::string> list;
  for (const auto& a : *args) {
    if (!a.is_string()) return FALSE;
    list.push_back(a.get<std::string>());
  }
  // The handler runs from the loop, not inside the sender's call.
  self.post([this, list = std::move(list), folder = cwd->get<std::string>()]() mutable {
    if (!ending && handlers.second_instance) handlers.second_instance(std::move(list), std::move(folder));
  });
  return TRUE;
}

}  // namespace zorvik
