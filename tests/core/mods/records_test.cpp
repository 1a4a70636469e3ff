#include "core/mods/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

using nlohmann::json;

json required_entry() {
  return json::parse(R"({"id":"m1","name":"Việt hoá","version":"1.0","fileName":"a.pak","sha256":"AB",)"
                     R"("size":5000000000,"signature":"c2ln","url":"/files/a.pak"})");
}

TEST(ModListRecord, EntryWithRequiredKeysOnlyTakesDefaults) {
  auto e = mod_entry_from_value(required_entry());
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->id, "m1");
  EXPECT_EQ(e->name, "Việt hoá");
  EXPECT_EQ(e->size, 5000000000u);
  EXPECT_EQ(e->url, "/files/a.pak");
  EXPECT_EQ(e->description, "");
  EXPECT_FALSE(e->optional);
  EXPECT_EQ(e->kind, ModKind::pak);
  EXPECT_FALSE(e->culture.has_value());
  EXPECT_EQ(e->build, BuildConstraints{});
  EXPECT_FALSE(e->joinCritical);
}

TEST(ModListRecord, FullListReads) {
  json entry = required_entry();
  entry.update(json::parse(R"({"description":"d","optional":true,"kind":"locres","culture":"vi","joinCritical":true,)"
                           R"("build":{"verifiedBuilds":["1.2.3"],"incompatibleBuilds":["0.9"],"minBuild":null,)"
                           R"("maxBuild":"2.0","other":1},"extra":[1]})"));
  json reply = {{"mods", json::array({entry, required_entry()})}, {"serverTime", 17}};
  auto list = mod_list_from_value(reply);
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->mods.size(), 2u);
  const ModEntry& m = list->mods[0];
  EXPECT_EQ(m.description, "d");
  EXPECT_TRUE(m.optional);
  EXPECT_EQ(m.kind, ModKind::locres);
  EXPECT_EQ(m.culture, "vi");
  EXPECT_TRUE(m.joinCritical);
  EXPECT_EQ(m.build, (BuildConstraints{{"1.2.3"}, {"0.9"}, std::nullopt, "2.0"}));
  EXPECT_EQ(list->mods[1], *mod_entry_from_value(required_entry()));
  auto empty = mod_list_from_value(json::parse(R"({"mods":[]})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->mods.empty());
}

TEST(ModListRecord, KindReaderTable) {
  const std::vector<std::pair<json, ModKind>> table = {
      {"pak", ModKind::pak},         {"locres", ModKind::locres}, {"LOCRES", ModKind::unknown},
      {"Pak", ModKind::unknown},     {"", ModKind::unknown},      {"unknown", ModKind::unknown},
      {"texture", ModKind::unknown},
  };
  for (const auto& [value, kind] : table) {
    auto k = mod_kind_from_value(value);
    ASSERT_TRUE(k.has_value()) << value.dump();
    EXPECT_EQ(*k, kind) << value.dump();
    // An unknown kind never fails the entry.
    json entry = required_entry();
    entry["kind"] = value;
    auto e = mod_entry_from_value(entry);
    ASSERT_TRUE(e.has_value()) << value.dump();
    EXPECT_EQ(e->kind, kind);
  }
}

TEST(ModListRecord, Refusals) {
  auto entry_with = [](std::string_view key, json value) {
    json e = required_entry();
    e[std::string(key)] = std::move(value);
    return json{{"mods", json::array({e})}};
  };
  auto entry_without = [](std::vector<std::string> keys) {
    json e = required_entry();
    for (const auto& k : keys) e.erase(k);
    return json{{"mods", json::array({e})}};
  };
  const std::vector<std::pair<json, std::string>> table = {
      {json::object(), "missing field `mods`"},
      {json{{"mod", json::array()}}, "missing field `mods`"},
      {json{{"mods", nullptr}}, "invalid type: null, expected a sequence"},
      {json{{"mods", json::object()}}, "invalid type: map, expected a sequence"},
      {json{{"mods", json::array({"x"})}}, R"(invalid type: string "x", expected struct ModEntry)"},
      {json::array(), "invalid type: sequence, expected struct ModList"},
      {json("mods"), R"(invalid type: string "mods", expected struct ModList)"},
      {entry_without({"url"}), "missing field `url`"},
      {entry_without({"id", "url"}), "missing field `id`"},
      {entry_without({"signature", "size"}), "missing field `size`"},
      {entry_with("kind", nullptr), "invalid type: null, expected a string"},
      {entry_with("kind", 3), "invalid type: integer `3`, expected a string"},
      {entry_with("kind", true), "invalid type: boolean `true`, expected a string"},
      {entry_with("kind", json::array()), "invalid type: sequence, expected a string"},
      {entry_with("culture", 5), "invalid type: integer `5`, expected a string"},
      {entry_with("build", nullptr), "invalid type: null, expected struct BuildConstraints"},
      {entry_with("build", json::parse(R"({"verifiedBuilds":[123]})")), "invalid type: integer `123`, expected a string"},
      {entry_with("size", -1), "invalid value: integer `-1`, expected u64"},
      {entry_with("size", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {entry_with("size", "10"), R"(invalid type: string "10", expected u64)"},
      {entry_with("optional", nullptr), "invalid type: null, expected a boolean"},
      {entry_with("description", nullptr), "invalid type: null, expected a string"},
  };
  for (const auto& [value, error] : table) {
    auto r = mod_list_from_value(value);
    ASSERT_FALSE(r.has_value()) << value.dump();
    EXPECT_EQ(r.error(), error) << value.dump();
  }
}

TEST(ModListRecord, BuildConstraintsReader) {
  auto b = build_constraints_from_value(json::object());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, BuildConstraints{});
  auto one = build_constraints_from_value(json::parse(R"({"verifiedBuilds":["7"],"minBuild":null})"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->verifiedBuilds, std::vector<std::string>{"7"});
  EXPECT_FALSE(one->minBuild.has_value());
}

}  // namespace
}  // namespace zorvik
