#include "core/api/web_url.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/client.h"

// The parts of the WHATWG URL parser and serialiser for an absolute address
// without a base and with the scheme http or https: the scheme, the
// authority (credentials, host, port), the host parser (IPv6,
// percent-decoding, domain to ASCII by UTS #46, forbidden code points, IPv4),
// and the path (dot segments), query and fragment with their percent-encode
// sets. Paths, queries and fragments of special URLs never fail to parse.

namespace zorvik {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 number; none on failure. Values past 2^32 are held at 2^32 + 1,
// which every later test refuses as well.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  constexpr uint64_t kBig = (uint64_t{1} << 32) + 1;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * uint64_t(radix) + uint64_t(d);
    if (value > kBig) value = kBig;
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

// The address of an IPv4 host; none when it is no valid one.
std::optional<uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

using Ipv6 = std::array<uint16_t, 8>;

bool parse_ipv6(std::string_view in, Ipv6& address) {
  address.fill(0);
  int piece = 0;
  std::optional<int> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress) return false;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(char(at(p))) >= 0) {
      value = value * 16 + unsigned(hex_value(char(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= size_t(length);
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return false;
        }
        if (at(p) == -1 || !is_digit(char(at(p)))) return false;
        while (at(p) != -1 && is_digit(char(at(p)))) {
          unsigned n = unsigned(at(p) - '0');
          if (!v4)
            v4 = n;
          else if (*v4 == 0)
            return false;
          else
            v4 = *v4 * 10 + n;
          if (*v4 > 255) return false;
          ++p;
        }
        address[piece] = uint16_t(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = uint16_t(value);
    ++piece;
  }
  if (compress) {
    // The pieces after the compression move to the end.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

// The IPv6 serialisation: lower-case hex pieces, the first longest run of
// two or more zero pieces written as "::".
std::string serialize_ipv6(const Ipv6& address) {
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

const icu::IDNA* uts46() {
  static const icu::IDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::IDNA* made = icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Domain to ASCII without strictness (hyphens, label and name lengths are not
// checked); none on failure.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string low;
    for (char c : domain) low.push_back(lower(c));
    bool punycode = false;
    for (auto label : split_dots(low)) punycode = punycode || label.starts_with("xn--");
    if (!punycode) return low;
  }
  const icu::IDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna->nameToASCII_UTF8(icu::StringPiece(domain.data(), int32_t(domain.size())), sink, info, status);
  if (U_FAILURE(status)) return std::nullopt;
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.getErrors() & ~ignored) != 0) return std::nullopt;
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x1F || c == 0x7F || c == '%') return true;
  switch (c) {
    case ' ': case '#': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The serialised host of a special URL; none when the host does not parse.
std::optional<std::string> parse_special_host(std::string_view host) {
  if (host.starts_with("[")) {
    Ipv6 address;
    if (!host.ends_with("]") || host.size() < 2 || !parse_ipv6(host.substr(1, host.size() - 2), address))
      return std::nullopt;
    return serialize_ipv6(address);
  }
  std::string domain = to_utf8_lossy(percent_decode(host));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return std::to_string(*address >> 24) + "." + std::to_string((*address >> 16) & 0xff) + "." +
           std::to_string((*address >> 8) & 0xff) + "." + std::to_string(*address & 0xff);
  }
  return ascii;
}

// The percent-encode sets of the standard, for one byte of UTF-8.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equal_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equal_ignoring_ascii_case(s, ".%2e") || equal_ignoring_ascii_case(s, "%2e.") ||
         equal_ignoring_ascii_case(s, "%2e%2e");
}

// The path of a special URL (the text after the authority up to "?" or "#")
// as its serialisation: segments split at "/" and "\", dot segments resolved.
std::string serialize_special_path(std::string_view text) {
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  std::vector<std::string> path;
  size_t start = 0;
  while (true) {
    const size_t sep = text.find_first_of("/\\", start);
    const bool last = sep == std::string_view::npos;
    const std::string_view segment = text.substr(start, last ? std::string_view::npos : sep - start);
    if (is_double_dot(segment)) {
      if (!path.empty()) path.pop_back();
      if (last) path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) path.emplace_back();
    } else {
      path.push_back(percent_encode(segment, in_path_set));
    }
    if (last) break;
    start = sep + 1;
  }
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

}  // namespace

std::optional<std::string> web_url_href(std::string_view input) {
  // The host's mapping to ASCII takes time that grows with the square of its
  // label count; the addresses come from the service, so a longer one is
  // refused before any work.
  if (input.size() > kMaxWebUrlBytes) return std::nullopt;
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : to_utf8_lossy(input))
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);

  // Scheme: an ASCII letter, then letters, digits, "+", "-", "." up to ":".
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i == s.size() || s[i] != ':') return std::nullopt;
  std::string scheme;
  for (size_t k = 0; k < i; ++k) scheme.push_back(lower(s[k]));
  if (scheme != "http" && scheme != "https") return std::nullopt;

  // Special authority: any slashes and backslashes, then the authority up to
  // "/", "\", "?", "#" or the end.
  size_t p = i + 1;
  while (p < s.size() && (s[p] == '/' || s[p] == '\\')) ++p;
  size_t end = s.find_first_of("/\\?#", p);
  if (end == std::string::npos) end = s.size();
  std::string_view authority = std::string_view(s).substr(p, end - p);
  size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string userinfo;
  if (at != std::string_view::npos) {
    // Credentials: up to the last "@"; the first ":" parts the password.
    const std::string_view credentials = authority.substr(0, at);
    const size_t colon = credentials.find(':');
    const std::string user = percent_encode(credentials.substr(0, colon), in_userinfo_set);
    const std::string password =
        colon == std::string_view::npos ? std::string() : percent_encode(credentials.substr(colon + 1), in_userinfo_set);
    if (!user.empty() || !password.empty()) userinfo = user + (password.empty() ? "" : ":" + password) + "@";
  }

  // Host up to a ":" outside brackets; a special URL needs a host.
  bool in_brackets = false;
  size_t colon = std::string_view::npos;
  for (size_t k = 0; k < host_port.size(); ++k) {
    char c = host_port[k];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  std::string_view host = host_port.substr(0, colon);
  if (host.empty()) return std::nullopt;
  std::optional<uint32_t> port;
  if (colon != std::string_view::npos) {
    std::string_view digits = host_port.substr(colon + 1);
    uint32_t value = 0;
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + uint32_t(c - '0');
      if (value > 65535) return std::nullopt;
    }
    if (!digits.empty()) port = value;
  }
  if (port && *port == (scheme == "http" ? 80u : 443u)) port.reset();  // the scheme's own port is not written
  auto serialized_host = parse_special_host(host);
  if (!serialized_host) return std::nullopt;

  // Path up to "?" or "#", the query up to "#", the fragment.
  std::string_view rest = std::string_view(s).substr(end);
  const size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  std::string href = scheme + "://" + userinfo + *serialized_host;
  if (port) href += ":" + std::to_string(*port);
  href += serialize_special_path(rest.substr(0, path_end));
  rest.remove_prefix(path_end);
  if (rest.starts_with("?")) {
    const size_t query_end = std::min(rest.find('#'), rest.size());
    href += "?" + percent_encode(rest.substr(1, query_end - 1), in_special_query_set);
    rest.remove_prefix(query_end);
  }
  if (rest.starts_with("#")) href += "#" + percent_encode(rest.substr(1), in_fragment_set);
  return href;
}

bool is_web_url(std::string_view input) { return web_url_href(input).has_value(); }

}  // namespace zorvik
