// The real zorvik-launcher.exe under test: started as a member starts it on a
// machine without the WebView2 runtime (the fatal stop, on standard error and
// in a message box), installed over by an update image and restarted into it
// (or, when the new image cannot start, put back), and read back as Windows
// reads its resources and headers.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "win/win_text.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using platform::win::to_utf8;
using platform::win::to_wide;

constexpr char kFatalText[] = "error while running the launcher: ";
constexpr char kRuntimeAdvice[] =
    "Máy bạn chưa có Microsoft Edge WebView2 Runtime: hãy tải bản cài của Microsoft tại "
    "developer.microsoft.com/microsoft-edge/webview2, cài xong rồi mở lại launcher.";
// A guard against a test that would otherwise wait for ever: what is waited
// for (a window, a process's end) normally comes within a second or two.
constexpr auto kGiveUp = std::chrono::seconds(90);

// A path as this program sees it: the build's paths are the build machine's,
// which wine shows under drive Z:.
fs::path windows_path(std::string path) {
  if (!path.empty() && path.front() == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return fs::path(to_wide(path).value());
}

fs::path launcher_exe() { return windows_path(ZORVIK_LAUNCHER_EXE); }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::wstring window_text(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

std::wstring class_name(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

std::optional<fs::path> process_image(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  const bool ok = QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
  CloseHandle(process);
  if (!ok) return std::nullopt;
  return fs::path(path);
}

// A message box (dialog class #32770) that a process matching `owner` shows.
struct FoundBox {
  HWND window = nullptr;
  DWORD pid = 0;
};
template <class Owner>
FoundBox find_message_box(Owner owner) {
  struct Search {
    Owner* owner;
    FoundBox found;
  } search{&owner, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (class_name(window) != L"#32770" || !IsWindowVisible(window) || !(*s->owner)(pid)) return TRUE;
        s->found = {window, pid};
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The texts of the box's static controls (the icon's is empty).
std::vector<std::string> box_texts(HWND box) {
  std::vector<std::string> texts;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        if (_wcsicmp(class_name(child).c_str(), L"Static") == 0) {
          const std::wstring text = window_text(child);
          if (!text.empty()) reinterpret_cast<std::vector<std::string>*>(data)->push_back(to_utf8(text).value_or("?"));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Waits until `process` has shown a message box or has ended; the box (or
// none) after at most kGiveUp.
template <class Owner>
FoundBox wait_for_box(HANDLE process, Owner owner) {
  const auto until = std::chrono::steady_clock::now() + kGiveUp;
  while (std::chrono::steady_clock::now() < until) {
    if (FoundBox box = find_message_box(owner); box.window != nullptr) return box;
    if (process != nullptr && WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return {};
    if (process == nullptr) Sleep(50);
  }
  return {};
}

// Closes the box as its OK button would and waits for its process to end.
std::optional<DWORD> close_box_and_wait(const FoundBox& box, HANDLE process) {
  PostMessageW(box.window, WM_COMMAND, IDOK, 0);
  if (WaitForSingleObject(process, static_cast<DWORD>(std::chrono::milliseconds(kGiveUp).count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

// A started launcher whose standard error goes to a pipe this test reads.
struct Started {
  PROCESS_INFORMATION info{};
  HANDLE error_read = nullptr;
  bool ok = false;

  Started(const fs::path& exe, const std::vector<std::pair<std::wstring, std::wstring>>& env = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE error_write = nullptr;
    if (!CreatePipe(&error_read, &error_write, &inherit, 0)) return;
    SetHandleInformation(error_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = error_write;
    si.hStdError = error_write;
    for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), value.c_str());
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    ok = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, exe.parent_path().c_str(),
                        &si, &info) != FALSE;
    for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), nullptr);
    CloseHandle(error_write);
  }
  // All the process wrote to its standard error, once it has ended.
  std::string error_output() {
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(error_read, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return out;
  }
  ~Started() {
    if (ok) {
      if (WaitForSingleObject(info.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    if (error_read) CloseHandle(error_read);
  }
};

TEST(LauncherProgram, WithoutTheWebViewRuntimeItStopsWith101AndSaysWhyInABox) {
  const fs::path exe = launcher_exe();
  ASSERT_TRUE(fs::exists(exe)) << exe.string();
  ASSERT_TRUE(fs::exists(exe.parent_path() / L"WebView2Loader.dll"));
  Started launcher(exe);
  ASSERT_TRUE(launcher.ok) << GetLastError();
  const DWORD pid = launcher.info.dwProcessId;

  const FoundBox box = wait_for_box(launcher.info.hProcess, [pid](DWORD owner) { return owner == pid; });
  ASSERT_NE(box.window, nullptr) << "no message box; the program ended with the output: " << launcher.error_output();
  EXPECT_EQ(window_text(box.window), L"zorvik Launcher");
  const std::vector<std::string> texts = box_texts(box.window);
  // Until the box is closed, the program has not ended.
  EXPECT_EQ(WaitForSingleObject(launcher.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  const auto code = close_box_and_wait(box, launcher.info.hProcess);
  ASSERT_TRUE(code.has_value()) << "the program did not end after its box was closed";
  EXPECT_EQ(*code, 101u);

  const std::string error = launcher.error_output();
  ASSERT_TRUE(error.starts_with(kFatalText)) << error;
  ASSERT_TRUE(error.ends_with("\n")) << error;
  std::string line = error.substr(0, error.size() - 1);
  if (line.ends_with("\r")) line.pop_back();
  // The system's description of the failure follows the fixed text.
  EXPECT_GT(line.size(), std::strlen(kFatalText) + 5) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The box says what standard error says, then what to do: here (the real
  // loader, no runtime installed) install the runtime.
  EXPECT_TRUE(line.ends_with("(0x80070002)")) << line;
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], line + "\n\n" + kRuntimeAdvice);
}

TEST(LauncherProgram, AStartWhileAFailedStartShowsItsBoxIsAFirstStartOfItsOwn) {
  const fs::path exe = launcher_exe();
  Started first(exe);
  ASSERT_TRUE(first.ok) << GetLastError();
  const DWORD first_pid = first.info.dwProcessId;
  const FoundBox first_box = wait_for_box(first.info.hProcess, [first_pid](DWORD pid) { return pid == first_pid; });
  ASSERT_NE(first_box.window, nullptr) << first.error_output();

  // Not handed over to the program that is stopping (which would end this
  // start with 0 and show nothing): it stops with its own box.
  Started second(exe);
  ASSERT_TRUE(second.ok) << GetLastError();
  const DWORD second_pid = second.info.dwProcessId;
  const FoundBox second_box =
      wait_for_box(second.info.hProcess, [second_pid](DWORD pid) { return pid == second_pid; });
  ASSERT_NE(second_box.window, nullptr) << "the second start ended with the output: " << second.error_output();
  EXPECT_EQ(box_texts(second_box.window), box_texts(first_box.window));
  EXPECT_EQ(close_box_and_wait(second_box, second.info.hProcess), std::optional<DWORD>(101u));
  EXPECT_EQ(close_box_and_wait(first_box, first.info.hProcess), std::optional<DWORD>(101u));
}

// A folder of its own for one test, removed after it.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::random_device random;
    path = fs::temp_directory_path() / ("zorvik-program-" + std::to_string(random()));
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::vector<std::string> trace_marks(const fs::path& trace) {
  std::vector<std::string> marks;
  std::istringstream lines(read_bytes(trace));
  std::string line;
  while (std::getline(lines, line)) marks.push_back(line.substr(0, line.find(' ')));
  return marks;
}

TEST(LauncherProgram, AnInstalledUpdateIsSwappedInAndTheRestartStartsTheNewImageAsAFirstStart) {
  TempFolder folder;
  const fs::path exe = folder.path / L"zorvik-launcher.exe";
  fs::copy_file(launcher_exe(), exe);
  fs::copy_file(launcher_exe().parent_path() / L"WebView2Loader.dll", folder.path / L"WebView2Loader.dll");
  const std::string old_image = read_bytes(exe);
  // The new image: the same program with bytes of its own after the last
  // section (still a valid launcher executable, but a file of its own).
  std::random_device random;
  const std::string new_image = old_image + "zorvik-test-image:" + std::to_string(random()) + std::string(46, '\0');
  write_bytes(folder.path / L"new-image.exe", new_image);
  const fs::path trace = folder.path / L"trace.txt";

  // What a first start of this program says on this machine.
  std::vector<std::string> first_start_texts;
  {
    Started plain(exe);
    ASSERT_TRUE(plain.ok) << GetLastError();
    const DWORD pid = plain.info.dwProcessId;
    const FoundBox box = wait_for_box(plain.info.hProcess, [pid](DWORD owner) { return owner == pid; });
    ASSERT_NE(box.window, nullptr) << plain.error_output();
    first_start_texts = box_texts(box.window);
    ASSERT_EQ(close_box_and_wait(box, plain.info.hProcess), std::optional<DWORD>(101u));
  }
  ASSERT_EQ(first_start_texts.size(), 1u);

  Started old(exe, {{L"ZORVIK_TEST_UPDATE_IMAGE", (folder.path / L"new-image.exe").wstring()},
                    {L"ZORVIK_TEST_TRACE", trace.wstring()}});
  ASSERT_TRUE(old.ok) << GetLastError();
  // The old process installs and restarts: it ends with 0 and shows nothing.
  ASSERT_EQ(WaitForSingleObject(old.info.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kGiveUp).count())),
            static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD old_code = 1;
  GetExitCodeProcess(old.info.hProcess, &old_code);
  EXPECT_EQ(old_code, 0u) << old.error_output();

  // The new process runs from the executable's path and, as a first start
  // on a machine without the runtime, stops with its box.
  const FoundBox box = wait_for_box(nullptr, [&exe](DWORD pid) {
    const auto image = process_image(pid);
    return image && _wcsicmp(image->c_str(), exe.c_str()) == 0;
  });
  ASSERT_NE(box.window, nullptr) << "the restarted program showed no box; trace:\n" << read_bytes(trace);
  HANDLE restarted = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, box.pid);
  ASSERT_NE(restarted, nullptr);
  EXPECT_NE(box.pid, old.info.dwProcessId);
  // While it runs, the file it was started from holds the new image (a
  // running image cannot be overwritten, only renamed), and the previous
  // executable lies beside it.
  EXPECT_TRUE(read_bytes(exe) == new_image);
  EXPECT_TRUE(read_bytes(folder.path / L"zorvik-launcher.exe.old") == old_image);
  EXPECT_FALSE(fs::exists(folder.path / L"zorvik-launcher.exe.new"));
  // It failed as a first start does, not on a single-instance name that the
  // ending program still held.
  EXPECT_EQ(box_texts(box.window), first_start_texts);
  const auto code = close_box_and_wait(box, restarted);
  CloseHandle(restarted);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101u);

  // Both starts ran the start-up to the shell; neither was handed over.
  const std::vector<std::string> marks = trace_marks(trace);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "main"), 2) << read_bytes(trace);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "run-failed"), 2) << read_bytes(trace);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "handed-over"), 0) << read_bytes(trace);
}

// The image with a section alignment of 3, which no loader accepts: still a
// launcher executable by every check the install makes, but no program the
// system starts (as a file an antivirus has cut is not).
std::string unstartable_image(std::string image) {
  uint32_t pe = 0;
  std::memcpy(&pe, image.data() + 0x3C, 4);
  const uint32_t alignment = 3;
  std::memcpy(image.data() + pe + 24 + 32, &alignment, 4);
  return image;
}

// The error with which the system refuses to start the file.
std::optional<DWORD> start_error(const fs::path& exe) {
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION info{};
  if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                     &info)) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return std::nullopt;
  }
  return GetLastError();
}

TEST(LauncherProgram, ANewImageThatCannotStartIsPutBackAndTheLauncherGoesOnAndSaysWhy) {
  TempFolder folder;
  const fs::path exe = folder.path / L"zorvik-launcher.exe";
  fs::copy_file(launcher_exe(), exe);
  fs::copy_file(launcher_exe().parent_path() / L"WebView2Loader.dll", folder.path / L"WebView2Loader.dll");
  const std::string old_image = read_bytes(exe);
  const std::string new_image = unstartable_image(old_image);
  write_bytes(folder.path / L"new-image.exe", new_image);
  const auto refused = start_error(folder.path / L"new-image.exe");
  ASSERT_TRUE(refused.has_value()) << "the system starts the image";
  const std::string expected = "test update: " + std::system_category().message(static_cast<int>(*refused)) +
                               " (os error " + std::to_string(*refused) + ")";
  const fs::path trace = folder.path / L"trace.txt";

  Started old(exe, {{L"ZORVIK_TEST_UPDATE_IMAGE", (folder.path / L"new-image.exe").wstring()},
                    {L"ZORVIK_TEST_TRACE", trace.wstring()}});
  ASSERT_TRUE(old.ok) << GetLastError();
  const DWORD pid = old.info.dwProcessId;
  // The program goes on: it has not ended when it shows why the restart failed.
  const FoundBox box = wait_for_box(old.info.hProcess, [pid](DWORD owner) { return owner == pid; });
  ASSERT_NE(box.window, nullptr) << "the program ended without a word; trace:\n" << read_bytes(trace);
  EXPECT_EQ(box_texts(box.window), std::vector<std::string>{expected});
  // Meanwhile the previous executable is back at its path, nothing beside it.
  EXPECT_TRUE(read_bytes(exe) == old_image);
  EXPECT_FALSE(fs::exists(folder.path / L"zorvik-launcher.exe.old"));
  EXPECT_FALSE(fs::exists(folder.path / L"zorvik-launcher.exe.new"));
  EXPECT_EQ(close_box_and_wait(box, old.info.hProcess), std::optional<DWORD>(101u));
  std::string error = old.error_output();
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  EXPECT_EQ(error, expected);
  // No second start ran.
  const std::vector<std::string> marks = trace_marks(trace);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "main"), 1) << read_bytes(trace);
}

// The program file as Windows maps it for its resources.
struct Resources {
  HMODULE module = nullptr;
  explicit Resources(const fs::path& exe)
      : module(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Resources() {
    if (module) FreeLibrary(module);
  }
  std::string bytes(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) return {};
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return data ? std::string(data, SizeofResource(module, found)) : std::string();
  }
};

TEST(LauncherProgram, CarriesItsIconVersionAndManifestWithPerMonitorDpiAwareness) {
  Resources program(launcher_exe());
  ASSERT_NE(program.module, nullptr);

  // The icon group: 16, 32, 48 and 256 pixels, 32-bit colour.
  const std::string group = program.bytes(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(group[at]) | static_cast<uint8_t>(group[at + 1]) << 8);
  };
  ASSERT_EQ(word(4), 4u);
  ASSERT_EQ(group.size(), 6u + 4u * 14u);
  std::vector<unsigned> sizes;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t entry = 6 + i * 14;
    const unsigned width = static_cast<uint8_t>(group[entry]);
    sizes.push_back(width == 0 ? 256 : width);
    EXPECT_EQ(word(entry + 6), 32u) << "icon " << i;
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 32, 48, 256}));

  const std::string manifest = program.bytes(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  const auto controls = manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"");
  EXPECT_NE(controls, std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;

  const std::wstring path = launcher_exe().wstring();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  auto value = [&](const wchar_t* name) {
    void* found = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(data.data(), key.c_str(), &found, &length) || length == 0) return std::wstring();
    return std::wstring(static_cast<const wchar_t*>(found));
  };
  EXPECT_EQ(value(L"ProductName"), L"zorvik Launcher");
  EXPECT_EQ(value(L"FileDescription"), L"zorvik Launcher");
  EXPECT_EQ(value(L"CompanyName"), L"zorvik");
  EXPECT_EQ(value(L"FileVersion"), L"0.28.0");
  EXPECT_EQ(value(L"ProductVersion"), L"0.28.0");
}

// The names of the DLLs the program file imports, from its import directory.
std::vector<std::string> imported_dlls(const std::string& image) {
  auto u16 = [&](std::size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, image.data() + at, 2);
    return v;
  };
  auto u32 = [&](std::size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, image.data() + at, 4);
    return v;
  };
  const uint32_t pe = u32(0x3C);
  const uint16_t sections = u16(pe + 6);
  const uint16_t optional_size = u16(pe + 20);
  const std::size_t optional = pe + 24;
  const uint32_t import_rva = u32(optional + 112 + 8);  // data directory 1 of a PE32+ header
  const std::size_t table = optional + optional_size;
  auto offset = [&](uint32_t rva) -> std::size_t {
    for (uint16_t i = 0; i < sections; ++i) {
      const std::size_t s = table + i * 40u;
      const uint32_t va = u32(s + 12), raw_size = u32(s + 16), raw = u32(s + 20);
      if (rva >= va && rva < va + raw_size) return raw + (rva - va);
    }
    return 0;
  };
  std::vector<std::string> names;
  for (std::size_t d = offset(import_rva); d != 0 && u32(d + 12) != 0; d += 20)
    names.emplace_back(image.data() + offset(u32(d + 12)));
  return names;
}

TEST(LauncherProgram, IsAGuiProgramWithTheStaticRuntimeThatLoadsTheWebViewLoaderItself) {
  const std::string image = read_bytes(launcher_exe());
  ASSERT_GT(image.size(), 0x200u);
  uint32_t pe = 0;
  std::memcpy(&pe, image.data() + 0x3C, 4);
  uint16_t machine = 0, subsystem = 0;
  std::memcpy(&machine, image.data() + pe + 4, 2);
  std::memcpy(&subsystem, image.data() + pe + 92, 2);
  EXPECT_EQ(machine, 0x8664);
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  std::vector<std::string> dlls = imported_dlls(image);
  for (auto& name : dlls) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end());
  // Nothing of the toolchain's runtime beside the program, and the loader
  // found at run time (a missing loader is a fatal stop, not a failed start).
  for (const char* absent : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "webview2loader.dll"})
    EXPECT_EQ(std::find(dlls.begin(), dlls.end(), absent), dlls.end()) << absent;
}

// Every library the program file imports is one of the system's known DLLs (Windows 10's
// list), which Windows takes from its own folder whatever the search; the program loads the
// others it uses on first use, from the system folder only (app/win/system_imports.cpp).
TEST(LauncherProgram, ImportsOnlyTheSystemsKnownDlls) {
  const std::set<std::string> known = {
      "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll",  "difxapi.dll",  "gdi32.dll",
      "gdiplus.dll",  "imagehlp.dll", "imm32.dll",  "kernel32.dll", "msctf.dll",  "msvcrt.dll",   "normaliz.dll",
      "nsi.dll",      "ntdll.dll",    "ole32.dll",  "oleaut32.dll", "psapi.dll",  "rpcrt4.dll",   "sechost.dll",
      "setupapi.dll", "shcore.dll",   "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll",  "ws2_32.dll"};
  std::vector<std::string> dlls = imported_dlls(read_bytes(launcher_exe()));
  ASSERT_FALSE(dlls.empty());
  for (auto& name : dlls) {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    EXPECT_TRUE(known.contains(name)) << name << " is imported and not a known DLL";
  }
}

// The delay-import table that the program's data directory 13 points at, read as tools that
// list a program's imports read it: each descriptor's library and the functions named in its
// name table, up to the zero record.
struct DelayImports {
  bool directory_set = false;
  bool ends_with_zero_record = false;
  std::map<std::string, std::vector<std::string>> functions;  // library -> functions
  std::vector<uint32_t> attributes;
};

DelayImports delay_imports(const std::string& image) {
  auto u16 = [&](std::size_t at) {
    uint16_t v = 0;
    if (at + 2 <= image.size()) std::memcpy(&v, image.data() + at, 2);
    return v;
  };
  auto u32 = [&](std::size_t at) {
    uint32_t v = 0;
    if (at + 4 <= image.size()) std::memcpy(&v, image.data() + at, 4);
    return v;
  };
  auto u64 = [&](std::size_t at) {
    uint64_t v = 0;
    if (at + 8 <= image.size()) std::memcpy(&v, image.data() + at, 8);
    return v;
  };
  const uint32_t pe = u32(0x3C);
  const uint16_t sections = u16(pe + 6);
  const std::size_t optional = pe + 24;
  const std::size_t table = optional + u16(pe + 20);
  auto offset = [&](uint64_t rva) -> std::size_t {
    for (uint16_t i = 0; i < sections; ++i) {
      const std::size_t s = table + i * 40u;
      const uint32_t va = u32(s + 12), raw_size = u32(s + 16), raw = u32(s + 20);
      if (rva >= va && rva < va + raw_size && raw + (rva - va) < image.size()) return raw + (rva - va);
    }
    return 0;
  };
  auto text = [&](std::size_t at) { return std::string(image.data() + at, strnlen(image.data() + at, image.size() - at)); };
  DelayImports found;
  const uint32_t rva = u32(optional + 112 + 8 * 13), size = u32(optional + 112 + 8 * 13 + 4);
  found.directory_set = rva != 0 && size != 0;
  const std::size_t start = offset(rva);
  if (!found.directory_set || start == 0) return found;
  for (std::size_t d = start; d + 32 <= start + size && d + 32 <= image.size(); d += 32) {
    if (std::all_of(image.begin() + d, image.begin() + d + 32, [](char c) { return c == 0; })) {
      found.ends_with_zero_record = true;
      break;
    }
    found.attributes.push_back(u32(d));
    const std::size_t name = offset(u32(d + 4));
    if (name == 0) break;
    auto& functions = found.functions[text(name)];
    // The name table: 64-bit entries, each the RVA of a hint and a name, up to a zero entry.
    for (std::size_t entry = offset(u32(d + 16)); entry != 0 && u64(entry) != 0; entry += 8) {
      const uint64_t thunk = u64(entry);
      if (thunk & (1ull << 63)) continue;  // by ordinal
      const std::size_t hint_name = offset(thunk);
      if (hint_name != 0) functions.push_back(text(hint_name + 2));
    }
  }
  return found;
}

// The five system libraries the program loads on first use are listed in its delay-import
// table, which the data directory points at: tools that list a program's imports show them.
TEST(LauncherProgram, ListsTheLibrariesItLoadsOnFirstUseInItsDelayImportTable) {
  const DelayImports found = delay_imports(read_bytes(launcher_exe()));
  ASSERT_TRUE(found.directory_set) << "the delay-import directory is empty";
  EXPECT_TRUE(found.ends_with_zero_record) << "the table does not end with a zero record within the directory";
  std::set<std::string> names;
  for (const auto& [dll, functions] : found.functions) {
    names.insert(dll);
    EXPECT_FALSE(functions.empty()) << dll << " lists no function";
  }
  EXPECT_EQ(names, (std::set<std::string>{"VERSION.dll", "dwmapi.dll", "bcrypt.dll", "CRYPT32.dll", "RstrtMgr.dll"}));
  for (uint32_t attributes : found.attributes) EXPECT_EQ(attributes, 1u) << "a descriptor not of the RVA form";
  // The name tables are read whole: functions the program calls are among them.
  auto lists = [&](const std::string& dll, const std::string& function) {
    auto it = found.functions.find(dll);
    return it != found.functions.end() && std::find(it->second.begin(), it->second.end(), function) != it->second.end();
  };
  EXPECT_TRUE(lists("dwmapi.dll", "DwmExtendFrameIntoClientArea"));
  EXPECT_TRUE(lists("VERSION.dll", "GetFileVersionInfoSizeW"));
  EXPECT_TRUE(lists("bcrypt.dll", "BCryptGenRandom"));
  // None of them is also in the import table, where the loader would look beside the program.
  std::vector<std::string> imported = imported_dlls(read_bytes(launcher_exe()));
  for (const auto& name : names)
    EXPECT_EQ(std::find(imported.begin(), imported.end(), name), imported.end()) << name << " is imported at start";
}

}  // namespace
}  // namespace zorvik
