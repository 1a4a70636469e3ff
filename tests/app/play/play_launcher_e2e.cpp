// Play from the page of the real launcher: a session saved in the credential
// file, the fake service on loopback, a heartbeat round, and `play` invoked
// from `main`. Links go to a recording xdg-open on PATH.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using zorvik::test::read_file;
using zorvik::test::write_file;
using zorvik::test::wait_until;
using zorvik::test::spawn;
using zorvik::test::stop;

TEST(PlayLauncherE2E, PlayFromThePageOpensTheServerAddressAndTellsTheService) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "run through CTest, which gives it a display and a session bus";
  // The process id keeps runs at the same time apart, and the removal clears what a failed run
  // with the same id left behind.
  const fs::path dir = fs::temp_directory_path() / ("zorvik-play-e2e-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  // The sample data, with The Isle allowed and given a server address.
  fs::copy(ZORVIK_FAKE_SERVICE_DATA, dir / "data", fs::copy_options::recursive);
  // Only the copy in the temporary folder is changed, so the sample data stays as it is for other
  // tests.
  json policy = json::parse(read_file(dir / "data/policy.json"));
  for (auto& game : policy["games"])
    if (game["key"] == "theisle") game["connect"] = "127.0.0.1:7043";
  write_file(dir / "data/policy.json", policy.dump());
  json heartbeat = json::parse(read_file(dir / "data/heartbeat.json"));
  heartbeat["games"]["theisle"] = {{"allowed", true}, {"reasons", json::array()}};
  write_file(dir / "data/heartbeat.json", heartbeat.dump());

  // Port 0 lets the system pick a free port. The service writes the chosen one to its log, where
  // the pattern below finds it.
  pid_t service = spawn({ZORVIK_FAKE_SERVICE, "--port", "0", "--data", (dir / "data").string()}, {},
                        dir / "service.log");
  ASSERT_GT(service, 0);
  std::smatch match;
  // Declared outside the lambda because match keeps iterators into this string, and match[1] is
  // read after the wait.
  std::string log;
  const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_TRUE(wait_until(
      [&] {
        log = read_file(dir / "service.log");
        return std::regex_search(log, match, listening);
      },
      20s));
  const int port = std::stoi(match[1]);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // A session as an earlier run left it: the refresh token of an approved
  // login in the owner-only credential file.
  httplib::Client http("127.0.0.1", port);
  auto start = http.Post("/launcher/auth/start", "{}", "application/json");
  ASSERT_TRUE(start && start->status == 200);
  const json attempt = json::parse(start->body);
  const std::string login = attempt["loginId"], secret = attempt["pollSecret"];
  std::string refresh;
  // An attempt need not be approved on the first poll, so up to five are made; the loop ends as
  // soon as a refresh token is there.
  for (int poll = 0; poll < 5 && refresh.empty(); ++poll) {
    auto reply = http.Post("/launcher/auth/poll", json{{"loginId", login}, {"pollSecret", secret}}.dump(),
                           "application/json");
    ASSERT_TRUE(reply);
    // Parsing without exceptions turns a malformed body into a value that is no object, which
    // counts as not approved yet.
    json body = json::parse(reply->body, nullptr, false);
    if (body.is_object() && body.value("status", "") == "approved") refresh = body["refreshToken"];
  }
  ASSERT_FALSE(refresh.empty());
  const fs::path credentials = dir / "home/.local/share/com.zorvik.launcher/credentials";
  // The file name joins the service name and the user name with an @.
  write_file(credentials / "zorvik-launcher@session", refresh);
  fs::permissions(credentials, fs::perms::owner_all);
  fs::permissions(credentials / "zorvik-launcher@session", fs::perms::owner_read | fs::perms::owner_write);

  // xdg-open stand-in: records every target.
  write_file(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir / "opened.txt").string() + "'\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);

  // The game is selected before the press, and the state is read last, so it shows the session and
  // the selection as the press left them.
  write_file(dir / "page.js", R"js(
    await __ZORVIK__.invoke('select_game', {key: 'theisle'});
    const played = await __ZORVIK__.invoke('play');
    const state = await __ZORVIK__.invoke('get_state');
    return {played, loggedIn: state.loggedIn, selectedGame: state.selectedGame};
  )js");
  const std::map<std::string, std::string> env = {
      {"HOME", (dir / "home").string()},
      {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
      {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
      {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
      {"LOCALAPPDATA", (dir / "local").string()},
      {"PATH", (dir / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
      {"ZORVIK_TEST_API_BASE", base},
      {"ZORVIK_TEST_SCRIPT", (dir / "page.js").string()},
      {"ZORVIK_TEST_OUTPUT", (dir / "page.json").string()},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  pid_t launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
  ASSERT_GT(launcher, 0);

  // The outcome is kept and checked only after both processes are stopped, because a failing
  // ASSERT leaves the test at once and would leave them running.
  const bool answered = wait_until([&] { return fs::exists(dir / "page.json"); }, 120s);
  stop(launcher);
  stop(service);
  ASSERT_TRUE(answered) << read_file(dir / "launcher.log");
  json page = json::parse(read_file(dir / "page.json"), nullptr, false);
  ASSERT_TRUE(page.contains("result")) << page.dump() << "\n" << read_file(dir / "launcher.log");
  // A successful play answers null; the result would not be there if the script had thrown at the
  // refusal.
  EXPECT_EQ(page["result"]["played"], nullptr);
  EXPECT_EQ(page["result"]["loggedIn"], true);
  EXPECT_EQ(page["result"]["selectedGame"], "theisle");
  // The newline is part of the search, so nothing may follow the port in the opened link.
  EXPECT_NE(read_file(dir / "opened.txt").find("steam://run/376210//+connect%20127.0.0.1:7043\n"), std::string::npos)
      << read_file(dir / "opened.txt");
  EXPECT_NE(read_file(dir / "service.log").find("play theisle\n"), std::string::npos) << read_file(dir / "service.log");

  // After a failure the folder stays, with its logs and page output, for a look at what happened.
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
