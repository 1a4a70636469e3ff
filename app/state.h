// The application state: `Inner` behind its one lock, the small managed
// states beside it, and `App`, the handle every command and task receives
// (managed states plus the injected services, so tests build one with fakes).
//
// Lock order: App::credential_mutex or App::mods_status_mutex, then Inner,
// then the client's token lock, then FeaturesOn. Inner is locked per read or update, never across a
// request, a wait or a credential-store call.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/events.h"
#include "app/runtime.h"
#include "core/api/client.h"
#include "core/api/heartbeat_records.h"
#include "core/api/policy_records.h"
#include "core/api/records.h"
#include "core/games/game_status.h"
#include "core/games/hash_cache.h"
#include "core/games/launch_tracker.h"
#include "core/ui_records/views.h"
#include "core/util/callback_gate.h"
#include "core/util/clock.h"
#include "core/util/signal.h"
#include "platform/credential_store.h"
#include "platform/folders.h"
#include "platform/foreground_window.h"
#include "platform/global_shortcuts.h"
#include "platform/link_opener.h"
#include "platform/mouse_hook.h"
#include "platform/steam_registry.h"

namespace zorvik {

// A value behind its own blocking mutex: `auto v = guarded.lock(); v->field`.
template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Lock {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend class Guarded;
    Lock(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Lock lock() { return Lock(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

// The credential-store entry of the session.
inline constexpr std::string_view kCredentialService = "zorvik-launcher";
inline constexpr std::string_view kCredentialUser = "session";

// A mod status as it stands before the first synchronisation: "checking".
ModsStatus checking_mods_status();

struct Inner {
  Inner(ApiClient client, std::string device_id);

  LaunchTracker launch_tracker;
  ApiClient client;
  std::string device_id;
  std::string selected_game = "scum";
  std::vector<uint32_t> game_pids;
  ModsStatus scum_mods = checking_mods_status();
  ModsStatus isle_mods = checking_mods_status();
  std::vector<uint8_t> reinstall_marks;  // 0 = SCUM, 1 = The Isle; each at most once
  GameStatus game_status = new_game_status(kGameIdle, "scum");
  std::vector<ReplayReader> replay_finds;  // at most 10
  std::optional<Policy> policy;
  std::optional<Me> me;
  std::optional<HeartbeatResponse> last_heartbeat;
  std::optional<std::filesystem::path> launch_file;
  nlohmann::json privacy_accepted;  // settings value privacyAccepted; null until loaded
  std::shared_ptr<Signal> heartbeat_now = std::make_shared<Signal>();
  std::shared_ptr<Signal> mods_sync_now = std::make_shared<Signal>();
  HashStoreHandle hash_store = std::make_shared<SharedHashStore>();
  ScanPercentCell scan_percent = std::make_shared<std::atomic<uint8_t>>(0);
  std::shared_ptr<Broadcast> heartbeat_done = std::make_shared<Broadcast>();
  uint64_t session_counter = 0;  // raised by every login and logout (begin_session)
  // Requested when the session ends (begin_session): the loops of that
  // session stop at once, their requests in flight included.
  std::stop_source session_end;
  Features feature_switches = Features::all_off();
  bool game_running = false;
};

using SharedInner = std::shared_ptr<Guarded<Inner>>;

// A login or a logout: raises the session counter, ends the old session's
// loops (session_end) and gives the new session a heartbeat-now signal of its
// own, so that no loop of an ended session can take its wake-ups. Returns the
// new session number.
uint64_t begin_session(Inner& inner);

// Managed states beside Inner.
struct MapHotkey {
  std::optional<uint32_t> id;
};
struct PhoneHotkey {
  std::optional<uint32_t> id;
};
struct VoiceHotkey {
  std::optional<uint32_t> id;
};
struct FoodHotkeys {
  std::optional<std::pair<uint32_t, uint32_t>> ids;  // (next, prev) while registered
};

// The monitor the phone window was last sized and placed for.
struct PhoneMonitor {
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const PhoneMonitor&) const = default;
};

// The services the application works through.
struct AppServices {
  Clock& clock;
  EventSink& events;
  platform::CredentialStore& credentials;
  platform::LinkOpener& links;
  const platform::Folders& folders;
  size_t workers = 16;  // threads of the task pool
  size_t blocking = 4;  // threads of the blocking pool
  // The system services of the overlays and hotkeys. None: no shortcut can
  // be registered, the mouse hook never starts and no window is in front.
  platform::GlobalShortcuts* shortcuts = nullptr;
  platform::MouseHook* mouse_hook = nullptr;
  platform::ForegroundWindows* foreground = nullptr;
  // Where the mod synchronisation looks for Steam. None: the system's
  // registry (on Windows the real registry, whatever the folders say).
  const platform::SteamRegistry* steam = nullptr;
};

struct App {
  // `client` is the service client as start-up built it (base address,
  // saved token, device id); the App gives it its session hook.
  App(AppServices services, ApiClient client, std::string device_id);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Clock& clock;
  EventSink& events;
  platform::CredentialStore& credentials;
  platform::LinkOpener& links;
  const platform::Folders& folders;
  platform::GlobalShortcuts& shortcuts;
  platform::MouseHook& mouse_hook;
  platform::ForegroundWindows& foreground;
  std::shared_ptr<const platform::SteamRegistry> steam;

  // The managed states, in their order of registration.
  std::atomic<bool> pending_restart{false};
  SharedInner inner;
  Guarded<MapHotkey> map_hotkey;
  Guarded<Features> features_on{Features::all_off()};
  Guarded<PhoneHotkey> phone_hotkey;
  Guarded<VoiceHotkey> voice_hotkey;
  std::atomic<bool> isle_hud_edit{false};
  Guarded<FoodHotkeys> food_hotkeys;

  // Overlays and hotkeys. One apply of the hotkeys or switch of the food
  // shortcuts at a time; held only around calls of the shortcut service,
  // never while waiting for the event loop.
  std::mutex hotkeys_mutex;
  // The mouse button that is the voice key: 0 none, 1 middle, 2 and 3 the
  // side buttons; read on the mouse-hook thread.
  std::atomic<uint32_t> voice_mouse_button{0};
  // The mouse hook keeps its callbacks for the life of the process: they
  // reach the App only through this gate, which the App closes when it ends
  // (waiting for a callback in flight; later ones answer "not used").
  std::shared_ptr<CallbackGate> hook_gate = std::make_shared<CallbackGate>();
  // Whether the island overlay follower shows its window.
  std::atomic<bool> hud_shown{false};
  // A notification fetch is in flight.
  std::atomic<bool> notify_fetching{false};
  // The toasts (each a `notify` event's payload) that came while the toast
  // window's page was loading: its load shows them. Event-loop thread.
  Guarded<std::vector<std::string>> held_toasts;
  Guarded<std::optional<PhoneMonitor>> phone_monitor;
  // The self-update's last status as its event carried it (JSON), for a
  // page that loads after it was sent.
  Guarded<std::optional<std::string>> update_status;

  // Held around each store of a mod status and the sending of its event, so
  // that stores and their events keep one order while the Inner lock is held
  // only for the store itself.
  std::mutex mods_status_mutex;

  // Held around every write or deletion of the session's credential entry
  // together with the check that the session is still the current one.
  std::mutex credential_mutex;

  // Starts the heartbeat loop for a session number; set by the heartbeat
  // code at start-up. A completed login calls it when it is set.
  std::function<void(App&, uint64_t session)> start_heartbeat;

  // Starts apply_pending_restart as a task; set by the self-update code at
  // start-up. The window-event handler calls it when `main` gains the focus
  // while pending_restart is set.
  std::function<void(App&)> start_pending_restart;

  // settings.json of the launcher's roaming folder (none when unknown).
  std::optional<std::filesystem::path> settings_file() const;

  // Declared last: destroyed first, it waits for the detached tasks that
  // still use the members above.
  Runtime runtime;
};

// Writes the token into the session's credential entry, or deletes the entry
// when given none. Every failure is ignored.
void persist_session_token(platform::CredentialStore& store, const std::optional<std::string>& token);
// The saved session token; none when the entry is missing or cannot be read.
std::optional<std::string> read_saved_session_token(platform::CredentialStore& store);

// The session hook the App gives its client: under App::credential_mutex,
// persists the change only when its token state is still the client's in
// Inner; a change of a session that logout or a newer login replaced is
// dropped.
void persist_session_change(App& app, const SessionTokenChange& change);

// Emits the status snapshot as `state` to every window; the caller holds
// the Inner lock (pass its locked value).
void emit_state(App& app, const Inner& inner);

}  // namespace zorvik
