/*
 * Assembles the configuration in code: one ordinary resizable window and four overlays made from a
 * common style, then adjusted one by one. No step reports an error, so the result holds a value.
 */
#include "app/shell/config.h"

namespace zorvik {

std::expected<AppConfig, std::string> build_app_config() {
  AppConfig config;
  config.identifier = "com.zorvik.launcher";
  config.product_name = "zorvik Launcher";
  config.version = "0.28.0";
  // The GTK shell searches this text for the exact autoplay switch; reworded, it would deny
  // autoplay there.
  config.browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

  WindowSpec main{.label = "main", .page = "index.html", .title = "Thalvoren Launcher", .width = 1200,
                  .height = 740};
  main.min_size = std::pair{760, 520};
  main.resizable = true;
  main.visible = true;
  main.focus = true;
  main.shadow = true;

  auto overlay = [](std::string label, std::string page, std::string title, int width, int height) {
    WindowSpec w{.label = std::move(label), .page = std::move(page), .title = std::move(title), .width = width,
                 .height = height};
    w.transparent = true;
    w.always_on_top = true;
    w.skip_taskbar = true;
    return w;
  };
  WindowSpec map = overlay("map", "map.html", "Thalvoren · Bản đồ clan", 800, 600);
  map.maximized = true;
  map.focus = true;
  WindowSpec phone = overlay("phone", "phone.html", "Thalvoren · Điện thoại", 300, 580);
  WindowSpec notify = overlay("notify", "notify.html", "Thalvoren · Thông báo", 380, 460);
  notify.focusable = false;
  WindowSpec islehud = overlay("islehud", "islehud.html", "Thalvoren · Bản đồ The Isle", 800, 600);
  islehud.maximized = true;
  islehud.focusable = false;

  // Order matters: the GTK shell creates windows in this order, and the first one's view starts
  // the web process that the others join.
  config.windows = {main, map, phone, notify, islehud};
  return config;
}

}  // namespace zorvik
