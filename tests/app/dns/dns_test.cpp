// The three DNS commands through the dispatcher, with a fake PowerShell
// host that plays one network adapter: it answers the probe from its model
// and applies the elevated change script it is handed.
#include "app/commands/dns.h"

#include <gtest/gtest.h>

#include <future>

#include "app/settings.h"
#include "core/netcheck/dns_apply.h"
#include "core/netcheck/dns_probe.h"
#include "core/util/crypto.h"
#include "core/util/utf8.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

using nlohmann::json;
using Servers = std::vector<std::string>;

// Undoes the `-EncodedCommand` form, base64 over UTF-16LE, so the tests can compare scripts as
// plain text. Bad base64 or an odd number of bytes gives a marker that equals no real script, so
// the host answers it as an unexpected one.
std::string decode_script(std::string_view base64) {
  auto bytes = decode_base64_strict(base64);
  if (!bytes || bytes->size() % 2 != 0) return "<undecodable>";
  std::u16string units;
  // The low byte comes first: the bytes 0x74 0x00 make the single unit for 't'.
  for (size_t i = 0; i < bytes->size(); i += 2) units.push_back(char16_t((*bytes)[i] | ((*bytes)[i + 1] << 8)));
  return utf16_to_utf8_lossy(units);
}

// One adapter as Windows would report it, changed by the scripts it runs.
class FakeAdapterHost final : public platform::ScriptRunner {
 public:
  struct Run {
    std::string script;
    std::chrono::nanoseconds limit{};
  };

  // The expected JSON and `kGoogleScript` spell out this 7, and the 2^32 + 7 restore case is built
  // on it, so they have to change together.
  uint32_t index = 7;
  std::string name = "Ethernet";
  std::string desc = "Intel(R) Ethernet Connection I219-V";
  Servers dhcp_servers = {"192.168.1.1"};
  Servers manual;  // empty: from DHCP
  // True makes the host answer "cancelled" to a change script. That run is still recorded in
  // `runs`, but nothing reaches `elevated` or the adapter.
  bool refuse_prompt = false;
  bool answers = true;  // false: PowerShell is not there

  // Holds probes and outer change scripts alike, in order, each added before the answer is chosen.
  // Refused and unanswered runs therefore count too, while a call with the wrong argument shape
  // does not.
  std::vector<Run> runs;
  std::vector<std::string> elevated;  // the inner scripts run elevated

  // Answers by script text: the exact probe gets the adapter's current state, and a
  // `Start-Process` wrapper is unpacked and its inner script applied. Any other script gets an
  // error line, so a change in the wrapper's wording shows up as a failed command.
  std::optional<std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          std::chrono::nanoseconds limit) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(program, "powershell-host");
    // The script is expected as the last of six arguments, right after `-EncodedCommand`. Any
    // other shape gets the same empty answer as a missing PowerShell.
    if (args.size() != 6 || args[4] != "-EncodedCommand") return std::nullopt;
    const std::string script = decode_script(args[5]);
    runs.push_back({script, limit});
    if (!answers) return std::nullopt;
    if (script == kDnsProbeScript) return probe_line();
    const std::string marker = "'-EncodedCommand','";
    auto at = script.find(marker);
    if (!script.starts_with("try { $p = Start-Process -FilePath 'powershell-host' ") || at == std::string::npos)
      return "error=unexpected script";
    if (refuse_prompt) return "cancelled\r\n";
    at += marker.size();
    // The inner script is itself base64 within single quotes. Base64 has no quote character, so
    // the next quote is surely its end.
    const std::string inner = decode_script(script.substr(at, script.find('\'', at) - at));
    elevated.push_back(inner);
    // The model changes before success is reported, so the probe that follows already sees the new
    // servers.
    apply(inner);
    return "exit=0\r\n";
  }

 private:
  // Prints the state as one JSON line after a warning line, so the reader has to cope with other
  // output around the JSON. `static` joins the manual servers with commas and is empty on DHCP,
  // while `servers` holds whichever list is in force.
  std::string probe_line() const {
    std::string statics;
    for (const auto& s : manual) statics += (statics.empty() ? "" : ",") + s;
    return "WARNING: a module\r\n" +
           json{{"index", index}, {"name", name}, {"desc", desc}, {"servers", manual.empty() ? dhcp_servers : manual},
                {"static", statics}}
               .dump() +
           "\r\n";
  }
  // Replays a change script on the model: a reset empties the manual list, anything else replaces
  // it with the quoted addresses inside `@(...)`. The script's interface index is not looked at,
  // so a script for index 3 alters this adapter as well.
  void apply(const std::string& inner) {
    if (inner.find("-ResetServerAddresses") != std::string::npos) {
      manual.clear();
      return;
    }
    auto open = inner.find("@(");
    auto close = inner.find(')', open);
    Servers set;
    for (size_t at = inner.find('\'', open); at < close; at = inner.find('\'', at)) {
      auto end = inner.find('\'', at + 1);
      set.push_back(inner.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    manual = set;
  }
  // Guards the model only during `run_captured`. The tests read and set the fields without it,
  // between commands, once `run` has returned its answer.
  std::mutex mutex_;
};

// Wires the real commands to the fake host and two local servers standing for Steam. Each test
// gets a new fixture, but within one test the adapter and the settings file carry over from
// command to command.
class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = new_api_client("http://127.0.0.1:1", clock);
    ASSERT_TRUE(client);
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders}, *client, "dev-1");
    system = std::make_shared<DnsSystem>(
        DnsSystem{host, "powershell-host", {steam_store.base_url() + "/", steam_community.base_url() + "/"}});
    register_dns_commands(table, system);
  }

  // Dispatches one command and blocks until it responds. The 30 s check does not end the function:
  // `get()` still waits, so the promise that `respond` holds by reference outlives its use.
  CommandResult run(std::string name, json args = json::object()) {
    std::promise<CommandResult> answer;
    Call call{.name = std::move(name), .args = std::move(args), .window = "main",
              .respond = [&](CommandResult r) { answer.set_value(std::move(r)); }};
    EXPECT_TRUE(dispatch_command(*app, table, std::move(call)));
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }
  // Reads the file anew each time, so the checks see what was really saved and not a copy in
  // memory.
  json settings() const { return load_settings(app->settings_file()); }
  std::string settings_bytes() const { return test::read_bytes(*app->settings_file()); }

  test::HttpServer steam_store, steam_community;
  std::shared_ptr<FakeAdapterHost> host = std::make_shared<FakeAdapterHost>();
  VirtualClock clock;
  test::RecordingEventSink events;
  test::FakeCredentialStore credentials;
  test::FakeLinkOpener links;
  test::TempFolder temp{"zorvik-dns"};
  test::FakeFolders folders{temp / "roaming", temp / "local"};
  std::shared_ptr<DnsSystem> system;
  CommandTable table;
  // Declared last, so it is destroyed first, while the clock, the sinks and the folders it was
  // built from still exist.
  std::unique_ptr<App> app;
};

// The exact inner script for index 7. `Stop` turns cmdlet errors into exceptions, without which
// the `catch` and its exit code 2 could be passed over.
const std::string kGoogleScript =
    "$ErrorActionPreference = 'Stop'\ntry { Set-DnsClientServerAddress -InterfaceIndex 7 -ServerAddresses "
    "@('8.8.8.8','8.8.4.4'); Clear-DnsClientCache; exit 0 } catch { exit 2 }";

TEST_F(DnsTest, ChoosingAPresetChangesTheAdapterAndRestoreBringsItBack) {
  auto chosen = run("launch_dns_choose", {{"choice", "google"}});
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(*chosen, json::parse(R"({"changed":true,"dns":{"adapter":"Ethernet","dhcp":false,"index":7,
      "managed":false,"provider":"google","servers":["8.8.8.8","8.8.4.4"]}})"));
  EXPECT_EQ(host->elevated, std::vector<std::string>{kGoogleScript});
  // Probe (12 s), the elevated change (120 s), probe again.
  ASSERT_EQ(host->runs.size(), 3u);
  EXPECT_EQ(host->runs[0].limit, std::chrono::seconds(12));
  EXPECT_EQ(host->runs[1].limit, std::chrono::seconds(120));
  EXPECT_TRUE(host->runs[1].script.starts_with(
      "try { $p = Start-Process -FilePath 'powershell-host' -ArgumentList @('-NoProfile','-NonInteractive',"
      "'-EncodedCommand','"));
  EXPECT_EQ(host->runs[2].script, kDnsProbeScript);
  EXPECT_EQ(settings()["dnsChoice"], "google");
  // The snapshot is the state before the change: on DHCP, with the router's server.
  EXPECT_EQ(settings()["dnsPrevious"],
            json::parse(R"({"adapter":"Ethernet","dhcp":true,"index":7,"servers":["192.168.1.1"]})"));

  // Another preset on top: the first setup stays the one to restore.
  auto again = run("launch_dns_choose", {{"choice", "cloudflare"}});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(settings()["dnsChoice"], "cloudflare");
  EXPECT_EQ(settings()["dnsPrevious"]["servers"], json::array({"192.168.1.1"}));

  auto restored = run("launch_dns_restore");
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(*restored, json::parse(R"({"dns":{"adapter":"Ethernet","dhcp":true,"index":7,"managed":false,
      "provider":null,"servers":["192.168.1.1"]}})"));
  EXPECT_NE(host->elevated.back().find("-InterfaceIndex 7 -ResetServerAddresses;"), std::string::npos);
  EXPECT_TRUE(host->manual.empty());
  // A verified restore uses up the snapshot, which is why the second restore below has nothing to
  // work with.
  EXPECT_FALSE(settings().contains("dnsPrevious"));
  EXPECT_EQ(settings()["dnsChoice"], "system");

  auto nothing = run("launch_dns_restore");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), "Launcher chưa đổi DNS nào để khôi phục.");
}

// The refusal comes after the first probe, so this also shows that neither the choice nor a
// snapshot is saved before the change succeeds.
TEST_F(DnsTest, ARefusedPromptChangesNothing) {
  // Puts content in the settings file first, so that the byte comparison has something to compare.
  save_settings(app->settings_file(), "notify", json{{"sound", false}});
  const std::string before = settings_bytes();
  host->refuse_prompt = true;
  auto chosen = run("launch_dns_choose", {{"choice", "cloudflare"}});
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error(), "Bạn đã từ chối hộp quyền Administrator: DNS chưa đổi.");
  EXPECT_EQ(settings_bytes(), before);
  EXPECT_EQ(host->runs.size(), 2u);  // no second probe after a refusal
}

// Covers the restore of a manual setup, which writes the addresses back. Five servers, more than a
// preset's two, show that neither the snapshot nor the script shortens the list.
TEST_F(DnsTest, FiveManualServersAreRestoredInFull) {
  host->manual = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
  ASSERT_TRUE(run("launch_dns_choose", {{"choice", "google"}}).has_value());
  EXPECT_EQ(settings()["dnsPrevious"]["servers"].size(), 5u);
  EXPECT_EQ(settings()["dnsPrevious"]["dhcp"], false);
  auto restored = run("launch_dns_restore");
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(host->manual, (Servers{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}));
  EXPECT_EQ((*restored)["dns"]["servers"].size(), 5u);
}

// The steps share one fixture and build on each other: each `dnsChoice` check relies on what the
// earlier steps saved.
TEST_F(DnsTest, ChoicesThatChangeNothing) {
  // Keys are matched with their case: "google" is a preset, "Google" is not.
  auto bad = run("launch_dns_choose", {{"choice", "Google"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Lựa chọn DNS không hợp lệ.");
  auto empty = run("launch_dns_choose", {{"choice", ""}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Lựa chọn DNS không hợp lệ.");
  // A bad choice is turned down before the adapter is even probed.
  EXPECT_TRUE(host->runs.empty());
  EXPECT_FALSE(settings().contains("dnsChoice"));

  // With no snapshot to restore, "system" is saved without running PowerShell, and the reply
  // carries no `dns`.
  EXPECT_EQ(run("launch_dns_choose", {{"choice", "system"}}), CommandResult(json{{"changed", false}}));
  EXPECT_EQ(settings()["dnsChoice"], "system");
  EXPECT_TRUE(host->runs.empty());

  // Already on the preset, in its order: no prompt.
  host->manual = {"8.8.8.8", "8.8.4.4"};
  auto same = run("launch_dns_choose", {{"choice", "google"}});
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ((*same)["changed"], false);
  EXPECT_EQ((*same)["dns"]["provider"], "google");
  EXPECT_TRUE(host->elevated.empty());
  EXPECT_EQ(settings()["dnsChoice"], "google");

  // A VPN's adapter is left alone.
  host->manual.clear();
  host->desc = "WireGuard Tunnel";
  auto managed = run("launch_dns_choose", {{"choice", "cloudflare"}});
  ASSERT_TRUE(managed.has_value()) << managed.error();
  EXPECT_EQ((*managed)["managed"], true);
  EXPECT_EQ((*managed)["changed"], false);
  EXPECT_TRUE(host->elevated.empty());
  // The choice is remembered although the adapter was not touched. There is no snapshot, since
  // nothing was changed.
  EXPECT_EQ(settings()["dnsChoice"], "cloudflare");
  EXPECT_FALSE(settings().contains("dnsPrevious"));

  // No PowerShell: unread, nothing saved.
  host->answers = false;
  EXPECT_EQ(run("launch_dns_choose", {{"choice", "google"}}), CommandResult(json{{"changed", false}, {"unread", true}}));
  EXPECT_EQ(settings()["dnsChoice"], "cloudflare");
}

TEST_F(DnsTest, RestoreRefusesWhatItCannotPutBack) {
  struct Case {
    json previous;
    std::string error;
  };
  // The first six have no usable index: missing, negative, fractional, beyond 32 bits, or not an
  // object at all. The last two have a good index but a manual setup with no server, or with one
  // whose quote would end the quoted string in the script.
  const Case cases[] = {
      {json::parse(R"({"dhcp":true,"servers":[]})"), "Không rõ kết nối cần khôi phục."},
      {json::parse(R"({"index":-1,"dhcp":true})"), "Không rõ kết nối cần khôi phục."},
      {json::parse(R"({"index":1.5,"dhcp":true})"), "Không rõ kết nối cần khôi phục."},
      // 2^32 + 7 would wrap to the index of the connection in use.
      {json::parse(R"({"index":4294967303,"dhcp":true})"), "Không rõ kết nối cần khôi phục."},
      {json::parse(R"({"index":18446744073709551615,"dhcp":true})"), "Không rõ kết nối cần khôi phục."},
      {json::parse(R"("index")"), "Không rõ kết nối cần khôi phục."},
      {json::parse(R"({"index":7,"dhcp":false,"servers":[]})"), "Địa chỉ DNS không hợp lệ."},
      {json::parse(R"({"index":7,"dhcp":false,"servers":["1.1.1.1';x"]})"), "Địa chỉ DNS không hợp lệ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous.dump());
    save_settings(app->settings_file(), "dnsPrevious", c.previous);
    auto answer = run("launch_dns_restore");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
    // A refused snapshot stays in the settings exactly as it was.
    EXPECT_EQ(settings()["dnsPrevious"], c.previous);
  }
  // All the cases above were refused before any elevated script ran.
  EXPECT_TRUE(host->elevated.empty());

  // The default route moved to another adapter: not verified, kept for another try.
  save_settings(app->settings_file(), "dnsPrevious", json::parse(R"({"index":3,"dhcp":true,"servers":[]})"));
  // The script for index 3 runs and reports success, but the probe afterwards still describes
  // index 7, so the result cannot be confirmed.
  auto moved = run("launch_dns_restore");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "Chưa xác minh được DNS sau khi đổi. Kiểm thiết lập mạng rồi thử lại.");
  EXPECT_TRUE(settings().contains("dnsPrevious"));

  // The largest 32-bit index is still one to try.
  save_settings(app->settings_file(), "dnsPrevious", json::parse(R"({"index":4294967295,"dhcp":true,"servers":[]})"));
  auto largest = run("launch_dns_restore");
  ASSERT_FALSE(largest.has_value());
  EXPECT_EQ(largest.error(), "Chưa xác minh được DNS sau khi đổi. Kiểm thiết lập mạng rồi thử lại.");
  ASSERT_FALSE(host->elevated.empty());
  // The space after the number makes sure the index is there whole: 4294967295 is 2^32 - 1,
  // neither cut short nor turned negative.
  EXPECT_NE(host->elevated.back().find("-InterfaceIndex 4294967295 "), std::string::npos) << host->elevated.back();
}

TEST_F(DnsTest, GetReportsTheSetupAndSteam) {
  steam_store.on("GET", "/", [](const test::Request&) { return test::Reply::text("no", 403); });
  steam_community.on("GET", "/", [](const test::Request&) { return test::Reply::text("ok", 200); });
  save_settings(app->settings_file(), "dnsChoice", "system");
  auto got = run("launch_dns_get");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, json::parse(R"({"choice":"system","dns":{"adapter":"Ethernet","dhcp":true,"index":7,"managed":false,
      "provider":null,"servers":["192.168.1.1"]},"mode":"ask","previous":null,
      "providers":[{"key":"google","name":"Google","servers":["8.8.8.8","8.8.4.4"]},
                   {"key":"cloudflare","name":"Cloudflare","servers":["1.1.1.1","1.0.0.1"]}],"steamOk":true})"));
  // Steam is asked with HEAD, once. The count runs on through the test, so the same 1 at the end
  // proves that the second call sent nothing.
  EXPECT_EQ(steam_store.count("HEAD", "/"), 1u);

  {
    Policy policy;
    policy.launchDns = "off";
    app->inner->lock()->policy = policy;
  }
  host->answers = false;
  auto quiet = run("launch_dns_get", {{"steam", false}});
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  // Null means Steam was not asked, which differs from a false answer. `dns` is null as well,
  // because the probe got no reply, yet the command still succeeds.
  EXPECT_EQ((*quiet)["steamOk"], nullptr);
  EXPECT_EQ((*quiet)["dns"], nullptr);
  EXPECT_EQ((*quiet)["mode"], "off");
  EXPECT_EQ(steam_store.count("HEAD", "/"), 1u);
}

}  // namespace
}  // namespace zorvik
