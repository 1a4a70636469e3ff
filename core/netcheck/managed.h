// Connections run by a VPN, a tunnel or a local DNS program, and whether
// Steam's two web sites answer from this PC.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

// The adapter label (name and description joined with " · ") names a VPN or
// tunnel, or a server is on the loopback address.
bool is_managed_adapter(std::string_view label, const std::vector<std::string>& servers);

// The Steam store's and the Steam community's front pages.
std::vector<std::string> default_steam_addresses();
inline constexpr std::chrono::seconds kSteamProbeLimit{6};

// A HEAD request to each address in order (6 s each); any HTTP answer counts.
// False at the first transport failure, without trying the rest.
bool steam_reachable(const std::vector<std::string>& addresses = default_steam_addresses());

}  // namespace zorvik
