/*
 * Turns JSON text into values, values into compact text, and failures into the messages that
 * readers return. parse_text turns away a byte-order mark or a NUL byte, then drives Parser, which
 * builds the tree while counting depth and keeping the error text. write_json walks a value
 * recursively and hands strings to write_string and numbers to the Kind writers. format_float
 * serves both failure texts and output, so a finite double looks the same in both.
 */
#include "core/util/json_record.h"

#include <cmath>
#include <cstdio>

namespace zorvik::rec {

namespace {

// Debug form of a text, as failure texts quote it: in double quotes, with the
// quotation mark, backslash, \t \r \n \0 and other ASCII control characters
// escaped; every other character as it is.
std::string quote_for_message(std::string_view s) {
  std::string out = "\"";
  // Bytes are taken as unsigned so that those from 0x80 up, parts of UTF-8 characters, are not
  // mistaken for negative values below 0x20.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// A DOM-building parser that keeps the parse error's text and limits nesting.
class Parser : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  // The false turns the base's exceptions off, so failures come back as return values. sax_parse
  // is a template over the handler type, which is why the methods below are called although the
  // base's are not virtual.
  explicit Parser(json& root) : json_sax_dom_parser(root, false) {}

  bool start_object(std::size_t n) {
    // Counted before the base builds the level: the 128th passes and the 129th stops the parse.
    // Objects and arrays share the count.
    if (++depth_ > kMaxTextDepth) return too_deep();
    return json_sax_dom_parser::start_object(n);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > kMaxTextDepth) return too_deep();
    return json_sax_dom_parser::start_array(n);
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close = what.find("] "); !what.empty() && what.front() == '[' && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool too_deep() {
    error_ = "recursion limit exceeded";
    return false;
  }
  std::size_t depth_ = 0;
  std::string error_;
};

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms, which is why two-byte
  // sequences need no such check further down.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // Refuses overlong forms such as e0 80 80, surrogates such as ed a0 80 (0xd800), and values past
  // 0x10ffff.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n;
}

}  // namespace

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // With no precision given, to_chars yields the fewest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr);  // "-d.ddde+XX"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int exp10 = std::stoi(std::string(sci.substr(e + 1)));
  const int length = static_cast<int>(digits.size());
  // 3600 arrives as 3.6e+03: digits 36, exp10 3, length 2, so k is 2 and kk is 4, and the first
  // branch writes 36, two zeros and .0. For 1.5, k is -1 and kk is 1, so the point goes after one
  // digit.
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // For 0.001 kk is -2, so two zeros stand between the point and the digit 1. The smallest power
    // of ten written this way is 0.00001; 1e-6 has kk -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1e16 has kk 17 and comes here, while 1e15 is still written out in full.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case json::value_t::string: return "string " + quote_for_message(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "invalid JSON value";
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_integer_value(int64_t n, std::string_view expected) {
  return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected);
}

std::string invalid_integer_value(uint64_t n, std::string_view expected) {
  return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected);
}

std::expected<json, std::string> parse_text(std::string_view body) {
  // nlohmann's lexer steps over a leading byte-order mark by itself.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before the JSON value"));
  if (auto at = find_nul_byte(body)) return std::unexpected("NUL byte at offset " + std::to_string(*at));
  json root;
  Parser sax(root);
  // With no NUL in the text, sax_parse insists on the whole input being one
  // value; the only characters it skips around it are space, tab, LF and CR.
  const bool ok = json::sax_parse(body.begin(), body.end(), &sax);
  // After a failure root may hold a half-built value, so it is dropped and only the text goes
  // back.
  if (!ok || root.is_discarded()) {
    std::string error = sax.error();
    if (error.empty()) error = "invalid JSON";
    return std::unexpected(std::move(error));
  }
  return root;
}

std::optional<std::size_t> find_nul_byte(std::string_view text) {
  // The needle is a char: as a C string "\0" would be empty and match at offset 0.
  const auto at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      // Only one byte is stepped over, so reading resumes at the very next one: e2 82 followed by
      // A gives two U+FFFD and then A.
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

// Recursion goes one call deeper per nesting level. Values from parse_text stop at kMaxTextDepth,
// but a value built in code meets no such limit here.
void write_json(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded: out += "null"; return;
    case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: Kind<int64_t>::write(out, value.get<int64_t>()); return;
    case json::value_t::number_unsigned: Kind<uint64_t>::write(out, value.get<uint64_t>()); return;
    case json::value_t::number_float: Kind<double>::write(out, value.get<double>()); return;
    case json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case json::value_t::binary: out += "null"; return;
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ',';
        first = false;
        write_json(out, e);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write_json(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

void Kind<double>::write(std::string& out, double d) {
  // JSON has no NaN or infinity. For a finite double format_float writes a point or an exponent,
  // so the number is read back as floating point, not as an integer.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += format_float(d);
}

}  // namespace zorvik::rec
