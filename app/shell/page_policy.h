// What both window shells decide about addresses: which belong to the
// application's own origin (its pages, the only ones that reach the back
// end), which a view may navigate to, which go to the link opener, and which
// permissions a page gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.h"

namespace zorvik {

// The origin the page table is served at: "app://localhost" in the GTK shell
// (a custom secure scheme), "https://app.localhost" in the Windows shell (a
// host the web view answers itself, never the network). Both are at the
// scheme's default port: an address that names any other port is another
// origin (for the custom scheme, any port at all).
struct AppOrigin {
  std::string_view scheme;
  std::string_view host;
};

struct UriParts {
  std::string scheme;  // lower case
  // Lower case for http, https, ws and wss (as the engines read them), as
  // written for any other scheme; empty when the address has no authority.
  std::string host;
  // The port the address names; none when it names none or the scheme's
  // default port (80 for http and ws, 443 for https and wss).
  std::optional<std::uint16_t> port;
};
// The scheme, host and port of an absolute address; none when it has no
// scheme or its authority is not valid (a port that is not a number up to
// 65535, text after an IPv6 literal).
std::optional<UriParts> parse_uri(std::string_view uri);

// True when the address is of `origin`: the same scheme, host and port.
bool is_app_origin(const AppOrigin& origin, std::string_view uri);
// Addresses the link opener takes: http, https, mailto and tel.
bool is_openable(std::string_view uri);
// The address of a window's page.
std::string page_uri(const AppOrigin& origin, const WindowSpec& spec);

struct NavigationDecision {
  bool allow = false;  // the view goes there
  bool open = false;   // the address goes to the link opener
};
// A navigation of a window (`new_window`: a page asked for another window):
// inside the application origin it goes ahead; anything else is kept out of
// the window, and the addresses the link opener takes go to it instead. No
// page ever gets a new window.
NavigationDecision decide_navigation(const AppOrigin& origin, std::string_view uri, bool new_window);

enum class PagePermission {
  MediaCapture,     // the microphone (and, on WebKit, any capture device)
  MediaDeviceList,  // the names of the capture devices
  Other,
};
// Capture and the device list are for the application's own pages (voice,
// radio, phone); every other permission is refused.
bool page_permission_allowed(bool own_origin, PagePermission kind);

}  // namespace zorvik
