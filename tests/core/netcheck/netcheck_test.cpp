// The DNS probe and its reader, the managed-adapter labels, the change
// script with its result texts, the server quoting, and the Steam test
// against loopback servers.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/netcheck/dns_apply.h"
#include "core/netcheck/dns_probe.h"
#include "core/netcheck/dns_servers.h"
#include "core/netcheck/managed.h"
#include "core/util/crypto.h"
#include "core/util/utf8.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Servers = std::vector<std::string>;

TEST(QuoteDnsServers, OnlyAddressLiterals) {
  EXPECT_EQ(quote_dns_servers({"8.8.8.8", "2001:4860:4860::8888", "::1"}),
            (Servers{"'8.8.8.8'", "'2001:4860:4860::8888'", "'::1'"}));
  EXPECT_EQ(quote_dns_servers({}), Servers{});
  const std::string bads[] = {"8.8.8.8'; Remove-Item x; '", "dns.google", "8.8.8", "1.1.1.1 ", "fe80::1%eth0",
                              "", std::string("1.1.1.1\0", 8)};
  for (const auto& bad : bads) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(quote_dns_servers({"1.1.1.1", bad}), std::nullopt);
  }
}

TEST(DnsProbeScript, IsTheTenLineProbe) {
  EXPECT_EQ(kDnsProbeScript.size(), 795u);
  EXPECT_TRUE(kDnsProbeScript.starts_with("\n$ErrorActionPreference = 'SilentlyContinue'\n"));
  EXPECT_TRUE(kDnsProbeScript.ends_with("static = [string]$s } | ConvertTo-Json -Compress\n"));
  EXPECT_EQ(std::count(kDnsProbeScript.begin(), kDnsProbeScript.end(), '\n'), 11);
  EXPECT_EQ(kDnsProbeScript.find('\r'), std::string_view::npos);
  EXPECT_NE(kDnsProbeScript.find("(\"HKLM:\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\\" + "
                                 "$a.InterfaceGuid)).NameServer\n"),
            std::string_view::npos);
}

TEST(Ipv4Text, Rule) {
  for (const char* good : {"0.0.0.0", "8.8.8.8", "255.255.255.255", "10.0.0.1"}) EXPECT_TRUE(is_valid_ipv4(good)) << good;
  for (const char* bad : {"01.1.1.1", "256.1.1.1", "1.1.1", "1.1.1.1.1", "+1.1.1.1", " 1.1.1.1", "1..1.1", "::1",
                          "a.b.c.d", "1.1.1.1 ", ""})
    EXPECT_FALSE(is_valid_ipv4(bad)) << bad;
}

TEST(ParseDnsProbe, Table) {
  struct Case {
    std::string output;
    std::optional<json> snapshot;  // serialised
  };
  auto snap = [](json index, json adapter, Servers servers, bool dhcp, bool managed, json provider) {
    return json{{"index", index},     {"adapter", adapter},  {"servers", servers},
                {"dhcp", dhcp},       {"managed", managed}, {"provider", provider}};
  };
  const Case cases[] = {
      {R"({"index":7,"name":"Ethernet","desc":"Intel(R) Ethernet","servers":["192.168.1.1"],"static":""})",
       snap(7, "Ethernet", {"192.168.1.1"}, true, false, nullptr)},
      {"WARNING: module\r\n{\"index\":3,\"servers\":\"8.8.8.8\",\"static\":\"8.8.8.8\"}\r\n",
       snap(3, nullptr, {"8.8.8.8"}, false, false, nullptr)},
      {R"({"index":3,"servers":["8.8.8.8","8.8.4.4"],"static":"8.8.8.8,8.8.4.4"})",
       snap(3, nullptr, {"8.8.8.8", "8.8.4.4"}, false, false, "google")},
      {R"({"index":3,"servers":["8.8.4.4","8.8.8.8"]})", snap(3, nullptr, {"8.8.4.4", "8.8.8.8"}, true, false, nullptr)},
      {R"({"index":3,"servers":["1.1.1.1","fe80::1","dns.local",5,"1.0.0.1"]})",
       snap(3, nullptr, {"1.1.1.1", "1.0.0.1"}, true, false, "cloudflare")},
      {R"({"index":3,"servers":["1.0.0.1","1.0.0.2","1.0.0.3","1.0.0.4","1.0.0.5","1.0.0.6","1.0.0.7","1.0.0.8","1.0.0.9","1.0.0.10"]})",
       snap(3, nullptr, {"1.0.0.1", "1.0.0.2", "1.0.0.3", "1.0.0.4", "1.0.0.5", "1.0.0.6", "1.0.0.7", "1.0.0.8"}, true,
            false, nullptr)},
      {R"({"index":3,"servers":{"a":"8.8.8.8"},"static":" "})", snap(3, nullptr, {}, true, false, nullptr)},
      {R"({"index":3,"name":"","desc":"Intel(R) Ethernet"})", snap(3, "", {}, true, false, nullptr)},
      {R"({"index":3,"desc":"TAP-Windows Adapter V9"})", snap(3, "TAP-Windows Adapter V9", {}, true, true, nullptr)},
      {R"({"index":3,"servers":["127.0.0.1"]})", snap(3, nullptr, {"127.0.0.1"}, true, true, nullptr)},
      {R"({"index":null,"extra":[1]})", snap(nullptr, nullptr, {}, true, false, nullptr)},
      {"{}", snap(nullptr, nullptr, {}, true, false, nullptr)},
      {R"([4,"Wi-Fi","Realtek",["1.1.1.1"],""])", std::nullopt},  // only a line that begins with "{"
      {"  {\"index\":4}  \n", snap(4, nullptr, {}, true, false, nullptr)},
      // Unreadable: the first "{" line decides.
      {"{bad\n{\"index\":4}", std::nullopt},
      {R"({"index":-1})", std::nullopt},
      {R"({"index":1.5})", std::nullopt},
      {R"({"index":"3"})", std::nullopt},
      {R"({"index":4294967296})", std::nullopt},
      {R"({"index":1,"index":2})", std::nullopt},
      {R"({"index":1,"name":5})", std::nullopt},
      {R"({"index":1} x)", std::nullopt},
      {"no json here\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto got = parse_dns_probe(c.output);
    ASSERT_EQ(got.has_value(), c.snapshot.has_value());
    if (got) {
      EXPECT_EQ(serialize_dns_snapshot(*got), *c.snapshot);
    }
  }
  auto written = parse_dns_probe(R"({"index":7,"name":"Ethernet","servers":["8.8.8.8","8.8.4.4"]})");
  ASSERT_TRUE(written);
  EXPECT_EQ(serialize_dns_snapshot(*written).dump(),
            R"({"adapter":"Ethernet","dhcp":true,"index":7,"managed":false,"provider":"google","servers":["8.8.8.8","8.8.4.4"]})");
}

TEST(ManagedAdapter, Labels) {
  struct Case {
    std::string label;
    Servers servers;
    bool managed;
  };
  const Case cases[] = {
      {"Ethernet · Intel(R) Ethernet Connection I219-V", {}, false},
      {"Ethernet 2 · TAP-Windows Adapter V9", {}, true},
      {"OpenVPN Data Channel Offload", {}, true},
      {"Local Area Connection · Tun adapter", {}, true},
      {"Tunnel adapter", {}, false},
      {"utun3", {}, false},
      {"tun0", {}, false},
      {"tun", {}, true},
      {"x·tun·y", {}, true},
      {"Wi-Fi · Cloudflare WARP", {}, true},
      {"WIREGUARD TUNNEL", {}, true},
      {"Mạng TAILSCALE", {}, true},
      {"Tap adapter", {}, true},  // "tap " after lowercasing
      {"", {"127.0.0.1"}, true},
      {"", {"127.0.0.53"}, true},
      {"", {"::1"}, true},
      {"", {"10.0.0.1"}, false},
      {"Ethernet", {"8.8.8.8", "127.0.0.1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_managed_adapter(c.label, c.servers), c.managed);
  }
}

TEST(DnsApplyScript, Commands) {
  EXPECT_EQ(dns_apply_script(12, Servers{"1.1.1.1", "1.0.0.1"}),
            "$ErrorActionPreference = 'Stop'\ntry { Set-DnsClientServerAddress -InterfaceIndex 12 -ServerAddresses "
            "@('1.1.1.1','1.0.0.1'); Clear-DnsClientCache; exit 0 } catch { exit 2 }");
  EXPECT_EQ(dns_apply_script(0, std::nullopt),
            "$ErrorActionPreference = 'Stop'\ntry { Set-DnsClientServerAddress -InterfaceIndex 0 "
            "-ResetServerAddresses; Clear-DnsClientCache; exit 0 } catch { exit 2 }");
  // Every server a snapshot can hold is put back: up to eight.
  const Servers eight = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"};
  auto all = dns_apply_script(4294967295u, eight);
  ASSERT_TRUE(all);
  EXPECT_NE(all->find("-InterfaceIndex 4294967295 -ServerAddresses @('10.0.0.1','10.0.0.2','10.0.0.3','10.0.0.4',"
                      "'10.0.0.5','10.0.0.6','10.0.0.7','10.0.0.8');"),
            std::string::npos);
  Servers nine = eight;
  nine.push_back("10.0.0.9");
  for (const auto& bad : {Servers{}, nine, Servers{"8.8.8.8", "2001:4860:4860::8888"}, Servers{"08.8.8.8"},
                          Servers{"8.8.8.8'); Remove-Item C:\\ -Recurse; ('"}}) {
    SCOPED_TRACE(json(bad).dump());
    EXPECT_EQ(dns_apply_script(3, bad), std::nullopt);
  }
}

TEST(DnsApply, ErrorTextsAndConfirmation) {
  using K = ElevatedOutcome::Kind;
  EXPECT_EQ(dns_apply_error_text(std::nullopt), "Windows không trả lời khi đổi DNS.");
  EXPECT_EQ(dns_apply_error_text(ElevatedOutcome{K::Exit, 0, ""}), std::nullopt);
  EXPECT_EQ(dns_apply_error_text(ElevatedOutcome{K::Exit, 2, ""}),
            "Windows chưa áp dụng được DNS này. Kiểm DNS IPv4 trong thiết lập mạng rồi thử lại.");
  EXPECT_EQ(dns_apply_error_text(ElevatedOutcome{K::Exit, -1, ""}),
            "Windows chưa áp dụng được DNS này. Kiểm DNS IPv4 trong thiết lập mạng rồi thử lại.");
  EXPECT_EQ(dns_apply_error_text(ElevatedOutcome{K::Cancelled, 0, ""}),
            "Bạn đã từ chối hộp quyền Administrator: DNS chưa đổi.");
  EXPECT_EQ(dns_apply_error_text(ElevatedOutcome{K::Error, 0, "Access is denied"}),
            "Không đổi được DNS: Access is denied");

  DnsSnapshot google{.index = 5, .adapter = "Wi-Fi", .servers = {"8.8.8.8", "8.8.4.4"}, .dhcp = false,
                     .provider = "google"};
  DnsSnapshot automatic{.index = 5, .adapter = "Wi-Fi", .servers = {"192.168.1.1"}, .dhcp = true};
  const Servers preset = {"8.8.8.8", "8.8.4.4"};
  auto ok = dns_apply_result(google, 5, preset);
  EXPECT_TRUE(ok.verified);
  EXPECT_EQ(ok.snapshot, google);
  EXPECT_TRUE(dns_apply_result(automatic, 5, std::nullopt).verified);
  struct Failed {
    std::optional<DnsSnapshot> snapshot;
    uint32_t index;
    std::optional<Servers> servers;
    std::string text;
  };
  const Failed failed[] = {
      {std::nullopt, 5, preset, "Đã đổi DNS nhưng chưa đọc lại được."},
      {google, 6, preset, "Chưa xác minh được DNS sau khi đổi. Kiểm thiết lập mạng rồi thử lại."},
      {google, 5, Servers{"8.8.4.4", "8.8.8.8"}, "Chưa xác minh được DNS sau khi đổi. Kiểm thiết lập mạng rồi thử lại."},
      {google, 5, std::nullopt, "Chưa xác minh được DNS sau khi đổi. Kiểm thiết lập mạng rồi thử lại."},
      {DnsSnapshot{.servers = preset}, 0, preset, "Chưa xác minh được DNS sau khi đổi. Kiểm thiết lập mạng rồi thử lại."},
  };
  for (const auto& f : failed) {
    SCOPED_TRACE(f.text);
    auto outcome = dns_apply_result(f.snapshot, f.index, f.servers);
    EXPECT_FALSE(outcome.verified);
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(outcome.text, f.text);
  }
  EXPECT_EQ(dns_presets_json(), json::parse(R"([{"key":"google","name":"Google","servers":["8.8.8.8","8.8.4.4"]},
                                                {"key":"cloudflare","name":"Cloudflare","servers":["1.1.1.1","1.0.0.1"]}])"));
  EXPECT_EQ(dns_preset("Google"), std::nullopt);
  EXPECT_EQ(dns_preset("system"), std::nullopt);
}

// A stand-in PowerShell host: it writes its arguments to a file, one a line,
// and prints a probe line.
#ifndef _WIN32  // the fake PowerShell is a POSIX shell script
TEST(ProbeDns, RunsTheProbeHiddenWithItsArguments) {
  test::TempFolder root{"zorvik-netcheck"};
  const fs::path program = root / "powershell";
  const fs::path args = root / "args";
  test::write_bytes(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() +
                                 "'\necho 'WARNING: x'\necho '{\"index\":9,\"name\":\"Ethernet\",\"servers\":[\"1.1.1.1\",\"1.0.0.1\"]}'\n");
  fs::permissions(program, fs::perms::owner_all);
  auto runner = platform::make_system_script_runner();
  auto snapshot = probe_dns(*runner, program);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->index, 9u);
  EXPECT_EQ(snapshot->provider, "cloudflare");

  const std::string recorded = test::read_bytes(args);
  std::vector<std::string> lines;
  for (size_t at = 0; at < recorded.size();) {
    size_t end = recorded.find('\n', at);
    lines.push_back(recorded.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << recorded;
  EXPECT_EQ((std::vector<std::string>(lines.begin(), lines.begin() + 5)),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand"}));
  auto bytes = decode_base64_strict(lines[5]);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size() % 2, 0u);
  std::u16string units;
  for (size_t i = 0; i < bytes->size(); i += 2) units.push_back(char16_t((*bytes)[i] | ((*bytes)[i + 1] << 8)));
  EXPECT_EQ(utf16_to_utf8_lossy(units), kDnsProbeScript);

  // No host program: no snapshot.
  EXPECT_EQ(probe_dns(*runner, root / "missing"), std::nullopt);
}
#endif

TEST(SteamReachable, AnyAnswerCountsAndAFailureStops) {
  test::HttpServer store, community;
  store.on("GET", "/", [](const test::Request&) { return test::Reply::text("forbidden", 403); });
  community.on("GET", "/", [](const test::Request&) { return test::Reply::text("ok", 200); });
  EXPECT_TRUE(steam_reachable({store.base_url() + "/", community.base_url() + "/"}));
  ASSERT_EQ(store.requests().size(), 1u);
  EXPECT_EQ(store.requests()[0].method, "HEAD");
  EXPECT_EQ(community.requests().size(), 1u);

  community.clear_requests();
  EXPECT_FALSE(steam_reachable({"http://127.0.0.1:1/", community.base_url() + "/"}));  // nothing listens on port 1
  EXPECT_TRUE(community.requests().empty());
  EXPECT_FALSE(steam_reachable({store.base_url() + "/", "http://127.0.0.1:1/"}));
  EXPECT_EQ(default_steam_addresses(),
            (std::vector<std::string>{"https://store.steampowered.com/", "https://steamcommunity.com/"}));
}

}  // namespace
}  // namespace zorvik
