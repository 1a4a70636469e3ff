#include "app/commands/links.h"

#include "core/api/web_url.h"
#include "zorvik/build_config.h"

namespace zorvik {

namespace {

CommandResult open_address(App& app, const std::string& address) {
  auto opened = app.links.open_link(address);
  if (!opened) return std::unexpected(opened.error());
  return nlohmann::json(nullptr);
}

}  // namespace

std::string site_base() {
  std::string base = build::kApiBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::expected<void, std::string> open_server_link(App& app, std::string_view address) {
  // The opener gets the address exactly as the test read it: the service's
  // text could carry spaces, controls or quotes around or inside it that the
  // test skipped but the system's opener would not.
  auto href = web_url_href(address);
  if (!href) return std::unexpected(std::string(kInvalidServerLink));
  return app.links.open_link(*href);
}

CommandResult open_site(App& app, const Call& call) {
  auto page = take_arg<std::string>(call, "page");
  if (!page) return std::unexpected(page.error());
  const char* path = *page == "features" ? "/theisle/tinh-nang" : *page == "gtavi" ? "/gtavi" : nullptr;
  if (path == nullptr) return std::unexpected(std::string(kInvalidPage));
  return open_address(app, site_base() + path);
}

CommandResult open_discord(App& app, const Call&) { return open_address(app, site_base() + "/discord"); }

CommandResult open_privacy(App& app, const Call&) { return open_address(app, site_base() + "/privacy"); }

CommandResult open_viet_hoa(App& app, const Call&) { return open_address(app, build::kForumUrl); }

void register_link_commands(CommandTable& table) {
  table.add("open_site", CommandKind::AtOnce, open_site);
  table.add("open_discord", CommandKind::AtOnce, open_discord);
  table.add("open_privacy", CommandKind::AtOnce, open_privacy);
  table.add("open_viet_hoa", CommandKind::AtOnce, open_viet_hoa);
}

}  // namespace zorvik
