// Switching the DNS of the connection in use: the two public presets, the
// change script run elevated, its result texts and the confirmation by a
// fresh probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/netcheck/dns_probe.h"
#include "core/powershell/powershell.h"
#include "platform/script_runner.h"

namespace zorvik {

inline constexpr std::chrono::seconds kDnsApplyLimit{120};
// The change takes as many servers as a snapshot holds, so every saved
// setup can be put back.
inline constexpr size_t kMaxDnsServers = 8;

inline constexpr std::string_view kDnsInvalidServers = "Địa chỉ DNS không hợp lệ.";
inline constexpr std::string_view kDnsNoAnswer = "Windows không trả lời khi đổi DNS.";
inline constexpr std::string_view kDnsNotApplied =
    "Windows chưa áp dụng được DNS này. Kiểm DNS IPv4 trong thiết lập mạng rồi thử lại.";
inline constexpr std::string_view kDnsCancelled = "Bạn đã từ chối hộp quyền Administrator: DNS chưa đổi.";
inline constexpr std::string_view kDnsErrorPrefix = "Không đổi được DNS: ";
inline constexpr std::string_view kDnsNotReread = "Đã đổi DNS nhưng chưa đọc lại được.";
inline constexpr std::string_view kDnsNotVerified =
    "Chưa xác minh được DNS sau khi đổi. Kiểm thiết lập mạng rồi thử lại.";

// The preset's two servers for "google" and "cloudflare"; none otherwise.
std::optional<std::vector<std::string>> dns_preset(std::string_view choice);
// [{key, name, servers}] for Google, then Cloudflare.
nlohmann::json dns_presets_json();

// The elevated change: back to automatic when `servers` is none, else the
// given 1 to 8 IPv4 servers; none when the servers are unusable.
std::optional<std::string> dns_apply_script(uint32_t index, const std::optional<std::vector<std::string>>& servers);

struct DnsApplyOutcome {
  bool verified = false;
  DnsSnapshot snapshot;  // verified: the fresh reading
  std::string text;      // not verified: the member's text
  bool changed = false;  // not verified: Windows reported the change as done
};

// None on success (exit 0), else the text for the member.
std::optional<std::string> dns_apply_error_text(const std::optional<ElevatedOutcome>& outcome);
// Confirms the change by a fresh reading of the same connection.
DnsApplyOutcome dns_apply_result(const std::optional<DnsSnapshot>& snapshot, uint32_t index,
                                 const std::optional<std::vector<std::string>>& servers);

// Runs the change through the administrator prompt (120 s), then probes
// again. Blocking.
DnsApplyOutcome apply_dns(platform::ScriptRunner& runner, const std::filesystem::path& powershell, uint32_t index,
                          const std::optional<std::vector<std::string>>& servers);

}  // namespace zorvik
