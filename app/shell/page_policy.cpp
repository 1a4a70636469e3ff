/*
 * Splits addresses into scheme, host and port and bases the navigation rules on those parts.
 * parse_uri() does the reading; is_app_origin() and is_openable() compare its result, and
 * decide_navigation() combines the two. An address that cannot be parsed belongs to no origin and
 * is not openable, so it is neither visited nor handed on.
 */
#include "app/shell/page_policy.h"

namespace zorvik {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The port a web scheme's address has when it names none; none for every
// other scheme (the application's own among them).
std::optional<std::uint16_t> default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

}  // namespace

std::optional<UriParts> parse_uri(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UriParts out;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(uri[i], i == 0)) return std::nullopt;
    out.scheme.push_back(ascii_lower(uri[i]));
  }
  const std::optional<std::uint16_t> default_port = default_port_of(out.scheme);
  // The web schemes end the authority at a backslash too, as the engines do:
  // "https://evil.example\@app.localhost/" is a page of evil.example.
  const bool web = default_port.has_value();
  std::string_view rest = uri.substr(colon + 1);
  // Without "//" there is no authority: "mailto:a@b" returns with only its scheme, which is enough
  // for is_openable().
  if (!rest.starts_with("//")) return out;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of(web ? "/\\?#" : "/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // Brackets are handled first because the colons inside an IPv6 literal would otherwise be taken
  // for the start of a port.
  if (authority.starts_with('[')) {
    // An IPv6 literal keeps its brackets; only a port may follow it.
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      has_port = true;
    }
  } else if (auto at = authority.find(':'); at != std::string_view::npos) {
    host = authority.substr(0, at);
    port = authority.substr(at + 1);
    has_port = true;
  }
  // An empty port is no port ("https://app.localhost:/").
  if (has_port && !port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Checked after each digit, so value never passes 655359 and a long run of digits cannot
      // overflow it.
      if (value > 65535) return std::nullopt;
    }
    if (!default_port || value != *default_port) out.port = static_cast<std::uint16_t>(value);
  }
  out.host = host;
  if (web)
    for (char& c : out.host) c = ascii_lower(c);
  return out;
}

bool is_app_origin(const AppOrigin& origin, std::string_view uri) {
  auto parts = parse_uri(uri);
  return parts && parts->scheme == origin.scheme && parts->host == origin.host && !parts->port;
}

bool is_openable(std::string_view uri) {
  auto parts = parse_uri(uri);
  if (!parts) return false;
  return parts->scheme == "http" || parts->scheme == "https" || parts->scheme == "mailto" || parts->scheme == "tel";
}

std::string page_uri(const AppOrigin& origin, const WindowSpec& spec) {
  return std::string(origin.scheme) + "://" + std::string(origin.host) + "/" + spec.page;
}

NavigationDecision decide_navigation(const AppOrigin& origin, std::string_view uri, bool new_window) {
  const bool own = is_app_origin(origin, uri);
  if (own && !new_window) return {.allow = true, .open = false};
  // An own address asked for in a new window gets neither: it is not allowed, and !own keeps it
  // from the link opener even when its scheme is https.
  return {.allow = false, .open = !own && is_openable(uri)};
}

bool page_permission_allowed(bool own_origin, PagePermission kind) {
  return own_origin && (kind == PagePermission::MediaCapture || kind == PagePermission::MediaDeviceList);
}

}  // namespace zorvik
