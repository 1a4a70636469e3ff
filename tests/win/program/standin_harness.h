// Runs the real zorvik-launcher.exe against the stand-in WebView2 loader
// (tests/win/webview2_standin) and reads what the stand-in saw.
//
// A run:
//   ProgramFolder folder;                        // fresh folder: exe + stand-in
//   StandinRun run(folder, {.script = script});  // started with the log, the
//                                                // script and a private profile
//   auto loaded = run.wait_for(event("navigated").view(0));
//   run.close_main();
//   auto code = run.wait_exit();
//   auto unload = run.last("unload");
//
// The stand-in appends one JSON object a line to its log (key "ev" names the
// event, see tests/win/webview2_standin/standin.h for all of them); the
// harness re-reads the file while it waits. Every wait is on a condition (a
// log line, a window, the process's end), bounded by a generous give-up guard
// that a correct build never reaches.
//
// The script (ZORVIK_WV2_STANDIN_SCRIPT) holds the stand-in's faults and the
// page's actions:
//   "environment": "answer" | "never" | {"fail": <HRESULT>}
//   "controllers": {"<view>": "never" | {"fail": K, "hr": <HRESULT>}}
//                   ("never": held until its window is destroyed, then
//                   answered E_ABORT)
//   "settingsVersion": n (the runtime's newest ICoreWebView2Settings<n>)
//   "processFailed": [{"after": "all-navigated" | "loading", "kind":
//                      "render-exited" | "render-unresponsive" |
//                      "browser-exited", "view": n, "environment": e
//                      (default 0)}]
//   "reloads": {"<view>": {"fail": K, "hr": <HRESULT>, "hang": M, "hold": H}}
//   "actions": [{"id": "...", "view": n, "after": "navigated" | "all-navigated"
//                (default) , "environment": e (default 0), "do": ..., ...}]
// with the actions
//   {"do": "fetch", "uri": U, "context": "fetch"}      -> "fetch" event
//   {"do": "message", "text": T, "source": S}          -> "page-message" event
//                                                        (answers: "host-message")
//   {"do": "navigate", "uri": U}                       -> "navigation" event
//   {"do": "new-window", "uri": U}                     -> "new-window" event
//   {"do": "permission", "uri": U, "kind": "microphone"} -> "permission" event
//   {"do": "process-failed", "kind": K, "times": n}    -> "process-failed" events
//   {"do": "await-held-reload", "of": n}, {"do": "release-held-reload", "of": n}
//                                                      (a held reload of view n)
// A user data folder held by another browser process: the lock file
// "standin-browser.lock" in it, held open without write sharing, holding
// that process's browser arguments (see standin.h).
// A view's actions run one after another, each once the one before it has
// ended (a fetch answered, a message handed over, a navigation decided).
#pragma once

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/win/webview2_standin/window_state.h"
#include "win/win_text.h"

namespace zorvik::standin {

namespace fs = std::filesystem;
using nlohmann::json;

// What a test waits for normally comes within seconds; this guard only ends
// a wait that would otherwise last for ever.
constexpr auto kGiveUp = std::chrono::seconds(120);

// The five windows in the order the program creates them: view n of a run
// is the window kLabels[n].
inline constexpr const char* kLabels[] = {"main", "map", "phone", "notify", "islehud"};
inline int view_of(std::string_view label) {
  for (int i = 0; i < 5; ++i)
    if (label == kLabels[i]) return i;
  return -1;
}

inline constexpr char kOrigin[] = "https://app.localhost";

// --- paths -------------------------------------------------------------------

// A path of the build machine as a program under wine sees it (drive Z:).
inline fs::path windows_path(std::string path) {
  if (!path.empty() && path.front() == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return fs::path(platform::win::to_wide(path).value());
}

#ifdef ZORVIK_LAUNCHER_EXE
inline fs::path built_launcher() { return windows_path(ZORVIK_LAUNCHER_EXE); }
#endif
#ifdef ZORVIK_WV2_STANDIN_DLL
inline fs::path built_standin() { return windows_path(ZORVIK_WV2_STANDIN_DLL); }
#endif

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string utf8(const fs::path& path) { return platform::win::to_utf8(path.wstring()).value_or("?"); }

// --- the program's folder ----------------------------------------------------

// A fresh folder holding a copy of the program and a loader beside it (the
// stand-in unless told otherwise), the stand-in's log and script, and the
// local and roaming application data folders of the run (`profile` names the
// folder that holds both; a non-ASCII name tests the program's paths).
// Removed with everything in it at the end.
struct ProgramFolder {
  fs::path root, exe, log, script, profile, local_app_data, roaming_app_data;

  ProgramFolder(const fs::path& program, const fs::path& loader, std::wstring profile_name = L"profile") {
    std::random_device random;
    root = fs::temp_directory_path() / (L"zorvik-standin-" + std::to_wstring(random()));
    fs::create_directories(root);
    exe = root / L"zorvik-launcher.exe";
    fs::copy_file(program, exe);
    if (!loader.empty()) fs::copy_file(loader, root / L"WebView2Loader.dll");
    log = root / L"standin-log.jsonl";
    script = root / L"standin-script.json";
    profile = root / profile_name;
    local_app_data = profile / L"AppData" / L"Local";
    roaming_app_data = profile / L"AppData" / L"Roaming";
    fs::create_directories(local_app_data);
    fs::create_directories(roaming_app_data);
  }
#if defined(ZORVIK_LAUNCHER_EXE) && defined(ZORVIK_WV2_STANDIN_DLL)
  explicit ProgramFolder(std::wstring profile_name = L"profile")
      : ProgramFolder(built_launcher(), built_standin(), std::move(profile_name)) {}
#endif
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  ~ProgramFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void write_script(const json& value) const { write_bytes(script, value.dump()); }
};

// --- the user's folders ------------------------------------------------------

// Points one of the current user's shell folders ("Local AppData", "AppData")
// at `folder` while it lives, and puts the previous value back after. Wine
// (like Windows) answers SHGetKnownFolderPath from these values; the
// environment variables play no part. The tests that use it hold the wine
// prefix alone (RESOURCE_LOCK wine-prefix).
class ScopedShellFolder {
 public:
  ScopedShellFolder(std::wstring name, const fs::path& folder) : name_(std::move(name)) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      previous_.resize(size);
      if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type, previous_.data(), &size) == ERROR_SUCCESS) {
        previous_.resize(size);
        previous_type_ = type;
        had_value_ = true;
      }
    }
    const std::wstring value = folder.wstring();
    ok_ = RegSetValueExW(key_, name_.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ScopedShellFolder(const ScopedShellFolder&) = delete;
  ScopedShellFolder& operator=(const ScopedShellFolder&) = delete;
  ~ScopedShellFolder() {
    if (key_ == nullptr) return;
    if (had_value_)
      RegSetValueExW(key_, name_.c_str(), 0, previous_type_, previous_.data(), static_cast<DWORD>(previous_.size()));
    else
      RegDeleteValueW(key_, name_.c_str());
    RegCloseKey(key_);
  }
  bool ok() const { return ok_; }

 private:
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::wstring name_;
  HKEY key_ = nullptr;
  std::vector<BYTE> previous_;
  DWORD previous_type_ = REG_EXPAND_SZ;
  bool had_value_ = false;
  bool ok_ = false;
};

// --- windows and message boxes ---------------------------------------------

inline std::wstring window_text(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

inline std::wstring class_name(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

// The top-level windows of process `pid` whose class is `window_class`.
inline std::vector<HWND> process_windows(DWORD pid, const std::wstring& window_class) {
  struct Search {
    DWORD pid;
    const std::wstring* window_class;
    std::vector<HWND> found;
  } search{pid, &window_class, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->pid && class_name(window) == *s->window_class) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The texts of a message box's static controls (the icon's is empty).
inline std::vector<std::string> box_texts(HWND box) {
  std::vector<std::string> texts;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        if (_wcsicmp(class_name(child).c_str(), L"Static") == 0) {
          const std::wstring text = window_text(child);
          if (!text.empty())
            reinterpret_cast<std::vector<std::string>*>(data)->push_back(
                platform::win::to_utf8(text).value_or("?"));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// --- events ------------------------------------------------------------------

// A condition on one log event, built up: event("fetch").view(0).has("uri", u).
class EventMatch {
 public:
  explicit EventMatch(std::string ev) : ev_(std::move(ev)) {}
  EventMatch& view(int n) {
    return where([n](const json& e) { return e.value("view", -1) == n; });
  }
  EventMatch& has(std::string key, json value) {
    return where([key = std::move(key), value = std::move(value)](const json& e) {
      auto it = e.find(key);
      return it != e.end() && *it == value;
    });
  }
  EventMatch& where(std::function<bool(const json&)> test) {
    tests_.push_back(std::move(test));
    return *this;
  }
  bool operator()(const json& e) const {
    if (e.value("ev", "") != ev_) return false;
    for (const auto& t : tests_)
      if (!t(e)) return false;
    return true;
  }

 private:
  std::string ev_;
  std::vector<std::function<bool(const json&)>> tests_;
};
inline EventMatch event(std::string ev) { return EventMatch(std::move(ev)); }

inline std::vector<json> parse_log(const std::string& text) {
  std::vector<json> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    json e = json::parse(line, nullptr, false);
    // A line still being written has no end yet: it is read again next time.
    if (e.is_discarded()) break;
    events.push_back(std::move(e));
  }
  return events;
}

// --- a run -------------------------------------------------------------------

struct RunOptions {
  std::optional<json> script;  // written to the folder's script file
  // Point the user's local and roaming application data at the folder's
  // profile (false: the wine prefix's own).
  bool private_profile = true;
  std::vector<std::pair<std::wstring, std::wstring>> environment;
  std::vector<std::wstring> arguments;
  // The stand-in's log (empty: the folder's): a second run in one folder
  // takes a log of its own.
  fs::path log;
  // The rule (SDDL) of the program's process object (empty: the system's
  // default); "D:P" lets no other process open it, as a normal program
  // cannot open an elevated one.
  std::wstring process_rule;
};

// The program started in `folder` with the stand-in's two variables. The
// process is ended at the latest when the run goes.
class StandinRun {
 public:
  StandinRun(const ProgramFolder& folder, RunOptions options = {})
      : folder_(folder), log_(options.log.empty() ? folder.log : options.log) {
    if (options.script) folder.write_script(*options.script);
    if (options.private_profile) {
      local_.emplace(L"Local AppData", folder.local_app_data);
      roaming_.emplace(L"AppData", folder.roaming_app_data);
      if (!local_->ok() || !roaming_->ok()) return;
    }
    std::vector<std::pair<std::wstring, std::wstring>> env = {
        {L"ZORVIK_WV2_STANDIN_LOG", log_.wstring()},
    };
    if (options.script) env.emplace_back(L"ZORVIK_WV2_STANDIN_SCRIPT", folder.script.wstring());
    for (auto& e : options.environment) env.push_back(e);

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE error_write = nullptr;
    // Room for all a run writes: the pipe is read while the harness waits.
    if (!CreatePipe(&error_read_, &error_write, &inherit, 1 << 20)) return;
    SetHandleInformation(error_read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = error_write;
    si.hStdError = error_write;
    for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), value.c_str());
    std::wstring command = L"\"" + folder.exe.wstring() + L"\"";
    for (const auto& a : options.arguments) command += L" \"" + a + L"\"";
    PSECURITY_DESCRIPTOR rule = nullptr;
    SECURITY_ATTRIBUTES process_attributes{sizeof(process_attributes), nullptr, FALSE};
    const bool ruled = options.process_rule.empty() ||
                       ConvertStringSecurityDescriptorToSecurityDescriptorW(options.process_rule.c_str(),
                                                                            SDDL_REVISION_1, &rule, nullptr);
    process_attributes.lpSecurityDescriptor = rule;
    ok_ = ruled && CreateProcessW(folder.exe.c_str(), command.data(), rule ? &process_attributes : nullptr, nullptr, TRUE, 0,
                         nullptr, folder.root.c_str(), &si, &info_) != FALSE;
    if (rule) LocalFree(rule);
    for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), nullptr);
    CloseHandle(error_write);
  }
  StandinRun(const StandinRun&) = delete;
  StandinRun& operator=(const StandinRun&) = delete;
  ~StandinRun() {
    if (ok_) {
      if (WaitForSingleObject(info_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, 10000);
      CloseHandle(info_.hThread);
      CloseHandle(info_.hProcess);
    }
    if (error_read_) CloseHandle(error_read_);
    // The program's data folders are put back before the folder goes.
    roaming_.reset();
    local_.reset();
  }

  bool started() const { return ok_; }
  DWORD pid() const { return info_.dwProcessId; }
  HANDLE process() const { return info_.hProcess; }
  bool running() const { return ok_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

  // Every event logged so far.
  std::vector<json> events() const { return parse_log(read_bytes(log_)); }
  std::vector<json> all(const std::function<bool(const json&)>& match) const {
    std::vector<json> out;
    for (auto& e : events())
      if (match(e)) out.push_back(std::move(e));
    return out;
  }
  std::vector<json> all(const std::string& ev) const { return all(event(ev)); }
  std::optional<json> last(const std::string& ev) const {
    auto found = all(ev);
    if (found.empty()) return std::nullopt;
    return found.back();
  }

  // Waits until `count` events match (the first `count`), the process has
  // ended without them, or the guard gives up; what matched by then.
  std::vector<json> wait_for_count(const std::function<bool(const json&)>& match, std::size_t count,
                                   std::chrono::milliseconds give_up = kGiveUp) const {
    const auto until = std::chrono::steady_clock::now() + give_up;
    for (;;) {
      const bool ended = !running();  // read before the log: its last lines are in
      std::vector<json> found = all(match);
      if (found.size() >= count) {
        found.resize(count);
        return found;
      }
      if (ended || std::chrono::steady_clock::now() >= until) return found;
      // Woken when the process ends, or after a short while to read again.
      WaitForSingleObject(info_.hProcess, 20);
      drain();
    }
  }
  std::optional<json> wait_for(const std::function<bool(const json&)>& match,
                               std::chrono::milliseconds give_up = kGiveUp) const {
    auto found = wait_for_count(match, 1, give_up);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // The program's visible main window (frameless, class zorvik-window).
  HWND main_window() const {
    for (HWND w : process_windows(pid(), L"zorvik-window"))
      if (IsWindowVisible(w)) return w;
    return nullptr;
  }
  // Closes `main` as Alt+F4 does.
  bool close_main() const {
    HWND main = main_window();
    return main != nullptr && PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
  }

  // The exit code once the process has ended; none after `give_up`.
  std::optional<DWORD> wait_exit(std::chrono::milliseconds give_up = kGiveUp) const {
    if (!ok_) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + give_up;
    while (WaitForSingleObject(info_.hProcess, 20) != WAIT_OBJECT_0) {
      drain();
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    }
    drain();
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  // What the program has written to standard error so far (all of it once
  // it has ended: processes it started may hold the pipe open, so its end of
  // file is not waited for).
  std::string error_output() const {
    drain();
    return error_text_;
  }

  // The message box the program shows (dialog class #32770), once it shows;
  // none if the process ends first or after `give_up`.
  HWND wait_for_box(std::chrono::milliseconds give_up = kGiveUp) const {
    const auto until = std::chrono::steady_clock::now() + give_up;
    while (std::chrono::steady_clock::now() < until) {
      for (HWND w : process_windows(pid(), L"#32770"))
        if (IsWindowVisible(w)) return w;
      if (WaitForSingleObject(info_.hProcess, 20) == WAIT_OBJECT_0) return nullptr;
      drain();
    }
    return nullptr;
  }
  // Closes the box as its OK button would and waits for the process's end.
  std::optional<DWORD> close_box_and_wait(HWND box) const {
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return wait_exit();
  }

 private:
  // Reads what the pipe holds now, without waiting for more.
  void drain() const {
    if (error_read_ == nullptr) return;
    DWORD available = 0;
    while (PeekNamedPipe(error_read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string chunk(available, '\0');
      DWORD got = 0;
      if (!ReadFile(error_read_, chunk.data(), available, &got, nullptr) || got == 0) return;
      error_text_.append(chunk.data(), got);
    }
  }

  const ProgramFolder& folder_;
  fs::path log_;
  std::optional<ScopedShellFolder> local_, roaming_;
  PROCESS_INFORMATION info_{};
  HANDLE error_read_ = nullptr;
  mutable std::string error_text_;
  bool ok_ = false;
};

// --- page messages as the bridge writes them ---------------------------------

// The text bridge.js posts for a call: {"id":N, ...} with the id first, as
// the Windows host reads it.
inline std::string bridge_message(std::uint64_t id, const json& body) {
  std::string text = "{\"id\":" + std::to_string(id);
  for (auto it = body.begin(); it != body.end(); ++it) text += "," + json(it.key()).dump() + ":" + it.value().dump();
  return text + "}";
}
// The same from a document the bridge named `doc`: {"id":N,"doc":D, ...}, the
// identity right after the id, where the Windows host reads it.
inline std::string bridge_message(std::uint64_t id, const std::string& doc, const json& body) {
  std::string text = "{\"id\":" + std::to_string(id) + ",\"doc\":" + json(doc).dump();
  for (auto it = body.begin(); it != body.end(); ++it) text += "," + json(it.key()).dump() + ":" + it.value().dump();
  return text + "}";
}
inline std::string invoke_message(std::uint64_t id, const std::string& name, const json& args = json::object()) {
  return bridge_message(id, json{{"kind", "invoke"}, {"name", name}, {"args", args}});
}

// The host's answer to call `id` in view `view` (a "host-message" event whose
// JSON is {"kind":"answer","id":id,...}): its reply.
inline EventMatch answer_to(int view, std::uint64_t id) {
  return std::move(event("host-message").view(view).where([id](const json& e) {
    const json& m = e.value("json", json());
    return m.is_object() && m.value("kind", "") == "answer" && m.value("id", std::uint64_t{0}) == id;
  }));
}

}  // namespace zorvik::standin
