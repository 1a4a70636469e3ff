#include "app/state.h"

#include "app/settings.h"
#include "app/snapshot.h"

namespace zorvik {

ModsStatus checking_mods_status() {
  ModsStatus s;
  s.state = "checking";
  return s;
}

Inner::Inner(ApiClient client, std::string device_id) : client(std::move(client)), device_id(std::move(device_id)) {}

uint64_t begin_session(Inner& inner) {
  inner.session_end.request_stop();
  inner.session_end = std::stop_source();
  inner.heartbeat_now = std::make_shared<Signal>();
  return ++inner.session_counter;
}

namespace {

class NoShortcuts final : public platform::GlobalShortcuts {
 public:
  std::expected<void, std::string> unregister_all() override { return {}; }
  std::expected<void, std::string> register_shortcut(const platform::Shortcut&) override {
    return std::unexpected(std::string("global shortcuts are not available on this system"));
  }
  std::expected<void, std::string> unregister_shortcut(const platform::Shortcut&) override { return {}; }
};

class NoForeground final : public platform::ForegroundWindows {
 public:
  std::optional<platform::ForegroundWindow> foreground_window_rect() override { return std::nullopt; }
};

platform::GlobalShortcuts& no_shortcuts() {
  static NoShortcuts none;
  return none;
}
platform::ForegroundWindows& no_foreground() {
  static NoForeground none;
  return none;
}
// A hook whose thread never starts.
platform::MouseHook& inert_mouse_hook() {
  static platform::MouseHook* hook = new platform::MouseHook({});
  return *hook;
}

}  // namespace

App::App(AppServices services, ApiClient client, std::string device_id)
    : clock(services.clock),
      events(services.events),
      credentials(services.credentials),
      links(services.links),
      folders(services.folders),
      shortcuts(services.shortcuts != nullptr ? *services.shortcuts : no_shortcuts()),
      mouse_hook(services.mouse_hook != nullptr ? *services.mouse_hook : inert_mouse_hook()),
      foreground(services.foreground != nullptr ? *services.foreground : no_foreground()),
      steam(services.steam != nullptr
                ? std::shared_ptr<const platform::SteamRegistry>(services.steam, [](const platform::SteamRegistry*) {})
                : std::shared_ptr<const platform::SteamRegistry>(platform::make_system_steam_registry(services.folders))),
      runtime(services.workers, services.blocking) {
  ApiClient hooked = with_session_hook(std::move(client),
                                       [this](const SessionTokenChange& change) { persist_session_change(*this, change); });
  // Every request of the client and its copies ends at once at the program's exit.
  hooked = with_stop_token(std::move(hooked), runtime.stop_token());
  // A renewal that has been sent runs to its end on a thread of its own, so
  // that a caller who stops waiting (Play after its limit, a heartbeat loop
  // whose session ended) loses none of the new tokens; only the exit cuts it
  // short, and the Runtime waits for it before the App goes.
  hooked = with_renewal_spawner(std::move(hooked), [this](RenewalJob job) { runtime.spawn_or_run(std::move(job)); });
  inner = std::make_shared<Guarded<Inner>>(std::move(hooked), std::move(device_id));
}

App::~App() {
  // First of all: no mouse-hook callback may run on a part of the App that is
  // being taken down.
  hook_gate->close();
}

std::optional<std::filesystem::path> App::settings_file() const { return settings_path(folders); }

void persist_session_token(platform::CredentialStore& store, const std::optional<std::string>& token) {
  auto entry = store.open_entry(kCredentialService, kCredentialUser);
  if (!entry) return;
  if (token)
    (void)(*entry)->set_secret(*token);
  else
    (void)(*entry)->delete_secret();
}

std::optional<std::string> read_saved_session_token(platform::CredentialStore& store) {
  auto entry = store.open_entry(kCredentialService, kCredentialUser);
  if (!entry) return std::nullopt;
  auto secret = (*entry)->get_secret();
  if (!secret) return std::nullopt;
  return std::move(*secret);
}

void persist_session_change(App& app, const SessionTokenChange& change) {
  std::lock_guard credential(app.credential_mutex);
  {
    auto inner = app.inner->lock();
    if (inner->client.token_state_id() != change.token_state_id) return;  // a replaced session
  }
  persist_session_token(app.credentials, change.refresh_token);
}

void emit_state(App& app, const Inner& inner) {
  app.events.emit("state", serialize_status_snapshot(build_status_snapshot(inner)));
}

}  // namespace zorvik
