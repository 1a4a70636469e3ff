// An App whose events go to a recording window shell, in virtual time, beside
// a loopback service, with a temporary "running executable" and a recorded
// restart in place of the real one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/state.h"
#include "app/tasks/self_update.h"
#include "core/update/state.h"
#include "core/util/crypto.h"
#include "tests/support/dev_release_key.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_shell.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_fixtures.h"

namespace zorvik::test {

using namespace std::chrono_literals;

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string status_call(std::string_view state, std::optional<std::string> version,
                               std::optional<std::string> detail) {
  auto text = [](const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v).dump() : std::string("null");
  };
  return "emit update-status {\"state\":\"" + std::string(state) + "\",\"version\":" + text(version) +
         ",\"detail\":" + text(detail) + "}";
}

class UpdateAppTest : public ::testing::Test {
 protected:
  UpdateAppTest() {
    folders.roaming = temp / "roaming";
    folders.local = temp / "local";
    old_image = old_builder().build();
    std::filesystem::create_directories(temp / "bin");
    write_bytes(exe, old_image);
  }
  // The service's handlers and the app's loops read what the derived
  // fixtures own (the images served, the replies scripted): both stop here,
  // while those members are still there, and not in the destructor below,
  // which runs only after they are gone.
  void TearDown() override { stop_app_and_service(); }
  void stop_app_and_service() {
    app.reset();  // its loops end, and with them their requests
    server.stop();  // and the last handler has returned
  }
  ~UpdateAppTest() override {
    EXPECT_EQ(app, nullptr) << "the app outlived TearDown: its loops could reach members that are gone";
    EXPECT_TRUE(server.stopped()) << "the service outlived TearDown: a handler could read members that are gone";
    app.reset();
  }

  static PeImageBuilder old_builder() {
    PeImageBuilder b;
    b.payload = "zorvik launcher 0.28.0";
    return b;
  }

  void make_app(const std::string& base_url) {
    auto client = new_api_client(base_url, clock);
    ASSERT_TRUE(client.has_value());
    app = std::make_unique<App>(AppServices{clock, shell, credentials, links, folders}, *client, "dev-1");
  }

  SelfUpdateSystem system() {
    SelfUpdateSystem s;
    s.release_key = key.public_base64();
    s.executable = exe;
    s.restart = [this](const std::filesystem::path& p) {
      std::error_code answer;
      {
        std::lock_guard lock(mutex);
        restarts.push_back(p);
        answer = restart_error;
      }
      restarted.notify_all();
      return answer;
    };
    return s;
  }
  // Waits (in real time, at most 5 s) until the restart was called n times.
  bool wait_for_restarts(size_t n) {
    std::unique_lock lock(mutex);
    return restarted.wait_for(lock, std::chrono::seconds(5), [&] { return restarts.size() >= n; });
  }
  size_t restart_count() {
    std::lock_guard lock(mutex);
    return restarts.size();
  }

  std::filesystem::path state_file() const { return temp / "roaming" / "com.zorvik.launcher" / "update-state.json"; }
  std::vector<std::string> statuses() const { return shell.calls_starting("emit update-status"); }

  TempFolder temp;
  HttpServer server;
  VirtualClock clock;
  FakeShell shell;
  FakeCredentialStore credentials;
  FakeLinkOpener links;
  FakeFolders folders;
  SigningKey key = SigningKey::generate();
  std::filesystem::path exe = temp / "bin" / "zorvik-launcher.exe";
  std::string old_image;
  std::mutex mutex;
  std::condition_variable restarted;
  std::vector<std::filesystem::path> restarts;
  // What the recorded restart answers: none for a restart that took place.
  std::error_code restart_error;
  std::unique_ptr<App> app;
};

}  // namespace zorvik::test
