/*
 * Reads the DNS setup of the interface that carries the preferred IPv4 default route. A PowerShell
 * script prints one JSON object, the reader finds that line among the output and checks its field
 * types, and the snapshot is then filled in a fixed order: the servers are filtered first, because
 * the managed flag and the provider are both derived from the filtered list. A failure on the way
 * gives no snapshot rather than a partial one.
 */
#include "core/netcheck/dns_probe.h"

#include "core/games/strict_json.h"
#include "core/netcheck/managed.h"
#include "core/powershell/powershell.h"
#include "core/util/utf8.h"

namespace zorvik {

using nlohmann::json;

// The preferred route is the one with the lowest sum of route metric and interface metric: 0 + 25
// wins over 0 + 50. Without a default route the script prints "{}", which still reads as a
// snapshot, one with no index, adapter or servers. The output keys must match those in
// `read_probe`.
const std::string_view kDnsProbeScript =
    "\n"
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "$best = Get-NetRoute -DestinationPrefix '0.0.0.0/0' | ForEach-Object {\n"
    "  $m = (Get-NetIPInterface -InterfaceIndex $_.InterfaceIndex -AddressFamily IPv4).InterfaceMetric\n"
    "  [pscustomobject]@{ i = $_.InterfaceIndex; m = [int]$_.RouteMetric + [int]$m }\n"
    "} | Sort-Object m | Select-Object -First 1\n"
    "if (-not $best) { '{}'; exit }\n"
    "$a = Get-NetAdapter -InterfaceIndex $best.i\n"
    "$d = Get-DnsClientServerAddress -InterfaceIndex $best.i -AddressFamily IPv4\n"
    "$s = (Get-ItemProperty (\"HKLM:\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\\" + "
    "$a.InterfaceGuid)).NameServer\n"
    "[ordered]@{ index = [int]$best.i; name = [string]$a.Name; desc = [string]$a.InterfaceDescription; servers = "
    "@($d.ServerAddresses); static = [string]$s } | ConvertTo-Json -Compress\n";

bool is_valid_ipv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  int parts = 0;
  size_t at = 0;
  while (true) {
    size_t end = text.find('.', at);
    std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // An empty part catches leading, trailing and doubled dots, as in "1.2.3.". The limit of three
    // digits also keeps `value` at 999 or less, so it cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    // The last part has no dot after it; the loop ends here and the count decides, so "8.8.8"
    // fails with three parts.
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return parts == 4;
}

// Order counts: the same two addresses swapped match no provider.
std::optional<std::string> dns_provider_of(const std::vector<std::string>& servers) {
  if (servers == std::vector<std::string>{"8.8.8.8", "8.8.4.4"}) return "google";
  if (servers == std::vector<std::string>{"1.1.1.1", "1.0.0.1"}) return "cloudflare";
  return std::nullopt;
}

namespace {

// The fields as printed, before any filtering. An empty optional means the key was absent or null.
struct DnsProbe {
  std::optional<uint32_t> index;
  std::optional<std::string> name, desc, static_servers;
  json servers;
};

// The five fields by key (or by position in an array); a field of another
// type fails the whole object.
std::optional<DnsProbe> read_probe(const json& value) {
  const char* const keys[] = {"index", "name", "desc", "servers", "static"};
  // A pointer stays null for an absent key, which is treated like a JSON null below.
  const json* fields[5] = {};
  if (value.is_object()) {
    for (int i = 0; i < 5; ++i)
      if (auto it = value.find(keys[i]); it != value.end()) fields[i] = &*it;
  } else if (value.is_array()) {
    if (value.size() > 5) return std::nullopt;
    for (size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return std::nullopt;
  }
  DnsProbe probe;
  if (fields[0] != nullptr && !fields[0]->is_null()) {
    // Accepts a non-negative integer in either of the library's integer forms; a negative number,
    // a fraction or a text fails the whole probe.
    if (!fields[0]->is_number_unsigned() && !(fields[0]->is_number_integer() && fields[0]->get<int64_t>() >= 0))
      return std::nullopt;
    const uint64_t n = fields[0]->get<uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    probe.index = static_cast<uint32_t>(n);
  }
  // Indexed like `keys`; the null slots are the index and the servers, which are not texts and are
  // handled separately.
  std::optional<std::string>* texts[] = {nullptr, &probe.name, &probe.desc, nullptr, &probe.static_servers};
  for (int i : {1, 2, 4}) {
    if (fields[i] == nullptr || fields[i]->is_null()) continue;
    if (!fields[i]->is_string()) return std::nullopt;
    *texts[i] = fields[i]->get<std::string>();
  }
  // Kept as raw JSON because both a single text and an array are accepted later.
  if (fields[3] != nullptr) probe.servers = *fields[3];
  return probe;
}

}  // namespace

std::optional<DnsSnapshot> parse_dns_probe(std::string_view output) {
  std::optional<std::string_view> line;
  size_t at = 0;
  while (at <= output.size()) {
    size_t end = output.find('\n', at);
    std::string_view raw = output.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view trimmed = trim_unicode_white_space(raw);
    // Lines before the object, such as warnings, are passed over. Only the first line that starts
    // with a brace is tried, and if it does not parse no later line is.
    if (!trimmed.empty() && trimmed.front() == '{') {
      line = trimmed;
      break;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (!line) return std::nullopt;
  auto value = strict_json::parse(*line, [](size_t, std::string_view) { return true; });
  if (!value) return std::nullopt;
  auto probe = read_probe(*value);
  if (!probe) return std::nullopt;

  DnsSnapshot snapshot;
  snapshot.index = probe->index;
  // The adapter's description stands in when it has no name.
  snapshot.adapter = probe->name ? probe->name : probe->desc;
  std::vector<std::string> listed;
  if (probe->servers.is_string()) {
    listed.push_back(probe->servers.get<std::string>());
  } else if (probe->servers.is_array()) {
    for (const auto& element : probe->servers)
      if (element.is_string()) listed.push_back(element.get<std::string>());
  }
  // Invalid entries are dropped before they can use up one of the eight places, so order is kept
  // among the valid ones.
  for (auto& server : listed)
    if (snapshot.servers.size() < 8 && is_valid_ipv4(server)) snapshot.servers.push_back(std::move(server));
  // Blank or absent manually entered servers mean the addresses are assigned automatically.
  snapshot.dhcp = !probe->static_servers || is_unicode_blank(*probe->static_servers);
  std::string label;
  if (probe->name) label = *probe->name;
  // The bytes are the UTF-8 form of the middle dot: name "Ethernet" and description "Realtek" give
  // "Ethernet · Realtek". A missing half leaves the other without a separator.
  if (probe->desc) label = probe->name ? label + " \xC2\xB7 " + *probe->desc : *probe->desc;
  snapshot.managed = is_managed_adapter(label, snapshot.servers);
  snapshot.provider = dns_provider_of(snapshot.servers);
  return snapshot;
}

// Absent values are written as null, so all six keys are present in every result.
json serialize_dns_snapshot(const DnsSnapshot& snapshot) {
  json out = json::object();
  out["adapter"] = snapshot.adapter ? json(*snapshot.adapter) : json(nullptr);
  out["dhcp"] = snapshot.dhcp;
  out["index"] = snapshot.index ? json(*snapshot.index) : json(nullptr);
  out["managed"] = snapshot.managed;
  out["provider"] = snapshot.provider ? json(*snapshot.provider) : json(nullptr);
  out["servers"] = snapshot.servers;
  return out;
}

std::optional<DnsSnapshot> probe_dns(platform::ScriptRunner& runner, const std::filesystem::path& powershell) {
  auto output = run_powershell(runner, powershell, kDnsProbeScript, kDnsProbeLimit);
  if (!output) return std::nullopt;
  return parse_dns_probe(*output);
}

}  // namespace zorvik
