#include "app/shell/page_policy.h"

namespace zorvik {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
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
  std::string_view rest = uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
      // An IPv6 literal keeps its brackets.
      authority = authority.substr(0, authority.find(']') == std::string_view::npos ? authority.size()
                                                                                    : authority.find(']') + 1);
    } else if (auto port = authority.find(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    out.host = authority;
  }
  return out;
}

bool is_app_origin(const AppOrigin& origin, std::string_view uri) {
  auto parts = parse_uri(uri);
  return parts && parts->scheme == origin.scheme && parts->host == origin.host;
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
  return {.allow = false, .open = !own && is_openable(uri)};
}

bool page_permission_allowed(bool own_origin, PagePermission kind) {
  return own_origin && (kind == PagePermission::MediaCapture || kind == PagePermission::MediaDeviceList);
}

}  // namespace zorvik
