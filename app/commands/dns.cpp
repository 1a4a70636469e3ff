/*
 * Reads the machine's DNS setup, switches it to a preset and puts the earlier setup back,
 * answering each command with JSON. The script work goes through run_blocking and is waited for,
 * so a change runs as probe, decision, apply, then settings write. The commands are linked by two
 * settings keys: dnsChoice holds the last choice, and dnsPrevious holds the setup from before the
 * first replacement. launch_dns_choose records dnsPrevious, and launch_dns_restore needs it and
 * erases it after a verified change.
 */
#include "app/commands/dns.h"

#include <limits>
#include <optional>

#include "app/settings.h"
#include "core/netcheck/dns_apply.h"
#include "core/netcheck/dns_probe.h"
#include "core/netcheck/managed.h"

namespace zorvik {

using nlohmann::json;

namespace {

// The probe on the blocking pool; none also when that work failed.
std::optional<DnsSnapshot> probe_on_pool(App& app, const DnsSystem& system) {
  try {
    // The lambda borrows `system` by reference, which holds because get() waits here until the
    // work has returned or thrown.
    return app.runtime.run_blocking([&] { return probe_dns(*system.scripts, system.powershell); }).get();
  } catch (...) {
    return std::nullopt;
  }
}

// Unlike the probe, a failure keeps its exception text, because the callers answer it as the
// command's error. `servers` has no value when launch_dns_restore puts back a DHCP setup;
// otherwise it carries the address list.
std::expected<DnsApplyOutcome, std::string> apply_on_pool(App& app, const DnsSystem& system, uint32_t index,
                                                          const std::optional<std::vector<std::string>>& servers) {
  try {
    return app.runtime.run_blocking([&] { return apply_dns(*system.scripts, system.powershell, index, servers); }).get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// A missing key becomes JSON null, so the reply has the same keys before and after a first choice.
json value_or_null(const json& settings, const char* key) {
  auto it = settings.find(key);
  return it == settings.end() ? json(nullptr) : *it;
}

}  // namespace

CommandResult launch_dns_get(App& app, const Call& call, const DnsSystem& system) {
  // Two layers: the outer one fails when the argument can't be read, the inner one is empty when
  // the page left `steam` out, which counts as true below.
  auto steam = take_arg<std::optional<bool>>(call, "steam");
  if (!steam) return std::unexpected(steam.error());
  // "ask" stands while there is no policy. The braces release the lock before the settings file,
  // the probe and the Steam test, so slow work doesn't hold up other users of Inner.
  std::string mode = "ask";
  {
    auto inner = app.inner->lock();
    if (inner->policy) mode = inner->policy->launchDns;
  }
  const json settings = load_settings(app.settings_file());
  auto snapshot = probe_on_pool(app, system);
  // Stays null when the page sent false; the Steam test is then not run.
  json steam_ok = nullptr;
  if (steam->value_or(true)) steam_ok = steam_reachable(system.steam_addresses);
  json reply = json::object();
  reply["choice"] = value_or_null(settings, "dnsChoice");
  reply["dns"] = snapshot ? serialize_dns_snapshot(*snapshot) : json(nullptr);
  reply["mode"] = mode;
  reply["previous"] = value_or_null(settings, "dnsPrevious");
  reply["providers"] = dns_presets_json();
  reply["steamOk"] = steam_ok;
  return reply;
}

CommandResult launch_dns_choose(App& app, const Call& call, const DnsSystem& system) {
  auto choice = take_arg<std::string>(call, "choice");
  if (!choice) return std::unexpected(choice.error());
  const auto file = app.settings_file();
  // Going to "system" only records the choice: the adapter and dnsPrevious stay as they are, and
  // putting the old servers back is left to launch_dns_restore.
  if (*choice == "system") {
    save_settings(file, "dnsChoice", "system");
    return json{{"changed", false}};
  }
  auto preset = dns_preset(*choice);
  if (!preset) return std::unexpected(std::string(kDnsInvalidChoice));

  auto snapshot = probe_on_pool(app, system);
  // Without a connection index there is no adapter to change, so the choice isn't saved either.
  if (!snapshot || !snapshot->index) return json{{"changed", false}, {"unread", true}};
  if (snapshot->managed) {
    save_settings(file, "dnsChoice", *choice);
    return json{{"changed", false}, {"dns", serialize_dns_snapshot(*snapshot)}, {"managed", true}};
  }
  // The connection already uses this preset, so nothing is applied and no earlier setup is
  // recorded.
  if (snapshot->provider == *choice) {
    save_settings(file, "dnsChoice", *choice);
    return json{{"changed", false}, {"dns", serialize_dns_snapshot(*snapshot)}};
  }
  // The setup to put back later: only the first one the launcher replaces,
  // and never one that already was a preset.
  std::optional<json> previous;
  if (!load_settings(file).contains("dnsPrevious") && !snapshot->provider)
    previous = json{{"adapter", snapshot->adapter ? json(*snapshot->adapter) : json(nullptr)},
                    {"dhcp", snapshot->dhcp},
                    {"index", *snapshot->index},
                    {"servers", snapshot->servers}};

  auto outcome = apply_on_pool(app, system, *snapshot->index, preset);
  if (!outcome) return std::unexpected(outcome.error());
  // A change that was made but not verified is saved too: the old servers may be gone from the
  // adapter, and without dnsPrevious on file nothing could restore them. The command still answers
  // the error below.
  if (outcome->verified || outcome->changed) {
    save_settings(file, "dnsChoice", *choice);
    if (previous) save_settings(file, "dnsPrevious", *previous);
  }
  if (!outcome->verified) return std::unexpected(outcome->text);
  return json{{"changed", true}, {"dns", serialize_dns_snapshot(outcome->snapshot)}};
}

CommandResult launch_dns_restore(App& app, const Call&, const DnsSystem& system) {
  const auto file = app.settings_file();
  const json settings = load_settings(file);
  auto stored = settings.find("dnsPrevious");
  if (stored == settings.end()) return std::unexpected(std::string(kDnsNothingToRestore));
  std::optional<uint32_t> index;
  if (stored->is_object()) {
    auto it = stored->find("index");
    // A connection index is an unsigned 32-bit number; a larger one would
    // wrap to another adapter's index, so it is as unreadable as a negative one.
    if (it != stored->end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0)) &&
        it->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
      index = static_cast<uint32_t>(it->get<uint64_t>());
  }
  if (!index) return std::unexpected(std::string(kDnsUnknownConnection));
  std::optional<std::vector<std::string>> servers;
  // value() throws on anything but an object; an index was found above, so this is one. Whatever
  // isn't exactly true, a missing `dhcp` included, takes the list, and a missing list leaves
  // `servers` set but empty, which differs from no value.
  if (stored->value("dhcp", json()) != json(true)) {
    servers.emplace();
    if (auto list = stored->find("servers"); list != stored->end() && list->is_array())
      for (const auto& element : *list)
        if (element.is_string()) servers->push_back(element.get<std::string>());
  }
  auto outcome = apply_on_pool(app, system, *index, servers);
  if (!outcome) return std::unexpected(outcome.error());
  // Leaving here keeps dnsPrevious, so the restore can be tried again.
  if (!outcome->verified) return std::unexpected(outcome->text);
  // With dnsPrevious gone, the next switch to a preset can record a setup afresh.
  edit_settings(file, [](json& all) {
    all.erase("dnsPrevious");
    all["dnsChoice"] = "system";
  });
  return json{{"dns", serialize_dns_snapshot(outcome->snapshot)}};
}

// Each handler captures its own share of `system`, which keeps it alive after this call returns.
void register_dns_commands(CommandTable& table, std::shared_ptr<const DnsSystem> system) {
  table.add("launch_dns_get", CommandKind::Task,
            [system](App& app, const Call& call) { return launch_dns_get(app, call, *system); });
  table.add("launch_dns_choose", CommandKind::Task,
            [system](App& app, const Call& call) { return launch_dns_choose(app, call, *system); });
  table.add("launch_dns_restore", CommandKind::Task,
            [system](App& app, const Call& call) { return launch_dns_restore(app, call, *system); });
}

}  // namespace zorvik
