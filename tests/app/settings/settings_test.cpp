#include "app/settings.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/read_file.h"
#include "core/util/synced_write.h"
#include "tests/platform/temp_dir.h"
#include "tests/support/fake_folders.h"
#include "tests/support/links.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SettingsTest : public testing::Test {
 protected:
  void write(const std::string& text) {
    fs::create_directories(file_->parent_path());
    std::ofstream(*file_, std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(*file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::TempDir dir_{"settings"};
  test::FakeFolders folders_{dir_.path() / "roaming", dir_.path() / "local"};
  std::optional<fs::path> file_ = settings_path(folders_);
};

TEST_F(SettingsTest, FilesLiveInTheLaunchersRoamingFolder) {
  const fs::path folder = dir_.path() / "roaming" / "com.zorvik.launcher";
  EXPECT_EQ(settings_path(folders_), folder / "settings.json");
  EXPECT_EQ(game_hashes_path(folders_), folder / "game-file-hashes.json");
  EXPECT_EQ(update_state_path(folders_), folder / "update-state.json");
  EXPECT_FALSE(fs::exists(folder)) << "naming the paths creates nothing";

  test::FakeFolders no_roaming(std::nullopt, dir_.path() / "local");
  EXPECT_EQ(settings_path(no_roaming), std::nullopt);
  EXPECT_EQ(game_hashes_path(no_roaming), std::nullopt);
  EXPECT_EQ(update_state_path(no_roaming), std::nullopt);
}

TEST_F(SettingsTest, FirstSaveCreatesTheFolderAndAFileWithJustThatKey) {
  EXPECT_EQ(load_settings(file_), json::object());
  EXPECT_TRUE(save_settings(file_, "pttKey", "F8"));
  EXPECT_EQ(read(), R"({"pttKey":"F8"})");
}

TEST_F(SettingsTest, WrittenCompactWithSortedKeysAtEveryLevelAndUtf8Kept) {
  save_settings(file_, "zeta", json::parse(R"({"b":1,"a":[true,{"d":null,"c":"x"}]})"));
  save_settings(file_, "alpha", "Người chơi ⚡");
  save_settings(file_, "Mid", 1.5);
  // Byte order: upper case before lower case.
  EXPECT_EQ(read(), R"({"Mid":1.5,"alpha":"Người chơi ⚡","zeta":{"a":[true,{"c":"x","d":null}],"b":1}})");
}

TEST_F(SettingsTest, SavingOneKeyKeepsTheOthersAndReplacesItsOwn) {
  write(R"({"mapKey":"Alt+M","features":{"radio":false},"handWritten":[1,2],"pttKey":"F1"})");
  save_settings(file_, "pttKey", "CapsLock");
  EXPECT_EQ(read(), R"({"features":{"radio":false},"handWritten":[1,2],"mapKey":"Alt+M","pttKey":"CapsLock"})");
}

// Readers of the file (the pages' settings, the notification task) run
// beside the saves: no save may be lost to a read that has the file open
// (on Windows a rename cannot replace a file another handle holds open).
TEST_F(SettingsTest, SavesBesideReadsAreAllKept) {
  save_settings(file_, "start", 0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)load_settings(file_);
  });
  for (int i = 0; i < 200; ++i) save_settings(file_, "key" + std::to_string(i), i);
  done = true;
  reader.join();
  const json settings = load_settings(file_);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(settings.value("key" + std::to_string(i), json()), i) << i;
}

// A read waits for a save's rename at most (see above), never for the save's
// write of its new file to the disk: reads run on the window's event loop.
TEST_F(SettingsTest, AReadDoesNotWaitForASaveWritingItsNewFile) {
  write(R"({"mapKey":"Alt+M"})");
  std::future<json> read_meanwhile;
  bool read_while_writing = false;
  SaveSteps steps;
  steps.write = [&](const fs::path& temp, std::string_view text) {
    read_meanwhile = std::async(std::launch::async, [&] { return load_settings(file_); });
    // Ready at once when the read does not wait for this save; the bound
    // only keeps a read that does wait from hanging the test.
    read_while_writing = read_meanwhile.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    auto written = write_file_synced(temp, text);
    return written ? std::error_code() : written.error();
  };
  save_settings(file_, "pttKey", "F8", steps);
  EXPECT_TRUE(read_while_writing);
  EXPECT_EQ(read_meanwhile.get(), json::parse(R"({"mapKey":"Alt+M"})")) << "the old file, whole";
  EXPECT_EQ(read(), R"({"mapKey":"Alt+M","pttKey":"F8"})");
}

TEST_F(SettingsTest, ContentThatIsNotAnObjectReadsEmptyAndIsReplacedBySave) {
  const std::string contents[] = {
      "", "not json", "[1,2]", R"("text")", "12", "true", "null", "{\"a\":1", "{\"a\":1} x",
      "\xEF\xBB\xBF{\"a\":1}",  // a byte-order mark
      "{\"a\":\"\xff\"}",       // not UTF-8
      // Nested deeper than the record readers allow and cut short: not JSON
      // (read without exhausting the stack).
      "{\"a\":" + std::string(30000, '['),
      std::string(30000, '[') + std::string(30000, ']'),  // an array, however deep
      // Values the reader refuses, outside an object or in a text that is
      // not JSON: nothing of them can be kept.
      "1e400", "[1e400]", R"(["\ud800"])", "{\"a\":1e400", "{\"a\":1e400,}", "{\"a\":01}",
      "\xEF\xBB\xBF{\"a\":1e400}",  // a byte-order mark before an object
      "{\"a\":\"\xed\xa0\x80\"}",     // a surrogate written as UTF-8 is not UTF-8
      // A NUL byte after the object, and more after it: not one JSON value.
      std::string("{\"a\":1}\0", 8), std::string("{\"a\":1}\0{\"b\":2}", 15), std::string("{\"a\":1}\n\0\n", 10),
  };
  for (const auto& content : contents) {
    write(content);
    EXPECT_EQ(load_settings(file_), json::object()) << content;
    EXPECT_TRUE(save_settings(file_, "k", 1)) << content;
    EXPECT_EQ(read(), R"({"k":1})") << content;
  }
}

TEST_F(SettingsTest, NestingWithinTheLimitIsKept) {
  const std::string deep = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  write(deep);
  EXPECT_EQ(load_settings(file_).dump(), deep);
  save_settings(file_, "k", 1);
  EXPECT_EQ(read(), "{\"a\":" + std::string(127, '[') + std::string(127, ']') + ",\"k\":1}");
}

// An object that the reader refuses (nested deeper than it takes, since
// copying it and writing it back recursively would exhaust the stack; a
// number beyond double; a lone surrogate escape) reads as empty, so every key
// reader answers its default; but it is an object whose keys could not be
// read, and no save or edit writes over it.
TEST_F(SettingsTest, AnObjectTheReaderRefusesReadsEmptyAndIsNeverSavedOver) {
  const std::string keys = R"("features":{"radio":false},"mapKey":"Alt+M","privacyAccepted":{"7":3},)"
                           R"("updateChannel":"beta")";
  const std::string contents[] = {
      "{\"a\":" + std::string(128, '[') + std::string(128, ']') + "," + keys + "}",
      "{" + keys + ",\"z\":" + std::string(30000, '[') + std::string(30000, ']') + "}",
      "{" + keys + ",\"z\":" + [] {
        std::string deep;
        for (int i = 0; i < 200; ++i) deep += "{\"o\":";
        return deep + "1" + std::string(200, '}');
      }() + "}",
      "{" + keys + ",\"limit\":1e400}",
      "\n {" + keys + ",\"n\":[0.5,-1E+400,{}]} \r\n",
      "{" + keys + R"(,"name":"Ng\u01b0\u1eddi \ud800"})",
      "{" + keys + R"(,"name":"\udc00 \ud83d\ude00"})",
      R"({"\ud800\u0041":true,)" + keys + "}",
  };
  for (const auto& content : contents) {
    SCOPED_TRACE(content.substr(0, 40));
    write(content);
    EXPECT_EQ(load_settings(file_), json::object());
    EXPECT_EQ(load_update_channel(file_), "stable");
    EXPECT_EQ(load_privacy_accepted(file_), json());
    EXPECT_FALSE(save_settings(file_, "pttKey", "F8"));
    EXPECT_FALSE(edit_settings(file_, [](json& settings) { settings["phoneKey"] = "Alt+P"; }));
    EXPECT_TRUE(read() == content) << "the file is left as it was";
    EXPECT_FALSE(fs::exists(fs::path(*file_) += ".zorvik.tmp"));
  }
}

// A save whose file the reader would refuse writes nothing: a file beyond the
// reader's 4 MiB bound, or nested deeper than it takes, would read as empty
// from then on, and every later save would write that back.
TEST_F(SettingsTest, ASaveNeverWritesAFileTheReaderWouldRefuse) {
  const std::string old = R"({"features":{"radio":false},"mapKey":"Alt+M"})";
  // The saved text with the two keys above and "pttKey" holding n letters.
  const size_t around_value = std::string(R"({"features":{"radio":false},"mapKey":"Alt+M","pttKey":""})").size();
  const size_t fits = kSettingsFileBytes - around_value;
  const json deep = [] {
    json value = 1;
    for (int i = 0; i < 128; ++i) value = json::array({value});
    return value;
  }();
  struct Case {
    std::string name;
    json value;
    bool written;
  };
  const Case cases[] = {
      {"exactly at the bound", std::string(fits, 'x'), true},
      {"one byte beyond the bound", std::string(fits + 1, 'x'), false},
      {"far beyond the bound", std::string(kSettingsFileBytes, 'x'), false},
      {"nested one level too deep", deep, false},
      {"nested as deep as it may", deep[0], true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(old);
    EXPECT_EQ(save_settings(file_, "pttKey", c.value), c.written);
    EXPECT_FALSE(fs::exists(fs::path(*file_) += ".zorvik.tmp"));
    if (!c.written) {
      EXPECT_TRUE(read() == old) << "the file is left as it was";
      continue;
    }
    if (c.value.is_string()) {
      EXPECT_EQ(fs::file_size(*file_), around_value + c.value.get_ref<const std::string&>().size());
    }
    const json back = load_settings(file_);
    EXPECT_EQ(back.value("mapKey", json()), "Alt+M");
    EXPECT_EQ(back.value("pttKey", json()), c.value);
  }
  // Nor does an edit that would grow the file beyond the bound.
  write(old);
  EXPECT_FALSE(edit_settings(file_, [](json& all) { all["big"] = std::string(kSettingsFileBytes, 'y'); }));
  EXPECT_TRUE(read() == old);
}

TEST_F(SettingsTest, NoPathReadsEmptyAndWritesNothing) {
  EXPECT_EQ(load_settings(std::nullopt), json::object());
  EXPECT_FALSE(save_settings(std::nullopt, "k", 1));
  EXPECT_EQ(load_update_channel(std::nullopt), "stable");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(SettingsTest, AFileThatCannotBeReadIsNotOverwritten) {
  // Each case leaves settings.json in a state where reading fails: a folder,
  // a file whose every read fails with an I/O error, and (when the tests do
  // not run as root) a file without read permission.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<void()> check;
  };
  std::vector<Case> cases = {
      {"folder", [&] { fs::create_directories(*file_ / "inner"); }, [&] { EXPECT_TRUE(fs::is_directory(*file_ / "inner")); }},
#ifndef _WIN32
      {"read error",
       [&] {
         fs::create_directories(file_->parent_path());
         test::make_link("/proc/self/mem", *file_);
       },
       [&] { EXPECT_EQ(fs::read_symlink(*file_), "/proc/self/mem"); }},
#endif
  };
#ifndef _WIN32
  if (::geteuid() != 0) {
    cases.push_back({"no permission",
                     [&] {
                       write(R"({"mapKey":"Alt+M"})");
                       fs::permissions(*file_, fs::perms::none);
                     },
                     [&] {
                       fs::permissions(*file_, fs::perms::owner_read | fs::perms::owner_write);
                       EXPECT_EQ(read(), R"({"mapKey":"Alt+M"})");
                     }});
  }
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file_->parent_path());
    c.make();
    EXPECT_EQ(load_settings(file_), json::object());
    EXPECT_EQ(load_update_channel(file_), "stable");
    EXPECT_FALSE(save_settings(file_, "pttKey", "F8"));
    c.check();
    EXPECT_FALSE(fs::exists(fs::path(*file_) += ".zorvik.tmp")) << "nothing was written";
  }
}

TEST_F(SettingsTest, AFailedReplaceLeavesTheOldFileWhole) {
  const std::string old = R"({"features":{"map":false},"mapKey":"Alt+M"})";
  write(old);
  std::vector<std::pair<fs::path, std::string>> replaced;
  const bool saved = save_settings(file_, "pttKey", "F8", [&](const fs::path& temp, const fs::path& target) {
    std::ifstream in(temp, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    replaced.emplace_back(target, text.str());
    return std::make_error_code(std::errc::permission_denied);
  });
  EXPECT_FALSE(saved);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].first, *file_);
  EXPECT_EQ(replaced[0].second, R"({"features":{"map":false},"mapKey":"Alt+M","pttKey":"F8"})")
      << "the new file was written whole before the replace";
  EXPECT_EQ(read(), old);
  EXPECT_FALSE(fs::exists(fs::path(*file_) += ".zorvik.tmp")) << "the temporary file is cleaned up";
}

TEST_F(SettingsTest, AFailedTemporaryWriteLeavesTheOldFileWhole) {
  const std::string old = R"({"mapKey":"Alt+M"})";
  write(old);
  fs::create_directories(fs::path(*file_) += ".zorvik.tmp");  // the temporary file cannot be created
  EXPECT_FALSE(save_settings(file_, "pttKey", "F8"));
  EXPECT_EQ(read(), old);
}

TEST_F(SettingsTest, TwoThreadsSavingAtOnceKeepEachOthersKeys) {
  constexpr int kThreads = 8;
  constexpr int kSaves = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kSaves; ++i) save_settings(file_, "k" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& thread : threads) thread.join();
  const json settings = load_settings(file_);
  EXPECT_EQ(settings.size(), static_cast<std::size_t>(kThreads * kSaves));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSaves; ++i) {
      EXPECT_EQ(settings.value("k" + std::to_string(t) + "_" + std::to_string(i), -1), i);
    }
  }
}

TEST_F(SettingsTest, EachReadSeesTheLastSave) {
  EXPECT_EQ(load_update_channel(file_), "stable");
  save_settings(file_, "updateChannel", "beta");
  EXPECT_EQ(load_update_channel(file_), "beta");
  save_settings(file_, "updateChannel", "stable");
  EXPECT_EQ(load_update_channel(file_), "stable");
}

TEST_F(SettingsTest, KeyReadersAndTheirDefaults) {
  struct Case {
    std::string file;
    std::string channel;
    std::vector<std::string> mods;
    json privacy;
  };
  const Case cases[] = {
      {"{}", "stable", {}, nullptr},
      {R"({"updateChannel":"beta","optionalMods":["a","b"],"privacyAccepted":{"42":6}})", "beta", {"a", "b"},
       json::parse(R"({"42":6})")},
      {R"({"updateChannel":3,"optionalMods":["a",1],"privacyAccepted":"x"})", "stable", {}, "x"},
      {R"({"updateChannel":null,"optionalMods":"a","privacyAccepted":null})", "stable", {}, nullptr},
      {R"({"optionalMods":[]})", "stable", {}, nullptr},
      {R"({"optionalMods":{"a":"b"},"privacyAccepted":[1]})", "stable", {}, json::parse("[1]")},
  };
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(load_update_channel(file_), c.channel) << c.file;
    EXPECT_EQ(load_optional_mods(file_), c.mods) << c.file;
    EXPECT_EQ(load_privacy_accepted(file_), c.privacy) << c.file;
  }
}

TEST_F(SettingsTest, NotifySettingsReadWholeOrNotAtAll) {
  NotifySettings dnd_only;
  dnd_only.dnd = true;
  NotifySettings custom;
  custom.system = false;
  custom.corner = "middle";
  custom.seconds = 4294967295u;
  struct Case {
    std::string file;
    NotifySettings expected;
  };
  const Case cases[] = {
      {"{}", NotifySettings{}},
      {R"({"notify":{}})", NotifySettings{}},
      {R"({"notify":{"dnd":true}})", dnd_only},
      {R"({"notify":{"system":false,"corner":"middle","seconds":4294967295,"extra":1}})", custom},
      {R"({"notify":"on"})", NotifySettings{}},
      {R"({"notify":null})", NotifySettings{}},
      // One bad member resets all seven: the dnd beside it is lost.
      {R"({"notify":{"dnd":true,"corner":null}})", NotifySettings{}},
      {R"({"notify":{"dnd":true,"seconds":8.0}})", NotifySettings{}},
      {R"({"notify":{"dnd":true,"seconds":4294967296}})", NotifySettings{}},
  };
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(load_notify_settings(file_), c.expected) << c.file;
  }
}

TEST_F(SettingsTest, NotifySettingsSavedAsTheirValueReadBack) {
  NotifySettings settings;
  settings.sound = false;
  settings.corner = "bottom-left";
  save_settings(file_, "notify", notify_settings_to_value(settings));
  EXPECT_EQ(read(),
            R"({"notify":{"community":true,"corner":"bottom-left","dnd":false,"personal":true,"seconds":8,"sound":false,"system":true}})");
  EXPECT_EQ(load_notify_settings(file_), settings);
}

TEST_F(SettingsTest, FeatureSwitches) {
  Features radio_off = Features::all_on();
  radio_off.radio = false;
  struct Case {
    std::string file;
    Features expected;
  };
  const Case cases[] = {
      {"{}", Features::all_off()},
      {R"({"features":{}})", Features::all_on()},
      {R"({"features":{"radio":false}})", radio_off},
      {R"({"features":true})", Features::all_off()},
      {R"({"features":1})", Features::all_off()},
      {R"({"features":"on"})", Features::all_off()},
      {R"({"features":null})", Features::all_off()},
      {R"({"features":{"radio":false,"map":"yes"}})", Features::all_off()},
  };
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(load_features(file_), c.expected) << c.file;
  }
}

}  // namespace
}  // namespace zorvik
