/*
 * Checks how a culture is put into the [Internationalization] section of a game's settings file
 * and taken out again. The ApplyCulture tests work on a fresh Ini folder, call
 * apply_culture_to_ini and compare the whole file byte for byte, so line ends, encoding and other
 * sections count too. A call with a culture sets both keys, while nullopt in its place restores
 * the values kept in the settings under the given name. The slot carries the old values out on a
 * first set, in the same shape that a restore reads back.
 */
#include "core/games/game_language.h"

#include <gtest/gtest.h>

#include "core/games/game_ini.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// The order of the members matters: path is built from root, so root has to be declared first. The
// file does not exist until a test writes it or apply_culture_to_ini creates it.
struct Ini {
  TempFolder root{"zorvik-lang"};
  fs::path path = root / "Config" / "GameUserSettings.ini";
};

TEST(ReadCultureValues, StringsAndNulls) {
  // A missing key is reported as null instead of being left out. The parentheses around json{...}
  // keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(read_culture_values("[Internationalization]\nCulture=en\n"),
            (json{{"Culture", "en"}, {"Language", nullptr}}));
  EXPECT_EQ(read_culture_values(""), (json{{"Culture", nullptr}, {"Language", nullptr}}));
}

TEST(ApplyCulture, FirstSetRemembersTheOldValuesAndAddsTheMissingKey) {
  Ini f;
  write_bytes(f.path, "[Internationalization]\r\nCulture=en\r\n\r\n[Other]\r\nk=v\r\n");
  std::optional<json> slot;
  ASSERT_TRUE(apply_culture_to_ini(f.path, "vi", std::nullopt, json::object(), "gameCulturePrev", slot));
  // Null records that Language was absent, which is what makes a later restore remove the key
  // instead of leaving an empty one.
  EXPECT_EQ(slot, (json{{"Culture", "en"}, {"Language", nullptr}}));
  EXPECT_EQ(read_bytes(f.path),
            "[Internationalization]\r\nCulture=vi\r\nLanguage=vi\r\n\r\n[Other]\r\nk=v\r\n");

  // With a culture already applied the slot stays empty.
  std::optional<json> second;
  ASSERT_TRUE(apply_culture_to_ini(f.path, "ru", "vi", json::object(), "gameCulturePrev", second));
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(read_bytes(f.path),
            "[Internationalization]\r\nCulture=ru\r\nLanguage=ru\r\n\r\n[Other]\r\nk=v\r\n");
}

TEST(ApplyCulture, SameCultureWritesNothingUnlessLineEndsChange) {
  Ini f;
  const std::string uniform = "[Internationalization]\nCulture=vi\nLanguage=vi\n";
  write_bytes(f.path, uniform);
  // The file's time tells whether it was written again.
  const auto time = fs::last_write_time(f.path) - std::chrono::hours(1);
  // Moving the time back an hour makes a second write visible even when it falls within the same
  // tick of the file system's clock.
  fs::last_write_time(f.path, time);
  std::optional<json> slot;
  ASSERT_TRUE(apply_culture_to_ini(f.path, "vi", "vi", json::object(), "gameCulturePrev", slot));
  EXPECT_EQ(fs::last_write_time(f.path), time);
  EXPECT_EQ(read_bytes(f.path), uniform);

  // One bare LF, one CRLF and a last line without an end: the values already match, yet the file
  // is written again with three CRLF lines.
  write_bytes(f.path, "[Internationalization]\nCulture=vi\r\nLanguage=vi");
  ASSERT_TRUE(apply_culture_to_ini(f.path, "vi", "vi", json::object(), "gameCulturePrev", slot));
  EXPECT_EQ(read_bytes(f.path), "[Internationalization]\r\nCulture=vi\r\nLanguage=vi\r\n");
}

TEST(ApplyCulture, MissingFileIsCreatedAndSectionAppended) {
  Ini f;
  std::optional<json> slot;
  // Nothing here has made the Config folder, so the call has to create it along with the file. New
  // files get LF line ends.
  ASSERT_TRUE(apply_culture_to_ini(f.path, "vi", std::nullopt, json::object(), "isleCulturePrev", slot));
  EXPECT_EQ(read_bytes(f.path), "[Internationalization]\nCulture=vi\nLanguage=vi\n");
  EXPECT_EQ(slot, (json{{"Culture", nullptr}, {"Language", nullptr}}));

  write_bytes(f.path, "[A]\nk=v\n");
  ASSERT_TRUE(apply_culture_to_ini(f.path, "vi", std::nullopt, json::object(), "isleCulturePrev", slot));
  // The appended section is set off from the existing text by one blank line.
  EXPECT_EQ(read_bytes(f.path), "[A]\nk=v\n\n[Internationalization]\nCulture=vi\nLanguage=vi\n");
}

TEST(ApplyCulture, Utf16WithMarkAndCrLfIsWrittenBackTheSameWay) {
  for (TextEncoding encoding : {TextEncoding::Utf16Le, TextEncoding::Utf16Be}) {
    Ini f;
    write_bytes(f.path, encode_text("[Internationalization]\r\nCulture=en\r\nLanguage=en\r\n", encoding));
    std::optional<json> slot;
    ASSERT_TRUE(apply_culture_to_ini(f.path, "vi", std::nullopt, json::object(), "gameCulturePrev", slot));
    // The expected bytes come from the same encoder, so a changed byte order or a CRLF turned into
    // LF would fail here.
    EXPECT_EQ(read_bytes(f.path),
              encode_text("[Internationalization]\r\nCulture=vi\r\nLanguage=vi\r\n", encoding));
  }
}

// With an applied culture, both keys are restored as long as at least one of them still holds
// exactly that culture; in the second case fr/vi becomes en/en-US, while fr/de stays. The
// comparison is by case, so VI does not count as vi. Without an applied culture, the restore
// happens when a key is missing and is skipped when both are present. A previous value that is not
// text removes its key.
TEST(ApplyCulture, RestoreTable) {
  const json prev_both{{"Culture", "en"}, {"Language", "en-US"}};
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> applied;
    json settings;
    std::string after;
  };
  const Case cases[] = {
      {"still both applied",
       "[Internationalization]\nCulture=vi\nLanguage=vi\n",
       "vi",
       {{"gameCulturePrev", prev_both}},
       "[Internationalization]\nCulture=en\nLanguage=en-US\n"},
      {"member changed Culture only",
       "[Internationalization]\nCulture=fr\nLanguage=vi\n",
       "vi",
       {{"gameCulturePrev", prev_both}},
       "[Internationalization]\nCulture=en\nLanguage=en-US\n"},
      {"member changed both",
       "[Internationalization]\nCulture=fr\nLanguage=de\n",
       "vi",
       {{"gameCulturePrev", prev_both}},
       "[Internationalization]\nCulture=fr\nLanguage=de\n"},
      {"case differs: changed by the member",
       "[Internationalization]\nCulture=VI\nLanguage=Vi\n",
       "vi",
       {{"gameCulturePrev", prev_both}},
       "[Internationalization]\nCulture=VI\nLanguage=Vi\n"},
      {"previous nulls remove both keys",
       "[Internationalization]\nCulture=vi\nLanguage=vi\n[B]\n",
       "vi",
       {{"gameCulturePrev", {{"Culture", nullptr}, {"Language", nullptr}}}},
       "[Internationalization]\n[B]\n"},
      {"no previous entry removes both", "[Internationalization]\nCulture=vi\nLanguage=vi\n", "vi",
       json::object(), "[Internationalization]\n"},
      {"previous entry not an object removes both",
       "[Internationalization]\nCulture=vi\nLanguage=vi\n",
       "vi",
       {{"gameCulturePrev", "en"}},
       "[Internationalization]\n"},
      {"a non-text member removes its key",
       "[Internationalization]\nCulture=vi\nLanguage=vi\n",
       "vi",
       {{"gameCulturePrev", {{"Culture", 5}, {"Language", "en"}}}},
       "[Internationalization]\nLanguage=en\n"},
      {"no applied culture and a key missing",
       "[Internationalization]\nCulture=fr\n",
       std::nullopt,
       {{"gameCulturePrev", prev_both}},
       "[Internationalization]\nCulture=en\nLanguage=en-US\n"},
      {"no applied culture, both keys present",
       "[Internationalization]\nCulture=fr\nLanguage=fr\n",
       std::nullopt,
       {{"gameCulturePrev", prev_both}},
       "[Internationalization]\nCulture=fr\nLanguage=fr\n"},
  };
  for (const auto& c : cases) {
    Ini f;
    write_bytes(f.path, c.before);
    std::optional<json> slot;
    // The view points into c.applied, which lives in the table for the whole loop.
    auto applied = c.applied ? std::optional<std::string_view>(*c.applied) : std::nullopt;
    ASSERT_TRUE(apply_culture_to_ini(f.path, std::nullopt, applied, c.settings, "gameCulturePrev", slot))
        << c.name;
    EXPECT_EQ(read_bytes(f.path), c.after) << c.name;
    // A restore has no old values to hand out, so the slot stays empty even when the file was
    // changed.
    EXPECT_EQ(slot, std::nullopt) << c.name;
  }
}

TEST(ApplyCulture, UnreadableFileIsLeftAlone) {
  Ini f;
  // The byte C3 opens a two-byte UTF-8 sequence, but the parenthesis after it cannot continue one,
  // so the text does not decode.
  write_bytes(f.path, "Culture=\xC3(\n");
  std::optional<json> slot;
  auto result = apply_culture_to_ini(f.path, "vi", std::nullopt, json::object(), "gameCulturePrev", slot);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "not UTF-8 or UTF-16 text");
  // Decoding fails before any old value is known, so there is nothing to put into the slot.
  EXPECT_EQ(slot, std::nullopt);
  EXPECT_EQ(read_bytes(f.path), "Culture=\xC3(\n");
}

TEST(ApplyCulture, FailedWriteStillFillsTheSlot) {
  Ini f;
  write_bytes(f.path, "[Internationalization]\nCulture=en\n");
  // The temporary file's name is taken by a folder with content: the write fails.
  write_bytes(fs::path(f.path.string() + ".zorvik.tmp") / "x", "x");
  std::optional<json> slot;
  EXPECT_FALSE(
      apply_culture_to_ini(f.path, "vi", std::nullopt, json::object(), "gameCulturePrev", slot).has_value());
  // The old values are handed out although the call failed, so the slot alone does not tell a
  // caller that the culture was applied. The settings file keeps its text because the failure
  // comes before it is replaced.
  EXPECT_EQ(slot, (json{{"Culture", "en"}, {"Language", nullptr}}));
  EXPECT_EQ(read_bytes(f.path), "[Internationalization]\nCulture=en\n");
}

}  // namespace
}  // namespace zorvik
