// Records: named types with a fixed list of fields in a fixed order, read from
// JSON and written back as compact JSON.
//
// Declaring a record:
//
//   struct TokenPair {
//     std::string token;
//     std::string refreshToken;
//     uint64_t expiresIn = 0;
//     bool operator==(const TokenPair&) const = default;
//
//     static constexpr std::string_view record_name = "TokenPair";
//     static auto record_fields() {
//       return std::tuple{rec::required("token", &TokenPair::token),
//                         rec::required("refreshToken", &TokenPair::refreshToken),
//                         rec::required("expiresIn", &TokenPair::expiresIn)};
//     }
//   };
//
// Presence: rec::required(key, member), rec::optional(key, member) (only for
// members of an optional kind: std::optional<X> or nlohmann::json, where null
// and an absent key both mean absent), rec::defaulted(key, member, value)
// (an absent key takes the value; null still fails unless the kind is optional).
// A field made with `.omitted_when_absent()` is left out of the writer's output
// when its value is absent, instead of being written as null.
//
// Field kinds are given by specialisations of rec::Kind<T>: std::string,
// std::string_view (write only, for fixed texts), bool,
// every integer width (u8..u64, i8..i64), double, std::optional<X>,
// std::vector<X>, std::map<std::string, X>, nlohmann::json (raw JSON: any value
// is held unchanged; null stands for absent) and every record. A type with its
// own JSON form specialises rec::Kind (see the members used below). A record
// whose reading or writing departs from the field rules may define
//   static std::expected<T, std::string> read_record(const nlohmann::json&);
//   static void write_record(std::string& out, const T&);
//   static nlohmann::json record_to_value(const T&);
// and call rec::read_fields / rec::write_fields / rec::fields_to_value inside.
//
// Reading matches keys exactly, skips unknown keys, and fails on the first
// fault with the text a member may see (argument errors, mod-sync failures):
//   missing field `k`
//   invalid type: string "3600", expected u64
//   invalid value: integer `-1`, expected u64
// Writing is compact JSON with keys in declaration order (write_text), or a
// plain nlohmann::json whose objects keep sorted keys (to_value), for values
// placed inside other JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvik::rec {

using json = nlohmann::json;

// ---- Failure texts ----------------------------------------------------------

// "missing field `key`"
std::string missing_field(std::string_view key);
// What was found, as the failure texts name it: "null", "boolean `true`",
// "integer `5`", "floating point `3600.0`", "string \"x\"", "sequence", "map".
std::string describe_found(const json& value);
// "invalid type: <found>, expected <expected>"
std::string invalid_type(const json& found, std::string_view expected);
// "invalid value: integer `<n>`, expected <expected>"
std::string invalid_integer_value(int64_t n, std::string_view expected);
std::string invalid_integer_value(uint64_t n, std::string_view expected);
// Shortest round-trip form of a double: 3600.0, 1.5, 0.001, 1e300, 1.8446744073709552e19.
std::string format_float(double value);

// ---- Text -------------------------------------------------------------------

// The deepest nesting of arrays and objects parse_text reads.
inline constexpr std::size_t kMaxTextDepth = 128;

// Parses exactly one JSON value; space, tab, LF and CR may stand around it,
// anything else (a byte-order mark before it, a NUL byte anywhere) fails.
// Nesting deeper than kMaxTextDepth levels is refused before the levels past
// it are built.
std::expected<json, std::string> parse_text(std::string_view body);

// Where the text holds its first NUL byte, if it holds one. No JSON text does
// (inside a string it must be written as \u0000), but nlohmann's lexer takes
// a NUL for the end of the input, so that `{"a":1}` followed by a NUL and
// anything at all would pass for `{"a":1}`. Every reader that hands a text to
// nlohmann's parser refuses such a text first.
std::optional<std::size_t> find_nul_byte(std::string_view text);

// Appends s as a JSON string: only the quotation mark, the backslash and
// control characters below U+0020 are escaped, everything else is written as
// UTF-8. Bytes that are not valid UTF-8 are written as U+FFFD.
void write_string(std::string& out, std::string_view s);
// Appends a raw JSON value compactly (objects in sorted key order).
void write_json(std::string& out, const json& value);

// ---- Kinds ------------------------------------------------------------------

// Kind<T> provides:
//   static std::string expecting();                       // "a string", "u64", "struct X"
//   static std::expected<T, std::string> read(const json&);
//   static void write(std::string& out, const T&);
//   static json to_value(const T&);
//   static constexpr bool optional_kind;                  // null/absent read as absent
//   static bool is_absent(const T&);                      // optional kinds only
template <class T, class = void>
struct Kind;

template <>
struct Kind<std::string> {
  static constexpr bool optional_kind = false;
  static std::string expecting() { return "a string"; }
  static std::expected<std::string, std::string> read(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, expecting()));
    return v.get_ref<const std::string&>();
  }
  static void write(std::string& out, const std::string& s) { write_string(out, s); }
  static json to_value(const std::string& s) { return s; }
};

// A fixed text (a literal), for records that are only written.
template <>
struct Kind<std::string_view> {
  static constexpr bool optional_kind = false;
  static std::string expecting() { return "a string"; }
  static void write(std::string& out, std::string_view s) { write_string(out, s); }
  static json to_value(std::string_view s) { return std::string(s); }
};

template <>
struct Kind<bool> {
  static constexpr bool optional_kind = false;
  static std::string expecting() { return "a boolean"; }
  static std::expected<bool, std::string> read(const json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, expecting()));
    return v.get<bool>();
  }
  static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
  static json to_value(bool b) { return b; }
};

template <class T>
concept IntegerKind = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                      !std::same_as<T, wchar_t> && (sizeof(T) <= 8);

template <IntegerKind T>
struct Kind<T> {
  static constexpr bool optional_kind = false;
  static std::string expecting() {
    return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  }
  static std::expected<T, std::string> read(const json& v) {
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_integer_value(u, expecting()));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const int64_t i = v.get<int64_t>();
      if (i >= 0) {
        if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_integer_value(i, expecting()));
      } else if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(invalid_integer_value(i, expecting()));
      } else if (i < static_cast<int64_t>(std::numeric_limits<T>::min())) {
        return std::unexpected(invalid_integer_value(i, expecting()));
      }
      return static_cast<T>(i);
    }
    return std::unexpected(invalid_type(v, expecting()));
  }
  static void write(std::string& out, T n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
  }
  static json to_value(T n) {
    if constexpr (std::is_signed_v<T>)
      return static_cast<int64_t>(n);
    else
      return static_cast<uint64_t>(n);
  }
};

// Any JSON number; written in its shortest round-trip form (non-finite as null).
template <>
struct Kind<double> {
  static constexpr bool optional_kind = false;
  static std::string expecting() { return "f64"; }
  static std::expected<double, std::string> read(const json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, expecting()));
    return v.get<double>();
  }
  static void write(std::string& out, double d);
  static json to_value(double d) { return d; }
};

// Raw JSON: any value, held unchanged. Null means absent.
template <>
struct Kind<json> {
  static constexpr bool optional_kind = true;
  static std::string expecting() { return "any valid JSON value"; }
  static std::expected<json, std::string> read(const json& v) { return v; }
  static bool is_absent(const json& v) { return v.is_null(); }
  static void write(std::string& out, const json& v) { write_json(out, v); }
  static json to_value(const json& v) { return v; }
};

template <class X>
struct Kind<std::optional<X>> {
  static constexpr bool optional_kind = true;
  static std::string expecting() { return Kind<X>::expecting(); }
  static std::expected<std::optional<X>, std::string> read(const json& v) {
    if (v.is_null()) return std::optional<X>{};
    auto r = Kind<X>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<X>(std::move(*r));
  }
  static bool is_absent(const std::optional<X>& v) { return !v.has_value(); }
  static void write(std::string& out, const std::optional<X>& v) {
    if (v)
      Kind<X>::write(out, *v);
    else
      out += "null";
  }
  static json to_value(const std::optional<X>& v) { return v ? Kind<X>::to_value(*v) : json(nullptr); }
};

template <class X>
struct Kind<std::vector<X>> {
  static constexpr bool optional_kind = false;
  static std::string expecting() { return "a sequence"; }
  static std::expected<std::vector<X>, std::string> read(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, expecting()));
    std::vector<X> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Kind<X>::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static void write(std::string& out, const std::vector<X>& v) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      Kind<X>::write(out, e);
    }
    out += ']';
  }
  static json to_value(const std::vector<X>& v) {
    json a = json::array();
    for (const auto& e : v) a.push_back(Kind<X>::to_value(e));
    return a;
  }
};

template <class X>
struct Kind<std::map<std::string, X>> {
  static constexpr bool optional_kind = false;
  static std::string expecting() { return "a map"; }
  static std::expected<std::map<std::string, X>, std::string> read(const json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, expecting()));
    std::map<std::string, X> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = Kind<X>::read(it.value());
      if (!r) return std::unexpected(std::move(r.error()));
      out.emplace(it.key(), std::move(*r));
    }
    return out;
  }
  static void write(std::string& out, const std::map<std::string, X>& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : m) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      Kind<X>::write(out, e);
    }
    out += '}';
  }
  static json to_value(const std::map<std::string, X>& m) {
    json o = json::object();
    for (const auto& [k, e] : m) o[k] = Kind<X>::to_value(e);
    return o;
  }
};

// ---- Fields -----------------------------------------------------------------

enum class Presence { Required, Optional, Defaulted };

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;
  std::string_view key;
  M R::*member;
  Presence presence;
  std::optional<M> fallback;  // the default of a Defaulted field
  bool omit_when_absent = false;

  // Leaves the key out of the written text (and value) when the field is absent.
  Field omitted_when_absent() const {
    static_assert(Kind<M>::optional_kind, "only a field of an optional kind can be absent");
    Field f = *this;
    f.omit_when_absent = true;
    return f;
  }
};

template <class R, class M>
Field<R, M> required(std::string_view key, M R::*member) {
  return Field<R, M>{key, member, Presence::Required, std::nullopt};
}

template <class R, class M>
Field<R, M> optional(std::string_view key, M R::*member) {
  static_assert(Kind<M>::optional_kind, "an optional field needs an optional kind (std::optional or raw JSON)");
  return Field<R, M>{key, member, Presence::Optional, std::nullopt};
}

template <class R, class M, class V>
Field<R, M> defaulted(std::string_view key, M R::*member, V&& value) {
  return Field<R, M>{key, member, Presence::Defaulted, M(std::forward<V>(value))};
}

template <class T>
concept Record = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::record_fields();
};

// The record's field list, built once.
template <Record T>
const auto& fields_of() {
  static const auto fields = T::record_fields();
  return fields;
}

namespace detail {

template <class R, class M>
bool read_field(const json& object, const Field<R, M>& f, R& out, std::string& error,
                std::optional<std::string_view>& first_missing) {
  auto it = object.find(f.key);
  if (it == object.end()) {
    switch (f.presence) {
      case Presence::Required:
        if (!first_missing) first_missing = f.key;
        break;
      case Presence::Optional:
        out.*f.member = M{};
        break;
      case Presence::Defaulted:
        out.*f.member = *f.fallback;
        break;
    }
    return true;
  }
  auto r = Kind<M>::read(*it);
  if (!r) {
    error = std::move(r.error());
    return false;
  }
  out.*f.member = std::move(*r);
  return true;
}

template <class R, class M>
void write_field(std::string& out, const R& record, const Field<R, M>& f, bool& first) {
  if constexpr (Kind<M>::optional_kind) {
    if (f.omit_when_absent && Kind<M>::is_absent(record.*f.member)) return;
  }
  if (!first) out += ',';
  first = false;
  write_string(out, f.key);
  out += ':';
  Kind<M>::write(out, record.*f.member);
}

template <class R, class M>
void field_to_value(json& object, const R& record, const Field<R, M>& f) {
  if constexpr (Kind<M>::optional_kind) {
    if (f.omit_when_absent && Kind<M>::is_absent(record.*f.member)) return;
  }
  object[std::string(f.key)] = Kind<M>::to_value(record.*f.member);
}

}  // namespace detail

// Reads a record by its field list (the rules every record follows).
template <Record T>
std::expected<T, std::string> read_fields(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct " + std::string(T::record_name)));
  T out{};
  std::string error;
  std::optional<std::string_view> first_missing;
  const bool ok = std::apply(
      [&](const auto&... f) { return (detail::read_field(value, f, out, error, first_missing) && ...); },
      fields_of<T>());
  if (!ok) return std::unexpected(std::move(error));
  if (first_missing) return std::unexpected(missing_field(*first_missing));
  return out;
}

// Writes a record by its field list: compact, keys in declaration order.
template <Record T>
void write_fields(std::string& out, const T& record) {
  out += '{';
  bool first = true;
  std::apply([&](const auto&... f) { (detail::write_field(out, record, f, first), ...); }, fields_of<T>());
  out += '}';
}

// A record as a JSON value (keys sorted, as every held JSON object).
template <Record T>
json fields_to_value(const T& record) {
  json object = json::object();
  std::apply([&](const auto&... f) { (detail::field_to_value(object, record, f), ...); }, fields_of<T>());
  return object;
}

template <Record T>
struct Kind<T> {
  static constexpr bool optional_kind = false;
  static std::string expecting() { return "struct " + std::string(T::record_name); }
  static std::expected<T, std::string> read(const json& v) {
    if constexpr (requires { T::read_record(v); })
      return T::read_record(v);
    else
      return read_fields<T>(v);
  }
  static void write(std::string& out, const T& r) {
    if constexpr (requires { T::write_record(out, r); })
      T::write_record(out, r);
    else
      write_fields(out, r);
  }
  static json to_value(const T& r) {
    if constexpr (requires { T::record_to_value(r); })
      return T::record_to_value(r);
    else
      return fields_to_value(r);
  }
};

// ---- Entry points -------------------------------------------------------------

// Reads a value of kind T from an already parsed JSON value.
template <class T>
std::expected<T, std::string> read_value(const json& value) {
  return Kind<T>::read(value);
}

// Reads a value of kind T from JSON text (a whole reply body).
template <class T>
std::expected<T, std::string> read_text(std::string_view body) {
  auto parsed = parse_text(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return Kind<T>::read(*parsed);
}

// Compact JSON text, record keys in declaration order, absent optionals as null.
template <class T>
std::string write_text(const T& value) {
  std::string out;
  Kind<T>::write(out, value);
  return out;
}

// Appends the compact JSON text of value to out.
template <class T>
void append_text(std::string& out, const T& value) {
  Kind<T>::write(out, value);
}

// The value as plain JSON (objects with sorted keys).
template <class T>
json to_value(const T& value) {
  return Kind<T>::to_value(value);
}

}  // namespace zorvik::rec
