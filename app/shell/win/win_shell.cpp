// Skeleton: replaced by the real shell.
#include "app/shell/win/win_shell.h"

namespace zorvik {

struct WinShell::Impl {};

WinShell::WinShell(Options, ShellHandlers) : impl_(std::make_unique<Impl>()) {}
WinShell::~WinShell() = default;
std::expected<int, std::string> WinShell::run(const AppConfig&, const std::vector<std::string>&) { return std::unexpected(std::string("the Windows window shell is not built yet")); }
bool WinShell::handed_over() const { return false; }
void WinShell::release_single_instance() {}
void WinShell::run_script(std::string_view, std::string, std::function<void(std::expected<nlohmann::json, std::string>)> done) { done(std::unexpected(std::string("no window"))); }
std::vector<std::string> WinShell::window_labels() const { return {}; }
void* WinShell::native_window(std::string_view) const { return nullptr; }
WebViewHost* WinShell::web_view(std::string_view) const { return nullptr; }
void WinShell::emit(std::string_view, std::string_view) {}
void WinShell::emit_to(std::string_view, std::string_view, std::string_view) {}
void WinShell::post(std::function<void()>) {}
bool WinShell::on_loop_thread() const { return false; }
void WinShell::exit(int) {}
bool WinShell::has_window(std::string_view) { return false; }
ShellResult<> WinShell::show(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::hide(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::set_focus(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::set_focusable(std::string_view, bool) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::set_ignore_cursor_events(std::string_view, bool) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::set_always_on_top(std::string_view, bool) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::set_size_logical(std::string_view, double, double) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::set_size_physical(std::string_view, uint32_t, uint32_t) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::set_position(std::string_view, int32_t, int32_t) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::maximize(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::unmaximize(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::toggle_maximize(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::minimize(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::close(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::request_user_attention(std::string_view, AttentionKind) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<> WinShell::set_zoom(std::string_view, double) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<bool> WinShell::is_visible(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<bool> WinShell::is_minimized(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<bool> WinShell::is_maximized(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<bool> WinShell::is_focused(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<std::optional<Monitor>> WinShell::current_monitor(std::string_view) { return std::unexpected(ShellError{"window not found"}); }
ShellResult<std::optional<Monitor>> WinShell::primary_monitor(std::string_view) { return std::unexpected(ShellError{"window not found"}); }

}  // namespace zorvik
