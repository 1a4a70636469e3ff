// One whole mod synchronisation of SCUM (list call, plan, every download and
// install, every status publication) against the fake community service on
// loopback, beside curl fetching the same files from the same service one
// after another (the synchronisation downloads one file at a time), while the
// heartbeat loop of a signed-in session runs.
//
//   mod_sync_bench [--bare-events] [entries] [bytes] [folder]
//
// Defaults: 2000 entries of 4096 bytes each under the system's temporary
// folder. Events cost what the window shells do with them before posting
// them (a JSON check and a copy of each payload); --bare-events drops them
// unread instead, for the launcher's own share of the time.
//
// The heartbeat runs in virtual time: as soon as a round has ended and the
// loop waits, the bench moves the clock past the wait, so rounds follow one
// another without pause and a round held up by the shared state shows as a
// long gap between two round ends. Printed: the synchronisation's time and
// outcome, curl's time (the better of a run before and a run after), their
// ratio, the heartbeat's round gaps while idle and during the
// synchronisation, and the answer times of the mod status commands
// (mods_info and isle_mods_info in turn, 20 ms apart) polled during it.
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/events.h"
#include "app/state.h"
#include "app/tasks/heartbeat.h"
#include "app/tasks/mod_sync.h"
#include "core/mods/paths.h"
#include "tests/support/dev_release_key.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_drivers.h"
#include "tests/support/fake_file_lockers.h"
#include "tests/support/fake_file_version.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_processes.h"
#include "tests/support/fake_service/fake_service.h"
#include "tests/support/fake_steam_registry.h"
#include "tests/support/fake_windows.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

namespace {

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// The window shells' own work for each event before they post it to the
// event loop: the payload is checked to be JSON and copied into the message.
// Also keeps the time of every `state` event (the end of a heartbeat round).
class BenchSink final : public zorvik::EventSink {
 public:
  explicit BenchSink(bool bare) : bare_(bare) {}
  void emit(std::string_view event, std::string_view payload) override {
    if (!bare_) {
      if (!json::accept(payload)) return;
      std::string message(payload);
      bytes_ += message.size();
    } else {
      bytes_ += payload.size();
    }
    if (event == "mods-status") ++statuses_;
    if (event != "state") return;
    {
      std::lock_guard lock(mutex_);
      rounds_.push_back(Steady::now());
    }
    changed_.notify_all();
  }
  void emit_to(std::string_view, std::string_view event, std::string_view payload) override { emit(event, payload); }

  // Waits until more than `seen` rounds ended; false once `stop` is set.
  bool wait_round(size_t seen, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    while (rounds_.size() <= seen && !stop) changed_.wait_for(lock, std::chrono::milliseconds(50));
    return rounds_.size() > seen;
  }
  std::vector<Steady::time_point> rounds() {
    std::lock_guard lock(mutex_);
    return rounds_;
  }
  size_t statuses() const { return statuses_; }
  uint64_t bytes() const { return bytes_; }

 private:
  const bool bare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Steady::time_point> rounds_;
  std::atomic<size_t> statuses_{0};
  std::atomic<uint64_t> bytes_{0};
};

struct Gaps {
  size_t rounds = 0;
  double median = 0;
  double longest = 0;
};

// The gaps between consecutive round ends of which the later one falls in
// [from, to] (the gap running into the window counts).
Gaps gaps_within(const std::vector<Steady::time_point>& ends, Steady::time_point from, Steady::time_point to) {
  std::vector<double> gaps;
  Gaps out;
  for (size_t i = 1; i < ends.size(); ++i) {
    if (ends[i] < from || ends[i - 1] > to) continue;
    gaps.push_back(seconds(ends[i] - ends[i - 1]));
  }
  // A round still running at the end of the window.
  auto last_before = std::find_if(ends.rbegin(), ends.rend(), [&](auto t) { return t <= to; });
  if (last_before != ends.rend()) {
    auto next = last_before.base();
    if (next == ends.end() || *next > to) gaps.push_back(seconds(to - *last_before));
  }
  for (size_t i = 0; i < ends.size(); ++i)
    if (ends[i] >= from && ends[i] <= to) ++out.rounds;
  if (gaps.empty()) return out;
  std::sort(gaps.begin(), gaps.end());
  out.median = gaps[gaps.size() / 2];
  out.longest = gaps.back();
  return out;
}

// Calls the mod status commands through the dispatcher one after another
// (mods_info and isle_mods_info in turn, each answer awaited and written as the
// shells write it) from `start()` until `stop()`, pausing `pause` between two
// calls, and keeps the time of each answer.
class StatusPoller {
 public:
  StatusPoller(zorvik::App& app, std::chrono::milliseconds pause) : app_(app), pause_(pause) {
    zorvik::register_mod_commands(table_);
  }
  ~StatusPoller() { stop(); }

  void start() {
    thread_ = std::thread([this] {
      for (size_t i = 0; !stop_; ++i) {
        auto asked = Steady::now();
        std::promise<size_t> answered;
        auto answer = answered.get_future();
        zorvik::Call call{i % 2 == 0 ? "mods_info" : "isle_mods_info", json::object(), "main",
                          [&answered](zorvik::CommandResult result) {
                            answered.set_value(result ? result->dump().size() : 0);
                          }};
        if (!zorvik::dispatch_command(app_, table_, std::move(call))) return;
        size_t bytes = answer.get();
        double taken = seconds(Steady::now() - asked);
        {
          std::lock_guard lock(mutex_);
          answers_.push_back(taken);
          longest_bytes_ = std::max(longest_bytes_, bytes);
        }
        std::this_thread::sleep_for(pause_);
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  struct Figures {
    size_t calls = 0;
    double median = 0;
    double longest = 0;
    size_t biggest_answer = 0;
  };
  Figures figures() {
    std::lock_guard lock(mutex_);
    Figures out;
    out.calls = answers_.size();
    out.biggest_answer = longest_bytes_;
    if (answers_.empty()) return out;
    std::vector<double> sorted = answers_;
    std::sort(sorted.begin(), sorted.end());
    out.median = sorted[sorted.size() / 2];
    out.longest = sorted.back();
    return out;
  }

 private:
  zorvik::App& app_;
  const std::chrono::milliseconds pause_;
  zorvik::CommandTable table_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> answers_;
  size_t longest_bytes_ = 0;
};

double run_curl(const std::string& base, size_t entries, const fs::path& out_folder, const fs::path& config) {
  fs::remove_all(out_folder);
  fs::create_directories(out_folder);
  {
    std::ofstream cfg(config, std::ios::trunc);
    for (size_t i = 0; i < entries; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "m%05zu", i);
      cfg << "url = \"" << base << "/files/mods/scum/" << id << "\"\n";
      cfg << "output = \"" << (out_folder / (std::string(id) + ".pak")).string() << "\"\n";
    }
  }
  std::string command = "curl -sS --fail -K '" + config.string() + "'";
  auto start = Steady::now();
  int rc = std::system(command.c_str());
  double taken = seconds(Steady::now() - start);
  if (rc != 0) {
    std::printf("curl failed (%d)\n", rc);
    return -1;
  }
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool bare = !args.empty() && args[0] == "--bare-events";
  if (bare) args.erase(args.begin());
  size_t entries = args.size() > 0 ? std::strtoul(args[0].c_str(), nullptr, 10) : 2000;
  size_t bytes = args.size() > 1 ? std::strtoul(args[1].c_str(), nullptr, 10) : 4096;
  fs::path base = args.size() > 2 ? fs::path(args[2]) : fs::temp_directory_path();
  if (entries == 0 || entries > 99999 || bytes == 0) {
    std::printf("usage: mod_sync_bench [--bare-events] [entries 1..99999] [bytes > 0] [folder]\n");
    return 2;
  }
  fs::path root = base / ("zorvik-mod-sync-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);

  // The service's sample data, with a generated SCUM list and a policy that
  // switches no feature (the bench looks at the mod sync and the heartbeat).
  fs::path data = root / "data";
  fs::create_directories(data);
  for (const auto& entry : fs::directory_iterator(ZORVIK_FAKE_SERVICE_DATA))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), data / entry.path().filename());
  {
    json list = json::object();
    list["scum"] = json::array();
    list["theisle"] = json::array();
    for (size_t i = 0; i < entries; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "m%05zu", i);
      list["scum"].push_back({{"id", id},
                              {"name", std::string("Mod ") + id},
                              {"fileName", std::string(id) + ".pak"},
                              {"version", "1.0"},
                              {"description", "generated mod " + std::string(id)},
                              {"bytes", bytes}});
    }
    std::ofstream(data / "mods.json", std::ios::trunc) << list.dump();
    std::ifstream in(data / "policy.json");
    json policy = json::parse(in);
    policy.erase("features");
    std::ofstream(data / "policy.json", std::ios::trunc) << policy.dump();
  }

  zorvik::fake::ServiceState state(data);
  httplib::Server service;
  // Headers and body go out as two writes: without this, the second waits for
  // the client's delayed acknowledgement (40 ms a request on loopback).
  service.set_tcp_nodelay(true);
  zorvik::fake::install_all(service, state);
  int port = service.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  state.base_url = "http://127.0.0.1:" + std::to_string(port);
  std::thread serving([&] { service.listen_after_bind(); });
  while (!service.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The launcher's side: a Steam library holding SCUM with its signature file.
  zorvik::test::FakeFolders folders;
  folders.roaming = root / "roaming";
  folders.local = root / "local";
  folders.env["LOCALAPPDATA"] = (root / "localappdata").string();
  fs::path steam = root / "local" / "Steam";
  fs::path scum = steam / "steamapps" / "common" / "SCUM";
  fs::create_directories(scum / "SCUM/Content/Paks");
  std::ofstream(scum / "SCUM/Content/Paks/pakchunk0-WindowsNoEditor.sig") << "GAME SIG";
  zorvik::test::FakeSteamRegistry registry;
  registry.fallbacks = {steam};

  zorvik::VirtualClock clock;
  BenchSink events(bare);
  zorvik::test::FakeCredentialStore credentials;
  zorvik::test::FakeLinkOpener links;
  zorvik::test::FakeFileVersionReader versions;
  zorvik::test::FakeWindowSystem windows;
  zorvik::test::FakeDriverLister drivers;
  zorvik::test::FakeRestartManager restart_manager;

  auto client = zorvik::new_api_client(state.base_url, clock);
  if (!client) return 1;
  zorvik::AppServices services{clock, events, credentials, links, folders};
  services.steam = &registry;
  auto app = std::make_unique<zorvik::App>(services, *client, "bench-device");
  {
    auto [access, refresh] = state.issue_session();
    auto inner = app->inner->lock();
    inner->client = zorvik::set_login_tokens(inner->client, access, refresh);
  }

  zorvik::HeartbeatSystem system;
  system.scan.new_process_table = []() -> std::unique_ptr<zorvik::platform::ProcessTable> {
    return std::make_unique<zorvik::test::FakeProcessTable>();
  };
  system.scan.versions = &versions;
  system.scan.windows = &windows;
  system.scan.drivers = &drivers;
  system.scan.restart_manager = &restart_manager;
  system.scan.folders = &folders;
  system.scan.own_pid = static_cast<uint32_t>(::getpid());
  system.scan.debugger_attached = [] { return false; };
  system.scan.running_in_vm = [] { return false; };
  system.steam = &registry;
  zorvik::install_heartbeat(*app, system);
  app->start_heartbeat(*app, 0);

  // Moves the clock past each wait of the loop as soon as its round ended.
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    size_t seen = 0;
    while (events.wait_round(seen, stop)) {
      seen = events.rounds().size();
      while (!stop && !clock.wait_for_waiters(1, std::chrono::milliseconds(50))) {
      }
      clock.advance(std::chrono::seconds(300));
    }
  });

  fs::path curl_out = root / "curl";
  fs::path curl_config = root / "curl.cfg";
  double curl_first = run_curl(state.base_url, entries, curl_out, curl_config);

  // The heartbeat idle for a moment, for its usual round gap.
  auto idle_from = Steady::now();
  const size_t idle_start = events.rounds().size();
  while (events.rounds().size() < idle_start + 50 && seconds(Steady::now() - idle_from) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto idle_to = Steady::now();

  // The pages' mods panel asking for the status while the sync runs.
  StatusPoller poller(*app, std::chrono::milliseconds(20));
  auto sync_from = Steady::now();
  poller.start();
  auto done = zorvik::mods_sync(*app, "scum", zorvik::test::kDevReleasePublicKey);
  auto sync_to = Steady::now();
  poller.stop();
  StatusPoller::Figures polled = poller.figures();

  double curl_second = run_curl(state.base_url, entries, curl_out, curl_config);

  stop = true;
  driver.join();
  zorvik::ModsStatus status;
  {
    auto inner = app->inner->lock();
    status = inner->scum_mods;
  }
  size_t installed = std::count_if(status.mods.begin(), status.mods.end(), [](const auto& r) { return r.installed; });
  size_t statuses = events.statuses();
  uint64_t event_bytes = events.bytes();
  auto ends = events.rounds();
  app.reset();
  service.stop();
  serving.join();

  double sync_seconds = seconds(sync_to - sync_from);
  double curl_best = curl_first < 0 || curl_second < 0 ? -1 : std::min(curl_first, curl_second);
  Gaps idle = gaps_within(ends, idle_from, idle_to);
  Gaps during = gaps_within(ends, sync_from, sync_to);

  std::printf("entries: %zu files of %zu bytes (SCUM, one download at a time); events %s\n", entries, bytes,
              bare ? "dropped unread" : "checked and copied as the shells do");
  if (!done)
    std::printf("mod sync: failed: %s\n", done.error().c_str());
  else
    std::printf("mod sync: %.3f s, state %s, %zu of %zu rows installed, %zu statuses published (%.0f MiB of events)\n",
                sync_seconds, status.state.c_str(), installed, status.mods.size(), statuses,
                static_cast<double>(event_bytes) / (1 << 20));
  std::printf("curl -K (one process, same files in the same order): %.3f s (runs %.3f s, %.3f s)\n", curl_best,
              curl_first, curl_second);
  if (curl_best > 0) std::printf("time ratio mod sync / curl: %.3f (goal at most 1.2)\n", sync_seconds / curl_best);
  std::printf("heartbeat idle: %zu rounds, median gap %.1f ms, longest %.1f ms\n", idle.rounds, idle.median * 1e3,
              idle.longest * 1e3);
  std::printf("heartbeat during the sync: %zu rounds, median gap %.1f ms, longest gap %.1f ms (goal: no round late by "
              "more than 1 s)\n",
              during.rounds, during.median * 1e3, during.longest * 1e3);
  std::printf("mods_info / isle_mods_info during the sync: %zu calls, median answer %.2f ms, longest %.2f ms "
              "(largest answer %zu bytes)\n",
              polled.calls, polled.median * 1e3, polled.longest * 1e3, polled.biggest_answer);
  fs::remove_all(root);
  return done && status.state == "ok" ? 0 : 1;
}
