/*
 * Pins the JSON text that notification settings, mod status and update status are written as, and
 * the error text for settings that can't be read. Settings go from a JSON value through a reader
 * into a struct and out again through two writers, so a change on one side shows on the other. The
 * status records are only written here, from structs filled by position. Expected output is
 * spelled out as text, so key order, nulls and escaping all count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ui_records/notify_settings.h"
#include "core/ui_records/views.h"

namespace zorvik {
namespace {

using nlohmann::json;

// Keys stand in the text writer's own order, which is not alphabetical.
constexpr std::string_view kDefaultsText =
    R"({"system":true,"personal":true,"community":true,"dnd":false,"sound":true,"corner":"top-right","seconds":8})";

// An empty object is valid input and gives the default record. The two writers order keys
// differently: the text writer has a fixed order, while a dumped nlohmann value is sorted by key,
// so their texts can't be compared with each other.
TEST(NotifySettingsRecord, DefaultsAndBothWriters) {
  auto s = notify_settings_from_value(json::object());
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(*s, NotifySettings{});
  EXPECT_EQ(notify_settings_to_json(*s), kDefaultsText);
  EXPECT_EQ(notify_settings_to_value(*s).dump(),
            R"({"community":true,"corner":"top-right","dnd":false,"personal":true,"seconds":8,"sound":true,"system":true})");
  EXPECT_EQ(notify_settings_to_value(*s), rec::to_value(*s));
}

TEST(NotifySettingsRecord, ReaderTable) {
  struct Row {
    json value;
    std::string written;
  };
  // Keys left out take their defaults, and the unknown key "other" is ignored. Corner "middle" and
  // seconds 0 pass through unchanged; 4294967295 is the largest 32-bit unsigned number.
  const std::vector<Row> table = {
      {{{"dnd", true}},
       R"({"system":true,"personal":true,"community":true,"dnd":true,"sound":true,"corner":"top-right","seconds":8})"},
      {{{"seconds", 0}, {"corner", "middle"}, {"other", nullptr}},
       R"({"system":true,"personal":true,"community":true,"dnd":false,"sound":true,"corner":"middle","seconds":0})"},
      {{{"seconds", 4294967295u}, {"system", false}, {"personal", false}, {"community", false}, {"sound", false},
        {"corner", "bottom-left"}},
       R"({"system":false,"personal":false,"community":false,"dnd":false,"sound":false,"corner":"bottom-left","seconds":4294967295})"},
  };
  for (const auto& row : table) {
    auto s = notify_settings_arg_from_value(row.value);
    ASSERT_TRUE(s.has_value()) << row.value.dump() << ": " << s.error();
    EXPECT_EQ(notify_settings_to_json(*s), row.written);
    // Stored as a value and read back, the record is unchanged.
    auto back = notify_settings_from_value(notify_settings_to_value(*s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *s);
  }
}

// One wrong field refuses the whole record instead of falling back to that field's default. Null
// is a wrong type here, unlike a missing key; 8.0 is refused although it is whole, and 4294967296
// is one past the 32-bit limit.
TEST(NotifySettingsRecord, Refusals) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {R"({"seconds":8.0})", "invalid type: floating point `8.0`, expected u32"},
      {R"({"seconds":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"seconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"seconds":"8"})", R"(invalid type: string "8", expected u32)"},
      {R"({"seconds":null})", "invalid type: null, expected u32"},
      {R"({"corner":null,"dnd":true})", "invalid type: null, expected a string"},
      {R"({"dnd":1})", "invalid type: integer `1`, expected a boolean"},
      {"null", "invalid type: null, expected struct NotifySettings"},
      {"true", "invalid type: boolean `true`, expected struct NotifySettings"},
      {"3", "invalid type: integer `3`, expected struct NotifySettings"},
      {R"("x")", R"(invalid type: string "x", expected struct NotifySettings)"},
  };
  for (const auto& [text, error] : table) {
    // Both readers must refuse with the same words.
    for (auto reader : {&notify_settings_from_value, &notify_settings_arg_from_value}) {
      auto s = reader(json::parse(text));
      ASSERT_FALSE(s.has_value()) << text;
      EXPECT_EQ(s.error(), error) << text;
    }
  }
}

TEST(ViewRecords, ModsStatusWriter) {
  EXPECT_EQ(serialize_mods_status(ModsStatus{"checking", {}, std::nullopt, std::nullopt, std::nullopt}),
            R"({"state":"checking","mods":[],"current":null,"percent":null,"detail":null})");
  // The size needs more than 32 bits, and percent 0 must come out as 0, not as null. Quotes and
  // the tab are escaped, while Vietnamese letters stay as plain UTF-8.
  ModsStatus s{"syncing",
               {{"m1", "Việt hoá", "Bản \"dịch\"", "1.0", 5000000000, true, false, true, "locres"},
                {"m2", "b", "", "2", 0, false, true, false, "pak"}},
               "Việt hoá",
               0,
               "Chờ\tđóng game"};
  EXPECT_EQ(serialize_mods_status(s),
            R"({"state":"syncing","mods":[{"id":"m1","name":"Việt hoá","description":"Bản \"dịch\"","version":"1.0",)"
            R"("size":5000000000,"optional":true,"enabled":false,"installed":true,"kind":"locres"},)"
            R"({"id":"m2","name":"b","description":"","version":"2","size":0,"optional":false,"enabled":true,)"
            R"("installed":false,"kind":"pak"}],"current":"Việt hoá","percent":0,"detail":"Chờ\tđóng game"})");
  EXPECT_EQ(serialize_mod_view(s.mods[1]),
            R"({"id":"m2","name":"b","description":"","version":"2","size":0,"optional":false,"enabled":true,)"
            R"("installed":false,"kind":"pak"})");
  // Written as a number and not capped at 100.
  s.percent = 255;
  EXPECT_NE(serialize_mods_status(s).find(R"("percent":255)"), std::string::npos);
}

TEST(ViewRecords, UpdateStatusWriter) {
  // Empty optionals are written as null; their keys are never dropped.
  EXPECT_EQ(serialize_update_status(UpdateStatus{"current", std::nullopt, std::nullopt}),
            R"({"state":"current","version":null,"detail":null})");
  EXPECT_EQ(serialize_update_status(UpdateStatus{"downloading", "0.29.0", "1024 KB"}),
            R"({"state":"downloading","version":"0.29.0","detail":"1024 KB"})");
}

}  // namespace
}  // namespace zorvik
