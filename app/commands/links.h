// The community links: pages of the community site, its Discord invitation,
// the privacy notice, the translation forum thread, and addresses the
// service returns, opened only when they are web addresses.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/state.h"

namespace zorvik {

inline constexpr std::string_view kInvalidPage = "Trang không hợp lệ";
inline constexpr std::string_view kInvalidServerLink = "Máy chủ trả về liên kết không hợp lệ.";

// The community site's address (the service's base address), without
// trailing slashes.
std::string site_base();

// Opens the address unchanged when it is an http or https address with a
// host; otherwise answers kInvalidServerLink and opens nothing.
std::expected<void, std::string> open_server_link(App& app, std::string_view address);

CommandResult open_site(App& app, const Call& call);      // `page`: "features" or "gtavi"
CommandResult open_discord(App& app, const Call& call);
CommandResult open_privacy(App& app, const Call& call);
CommandResult open_viet_hoa(App& app, const Call& call);

// open_site, open_discord, open_privacy, open_viet_hoa: answered at once.
void register_link_commands(CommandTable& table);

}  // namespace zorvik
