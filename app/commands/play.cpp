#include "app/commands/play.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/play_access.h"
#include "app/state.h"
#include "core/api/policy_games.h"
#include "core/games/game_status.h"
#include "core/games/launch_tracker.h"
#include "core/mods/ready.h"
#include "core/play/play_rules.h"
#include "core/util/path_text.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

constexpr Duration kHeartbeatWait = 25s;
constexpr Duration kPlayRequestLimit = 5s;

constexpr std::string_view kBusyText = "Đang kiểm tra để vào game, chờ một chút.";
constexpr std::string_view kNoHeartbeatText = "Chưa kiểm tra xong với server, thử lại sau vài giây.";
constexpr std::string_view kGameRunningText = "Game đang chạy. Muốn vào lại server thì thoát game rồi bấm Vào game.";
constexpr std::string_view kSteamClosedText =
    "Steam chưa chạy: launcher vừa mở Steam. Đăng nhập Steam xong rồi bấm Vào game lại.";
constexpr std::string_view kSteamRightsText =
    "Steam đang chạy bằng quyền Administrator (hoặc tài khoản Windows khác) còn launcher thì không: game sẽ lỗi "
    "overlay và EAC. Thoát hẳn Steam (cả ở khay hệ thống), mở lại bình thường (không \"Run as administrator\") "
    "rồi bấm Vào game.";
constexpr std::string_view kNoAccessText = "Chưa vào được: xem danh sách kiểm tra.";
constexpr std::string_view kModsErrorText = "Chưa cài được mod của server: ";
constexpr std::string_view kModsNoGameText = "Không tìm thấy thư mục SCUM để cài mod của server.";
constexpr std::string_view kModsBusyText = "Đang cài mod của server, chờ một chút rồi bấm lại.";
constexpr std::string_view kSteamMainUrl = "steam://open/main";

// Held by the one Play call running; a second press is refused, never queued.
std::atomic<bool> play_busy{false};

// Releases the busy flag however the call ends.
struct BusyRelease {
  ~BusyRelease() { play_busy.store(false); }
};

CommandResult refuse(std::string_view text) { return std::unexpected(std::string(text)); }

std::string hashing_text(unsigned percent) {
  return "Đang kiểm tra file game lần đầu (" + std::to_string(percent) + "%). Chờ xong rồi bấm lại.";
}

std::string mods_refusal(const ModsStatus& status) {
  if (status.state == "error") return std::string(kModsErrorText) + status.detail.value_or("");
  if (status.state == "no_game") return std::string(kModsNoGameText);
  return std::string(kModsBusyText);
}

// Step 5: raise heartbeat-now and wait for the end of a round that ends after
// the raise, at most 25 s. The generation is read before the raise, so a
// round that ends at once is still seen.
bool wait_for_fresh_heartbeat(App& app) {
  std::shared_ptr<Signal> now;
  std::shared_ptr<Broadcast> done;
  {
    auto inner = app.inner->lock();
    now = inner->heartbeat_now;
    done = inner->heartbeat_done;
  }
  uint64_t seen = done->generation();
  now->raise();
  return done->wait_after(app.clock, seen, kHeartbeatWait, app.runtime.stop_token());
}

// Step 7 on the blocking pool; a job that ends without an answer counts as
// Steam not running.
SteamRights check_steam_rights(App& app, const PlayDeps& deps) {
  auto answer = app.runtime.run_blocking([&app, read = deps.read_steam_rights] { return read(app); });
  try {
    return answer.get();
  } catch (...) {
    return SteamRights{};
  }
}

// Step 12: the Play request on the task pool, waited for at most 5 s by the
// App's clock; its outcome is dropped either way. After the wait the request
// is abandoned: its own stop ends it at the wait it is in (a transfer, its
// turn for a renewal, or a renewal it sent, which runs on to its end without
// it and keeps the new tokens).
void tell_service(App& app, const ApiClient& client, const std::string& game) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto outcome = std::make_shared<Outcome>();
  std::stop_source abandon;
  // The program's exit ends it as it ends every request.
  std::stop_callback on_exit(client.stop_token(), [abandon]() mutable { abandon.request_stop(); });
  app.runtime.post_task([outcome, client = with_stop_token(client, abandon.get_token()), game] {
    (void)play_request(client, nlohmann::json{{"game", game}});
    {
      std::lock_guard lock(outcome->mutex);
      outcome->done = true;
    }
    outcome->cv.notify_all();
  });
  {
    std::unique_lock lock(outcome->mutex);
    (void)app.clock.wait_until(lock, outcome->cv, app.clock.now() + kPlayRequestLimit,
                               [&] { return outcome->done; });
  }
  abandon.request_stop();
}

}  // namespace

CommandResult play(App& app, const PlayDeps& deps) {
  bool idle = false;
  if (!play_busy.compare_exchange_strong(idle, true)) return refuse(kBusyText);
  BusyRelease release;

  std::string key = app.inner->lock()->selected_game;

  if (has_file_check(key)) {
    bool hashing = app.inner->lock()->game_status.state == kGameHashing;
    if (hashing) {
      unsigned percent = app.inner->lock()->scan_percent->load();
      return refuse(hashing_text(percent));
    }
    deps.refresh_status(app);
    if (!wait_for_fresh_heartbeat(app)) return refuse(kNoHeartbeatText);
  }

  if (app.inner->lock()->game_running) return refuse(kGameRunningText);

  SteamRights rights = check_steam_rights(app, deps);
  if (!rights.undetermined) {
    if (!rights.running) {
      (void)app.links.open_link(kSteamMainUrl);
      return refuse(kSteamClosedText);
    }
    if (rights.blocked) return refuse(kSteamRightsText);
  }

  GameEntry entry;
  std::optional<ApiClient> client;
  {
    auto inner = app.inner->lock();
    const std::string& selected = inner->selected_game;
    bool allowed = inner->last_heartbeat && game_access(*inner->last_heartbeat, selected).allowed;
    std::optional<GameEntry> found;
    if (inner->policy) {
      for (GameEntry& game : policy_games(*inner->policy)) {
        if (game.key == selected) {
          found = std::move(game);
          break;
        }
      }
    }
    if (!allowed || !found) return refuse(kNoAccessText);
    entry = std::move(*found);

    if (selected == "scum" && !mods_ready(inner->scum_mods)) return std::unexpected(mods_refusal(inner->scum_mods));

    if (entry.key == "theisle" && (inner->feature_switches.isleMap || inner->feature_switches.notifications)) {
      if (auto local = app.folders.environment("LOCALAPPDATA")) (void)force_borderless_fullscreen(path_from_utf8(*local));
    }
    client = inner->client;
  }

  tell_service(app, *client, entry.key);

  CommandResult answer = nullptr;
  {
    auto inner = app.inner->lock();
    std::string url = launch_url(entry.steamAppId, entry.connect);
    inner->launch_tracker.playPressedAt = unix_seconds_from_ms(app.clock.unix_ms());
    if (inner->launch_file) (void)save_launch_tracker(inner->launch_tracker, *inner->launch_file);
    if (auto opened = app.links.open_link(url); !opened) answer = std::unexpected(std::move(opened.error()));
  }
  return answer;
}

PlayDeps play_deps(std::shared_ptr<const GameSystem> system) {
  // Without a system given, the system's own, made from the App's folders.
  auto resolve = [system](App& app) { return system ? system : system_game_system(app.folders); };
  return PlayDeps{
      .refresh_status = [resolve](App& app) { status_refresh(app, *resolve(app)); },
      .read_steam_rights =
          [resolve](App& app) {
            auto used = resolve(app);
            return read_steam_elevation(*used->scripts, used->powershell);
          },
  };
}

void register_play_commands(CommandTable& table, std::shared_ptr<const GameSystem> system) {
  table.add("play", CommandKind::Task,
            [deps = play_deps(std::move(system))](App& app, const Call&) { return play(app, deps); });
}

void register_play_commands(CommandTable& table) { register_play_commands(table, nullptr); }

}  // namespace zorvik
