// The DNS setup of the connection in use: the read-only probe script, the
// reader of its one JSON line, and the snapshot the DNS commands work with.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/script_runner.h"

namespace zorvik {

// Picks the connection of the preferred IPv4 default route and prints its
// index, adapter name and description, IPv4 DNS servers and the manually
// entered servers of its registry key, as one compact JSON object.
extern const std::string_view kDnsProbeScript;
inline constexpr std::chrono::seconds kDnsProbeLimit{12};

struct DnsSnapshot {
  std::optional<uint32_t> index;
  std::optional<std::string> adapter;
  std::vector<std::string> servers;  // valid IPv4 only, at most 8
  bool dhcp = true;
  bool managed = false;
  std::optional<std::string> provider;  // "google", "cloudflare"
  bool operator==(const DnsSnapshot&) const = default;
};

// Dotted decimal: four numbers 0-255, no signs, blanks or leading zeros.
bool is_valid_ipv4(std::string_view text);

// "google" for exactly 8.8.8.8, 8.8.4.4; "cloudflare" for exactly 1.1.1.1,
// 1.0.0.1; none otherwise.
std::optional<std::string> dns_provider_of(const std::vector<std::string>& servers);

// The first non-blank line that begins with "{", read whole; none when there
// is no such line or it does not read.
std::optional<DnsSnapshot> parse_dns_probe(std::string_view output);

// {adapter, dhcp, index, managed, provider, servers}.
nlohmann::json serialize_dns_snapshot(const DnsSnapshot& snapshot);

// Runs the probe (12 s) and reads it; none when the script gave no output.
std::optional<DnsSnapshot> probe_dns(platform::ScriptRunner& runner, const std::filesystem::path& powershell);

}  // namespace zorvik
