// The network card's DNS commands: read the connection's DNS setup (and
// whether Steam answers), switch it to a public preset through the
// administrator prompt, and put the earlier setup back.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/state.h"
#include "platform/script_runner.h"

namespace zorvik {

inline constexpr std::string_view kDnsInvalidChoice = "Lựa chọn DNS không hợp lệ.";
inline constexpr std::string_view kDnsNothingToRestore = "Launcher chưa đổi DNS nào để khôi phục.";
inline constexpr std::string_view kDnsUnknownConnection = "Không rõ kết nối cần khôi phục.";

// What the DNS commands run on the machine.
struct DnsSystem {
  std::shared_ptr<platform::ScriptRunner> scripts;
  std::filesystem::path powershell;
  std::vector<std::string> steam_addresses;  // the two front pages the Steam test asks
};

CommandResult launch_dns_get(App& app, const Call& call, const DnsSystem& system);     // `steam`?: flag
CommandResult launch_dns_choose(App& app, const Call& call, const DnsSystem& system);  // `choice`: text
CommandResult launch_dns_restore(App& app, const Call& call, const DnsSystem& system);

void register_dns_commands(CommandTable& table, std::shared_ptr<const DnsSystem> system);

}  // namespace zorvik
