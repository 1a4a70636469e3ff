// The program's start and end: the saved session, the client, the
// application state, the window shell with its handlers, the configuration
// built on its own thread, and the event loop until `main` is destroyed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/dispatch.h"
#include "app/shell/shell.h"
#include "app/state.h"
#include "platform/folders.h"

namespace zorvik {

// Exit code of the fatal start-up failures.
inline constexpr int kFatalExitCode = 101;

// The cause printed after "http client" when the client cannot be built: the
// error's debug form (kind and message), as a report of the failure needs it.
std::string client_failure_cause(const ApiError& error);

// The program's entry point: launcher_run with the process's arguments (they
// are read by nobody; a second start hands them to the first).
int launcher_main(int argc, char** argv);

// The start-up sequence; returns when the event loop has ended: 0 when `main`
// was destroyed or another instance took over, 101 on a fatal failure.
int launcher_run(const std::vector<std::string>& args);

// The web views' shared data folder (local storage): "webview" in the
// launcher's cache folder, as UTF-8 text; none when that folder is unknown or
// its name is not text.
std::optional<std::string> web_view_data_folder(const platform::Folders& folders);

struct GameSystem;

// Every command of the pages that this build has.
void register_launcher_commands(CommandTable& table, std::shared_ptr<const GameSystem> games);

// The setup hook: runs once on the event-loop thread when the loop starts.
// `restart`, when given, is the self-update's restart into the executable in
// place of the platform's own.
void setup_app(App& app, const std::optional<std::string>& saved_token, std::shared_ptr<const GameSystem> games,
               std::function<std::error_code(const std::filesystem::path&)> restart = {});

// Window events: only `main`'s matter; its destruction asks every task to
// stop and ends the event loop.
void on_main_window_event(Shell& shell, App& app, const std::string& label, const WindowEvent& event);

// How long the end of the program waits for its tasks after the event loop.
inline constexpr std::chrono::milliseconds kExitGrace{700};

// After the event loop: asks every task to stop and waits at most `grace`
// for them, then returns `code`; when they have not all ended by then, ends
// the process at once with `code` (after any credential write in progress).
int end_after_event_loop(App& app, int code, std::chrono::milliseconds grace);

// A second start handed over: `main` gets the focus; the arguments and the
// folder are not used.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace zorvik
