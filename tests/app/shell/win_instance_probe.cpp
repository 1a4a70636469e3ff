// A small program of the single-instance tests: the Windows shell with the
// fake web view, started by win_shell_tests as
//   win_instance_probe.exe --id <application id> --dir <folder>
//                          [--ready-name <file>] [--release] [--report <file>]
//                          [further args]
// When its setup has run it writes <folder>/<ready-name> ("ready-1" unless
// named); with --report it writes instead where `main` was put (its window
// rectangle, its dpi, its monitor's work area) to <folder>/<file> and ends. A second start it hears of is written to <folder>/handed.json
// (arguments, working folder, whether `main` took the focus), and the program
// ends. With --release it gives up the single-instance name in its setup. It
// also ends when <folder>/stop appears.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/config.h"
#include "app/shell/win/win_shell.h"
#include "fake_web_view.h"
#include "platform/unicode.h"

namespace {

std::string utf8(const wchar_t* text) {
  std::u16string_view view(reinterpret_cast<const char16_t*>(text));
  return zorvik::platform::unicode::utf16_to_utf8(view).value_or("");
}

// Appears whole or not at all.
void write_file(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.wstring() + L".part";
  {
    std::ofstream out(partial, std::ios::binary);
    out << text;
  }
  MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  LocalFree(argv);

  std::string id, ready = "ready-1", report;
  std::filesystem::path dir;
  bool release = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--id" && i + 1 < args.size()) id = args[++i];
    else if (args[i] == "--dir" && i + 1 < args.size()) {
      auto wide = zorvik::platform::unicode::utf8_to_utf16(args[++i]).value_or(u"");
      dir = std::filesystem::path(std::wstring(wide.begin(), wide.end()));
    } else if (args[i] == "--ready-name" && i + 1 < args.size()) ready = args[++i];
    else if (args[i] == "--release") release = true;
    else if (args[i] == "--report" && i + 1 < args.size()) report = args[++i];
  }
  if (id.empty() || dir.empty()) return 2;

  auto config = zorvik::build_app_config();
  if (!config) return 3;
  zorvik::WinShell::Options options;
  options.application_id = id;
  options.web_views = std::make_shared<zorvik::testing_support::FakeViews>();
  zorvik::ShellHandlers handlers;
  zorvik::WinShell* shell = nullptr;
  std::atomic<bool> done{false};
  std::thread watcher;
  handlers.setup = [&] {
    if (!report.empty()) {
      HWND main = static_cast<HWND>(shell->native_window("main"));
      RECT r{};
      GetWindowRect(main, &r);
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &info);
      const RECT& w = info.rcWork;
      nlohmann::json out = {{"dpi", GetDpiForWindow(main)},
                            {"rect", {r.left, r.top, r.right, r.bottom}},
                            {"work", {w.left, w.top, w.right, w.bottom}}};
      write_file(dir / report, out.dump());
      shell->exit(0);
      return;
    }
    if (release) shell->release_single_instance();
    watcher = std::thread([&] {
      while (!done && !std::filesystem::exists(dir / "stop")) Sleep(20);
      shell->exit(0);
    });
    write_file(dir / ready, "1");
  };
  handlers.second_instance = [&](std::vector<std::string> handed, std::string cwd) {
    auto focus = shell->set_focus("main");
    auto focused = shell->is_focused("main");
    nlohmann::json report = {{"args", handed},
                             {"cwd", cwd},
                             {"focus", focus ? std::string("ok") : focus.error().text()},
                             {"focused", focused && *focused}};
    write_file(dir / "handed.json", report.dump());
    shell->exit(0);
  };
  handlers.window_event = [&](const std::string& label, const zorvik::WindowEvent& e) {
    if (label == "main" && e.kind == zorvik::WindowEventKind::Destroyed) shell->exit(0);
  };
  zorvik::WinShell instance(options, handlers);
  shell = &instance;
  auto code = instance.run(*config, args);
  done = true;
  if (watcher.joinable()) watcher.join();
  if (!code) return 4;
  return *code;
}
