// Kill trials for the files the launcher writes. For each file a child
// process writes two versions in turn without pause; the parent kills it
// with SIGKILL after a random delay, then reads what is on the disk: the
// file must hold one version whole (or, before its first write, be absent),
// and the credential store must leave no copy of the secret once the entry
// is deleted. The child is this program started again with --writer.
//
//   kill_writes [trials per file, default 300]
//
// Exit code 0 when every trial passed, 1 otherwise.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "core/games/hash_cache.h"
#include "core/games/launch_tracker.h"
#include "core/mods/file_ops.h"
#include "core/mods/install.h"
#include "core/mods/paths.h"
#include "core/mods/plan.h"
#include "core/util/crypto.h"
#include "core/util/json_record.h"
#include "core/util/read_file.h"
#include "platform/credential_store.h"
#include "tests/support/dev_release_key.h"
#include "tests/support/http_server.h"

namespace fs = std::filesystem;
using namespace zorvik;

namespace {

// ---- The two versions of each file ------------------------------------------

LaunchTracker tracker_version(int v) {
  LaunchTracker t;
  t.playPressedAt = v == 0 ? 1000 : 2000;
  // Version 0 lists 3 launches, {100, 995} to {102, 997}, and version 1 lists 4000, so the file
  // grows and shrinks from write to write. The longer text must stay within kSmallFileBytes, the
  // bound check_launch reads with.
  for (uint32_t i = 0; i < (v == 0 ? 3u : 4000u); ++i) t.launched.push_back({100 + i, 995 + i});
  return t;
}

nlohmann::json settings_version(int v) { return std::string(v == 0 ? 100 : 200000, v == 0 ? 'a' : 'b'); }

HashStore hash_version(int v) {
  HashStore store;
  // Every entry differs between the versions: v goes into the first number and picks the letter of
  // the hash, so entries of one version cannot pass for the other's.
  for (int i = 0; i < (v == 0 ? 10 : 3000); ++i)
    store.entries["/games/SCUM/file-" + std::to_string(i)] =
        HashEntry{static_cast<uint64_t>(i + v), static_cast<FileTimeNs>(i), std::string(64, v == 0 ? 'a' : 'b')};
  return store;
}

std::string pak_version(int v) { return std::string(v == 0 ? 1 << 20 : 3 << 20, v == 0 ? 'p' : 'q'); }
const std::string kGameSig = std::string(200000, 's');

std::string secret_version(int v) { return std::string(v == 0 ? 64 : 8192, v == 0 ? 'x' : 'y'); }

// Hash, size and signature are worked out from the content, so install_mod can check what it
// downloads. The url has to fit too: main serves pak_version(0) at /files/a and pak_version(1) at
// /files/b.
ModEntry pak_entry(int v) {
  const std::string content = pak_version(v);
  ModEntry mod;
  mod.id = "map";
  mod.name = "Map";
  mod.version = "1.0";
  mod.fileName = "Map.pak";
  mod.sha256 = sha256_hex(content);
  mod.size = content.size();
  mod.url = v == 0 ? "/files/a" : "/files/b";
  mod.signature = test::sign_mod(test::SigningKey::dev(), "Map.pak", mod.sha256);
  return mod;
}

// Parent and child both derive their paths from root, the one path handed over on the command
// line, so they agree on every file.
struct Layout {
  fs::path root;
  fs::path launch() const { return root / "launch.json"; }
  fs::path settings() const { return root / "settings.json"; }
  fs::path hashes() const { return root / "game-file-hashes.json"; }
  fs::path game() const { return root / "SCUM"; }
  fs::path credentials() const { return root / "credentials"; }
};

// Null when the entry cannot be opened. The store ends with this function while the entry lives
// on, so the entry must not depend on it.
std::unique_ptr<platform::CredentialEntry> credential_entry(const Layout& l) {
  auto store = platform::make_file_credential_store(l.credentials());
  auto entry = store->open_entry("zorvik-launcher", "session");
  if (!entry) return nullptr;
  return std::move(*entry);
}

// ---- The writer child ------------------------------------------------------------

[[noreturn]] void run_writer(const std::string& kind, const Layout& l, const std::string& base_url, int ready_fd) {
  std::optional<ApiClient> client;
  std::unique_ptr<platform::CredentialEntry> entry;
  if (kind == "mod") client = new_api_client(base_url).value();
  if (kind == "credential") entry = credential_entry(l);
  // The client and the entry are set up before the ready byte goes out, so the parent's delay
  // falls on the writes and not on the start.
  const char ready = 'r';
  if (::write(ready_fd, &ready, 1) != 1) std::_Exit(3);
  ::close(ready_fd);
  // Starts with version 1, as the first write left version 0 on the disk: the order is 1, 0, 1, 0.
  // Results are dropped, since the parent judges by the files alone.
  for (int i = 1;; ++i) {
    const int v = i % 2;
    if (kind == "launch") {
      (void)save_launch_tracker(tracker_version(v), l.launch());
    } else if (kind == "settings") {
      save_settings(l.settings(), "k", settings_version(v));
    } else if (kind == "hash") {
      (void)save_hash_store(hash_version(v), l.hashes());
    } else if (kind == "mod") {
      (void)install_mod(*client, scum_game_paths(), l.game(), pak_entry(v), test::kDevReleasePublicKey, {});
    } else if (kind == "credential") {
      (void)entry->set_secret(secret_version(v));
    } else {
      std::_Exit(4);
    }
  }
}

// ---- The checks after a kill -----------------------------------------------------------

// Empty when the state is whole; else what is wrong.
using Check = std::function<std::string(const Layout&)>;

std::string check_launch(const Layout& l) {
  auto bytes = read_file_bytes(l.launch(), kSmallFileBytes);
  // A missing file is a fault too: version 0 is in place before the first kill, so the name must
  // always lead to a file.
  if (!bytes) return "launch.json unreadable: " + bytes.error().message();
  auto parsed = parse_launch_tracker(*bytes);
  if (parsed == tracker_version(0) || parsed == tracker_version(1)) return {};
  return "launch.json torn (" + std::to_string(bytes->size()) + " bytes)";
}

std::string check_settings(const Layout& l) {
  auto bytes = read_file_bytes(l.settings(), kSettingsFileBytes);
  if (!bytes) return "settings unreadable: " + bytes.error().message();
  auto value = rec::parse_text(*bytes);
  // Exactly one key is allowed, so a whole file with anything besides k fails as well.
  if (value && value->is_object() && value->size() == 1 && value->contains("k") &&
      ((*value)["k"] == settings_version(0) || (*value)["k"] == settings_version(1)))
    return {};
  return "settings torn (" + std::to_string(bytes->size()) + " bytes)";
}

std::string check_hash(const Layout& l) {
  auto bytes = read_file_bytes(l.hashes(), kLargeFileBytes);
  if (!bytes) return "hash cache unreadable: " + bytes.error().message();
  auto store = parse_hash_store(*bytes);
  // The stores are compared whole, all 10 or 3000 entries, so a file that parses but has lost
  // entries does not pass.
  if (store == hash_version(0) || store == hash_version(1)) return {};
  return "hash cache torn (" + std::to_string(bytes->size()) + " bytes)";
}

std::string check_mod(const Layout& l) {
  const GamePaths& paths = scum_game_paths();
  const fs::path mods = l.game() / paths.mods_folder;
  auto pak = read_file_bytes(mods / "Map.pak", kLargeFileBytes);
  if (!pak) return "pak unreadable: " + pak.error().message();
  if (*pak != pak_version(0) && *pak != pak_version(1)) return "pak torn (" + std::to_string(pak->size()) + " bytes)";
  auto copy = read_file_bytes(mods / "Map.sig", kLargeFileBytes);
  // A missing copy is allowed, because the kill may land between the pak and its signature; a
  // partial one is not.
  if (!copy) {
    if (copy.error() != std::errc::no_such_file_or_directory) return "copy unreadable: " + copy.error().message();
  } else if (*copy != kGameSig) {
    return "signature copy torn (" + std::to_string(copy->size()) + " bytes)";
  }
  // Whatever the kill left, the next plan sees what is to be done.
  const ModEntry wanted = pak_entry(*pak == pak_version(0) ? 0 : 1);
  // The plan is asked for the version found on the disk, so the mod must count as installed
  // whichever it is. The copy must be queued exactly when it is missing: with no Map.sig,
  // has_value() is false and copy_queued has to be true.
  const SyncPlan plan = plan_mod_sync(paths, l.game(), {wanted});
  const bool copy_queued = plan.paks_missing_sig == std::vector<std::string>{"Map.pak"};
  if (plan.installed_count != 1 || copy_queued != !copy.has_value()) return "the plan does not see the state";
  return {};
}

// Grows by 1 for each check that finds the temporary file; main prints the total.
std::size_t credential_copies_left = 0;

std::string check_credential(const Layout& l) {
  auto entry = credential_entry(l);
  if (!entry) return "credential store cannot be opened";
  auto secret = entry->get_secret();
  if (!secret) return "credential unreadable: " + secret.error().text();
  if (*secret != secret_version(0) && *secret != secret_version(1))
    return "credential torn (" + std::to_string(secret->size()) + " bytes)";
  std::size_t others = 0;
  for (const auto& e : fs::directory_iterator(l.credentials())) {
    const std::string name = e.path().filename().string();
    if (name == "zorvik-launcher@session") continue;
    // One fixed temporary name is allowed. It keeps the leftovers to a single file that a later
    // delete can find; with changing names each kill could add another copy of the secret.
    if (name != "zorvik-launcher@session.tmp") return "unexpected file beside the entry: " + name;
    ++others;
  }
  credential_copies_left += others;
  return {};
}

// ---- Trials -----------------------------------------------------------------------------------

struct Kind {
  // Also passed to the child, so it must match a branch in run_writer.
  std::string name;
  std::function<void(const Layout&)> first_write;  // the state before the first trial
  Check check;
  std::chrono::microseconds max_delay;
};

pid_t spawn_writer(const std::string& self, const std::string& kind, const Layout& l, const std::string& base_url,
                   int& ready_read) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The descriptor from pipe() stays open across exec, so its number is all the new program
    // needs.
    const std::string fd_text = std::to_string(fds[1]);
    ::execl(self.c_str(), self.c_str(), "--writer", kind.c_str(), l.root.c_str(), base_url.c_str(), fd_text.c_str(),
            static_cast<char*>(nullptr));
    // Reached only when exec fails; the pipe then closes without a ready byte.
    std::_Exit(127);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now. Otherwise its read for the ready byte would never see
  // the end of the pipe if the child died early.
  ready_read = fds[0];
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  // Six arguments: the program, --writer, kind, root, base url and descriptor. run_writer does not
  // return.
  if (argc == 6 && std::string(argv[1]) == "--writer") {
    run_writer(argv[2], Layout{argv[3]}, argv[4], std::atoi(argv[5]));
  }
  const int trials = argc > 1 ? std::atoi(argv[1]) : 300;
  // execl does not search PATH, so the child needs the full path of this program.
  const std::string self = fs::canonical("/proc/self/exe").string();
  const Layout l{fs::temp_directory_path() / ("zorvik-kill-" + std::to_string(::getpid()))};
  fs::remove_all(l.root);
  fs::create_directories(l.root);

  // The server runs in the parent, so killing a writer in mid-download leaves it up for the next
  // one.
  test::HttpServer server;
  server.on("GET", "/files/a", [](const test::Request&) {
    return test::Reply::text(pak_version(0), 200, "application/octet-stream");
  });
  server.on("GET", "/files/b", [](const test::Request&) {
    return test::Reply::text(pak_version(1), 200, "application/octet-stream");
  });
  const GamePaths& paths = scum_game_paths();

  const std::vector<Kind> kinds = {
      {"launch", [](const Layout& l) { (void)save_launch_tracker(tracker_version(0), l.launch()); }, check_launch,
       std::chrono::microseconds(20000)},
      {"settings", [](const Layout& l) { save_settings(l.settings(), "k", settings_version(0)); }, check_settings,
       std::chrono::microseconds(20000)},
      {"hash", [](const Layout& l) { (void)save_hash_store(hash_version(0), l.hashes()); }, check_hash,
       std::chrono::microseconds(40000)},
      {"mod",
       [&](const Layout& l) {
         fs::create_directories(l.game() / paths.paks_folder);
         FILE* f = std::fopen((l.game() / paths.paks_folder / "pakchunk0-WindowsNoEditor.sig").c_str(), "wb");
         std::fwrite(kGameSig.data(), 1, kGameSig.size(), f);
         std::fclose(f);
         auto client = new_api_client(server.base_url()).value();
         auto installed = install_mod(client, paths, l.game(), pak_entry(0), test::kDevReleasePublicKey, {});
         if (!installed) std::fprintf(stderr, "first install failed: %s\n", install_failure_text(installed.error()).c_str());
       },
       check_mod, std::chrono::microseconds(100000)},
      {"credential", [](const Layout& l) { (void)credential_entry(l)->set_secret(secret_version(0)); },
       check_credential, std::chrono::microseconds(5000)},
  };

  std::mt19937_64 random(std::random_device{}());
  int failed_kinds = 0;
  for (const auto& kind : kinds) {
    kind.first_write(l);
    // Without a whole file to start from the trials would show nothing, so the kind fails here and
    // the next one goes on.
    if (auto fault = kind.check(l); !fault.empty()) {
      std::printf("%-10s the first write is not whole: %s\n", kind.name.c_str(), fault.c_str());
      ++failed_kinds;
      continue;
    }
    int torn = 0;
    std::string first_fault;
    std::uniform_int_distribution<long> delay(0, kind.max_delay.count());
    // Nothing is reset between trials: each writer starts from what the last kill left, temporary
    // files included.
    for (int t = 0; t < trials; ++t) {
      int ready = -1;
      const pid_t pid = spawn_writer(self, kind.name, l, server.base_url(), ready);
      if (pid < 0) {
        std::perror("fork");
        return 2;
      }
      char byte = 0;
      // Blocks until the writer is ready; 0 bytes mean that it ended before that.
      const bool started = ::read(ready, &byte, 1) == 1;
      ::close(ready);
      // The kill lands at a random moment of the writes (the delay is the
      // point of the trial, nothing waits on it for a result).
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(pid, SIGKILL);
      // Once waitpid returns the writer is gone and no write can follow the check. What it had
      // handed to the kernel survives it, so the trials test the order of writes and renames, not
      // a power cut.
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!started) {
        std::printf("%-10s the writer did not start\n", kind.name.c_str());
        return 2;
      }
      if (auto fault = kind.check(l); !fault.empty()) {
        if (torn++ == 0) first_fault = fault;
      }
    }
    std::printf("%-10s %d kills, %d left a torn or unreadable state%s%s\n", kind.name.c_str(), trials, torn,
                torn ? ": " : "", first_fault.c_str());
    if (kind.name == "credential") {
      std::printf("%-10s %zu kills left the one temporary copy beside the entry\n", "", credential_copies_left);
      auto entry = credential_entry(l);
      const bool deleted = entry && entry->delete_secret().has_value();
      // The folder must be empty, so the delete has to remove a leftover temporary copy along with
      // the entry.
      const bool empty = fs::is_empty(l.credentials());
      std::printf("%-10s after logout's delete: %s\n", "", deleted && empty ? "no copy left" : "A COPY IS LEFT");
      if (!deleted || !empty) ++torn;
    }
    if (torn) ++failed_kinds;
  }
  fs::remove_all(l.root);
  std::printf("%s\n", failed_kinds == 0 ? "all files old or new and whole" : "FAILED");
  return failed_kinds == 0 ? 0 : 1;
}
