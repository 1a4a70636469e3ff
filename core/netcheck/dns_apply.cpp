/*
 * Changes the DNS servers of one network interface and confirms the result. The servers are
 * checked and put into a small script, a wrapper runs that script elevated, and the wrapper's
 * output becomes an outcome. Only after a reported exit code of 0 is the setup probed again and
 * compared with the request, so `verified` rests on a fresh reading and not on the exit code.
 */
#include "core/netcheck/dns_apply.h"

#include "core/netcheck/dns_servers.h"
#include "core/util/path_text.h"

namespace zorvik {

using nlohmann::json;

std::optional<std::vector<std::string>> dns_preset(std::string_view choice) {
  if (choice == "google") return std::vector<std::string>{"8.8.8.8", "8.8.4.4"};
  if (choice == "cloudflare") return std::vector<std::string>{"1.1.1.1", "1.0.0.1"};
  return std::nullopt;
}

json dns_presets_json() {
  json out = json::array();
  // The keys must be ones `dns_preset` knows, because its result is dereferenced without a test.
  for (auto [key, name] : {std::pair{"google", "Google"}, std::pair{"cloudflare", "Cloudflare"}})
    out.push_back(json{{"key", key}, {"name", name}, {"servers", *dns_preset(key)}});
  return out;
}

std::optional<std::string> dns_apply_script(uint32_t index, const std::optional<std::vector<std::string>>& servers) {
  std::string command = "Set-DnsClientServerAddress -InterfaceIndex " + std::to_string(index);
  if (!servers) {
    command += " -ResetServerAddresses";
  } else {
    if (servers->empty() || servers->size() > kMaxDnsServers) return std::nullopt;
    // The quoting step alone would also let IPv6 literals through; this check keeps the change to
    // IPv4, the only family the probe reads back.
    for (const auto& server : *servers)
      if (!is_valid_ipv4(server)) return std::nullopt;
    auto quoted = quote_dns_servers(*servers);
    if (!quoted) return std::nullopt;
    command += " -ServerAddresses @(";
    for (size_t i = 0; i < quoted->size(); ++i) command += (i ? "," : "") + (*quoted)[i];
    command += ")";
  }
  // 'Stop' turns a cmdlet's error into an exception, without which the catch block would not run
  // and a failed change could still reach exit 0.
  return "$ErrorActionPreference = 'Stop'\ntry { " + command + "; Clear-DnsClientCache; exit 0 } catch { exit 2 }";
}

std::optional<std::string> dns_apply_error_text(const std::optional<ElevatedOutcome>& outcome) {
  if (!outcome) return std::string(kDnsNoAnswer);
  switch (outcome->kind) {
    case ElevatedOutcome::Kind::Exit:
      if (outcome->exit_code == 0) return std::nullopt;
      return std::string(kDnsNotApplied);
    case ElevatedOutcome::Kind::Cancelled:
      return std::string(kDnsCancelled);
    case ElevatedOutcome::Kind::Error:
      return std::string(kDnsErrorPrefix) + outcome->message;
  }
  return std::string(kDnsNoAnswer);
}

DnsApplyOutcome dns_apply_result(const std::optional<DnsSnapshot>& snapshot, uint32_t index,
                                 const std::optional<std::vector<std::string>>& servers) {
  // The script has already reported success here, so a missing reading leaves `changed` set
  // although nothing is confirmed.
  if (!snapshot) return DnsApplyOutcome{.text = std::string(kDnsNotReread), .changed = true};
  // The server lists must agree in order as well as content. A return to automatic is judged by
  // `dhcp` alone, since the servers then come from the network.
  const bool servers_match = servers ? snapshot->servers == *servers : snapshot->dhcp;
  if (servers_match && snapshot->index == index) return DnsApplyOutcome{.verified = true, .snapshot = *snapshot};
  return DnsApplyOutcome{.text = std::string(kDnsNotVerified), .changed = true};
}

DnsApplyOutcome apply_dns(platform::ScriptRunner& runner, const std::filesystem::path& powershell, uint32_t index,
                          const std::optional<std::vector<std::string>>& servers) {
  auto script = dns_apply_script(index, servers);
  if (!script) return DnsApplyOutcome{.text = std::string(kDnsInvalidServers)};
  // The script travels as one encoded argument, so its quotes and line breaks need no further
  // escaping on the elevated command line.
  const std::string wrapper =
      elevated_run_script(path_to_utf8_lossy(powershell),
                          {"-NoProfile", "-NonInteractive", "-EncodedCommand", encode_powershell_command(*script)},
                          std::nullopt);
  // Stays empty when PowerShell gives no output, which the error text then reports as no answer
  // from Windows.
  std::optional<ElevatedOutcome> outcome;
  if (auto output = run_powershell(runner, powershell, wrapper, kDnsApplyLimit)) outcome = parse_elevated_outcome(*output);
  if (auto failure = dns_apply_error_text(outcome)) return DnsApplyOutcome{.text = std::move(*failure)};
  return dns_apply_result(probe_dns(runner, powershell), index, servers);
}

}  // namespace zorvik
