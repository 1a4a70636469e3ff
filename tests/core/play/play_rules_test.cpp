/*
 * These tests pin the rules around starting a game: which server address is accepted, which Steam
 * link it produces, how a script's JSON output becomes a SteamRights verdict, and how fullscreen
 * settings are rewritten. The text functions are checked against tables of input and expected
 * result. Steam rights are tested in layers, from one row, through the whole output, to a run on a
 * fake script runner. The file tests share a fixture that gives them a scratch folder laid out
 * like the game's settings tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/play/play_rules.h"
#include "tests/support/fake_script_runner.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// An address needs a host and a port from 1 to 65535. One leading plus on the port is accepted, so
// "+7777" passes while "++1" and "-1" fail. Digits, letters, dots and hyphens pass in the host; an
// underscore, a space, brackets or a non-ASCII letter make it invalid.
TEST(ServerAddress, Table) {
  struct Case {
    const char* address;
    bool valid;
  } cases[] = {
      {"203.0.113.5:7777", true},
      {"play-1.thalvoren.example:27015", true},
      {"203.0.113.5:+7777", true},
      {"a:1", true},
      {"host:65535", true},
      {"203.0.113.5", false},
      {":7777", false},
      {"host:0", false},
      {"host:65536", false},
      {"host:abc", false},
      {"host:", false},
      {"host:++1", false},
      {"host:-1", false},
      {"bad_host:7777", false},
      {"[2001:db8::1]:7777", false},
      {"", false},
      {"hôst:7777", false},
      {"host :7777", false},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed address tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(is_valid_server_address(c.address), c.valid) << c.address;
  // The length limit applies to the host without its port: 253 characters pass although the whole
  // text is 255 long, and one more host character fails.
  EXPECT_TRUE(is_valid_server_address(std::string(253, 'a') + ":1"));
  EXPECT_FALSE(is_valid_server_address(std::string(254, 'a') + ":1"));
}

TEST(LaunchUrl, ConnectOnlyWithAValidAddress) {
  // The space between +connect and the address is written as %20, while the colon, and in the next
  // case the plus of the port, go in unescaped.
  EXPECT_EQ(launch_url(513710, "203.0.113.5:7777"), "steam://run/513710//+connect%20203.0.113.5:7777");
  EXPECT_EQ(launch_url(513710, "203.0.113.5:+7777"), "steam://run/513710//+connect%20203.0.113.5:+7777");
  // An address without a port does not fail the launch. It gives the same plain link form as
  // having no address, so the game starts without a connect argument.
  EXPECT_EQ(launch_url(513710, "203.0.113.5"), "steam://rungameid/513710");
  EXPECT_EQ(launch_url(376210, std::nullopt), "steam://rungameid/376210");
}

// A row speaks against access when its level differs from self in either direction, or when same
// is false. A null level, or a null self, takes the level comparison out, so same decides if it is
// given. An empty, null or absent steam list means not running, while output that cannot be read
// is undetermined. Text before the object is skipped but text after it is not, and a lone object
// under steam counts as a list of one.
TEST(SteamRights, ParserTable) {
  const SteamRights not_running{};
  const SteamRights ok{.running = true};
  const SteamRights blocked{.running = true, .blocked = true};
  const SteamRights undetermined{.undetermined = true};
  struct Case {
    const char* output;
    SteamRights expected;
  } cases[] = {
      {R"({"self":8192,"steam":[]})", not_running},
      {R"({"self":8192,"steam":[{"level":8192,"same":true}]})", ok},
      {R"({"self":8192,"steam":[{"level":12288,"same":true}]})", blocked},
      {R"({"self":12288,"steam":[{"level":8192,"same":true}]})", blocked},
      {R"({"self":8192,"steam":[{"level":8192,"same":false},{"level":8192,"same":false}]})", blocked},
      {R"({"self":8192,"steam":[{"level":null,"same":null}]})", ok},
      {R"({"self":null,"steam":[{"level":12288,"same":true}]})", ok},
      {R"({"self":null,"steam":[{"level":12288,"same":false}]})", blocked},
      {"WARNING: something\r\n{\"self\":8192,\"steam\":[{\"level\":8192,\"same\":true}]}\r\n", ok},
      {R"({"steam":null})", not_running},
      {R"({"self":8192})", not_running},
      {R"({"self":"x","steam":[]})", undetermined},
      {R"({"self":8192.0,"steam":[]})", undetermined},
      {R"({"self":99999999999999999999,"steam":[]})", undetermined},
      {R"({"self":8192,"steam":{"level":12288,"same":true}})", blocked},
      {R"({"self":8192,"steam":[5,"x"]})", not_running},
      {R"({"self":8192,"steam":[5,{"level":8192,"same":true}]})", ok},
      {R"({"self":8192,"steam":[{"level":"hi","same":true}]})", not_running},
      {R"({"self":8192,"steam":[]} trailing)", undetermined},
      {"", undetermined},
      {"no json here\n", undetermined},
      {"[1,2]", undetermined},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_elevation_rows(c.output), c.expected) << c.output;
}

// A row is an object with optional level and same, or an array of exactly those two values in that
// order. An absent or null key leaves its field unset, but the array form must have both places
// filled. The two oversized numbers fail differently: 9223372036854775808 still fits an unsigned
// 64-bit integer and is an invalid value, while 99999999999999999999 fits no 64-bit integer, is
// parsed as floating point, and is an invalid type.
TEST(SteamRights, RowTable) {
  using namespace std::string_view_literals;
  struct Case {
    // A view carries its own length, which the cases with an embedded zero byte rely on. As a
    // plain C string they would end at that byte and look like a valid row.
    std::string_view text;
    std::optional<Row> row;  // none: refused
    const char* error = "";
  };
  const Case cases[] = {
      {R"({"level": 12288, "same": true})", Row{12288, true}},
      {R"({"level": null})", Row{}},
      {R"({})", Row{}},
      {R"({"level": 8192, "same": false, "name": "steam", "name": "x"})", Row{8192, false}},  // skipped keys may repeat
      {R"([8192, false])", Row{8192, false}},
      {R"([null, null])", Row{}},
      {R"([-1, true])", Row{-1, true}},
      {R"({"level": 9223372036854775807})", Row{INT64_MAX, std::nullopt}},
      {R"({"level": "high"})", std::nullopt, "invalid type"},
      {R"({"level": 1, "level": 2})", std::nullopt, "duplicate field `level`"},
      {R"({"same": true, "level": 1, "same": true})", std::nullopt, "duplicate field `same`"},
      {R"({"level": 1, "level": 1, "level": 1})", std::nullopt, "duplicate field `level`"},
      {R"({"level": 8192.0})", std::nullopt, "invalid type"},
      {R"({"level": 9223372036854775808})", std::nullopt, "invalid value"},
      {R"({"level": 99999999999999999999})", std::nullopt, "invalid type"},
      {R"({"same": 1})", std::nullopt, "invalid type"},
      {R"([8192])", std::nullopt, "invalid length 1"},
      {R"([8192, false, 1])", std::nullopt, "invalid length 3"},
      {R"(["8192", false])", std::nullopt, "invalid type"},
      {R"(7)", std::nullopt, "invalid type"},
      {R"({"level": 1)", std::nullopt, "malformed JSON"},
      {"{\"level\": 1}\0"sv, std::nullopt, "malformed JSON"},
      {"{\"level\": 1}\0{\"level\": 12288}"sv, std::nullopt, "malformed JSON"},
  };
  for (const auto& c : cases) {
    auto row = read_row_text(c.text);
    // The ASSERT lines end the test at the first wrong kind of result, because the next line reads
    // the value or the error and needs that one to be present.
    if (c.row) {
      ASSERT_TRUE(row.has_value()) << c.text << ": " << row.error();
      EXPECT_EQ(*row, *c.row) << c.text;
    } else {
      ASSERT_FALSE(row.has_value()) << c.text;
      EXPECT_EQ(row.error(), c.error) << c.text;
    }
  }
  // Reading the rows of an array skips what read_row refuses.
  const auto rows = read_elevation_row(nlohmann::json::parse(R"([{"level": 8192, "same": true}, 7, [12288, true]])"));
  // Three elements give two rows: the bare 7 is dropped, and the object and the pair stay in input
  // order.
  EXPECT_EQ(rows, (std::vector<Row>{{8192, true}, {12288, true}}));
}

// A key given twice in the script's object makes it unreadable; in a row it
// makes that row one the reading skips.
TEST(SteamRights, RepeatedKeysAndTheArrayForm) {
  const SteamRights not_running{};
  const SteamRights ok{.running = true};
  const SteamRights blocked{.running = true, .blocked = true};
  const SteamRights undetermined{.undetermined = true};
  // One matching row is enough for ok, so 8192 beside 12288 passes when self is 8192. A skipped
  // row has no vote: the row with same given twice would have blocked at 12288, but it drops out
  // and the 8192 row decides. If the skipped row was the sole one, the list counts as empty and
  // the verdict is not running.
  struct Case {
    const char* output;
    SteamRights expected;
  } cases[] = {
      {R"({"self":8192,"steam":[[8192,true]]})", ok},
      {R"({"self":8192,"steam":[[12288,true]]})", blocked},
      {R"({"self":8192,"steam":[[8192,false]]})", blocked},
      {R"({"self":8192,"steam":[{"level":8192,"same":true}, 7, {"level":12288,"same":true}]})", ok},
      {R"({"self":8192,"self":12288,"steam":[]})", undetermined},
      {R"({"self":8192,"steam":[],"steam":[{"level":8192,"same":true}]})", undetermined},
      {R"({"self":8192,"steam":[{"level":8192,"level":12288,"same":true}]})", not_running},
      {R"({"self":8192,"steam":{"level":12288,"level":8192,"same":true}})", not_running},
      {R"({"self":8192,"steam":[{"level":12288,"same":true,"same":true},{"level":8192,"same":true}]})", ok},
      {R"({"self":8192,"other":1,"other":2,"steam":[[8192,true]]})", ok},
      {R"({"self":8192,"steam":[8192,true]})", not_running},  // the array of one process is no row
  };
  for (const auto& c : cases) EXPECT_EQ(parse_elevation_rows(c.output), c.expected) << c.output;
}

TEST(SteamRights, ReadRunsTheTokenScriptWithATenSecondLimit) {
  // The fake hands back the prepared output and records its runs, so no process is started here.
  test::FakeScriptRunner runner;
  runner.output = "{\"self\":8192,\"steam\":[{\"level\":12288,\"same\":true}]}\r\n";
  EXPECT_EQ(read_steam_elevation(runner, "powershell.exe"), (SteamRights{.running = true, .blocked = true}));
  // This must stop the test if nothing was recorded, since the next lines index the first run.
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].limit, std::chrono::seconds(10));
  EXPECT_EQ(runner.runs[0].program, "powershell.exe");

  // A run without output is undetermined, which differs from not running: the script gave no
  // answer about Steam.
  runner.output.reset();
  EXPECT_EQ(read_steam_elevation(runner, "powershell.exe"), (SteamRights{.undetermined = true}));
}

// The keys are matched with exact case and must be followed directly by the equals sign; white
// space before the key or around the value is tolerated and dropped. The value has to be exactly
// 0, so 00, 0.0 and 2 are left alone. No result means nothing needed changing. In the mixed case,
// a text with one CRLF and one bare LF comes out with CRLF throughout, while a final line break is
// kept or left absent as it was.
TEST(FullscreenLines, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"FullscreenMode=0", "FullscreenMode=1"},
      {"FullscreenMode=2", std::nullopt},
      {"FullscreenMode=1", std::nullopt},
      {"   LastConfirmedFullscreenMode=0", "LastConfirmedFullscreenMode=1"},
      {"PreferredFullscreenMode= 0", "PreferredFullscreenMode=1"},
      {"PreferredFullscreenMode =0", std::nullopt},
      {"fullscreenmode=0", std::nullopt},
      {"FullscreenModeX=0", std::nullopt},
      {"FullscreenMode", std::nullopt},
      {"FullscreenMode=00", std::nullopt},
      {"FullscreenMode=0.0", std::nullopt},
      {"FullscreenMode=0\n", "FullscreenMode=1\n"},
      {"[S]\r\nFullscreenMode=0\nX=1", "[S]\r\nFullscreenMode=1\r\nX=1"},
      {"A=1\n\tFullscreenMode=0 \nB=2\n", "A=1\nFullscreenMode=1\nB=2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_fullscreen_lines(c.in), c.out) << c.in;
}

// Gives each test its own folder, named after the test, so that the tests cannot see one another's
// files.
class FullscreenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("fullscreen-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder name can repeat between runs, so leftovers of an interrupted run are cleared
    // first; a stale file would break the checks that a file does not exist.
    fs::remove_all(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path ini(const char* folder) { return base_ / "TheIsle" / "Saved" / "Config" / folder / "GameUserSettings.ini"; }
  // Binary mode keeps CRLF and zero bytes as given, which the byte-for-byte comparisons need. The
  // unnamed stream closes at the end of its statement, so the content is written before the code
  // under test opens the file.
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path base_;
};

TEST_F(FullscreenFiles, OnlyTheExistingWindowsFileIsRewrittenAndNoneIsCreated) {
  write(ini("Windows"), "[/Script/Engine.GameUserSettings]\r\nFullscreenMode=0\r\n");
  // One file was present and changed, hence 1. The absent WindowsClient file is passed over
  // without an error.
  EXPECT_EQ(force_borderless_fullscreen(base_), 1);
  EXPECT_FALSE(fs::exists(ini("WindowsClient")));
  EXPECT_EQ(read(ini("Windows")), "[/Script/Engine.GameUserSettings]\r\nFullscreenMode=1\r\n");
}

TEST_F(FullscreenFiles, Utf16FileKeepsItsEncodingAndMark) {
  std::string bytes = "\xFF\xFE";
  // The braces build a two-byte string, the character and a zero, which is UTF-16 little-endian
  // for ASCII. Parentheses would instead mean that many zero bytes. The 17 characters become 34
  // bytes after the two-byte mark.
  for (char c : std::string("FullscreenMode=0\n")) bytes += std::string{c, '\0'};
  write(ini("WindowsClient"), bytes);
  EXPECT_EQ(force_borderless_fullscreen(base_), 1);
  std::string expected = "\xFF\xFE";
  for (char c : std::string("FullscreenMode=1\n")) expected += std::string{c, '\0'};
  EXPECT_EQ(read(ini("WindowsClient")), expected);
}

TEST_F(FullscreenFiles, UnchangedFileIsNotWritten) {
  write(ini("WindowsClient"), "FullscreenMode=1\n");
  auto before = fs::last_write_time(ini("WindowsClient"));
  auto result = rewrite_fullscreen_file(ini("WindowsClient"));
  ASSERT_TRUE(result.has_value());
  // A result holding false means the file was read without error and needed no change.
  EXPECT_FALSE(*result);
  // Comparing content alone would miss a rewrite with identical bytes; the write time shows it.
  EXPECT_EQ(fs::last_write_time(ini("WindowsClient")), before);
  EXPECT_FALSE(fs::exists(ini("WindowsClient").string() + ".zorvik.tmp"));
}

}  // namespace
}  // namespace zorvik
