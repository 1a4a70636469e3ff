/*
 * Validates DNS server texts with the system's address parser and wraps them in single quotes for
 * a script; one bad entry rejects the whole list.
 */
#include "core/netcheck/dns_servers.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>

namespace zorvik {

namespace {

bool is_address_literal(const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two; the parsed bytes themselves are not
  // used.
  std::array<unsigned char, 16> bytes{};
  if (text.find('%') != std::string::npos) return false;  // no zone index
  return ::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
}

}  // namespace

std::optional<std::vector<std::string>> quote_dns_servers(const std::vector<std::string>& servers) {
  std::vector<std::string> quoted;
  quoted.reserve(servers.size());
  for (const auto& server : servers) {
    // The address parser stops at a NUL byte, so without this test the text after one would enter
    // the script unchecked. An accepted literal contains no quote that could end the quoted
    // string.
    if (server.find('\0') != std::string::npos || !is_address_literal(server)) return std::nullopt;
    quoted.push_back("'" + server + "'");
  }
  return quoted;
}

}  // namespace zorvik
