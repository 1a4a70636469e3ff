#include "core/util/json_record.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::rec {
namespace {

struct Inner {
  std::string name;
  bool operator==(const Inner&) const = default;
  static constexpr std::string_view record_name = "Inner";
  static auto record_fields() { return std::tuple{required("name", &Inner::name)}; }
};

// One field of each kind and presence.
struct Sample {
  std::string text;
  std::optional<std::string> note;
  uint64_t big = 0;
  uint32_t mid = 0;
  int64_t signed_ = 0;
  bool flag = false;
  std::vector<std::string> list;
  std::map<std::string, uint32_t> counts;
  Inner inner;
  std::optional<Inner> extra;
  json raw;
  uint32_t level = 7;
  bool on = true;
  bool operator==(const Sample&) const = default;

  static constexpr std::string_view record_name = "Sample";
  static auto record_fields() {
    return std::tuple{required("text", &Sample::text),
                      optional("note", &Sample::note),
                      required("big", &Sample::big),
                      required("mid", &Sample::mid),
                      required("signed", &Sample::signed_),
                      required("flag", &Sample::flag),
                      defaulted("list", &Sample::list, std::vector<std::string>{"a"}),
                      defaulted("counts", &Sample::counts, std::map<std::string, uint32_t>{}),
                      required("inner", &Sample::inner),
                      optional("extra", &Sample::extra),
                      optional("raw", &Sample::raw),
                      defaulted("level", &Sample::level, 7u),
                      defaulted("on", &Sample::on, true)};
  }
};

struct WithOmitted {
  std::string a;
  std::optional<std::string> b;
  uint32_t c = 0;
  static constexpr std::string_view record_name = "WithOmitted";
  static auto record_fields() {
    return std::tuple{required("a", &WithOmitted::a), optional("b", &WithOmitted::b).omitted_when_absent(),
                      required("c", &WithOmitted::c)};
  }
};

constexpr std::string_view kMinimal = R"({"text":"t","big":1,"mid":2,"signed":-3,"flag":true,"inner":{"name":"n"}})";

TEST(JsonRecord, MinimalObjectTakesDefaultsAndAbsentOptionals) {
  auto r = read_text<Sample>(kMinimal);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->text, "t");
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->big, 1u);
  EXPECT_EQ(r->mid, 2u);
  EXPECT_EQ(r->signed_, -3);
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->list, std::vector<std::string>{"a"});
  EXPECT_TRUE(r->counts.empty());
  EXPECT_EQ(r->inner.name, "n");
  EXPECT_FALSE(r->extra.has_value());
  EXPECT_TRUE(r->raw.is_null());
  EXPECT_EQ(r->level, 7u);
  EXPECT_TRUE(r->on);
  EXPECT_EQ(write_text(*r),
            R"({"text":"t","note":null,"big":1,"mid":2,"signed":-3,"flag":true,"list":["a"],"counts":{},)"
            R"("inner":{"name":"n"},"extra":null,"raw":null,"level":7,"on":true})");
}

TEST(JsonRecord, FullObjectRoundTripsInDeclarationOrder) {
  // Keys come in another order, with unknown keys of every shape in between.
  const std::string in =
      R"({"on":false,"zzz":{"deep":[1,{"x":null}]},"level":0,"raw":{"b":1,"a":[true,2.5]},"extra":{"name":"e","more":1},)"
      R"("inner":{"name":"n"},"counts":{"y":2,"x":1},"list":[],"flag":false,"signed":9223372036854775807,)"
      R"("mid":4294967295,"big":18446744073709551615,"note":"ghi","text":"t","Text":5})";
  auto r = read_text<Sample>(in);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(write_text(*r),
            R"({"text":"t","note":"ghi","big":18446744073709551615,"mid":4294967295,"signed":9223372036854775807,)"
            R"("flag":false,"list":[],"counts":{"x":1,"y":2},"inner":{"name":"n"},"extra":{"name":"e"},)"
            R"("raw":{"a":[true,2.5],"b":1},"level":0,"on":false})");
  // Written and read again, nothing changes.
  auto again = read_text<Sample>(write_text(*r));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *r);
}

TEST(JsonRecord, NullReadsAbsentForOptionalKinds) {
  auto r = read_text<Sample>(
      R"({"text":"t","note":null,"big":1,"mid":2,"signed":-3,"flag":true,"inner":{"name":"n"},"extra":null,"raw":null})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->note.has_value());
  EXPECT_FALSE(r->extra.has_value());
  EXPECT_TRUE(r->raw.is_null());
}

// The minimal object with one key set to the given JSON text (added when the
// minimal object has no such key).
std::string with(std::string_view key, std::string_view value) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"text", "\"t\""}, {"big", "1"},     {"mid", "2"},
                                                            {"signed", "-3"},    {"flag", "true"}, {"inner", R"({"name":"n"})"}};
  bool found = false;
  for (auto& [k, v] : pairs)
    if (k == key) {
      v = value;
      found = true;
    }
  if (!found) pairs.emplace_back(key, value);
  std::string s = "{";
  for (const auto& [k, v] : pairs) s += (s.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
  return s + "}";
}

struct Refusal {
  std::string input;
  std::string error;
};

TEST(JsonRecord, RefusalsCarryTheFailureText) {
  const std::vector<Refusal> table = {
      {R"({"big":1,"mid":2,"signed":-3,"flag":true,"inner":{"name":"n"}})", "missing field `text`"},
      {R"({"text":"t","big":1,"mid":2,"signed":-3,"flag":true})", "missing field `inner`"},
      {R"({"text":"t","big":1,"mid":2,"signed":-3,"flag":true,"inner":{}})", "missing field `name`"},
      {with("big", R"("3600")"), R"(invalid type: string "3600", expected u64)"},
      {with("big", R"(3600.0)"), "invalid type: floating point `3600.0`, expected u64"},
      {with("big", R"(1e3)"), "invalid type: floating point `1000.0`, expected u64"},
      {with("big", R"(1.5)"), "invalid type: floating point `1.5`, expected u64"},
      {with("big", R"(18446744073709551616)"), "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {with("big", R"(-1)"), "invalid value: integer `-1`, expected u64"},
      {with("big", R"(null)"), "invalid type: null, expected u64"},
      {with("mid", R"(4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {with("mid", R"(true)"), "invalid type: boolean `true`, expected u32"},
      {with("signed", R"(9223372036854775808)"), "invalid value: integer `9223372036854775808`, expected i64"},
      {with("signed", R"([])"), "invalid type: sequence, expected i64"},
      {with("text", R"(null)"), "invalid type: null, expected a string"},
      {with("text", R"(5)"), "invalid type: integer `5`, expected a string"},
      {with("text", R"({})"), "invalid type: map, expected a string"},
      {with("note", R"(false)"), "invalid type: boolean `false`, expected a string"},
      {with("flag", R"("true")"), R"(invalid type: string "true", expected a boolean)"},
      {with("flag", R"(0)"), "invalid type: integer `0`, expected a boolean"},
      {with("list", R"(null)"), "invalid type: null, expected a sequence"},
      {with("list", R"("a")"), R"(invalid type: string "a", expected a sequence)"},
      {with("list", R"(["a",1])"), "invalid type: integer `1`, expected a string"},
      {with("counts", R"([])"), "invalid type: sequence, expected a map"},
      {with("counts", R"({"a":-2})"), "invalid value: integer `-2`, expected u32"},
      {with("level", R"(null)"), "invalid type: null, expected u32"},
      {with("on", R"(null)"), "invalid type: null, expected a boolean"},
      {with("extra", R"("x")"), R"(invalid type: string "x", expected struct Inner)"},
      {with("extra", R"([])"), "invalid type: sequence, expected struct Inner"},
      {R"({"text":"t","big":1,"mid":2,"signed":-3,"flag":true,"inner":null})", "invalid type: null, expected struct Inner"},
      // A wrong kind is reported before a key that never came.
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected struct Sample)"},
      {"3", "invalid type: integer `3`, expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      {"[]", "invalid type: sequence, expected struct Sample"},
      {with("big", R"("a\"b\\c\nd\u0001")"), R"(invalid type: string "a\"b\\c\nd\u{1}", expected u64)"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.input);
    auto r = read_text<Sample>(row.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), row.error);
  }
}

TEST(JsonRecord, WholeInputRule) {
  for (std::string_view ok : {" \t\r\n{\"name\":\"n\"} \t\r\n", "{\"name\":\"n\"}\n"}) {
    auto r = read_text<Inner>(ok);
    EXPECT_TRUE(r.has_value()) << ok;
  }
  for (std::string_view bad : {"{\"name\":\"n\"}x", "{\"name\":\"n\"}{}", "{\"name\":\"n\"}\f", "{\"name\":\"n\"}\v",
                               "{\"name\":\"n\"},", "", "   ", "{\"name\":\"n\"", "{\"name\":\"n\",}",
                               "\xEF\xBB\xBF{\"name\":\"n\"}", " \xEF\xBB\xBF{\"name\":\"n\"}"}) {
    auto r = read_text<Inner>(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

// nlohmann's lexer takes a NUL byte for the end of the input: a text is
// still refused when a NUL and anything else follow its value.
TEST(JsonRecord, ANulByteEndsNothing) {
  using namespace std::string_literals;
  struct Row {
    std::string text;
    std::optional<json> value;  // none: refused
  };
  const Row rows[] = {
      {"{\"a\":1}\0"s, std::nullopt},
      {"{\"a\":1}\0{\"b\":2}"s, std::nullopt},
      {"{\"a\":1}\0garbage"s, std::nullopt},
      {"{\"a\":1} \0 "s, std::nullopt},  // inside the white space after the value
      {"{\"a\":1}\n\0\n"s, std::nullopt},
      {"{\"a\":1}\0\0\0\0"s, std::nullopt},
      {"\0{\"a\":1}"s, std::nullopt},
      {"[1,\0 2]"s, std::nullopt},
      {"{\"a\":\"x\0y\"}"s, std::nullopt},  // a raw NUL inside a string
      {"7\0"s, std::nullopt},
      {"true\0x"s, std::nullopt},
      {"\"s\"\0"s, std::nullopt},
      {"\0"s, std::nullopt},
      // Written as an escape, a NUL in a string is an ordinary character.
      {R"({"a":"x\u0000y"})", json{{"a", "x\0y"s}}},
      {R"("\u0000")", json("\0"s)},
      {"{\"a\":1}", json{{"a", 1}}},
      {" \t{\"a\":1}\r\n", json{{"a", 1}}},
      {"[1,2]", json{1, 2}},
      {"0", json(0)},
  };
  for (const Row& row : rows) {
    auto parsed = parse_text(row.text);
    if (row.value) {
      ASSERT_TRUE(parsed.has_value()) << ::testing::PrintToString(row.text) << ": " << parsed.error();
      EXPECT_EQ(*parsed, *row.value) << ::testing::PrintToString(row.text);
    } else {
      EXPECT_FALSE(parsed.has_value()) << ::testing::PrintToString(row.text) << " read as " << parsed->dump();
      if (!parsed) {
        EXPECT_FALSE(parsed.error().empty());
      }
    }
    // The records read through the same rule.
    EXPECT_EQ(read_text<json>(row.text).has_value(), row.value.has_value()) << ::testing::PrintToString(row.text);
  }
}

TEST(JsonRecord, NestingBeyondTheLimitIsRefused) {
  const std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_text(ok).has_value());
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto r = parse_text(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "recursion limit exceeded");
}

TEST(JsonRecord, IntegerWidths) {
  struct Row {
    json value;
    bool u8_ok, u16_ok, i32_ok;
  };
  const std::vector<Row> rows = {
      {255, true, true, true},        {256, false, true, true},    {65536, false, false, true},
      {-1, false, false, true},       {-2147483648LL, false, false, true}, {-2147483649LL, false, false, false},
      {2147483648LL, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(read_value<uint8_t>(row.value).has_value(), row.u8_ok);
    EXPECT_EQ(read_value<uint16_t>(row.value).has_value(), row.u16_ok);
    EXPECT_EQ(read_value<int32_t>(row.value).has_value(), row.i32_ok);
  }
  EXPECT_EQ(read_value<uint8_t>(json(256)).error(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_value<int32_t>(json(-2147483649LL)).error(), "invalid value: integer `-2147483649`, expected i32");
  // A value built in code as a signed integer still reads into an unsigned field.
  EXPECT_EQ(read_value<uint64_t>(json(static_cast<int64_t>(5))).value(), 5u);
}

TEST(JsonRecord, FloatDescriptions) {
  const std::vector<std::pair<double, std::string>> rows = {
      {3600.0, "3600.0"}, {1.5, "1.5"},     {-2.25, "-2.25"},    {0.001, "0.001"}, {0.0001, "0.0001"},
      {1e-5, "0.00001"}, {1e-6, "1e-6"},     {1e16, "1e16"},   {1e15, "1000000000000000.0"}, {1.25e20, "1.25e20"},
      {0.0, "0.0"},       {-0.0, "-0.0"},   {1e300, "1e300"},    {123456.789, "123456.789"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(format_float(value), text) << text;
}

TEST(JsonRecord, TextEscaping) {
  std::string out;
  write_string(out, std::string("q\" b\\ \n\r\t\b\f \x01\x1f \x7f / é Việt 😀 \0.", 36));
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\n\\r\\t\\b\\f \\u0001\\u001f \x7f / é Việt 😀 \\u0000.\"");
  // Invalid UTF-8 never reaches the output as such.
  out.clear();
  write_string(out, "a\xff" "b\xc3");
  EXPECT_EQ(out, "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"");
  // The output reads back as the same text.
  const std::string original = "tab\there \"quoted\" \x02 Tiếng Việt";
  auto back = read_text<std::string>(write_text(original));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, original);
}

TEST(JsonRecord, OmittedWhenAbsentLeavesNoTrace) {
  WithOmitted w{"x", std::nullopt, 3};
  EXPECT_EQ(write_text(w), R"({"a":"x","c":3})");
  EXPECT_EQ(to_value(w).dump(), R"({"a":"x","c":3})");
  w.b = "y";
  EXPECT_EQ(write_text(w), R"({"a":"x","b":"y","c":3})");
}

TEST(JsonRecord, ToValueHoldsSortedKeysAndNulls) {
  auto r = read_text<Sample>(kMinimal);
  ASSERT_TRUE(r.has_value());
  const json v = to_value(*r);
  EXPECT_EQ(v.dump(),
            R"({"big":1,"counts":{},"extra":null,"flag":true,"inner":{"name":"n"},"level":7,"list":["a"],)"
            R"("mid":2,"note":null,"on":true,"raw":null,"signed":-3,"text":"t"})");
  // A value turned back into a record gives the same record.
  auto back = read_value<Sample>(v);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, *r);
}

TEST(JsonRecord, RawJsonKeepsAnyValue) {
  for (std::string_view text : {R"("s")", "12", "-4", "2.5", "true", "[1,\"a\"]", R"({"b":{"d":1,"c":2},"a":[]})"}) {
    auto v = read_text<json>(text);
    ASSERT_TRUE(v.has_value()) << text;
    auto again = parse_text(write_text(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *v) << text;
  }
  EXPECT_EQ(write_text(*read_text<json>(R"({"b":{"d":1,"c":2},"a":[]})")), R"({"a":[],"b":{"c":2,"d":1}})");
}

}  // namespace
}  // namespace zorvik::rec
