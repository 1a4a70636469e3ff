// The program's start and end: the saved session, the client, the
// application state, the window shell with its handlers, the configuration
// built on its own thread, and the event loop until `main` is destroyed.
#pragma once

#include <memory>
#include <optional>
#include <string>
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

struct GameSystem;

// Every command of the pages that this build has.
void register_launcher_commands(CommandTable& table, std::shared_ptr<const GameSystem> games);

// The setup hook: runs once on the event-loop thread when the loop starts.
void setup_app(App& app, const std::optional<std::string>& saved_token, std::shared_ptr<const GameSystem> games);

// Window events: only `main`'s matter; its destruction ends the program.
void on_main_window_event(Shell& shell, App& app, const std::string& label, const WindowEvent& event);

// A second start handed over: `main` gets the focus; the arguments and the
// folder are not used.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace zorvik
