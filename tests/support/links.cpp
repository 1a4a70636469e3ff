#include "tests/support/links.h"

#ifdef _WIN32
#include "platform/script_runner.h"
#endif

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>
#endif

namespace zorvik::test {

namespace fs = std::filesystem;

#ifndef _WIN32

void make_link(const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); }

std::string make_junction(const fs::path& target, const fs::path& link) {
  fs::create_directory_symlink(target, link);
  return "symbolic link";
}

void remove_links_within(const fs::path&) {}

bool under_wine() { return false; }

#else

namespace {

// Whether this process made a host link (only then has a folder one to delete).
std::atomic<bool> made_host_links{false};

// wine's name of a Windows path in the host's file system (kernel32 of wine
// exports it; Windows has no such function).
std::string host_name(const fs::path& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  static const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(path.c_str());
  if (name == nullptr) return {};
  std::string text = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

// The wide form of a UTF-8 text (a host name).
std::wstring wide(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring(); }

// Runs a host shell script from wine (which starts a host program as it
// starts a Windows one, given its Windows name) with the given arguments.
// wine gives neither the end nor the exit code of a host program, so the
// script's exit code is written by the shell into a file of its own (its
// last argument), which is waited for. True when the script ended with 0.
bool host_shell(const std::wstring& script, const std::vector<std::string>& arguments) {
  using DosName = wchar_t*(__cdecl*)(const char*);
  static const auto dos_name = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (dos_name == nullptr) return false;
  wchar_t* shell = dos_name("/bin/sh");
  if (shell == nullptr) return false;
  const std::wstring program = shell;
  ::HeapFree(::GetProcessHeap(), 0, shell);
  static std::atomic<unsigned> count{0};
  const fs::path done = fs::temp_directory_path() / ("zorvik-host-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                                     std::to_string(count++) + ".done");
  const std::string done_host = host_name(done.parent_path()) + "/" + done.filename().string();
  std::wstring command;
  platform::append_command_line_argument(command, program);
  platform::append_command_line_argument(command, L"-c");
  platform::append_command_line_argument(command, L"(" + script + L"); echo $? > \"$" +
                                                      std::to_wstring(arguments.size() + 1) + L"\"");
  platform::append_command_line_argument(command, L"sh");
  for (const std::string& argument : arguments) platform::append_command_line_argument(command, wide(argument));
  platform::append_command_line_argument(command, wide(done_host));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
    return false;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const auto until = ::GetTickCount64() + 30000;
  std::string code;
  for (;;) {
    std::ifstream in(done);
    if (in && std::getline(in, code) && !code.empty()) break;
    if (::GetTickCount64() > until) return false;
    ::Sleep(5);
  }
  std::error_code ec;
  fs::remove(done, ec);
  return code == "0";
}

// The host's `ln -s` between the two paths' host names.
bool host_link(const fs::path& target, const fs::path& link) {
  // The link does not exist yet: its host name is its folder's and its own.
  const std::string folder = host_name(link.parent_path());
  const std::string to = target.is_absolute() ? host_name(target) : target.generic_string();
  if (folder.empty() || to.empty()) return false;
  const std::string from = folder + "/" + reinterpret_cast<const char*>(link.filename().u8string().c_str());
  return host_shell(L"ln -s -- \"$1\" \"$2\"", {to, from});
}

}  // namespace

void make_link(const fs::path& target, const fs::path& link) {
  // wine's CreateSymbolicLinkW answers success and makes nothing.
  if (!host_name(link.parent_path()).empty()) {
    // wine shows a host link to a file as the file itself, and deleting the
    // link deletes the file it leads to: such a case cannot run under wine.
    std::error_code ec;
    if (!fs::is_directory(target.is_absolute() ? target : link.parent_path() / target, ec))
      throw fs::filesystem_error("wine cannot show a link to a file (this case runs on Windows and Linux)", target,
                                 link, std::make_error_code(std::errc::not_supported));
    if (host_link(target, link)) {
      made_host_links = true;
      return;
    }
    throw fs::filesystem_error("cannot make a host symbolic link", target, link,
                               std::make_error_code(std::errc::operation_not_permitted));
  }
  std::error_code ec;
  const fs::path resolved = target.is_absolute() ? target : link.parent_path() / target;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (fs::is_directory(resolved, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return;
  throw fs::filesystem_error("cannot make a symbolic link", target, link,
                             std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

namespace {

// The header of a mount-point reparse buffer, followed by its two names.
struct MountPointHeader {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};

constexpr DWORD kMountPointTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
constexpr DWORD kSetReparsePoint = 0x000900A4;  // FSCTL_SET_REPARSE_POINT

}  // namespace

std::string make_junction(const fs::path& target, const fs::path& link) {
  if (!::CreateDirectoryW(link.c_str(), nullptr))
    throw fs::filesystem_error("cannot make the junction's folder", target, link,
                               std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  HANDLE dir = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD code = ERROR_INVALID_HANDLE;
  if (dir != INVALID_HANDLE_VALUE) {
    const fs::path absolute = fs::absolute(target);
    const std::wstring substitute = L"\\??\\" + absolute.wstring();
    const std::wstring print = absolute.wstring();
    std::vector<char> buffer(sizeof(MountPointHeader) + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
    auto* header = reinterpret_cast<MountPointHeader*>(buffer.data());
    header->tag = kMountPointTag;
    header->substitute_offset = 0;
    header->substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    header->print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    header->print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    header->data_length = static_cast<WORD>(buffer.size() - 8);
    auto* names = reinterpret_cast<wchar_t*>(buffer.data() + sizeof(MountPointHeader));
    std::copy(substitute.begin(), substitute.end(), names);
    std::copy(print.begin(), print.end(), names + substitute.size() + 1);
    DWORD returned = 0;
    const bool set = ::DeviceIoControl(dir, kSetReparsePoint, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                                       0, &returned, nullptr) != 0;
    code = ::GetLastError();
    ::CloseHandle(dir);
    if (set) return "junction";
  }
  ::RemoveDirectoryW(link.c_str());
  if (code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION)
    throw fs::filesystem_error("cannot make a junction", target, link,
                               std::error_code(static_cast<int>(code), std::system_category()));
  // wine keeps files in the host's file system, which stores no reparse
  // points: the host's link between the folders stands in.
  make_link(target, link);
  return "host symbolic link";
}

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name") != nullptr; }

void remove_links_within(const fs::path& folder) {
  // Under wine the links are the host's own (see make_link): the host's find
  // deletes them, none followed. On Windows the folder's removal deletes a
  // link as a link.
  if (!made_host_links) return;
  const std::string host = host_name(folder);
  if (host.empty()) return;
  host_shell(L"find \"$1\" -type l -delete", {host});
}

#endif

}  // namespace zorvik::test
