/*
 * Hands the page's `url` and the "skin3d" cache subfolder to fetch_skin_asset and answers the
 * bytes it returns.
 */
#include "app/commands/skin.h"

#include <string>

#include "core/skinassets/skin_assets.h"
#include "platform/folders.h"

namespace zorvik {

CommandResult skin_asset(App& app, const Call& call) {
  auto url = take_arg<std::string>(call, "url");
  if (!url) return std::unexpected(url.error());
  auto cache = platform::app_cache_folder(app.folders);
  if (!cache) return std::unexpected(std::string(kNoCacheFolder));
  auto bytes = fetch_skin_asset(*cache / "skin3d", *url);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Binary JSON holds arbitrary bytes, while a JSON string would have to be valid UTF-8 to be
  // written out.
  return nlohmann::json::binary(nlohmann::json::binary_t::container_type(bytes->begin(), bytes->end()));
}

void register_skin_commands(CommandTable& table) { table.add("skin_asset", CommandKind::Task, skin_asset); }

}  // namespace zorvik
