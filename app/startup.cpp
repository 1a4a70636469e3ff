#include "app/startup.h"

#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <map>
#include <sstream>

#include "app/assets/asset_table.h"
#include "app/commands/community.h"
#include "app/commands/dns.h"
#include "app/commands/games.h"
#include "app/commands/links.h"
#include "app/commands/overlays.h"
#include "app/commands/play.h"
#include "app/commands/session.h"
#include "app/features.h"
#include "app/hotkeys.h"
#include "app/notifications.h"
#include "app/overlays.h"
#include "app/settings.h"
#include "app/shell/config.h"
#ifdef _WIN32
#include "app/shell/win/win_shell.h"
#else
#include "app/shell/gtk/gtk_shell.h"
#endif
#include "app/tasks/game_status.h"
#include "app/tasks/heartbeat.h"
#include "app/tasks/hud_follower.h"
#include "app/tasks/mod_sync.h"
#include "app/tasks/self_update.h"
#include "core/api/device_id.h"
#include "core/netcheck/managed.h"
#include "core/scan/machine_scan.h"
#include "core/update/verify.h"
#include "core/util/path_text.h"
#include "core/util/read_file.h"
#include "platform/credential_store.h"
#include "platform/error_box.h"
#include "platform/link_opener.h"
#include "platform/machine_id.h"
#include "platform/process_arguments.h"
#include "platform/processes.h"
#include "platform/restart.h"
#include "platform/steam_registry.h"
#include "zorvik/build_config.h"

namespace zorvik {

namespace {

namespace fs = std::filesystem;

// A fatal stop's words: on standard error, and where a program without a
// console has none that anybody reads, in a message box as well, there
// followed by `advice` (what the member can do about it) when there is some.
int fatal(const std::string& text, const std::string& cause, const std::string& advice = {}) {
  const std::string line = text + ": " + cause;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  platform::show_error_box(advice.empty() ? line : line + "\n\n" + advice);
  return kFatalExitCode;
}

// Runs `fn` on a new thread named "config" with an 8 MiB stack and waits for
// it; false when the thread cannot be created.
bool run_on_config_thread(std::function<void()> fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u) == 0;
  pthread_t thread;
  auto* job = new std::function<void()>(std::move(fn));
  ok = ok && pthread_create(
                 &thread, &attr,
                 [](void* p) -> void* {
                   pthread_setname_np(pthread_self(), "config");
                   auto* f = static_cast<std::function<void()>*>(p);
                   (*f)();
                   delete f;
                   return nullptr;
                 },
                 job) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) {
    delete job;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

std::string service_base_address() {
#ifdef ZORVIK_TEST_HOOKS
  if (const char* base = std::getenv("ZORVIK_TEST_API_BASE"); base != nullptr && *base != '\0') return base;
#endif
  return build::kApiBase;
}

#ifdef ZORVIK_TEST_HOOKS
// Test hook: when ZORVIK_TEST_TRACE names a file, each start-up step the
// shell marks is appended to it as "<mark> <steady-clock nanoseconds>".
std::function<void(std::string_view)> test_trace() {
  const char* trace = std::getenv("ZORVIK_TEST_TRACE");
  if (trace == nullptr || *trace == '\0') return nullptr;
  auto file = std::shared_ptr<std::FILE>(std::fopen(trace, "a"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  if (!file) return nullptr;
  return [file](std::string_view mark) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(file.get(), "%.*s %lld\n", static_cast<int>(mark.size()), mark.data(), static_cast<long long>(ns));
    std::fflush(file.get());
  };
}
#endif

#ifndef _WIN32
using LauncherShell = GtkShell;

GtkShell::Options shell_options(const platform::Folders& folders) {
  GtkShell::Options options;
  options.application_id = std::string(platform::kAppIdentifier);
  if (auto data = web_view_data_folder(folders)) options.data_dir = *data;
  if (auto cache = platform::app_cache_folder(folders)) options.cache_dir = (*cache / "webview-cache").native();
  return options;
}

// The restart of the self-update as the platform does it: the new process
// waits until this one has ended (and its single-instance name with it).
std::function<std::error_code(const fs::path&)> launcher_restart(GtkShell&) { return {}; }

#ifdef ZORVIK_TEST_HOOKS
// Writes a test script's JSON result ({"result": ...} or {"error": "..."}) to
// `out` through a temporary file, so that a reader never sees half of it.
void write_script_result(const std::string& out, const std::expected<nlohmann::json, std::string>& r) {
  nlohmann::json record = r ? nlohmann::json{{"result", *r}} : nlohmann::json{{"error", r.error()}};
  const std::string temp = out + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  std::rename(temp.c_str(), out.c_str());
}

std::string read_script(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  return body.str();
}

// Test hook: when ZORVIK_TEST_SCRIPT names a file, its text runs as the body
// of an async function in `main`'s page once that page has loaded, and the
// JSON result is written to the file ZORVIK_TEST_OUTPUT names. When
// ZORVIK_TEST_WINDOW_SCRIPT names a file too, its text runs the same way in
// each other window's page once that page has first loaded, the result going
// to ZORVIK_TEST_OUTPUT followed by "." and the window's label. When
// ZORVIK_TEST_RELOAD_SCRIPT names a file, its text runs in every window's page
// each time that page has loaded again, the result going to ZORVIK_TEST_OUTPUT
// followed by ".", the label and ".again" (WebKit may report the load before
// the page's own scripts have run: the script waits for what it looks at).
void arm_test_script(GtkShell::Options& options, GtkShell*& shell_slot) {
  const char* script = std::getenv("ZORVIK_TEST_SCRIPT");
  const char* output = std::getenv("ZORVIK_TEST_OUTPUT");
  if (script == nullptr || output == nullptr) return;
  const char* window_script = std::getenv("ZORVIK_TEST_WINDOW_SCRIPT");
  const char* reload_script = std::getenv("ZORVIK_TEST_RELOAD_SCRIPT");
  options.page_loaded = [&shell_slot, text = read_script(script),
                         window_text = window_script ? std::optional<std::string>(read_script(window_script))
                                                     : std::nullopt,
                         reload_text = reload_script ? std::optional<std::string>(read_script(reload_script))
                                                     : std::nullopt,
                         out = std::string(output), loads = std::make_shared<std::map<std::string, int>>(),
                         trace = options.mark](const std::string& label) {
    if (shell_slot == nullptr) return;
    if (++(*loads)[label] > 1) {
      if (reload_text)
        shell_slot->run_script(label, *reload_text, [out = out + "." + label + ".again"](std::expected<nlohmann::json, std::string> r) {
          write_script_result(out, r);
        });
      return;
    }
    if (label != "main" && !window_text) return;
    if (label != "main") {
      shell_slot->run_script(label, *window_text, [out = out + "." + label](std::expected<nlohmann::json, std::string> r) {
        write_script_result(out, r);
      });
      return;
    }
    shell_slot->run_script("main", text, [out, trace](std::expected<nlohmann::json, std::string> r) {
      if (trace) trace("answer");
      write_script_result(out, r);
    });
  };
}
#endif
#else
using LauncherShell = WinShell;

// What the box adds for a member whose web views could not start, in the
// pages' own words.
std::string web_view_advice(WebViewRemedy remedy) {
  switch (remedy) {
    case WebViewRemedy::UnpackWholeZip:
      return "Thiếu file đi kèm launcher: hãy giải nén toàn bộ file zip vào cùng một thư mục rồi mở "
             "zorvik-launcher.exe trong thư mục đó.";
    case WebViewRemedy::InstallRuntime:
      return "Máy bạn chưa có Microsoft Edge WebView2 Runtime: hãy tải bản cài của Microsoft tại "
             "developer.microsoft.com/microsoft-edge/webview2, cài xong rồi mở lại launcher.";
    case WebViewRemedy::None:
      break;
  }
  return {};
}

WinShell::Options shell_options(const platform::Folders& folders) {
  WinShell::Options options;
  options.application_id = std::string(platform::kAppIdentifier);
  // The web views' user data (local storage, the browser's caches).
  if (auto data = web_view_data_folder(folders)) options.data_dir = *data;
  return options;
}

// Ends this process and starts `exe` as a first start: the single-instance
// guard is given up once the new process exists and before it runs, so the
// new one cannot hand itself over to this one, which is ending and would
// answer nobody. When the new process cannot be started this one keeps its
// guard and goes on; the start's error is returned. `started` (test hooks)
// runs once the new process runs.
std::error_code restart_without_guard(WinShell& shell, const fs::path& exe, const std::function<void()>& started = {}) {
  return platform::restart_executable(exe, [&shell] { shell.release_single_instance(); }, started);
}

// The restart of the self-update (called on a worker thread; the guard may
// be given up from any thread).
std::function<std::error_code(const fs::path&)> launcher_restart(WinShell& shell) {
  return [&shell](const fs::path& exe) { return restart_without_guard(shell, exe); };
}

#ifdef ZORVIK_TEST_HOOKS
// Test hook: when ZORVIK_TEST_UPDATE_IMAGE names a file and the shell could
// not run (no web view runtime, as under wine), the program does what the
// self-update does at its end: installs that image over its own executable
// and restarts into it, with the shell still holding the single-instance
// guard. This process then stays until the new one has passed its own
// single-instance check (its trace shows "run-failed" or "handed-over"), so
// that the new one meets this one still running, as it may after any restart.
// A failed install is a fatal stop with the install's text; a new image that
// cannot be started is undone as the self-update undoes it, and the fatal
// stop then carries the text its "failed" status would show.
void wait_for_decision_for_test(const fs::path& trace_file, std::size_t marks_before) {
  for (;;) {
    std::ifstream in(trace_file, std::ios::binary);
    std::string line;
    std::size_t decided = 0;
    while (std::getline(in, line))
      if (line.starts_with("run-failed ") || line.starts_with("handed-over ")) ++decided;
    if (decided > marks_before) return;
    Sleep(20);
  }
}

// An environment variable's wide text as the system holds it; empty when unset.
std::wstring environment_wide(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

int install_and_restart_for_test(WinShell& shell, App& app) {
  const std::wstring image_path = environment_wide(L"ZORVIK_TEST_UPDATE_IMAGE");
  if (image_path.empty()) return -1;
  const fs::path image_file(image_path);  // native: the environment's own wide text
  const auto exe = platform::current_executable_path();
  if (!exe) return fatal("test update", "the executable's path is unknown");
  auto image = read_file_bytes(image_file, std::size_t{1} << 30);
  if (!image) return fatal("test update", format_io_failure(IoFailure::system(image.error())));
  const auto* bytes = reinterpret_cast<const uint8_t*>(image->data());
  if (auto installed = install_update_image(*exe, {bytes, image->size()}); !installed)
    return fatal("test update", format_io_failure(installed.error()));
  // The new process is an ordinary start.
  SetEnvironmentVariableW(L"ZORVIK_TEST_UPDATE_IMAGE", nullptr);
  const std::wstring trace = environment_wide(L"ZORVIK_TEST_TRACE");
  std::function<void()> started;
  // This process's own "run-failed" is in the trace already.
  if (!trace.empty())
    started = [trace_file = fs::path(trace)] {  // native: the environment's own wide text
      wait_for_decision_for_test(trace_file, 1);
    };
  const std::error_code failed = restart_without_guard(shell, *exe, started);
  return fatal("test update", undo_failed_restart(app, *exe, failed));
}
#endif
#endif

}  // namespace

std::optional<std::string> web_view_data_folder(const platform::Folders& folders) {
  auto cache = platform::app_cache_folder(folders);
  if (!cache) return std::nullopt;
  // UTF-8, as the shells take it; a folder whose name is no text is none.
  return path_to_utf8(*cache / "webview");
}

// The pages the Steam reachability test asks. Test hook: ZORVIK_TEST_STEAM_ADDRESSES,
// addresses separated by spaces, asked instead (a test reaches no Steam).
static std::vector<std::string> steam_probe_addresses() {
#ifdef ZORVIK_TEST_HOOKS
  if (const char* list = std::getenv("ZORVIK_TEST_STEAM_ADDRESSES"); list != nullptr && *list != '\0') {
    std::vector<std::string> addresses;
    std::istringstream words(list);
    for (std::string address; words >> address;) addresses.push_back(address);
    return addresses;
  }
#endif
  return default_steam_addresses();
}

void register_launcher_commands(CommandTable& table, std::shared_ptr<const GameSystem> games) {
  register_session_commands(table);
  register_link_commands(table);
  register_community_commands(table);
  register_game_commands(table, games);
  register_play_commands(table, games);
  register_mod_commands(table);
  register_overlay_commands(table);
  register_notification_commands(table);
  table.add("isle_hud_api", CommandKind::Task, isle_hud_api);
  if (games)
    register_dns_commands(table, std::make_shared<const DnsSystem>(
                                     DnsSystem{games->scripts, games->powershell, steam_probe_addresses()}));
}

void setup_app(App& app, const std::optional<std::string>& saved_token, std::shared_ptr<const GameSystem> games,
               std::function<std::error_code(const std::filesystem::path&)> restart) {
  // The update state's check against the running executable, before any task.
  SelfUpdateSystem update_system = system_self_update();
  if (restart) update_system.restart = std::move(restart);
  if (update_system.executable) post_update_check(app, *update_system.executable);

  // The background tasks that live as long as the program.
  start_self_update(app, std::move(update_system));
  start_mods_sync_loop(app);
  start_status_watcher(app, std::move(games));
  start_hud_task(app);

  // Feature switches: FeaturesOn first, released before Inner is taken.
  const Features features = load_features(app);
  *app.features_on.lock() = features;
  app.inner->lock()->feature_switches = features;

  nlohmann::json accepted = load_privacy_accepted(app.settings_file());
  app.inner->lock()->privacy_accepted = std::move(accepted);

  load_launch_file(app);

  apply_saved_hotkeys(app);
  place_phone_window(app);

  if (saved_token && app.start_heartbeat) app.start_heartbeat(app, 0);
}

void on_main_window_event(Shell& shell, App& app, const std::string& label, const WindowEvent& event) {
  if (label != "main") return;
  if (event.kind == WindowEventKind::Destroyed) {
    // Every loop, transfer and file check is asked to stop now, while the
    // event loop winds down.
    app.runtime.request_stop();
    shell.exit(0);
  }
  // One restart task per focus gain while a staged update waits.
  if (event.kind == WindowEventKind::Focused && event.focused && app.pending_restart && app.start_pending_restart)
    app.start_pending_restart(app);
}

int end_after_event_loop(App& app, int code, std::chrono::milliseconds grace) {
  app.runtime.request_stop();
  if (app.runtime.wait_all_idle(grace)) return code;
  // Something still runs (a script, a system call that does not look at the
  // stop request). Every file that matters is written through a temporary
  // file and a rename, so ending here leaves none half-written; only a
  // credential-store write in progress is waited for.
  std::lock_guard credential(app.credential_mutex);
  std::fflush(nullptr);
  std::_Exit(code);
}

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) {
  (void)shell.set_focus("main");
}

std::string client_failure_cause(const ApiError& error) { return debug_api_error(error); }

int launcher_run(const std::vector<std::string>& args) {
#ifdef ZORVIK_TEST_HOOKS
  const auto trace = test_trace();
  if (trace) trace("main");
#endif
  auto folders = platform::make_system_folders();
  auto credentials = platform::make_system_credential_store(*folders);
  auto links = platform::make_system_link_opener();

  // 1. The saved session; any failure means none.
  const std::optional<std::string> saved = read_saved_session_token(*credentials);
  // 2. The device identifier.
  auto machine = platform::make_system_machine_id();
  const std::string device_id = compute_device_id(*machine);
  // 3. The client (the App gives it its session hook).
  auto client = new_api_client(service_base_address());
  if (!client) return fatal("http client", client_failure_cause(client.error()));
  ApiClient built = with_device_id(with_session_token(*client, saved), device_id);

  // 5. The window shell with its handlers, then (4.) the application state,
  // whose events go to the shell.
  App* app_slot = nullptr;
  LauncherShell* shell_slot = nullptr;
  CommandTable table;
  LauncherShell::Options options = shell_options(*folders);
#ifndef NDEBUG
  options.developer_tools = true;
#endif
#ifdef ZORVIK_TEST_HOOKS
  options.mark = trace;
  if (trace) trace("session-read");
#ifndef _WIN32
  arm_test_script(options, shell_slot);
#else
  // Test hooks, each a number of milliseconds.
  auto test_ms = [](const char* name) -> std::optional<std::chrono::milliseconds> {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::chrono::milliseconds(std::strtoul(text, nullptr, 10));
  };
  // ZORVIK_TEST_WEB_VIEW_LIMIT_MS shortens how long the web views may take
  // to answer (tests of a runtime that never does).
  if (auto limit = test_ms("ZORVIK_TEST_WEB_VIEW_LIMIT_MS")) options.web_view_limit = *limit;
  // ZORVIK_TEST_OTHER_ACCOUNT_WAIT_MS: how long a start waits for another
  // account's launcher to give up the single-instance name.
  if (auto wait = test_ms("ZORVIK_TEST_OTHER_ACCOUNT_WAIT_MS")) options.other_account_wait = *wait;
  // ZORVIK_TEST_WEB_VIEW_PAUSE_MS: every pause before the web views are made
  // again or a page is loaded again; ZORVIK_TEST_UNRESPONSIVE_SPAN_MS: how long a renderer's reports
  // must go on before its page is loaded again (the counts stay the
  // program's own).
  if (auto p = test_ms("ZORVIK_TEST_WEB_VIEW_PAUSE_MS")) {
    options.recovery.browser_pause = options.recovery.browser_pause_max = *p;
    options.recovery.view_pause = *p;
    options.recovery.folder_pause = options.recovery.folder_pause_max = *p;
    options.recovery.page_pause = options.recovery.page_pause_max = *p;
  }
  if (auto span = test_ms("ZORVIK_TEST_UNRESPONSIVE_SPAN_MS")) options.recovery.unresponsive_span = *span;
#endif
#endif
  ShellHandlers handlers;
  handlers.second_instance = [&shell_slot](std::vector<std::string> a, std::string cwd) {
    on_second_instance(*shell_slot, a, cwd);
  };
  handlers.open_link = [&links](const std::string& url) { (void)links->open_link(url); };
  handlers.window_event = [&shell_slot, &app_slot](const std::string& label, const WindowEvent& e) {
    on_main_window_event(*shell_slot, *app_slot, label, e);
  };
  handlers.page_loaded = [&app_slot](const std::string& label) {
    if (app_slot != nullptr) tell_page_its_state(*app_slot, label);
  };
  auto games = system_game_system(*folders);
  std::function<std::error_code(const fs::path&)> restart;
  handlers.setup = [&app_slot, saved, games, &restart] { setup_app(*app_slot, saved, games, restart); };
  // The end of the Windows session: the program's end as after the loop,
  // before the system ends the process.
  handlers.session_end = [&app_slot] { end_after_event_loop(*app_slot, 0, kExitGrace); };
  handlers.command = [&app_slot, &table](Call call) { return dispatch_command(*app_slot, table, std::move(call)); };
#ifdef ZORVIK_TEST_HOOKS
  // The trace marks when `main`'s page first asks for the state and when that
  // answer is handed back to it.
  if (trace) {
    handlers.command = [command = std::move(handlers.command), trace,
                        asked = std::make_shared<bool>(false)](Call call) {
      if (!*asked && call.window == "main" && call.name == "get_state") {
        *asked = true;
        trace("get_state-asked");
        call.respond = [respond = std::move(call.respond), trace](CommandResult result) {
          trace("get_state-answered");
          respond(std::move(result));
        };
      }
      return command(std::move(call));
    };
  }
#endif
  handlers.pages = [](std::string_view path) -> std::optional<PageResponse> {
    auto found = assets::lookup_asset(path);
    if (!found) return std::nullopt;
    return PageResponse{std::move(found->body), std::move(found->content_type), std::move(found->headers)};
  };
  LauncherShell shell(std::move(options), std::move(handlers));
  shell_slot = &shell;
  restart = launcher_restart(shell);

  // Shortcut presses are handled on the event loop; after the loop has
  // ended a press is dropped.
  auto shortcuts = platform::make_system_global_shortcuts([&shell, &app_slot](uint32_t id, bool pressed) {
    shell.post([&app_slot, id, pressed] { on_global_shortcut(*app_slot, id, pressed); });
  });
  auto foreground = platform::make_system_foreground_windows();
  AppServices services{system_clock(), shell, *credentials, *links, *folders};
  services.shortcuts = shortcuts.get();
  services.mouse_hook = &platform::system_mouse_hook();
  services.foreground = foreground.get();
  auto steam = platform::make_system_steam_registry(*folders);
  services.steam = steam.get();
  App app(services, built, device_id);
  app_slot = &app;
  install_heartbeat(app, HeartbeatSystem{system_scan_system(*folders), steam.get()});
  register_launcher_commands(table, games);

  // 6. The configuration, on its own thread with an 8 MiB stack.
  std::optional<std::expected<AppConfig, std::string>> config;
  if (!run_on_config_thread([&config] { config = build_app_config(); }))
    return fatal("unable to create thread with 8MiB stack", "pthread_create failed");
  if (!config || !*config)
    return fatal("building the generated configuration failed", config ? (*config).error() : "no result");

#ifdef ZORVIK_TEST_HOOKS
  if (trace) trace("config-built");
#endif
  // 7. The event loop until the program ends.
  auto code = shell.run(**config, args);
  if (!code) {
#ifdef _WIN32
#ifdef ZORVIK_TEST_HOOKS
    if (trace) trace("run-failed");
    if (int test = install_and_restart_for_test(shell, app); test >= 0) return test;
#endif
    // A program that is stopping is no instance to hand a new start over to:
    // one started while the box below shows is a first start of its own.
    shell.release_single_instance();
    const std::string advice = web_view_advice(shell.failure_remedy());
#else
    const std::string advice;
#endif
    // The loop may have run (a web view that failed later): the tasks that
    // the setup started stop while the box shows.
    app.runtime.request_stop();
    return end_after_event_loop(app, fatal("error while running the launcher", code.error(), advice), kExitGrace);
  }
#ifdef ZORVIK_TEST_HOOKS
  if (trace && shell.handed_over()) trace("handed-over");
#endif
  return end_after_event_loop(app, *code, kExitGrace);
}

int launcher_main(int argc, char** argv) { return launcher_run(platform::process_arguments(argc, argv)); }

}  // namespace zorvik
