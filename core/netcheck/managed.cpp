/*
 * Recognises connections run by a VPN, tunnel or local DNS program from the adapter's label and
 * server addresses, and tests whether a list of web addresses answers. The label is lowercased
 * once and then searched for fixed keywords and for "tun" as a separate word.
 */
#include "core/netcheck/managed.h"

#include <unicode/uchar.h>

#include "core/api/http.h"
#include "core/scan/text.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace {

// Matched as substrings of the lowercased label, so entries must be in lower case. The separator
// in "tap-" and "tap " keeps words such as "tape" from matching.
constexpr std::string_view kKeywords[] = {"tap-",    "tap ",     "wintun",  "wireguard", "openvpn", "vpn",
                                          "warp",    "cloudflare", "zerotier", "tailscale", "hamachi", "radmin",
                                          "nordlynx", "proton",  "mullvad", "anyconnect"};

bool is_alphanumeric(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// "my tun 0" and "tun-1" match, while "tun0" and "fortune" do not, because letters and digits
// extend the word.
bool has_word_tun(std::string_view text) {
  std::string word;
  size_t i = 0;
  while (i < text.size()) {
    auto c = next_code_point(text, i);
    if (!c) {  // an ill-formed byte separates words
      ++i;
      if (word == "tun") return true;
      word.clear();
      continue;
    }
    if (is_alphanumeric(*c)) {
      append_utf8(word, *c);
    } else {
      if (word == "tun") return true;
      word.clear();
    }
  }
  // A word that ends the text has no separator after it and is tested here.
  return word == "tun";
}

}  // namespace

bool is_managed_adapter(std::string_view label, const std::vector<std::string>& servers) {
  const std::string lower = unicode_lower(label);
  for (auto keyword : kKeywords)
    if (lower.find(keyword) != std::string::npos) return true;
  if (has_word_tun(lower)) return true;
  for (const auto& server : servers)
    if (server.starts_with("127.") || server == "::1") return true;
  return false;
}

std::vector<std::string> default_steam_addresses() {
  return {"https://store.steampowered.com/", "https://steamcommunity.com/"};
}

bool steam_reachable(const std::vector<std::string>& addresses) {
  auto client = HttpClient::create(HttpClientOptions{.user_agent = std::nullopt, .timeout = kSteamProbeLimit});
  if (!client) return false;
  // One client serves all requests. An empty list gives true once the client exists.
  for (const auto& address : addresses) {
    HttpRequest request;
    request.method = "HEAD";
    request.url = address;
    if (!(*client)->send(request)) return false;
  }
  return true;
}

}  // namespace zorvik
