// DNS server addresses put into a PowerShell script.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

// Each server in single quotes, order kept; none when any of them is not an
// IPv4 or IPv6 address literal (the text reaches an elevated script).
std::optional<std::vector<std::string>> quote_dns_servers(const std::vector<std::string>& servers);

}  // namespace zorvik
