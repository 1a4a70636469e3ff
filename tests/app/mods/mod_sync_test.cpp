#include "app/tasks/mod_sync.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dispatch.h"
#include "core/mods/install.h"
#include "core/util/json_record.h"
#include "tests/app/mods/mods_fixture.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::read_bytes;
using test::write_bytes;

class ModSyncTest : public test::ModsAppTest {};

std::vector<std::string> states_of(const std::vector<test::RecordedEvent>& events) {
  std::vector<std::string> states;
  for (const auto& e : events) states.push_back(json::parse(e.payload)["state"].get<std::string>());
  return states;
}

TEST_F(ModSyncTest, FreshSyncInstallsEverythingThenASecondDownloadsNothing) {
  write_bytes(scum_dir / "SCUM/Content/Paks/pakchunk0-WindowsNoEditor.sig", "GAME SIG");
  auto a = pak("a", "Alpha.pak", std::string(5000, 'a'));
  auto b = pak("b", "Beta.pak", "beta bytes");
  auto vi = translation("vi", "vi", "ban dich");
  publish("scum", {a, b, vi});
  write_bytes(scum_mods / "stale.pak", "left from an old list");

  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(read_bytes(scum_mods / "Alpha.pak"), a.content);
  EXPECT_EQ(read_bytes(scum_mods / "Beta.pak"), b.content);
  EXPECT_EQ(read_bytes(scum_mods / "Alpha.sig"), "GAME SIG");
  EXPECT_EQ(read_bytes(scum_mods / "Beta.sig"), "GAME SIG");
  EXPECT_EQ(read_bytes(scum_loc / "vi" / "Game.locres"), vi.content);
  EXPECT_EQ(read_bytes(scum_loc / "vi" / "Thalvoren.txt"), std::string(kMarkerContent));
  EXPECT_FALSE(fs::exists(scum_mods / "stale.pak"));

  ModsStatus done = status("scum");
  EXPECT_EQ(done.state, "ok");
  EXPECT_EQ(done.detail, std::nullopt);
  ASSERT_EQ(done.mods.size(), 3u);
  for (const ModView& row : done.mods) EXPECT_TRUE(row.installed) << row.id;

  // One "syncing" per download, naming it with percent 0, then "ok".
  auto published = events.named("mods-status");
  EXPECT_EQ(states_of(published), (std::vector<std::string>{"syncing", "syncing", "syncing", "ok"}));
  json first = json::parse(published[0].payload);
  EXPECT_EQ(first["current"], "Mod a");
  EXPECT_EQ(first["percent"], 0);
  EXPECT_EQ(published[0].payload.substr(0, 10), R"({"state":")");  // the record's own key order
  json second = json::parse(published[1].payload);
  EXPECT_EQ(second["mods"][0]["installed"], true);   // a in place by then
  EXPECT_EQ(second["mods"][1]["installed"], false);
  auto progress = events.named("mods-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload, R"({"name":"Dich vi","percent":100})");

  events.clear();
  size_t before = server.requests().size();
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(server.requests().size(), before + 1);  // only the list
  EXPECT_EQ(downloads(a) + downloads(b) + downloads(vi), 3u);
  EXPECT_EQ(states_of(events.named("mods-status")), (std::vector<std::string>{"ok"}));
}

// Each stored status holds the rows of its own pass, also when the list kept
// its ids and length and changed a version or a description.
TEST_F(ModSyncTest, StoredRowsFollowTheListFromPassToPass) {
  auto a = pak("a", "a.pak", "first a");
  auto b = pak("b", "b.pak", "first b");
  publish("scum", {a, b});
  ASSERT_TRUE(sync("scum").has_value());
  a.version = "2.0";
  a.content = "second a, longer";
  b.description = "now described";
  b.content = "second b, longer";
  publish("scum", {a, b});
  events.clear();
  // The value each publication stores, as its text.
  std::vector<std::string> stored_texts;
  set_mods_status_probe([&](std::string_view game, const ModsStatus& status) {
    if (game == "scum") stored_texts.push_back(serialize_mods_status(status));
  });
  struct ProbeReset {
    ~ProbeReset() { set_mods_status_probe({}); }
  } reset;
  ASSERT_TRUE(sync("scum").has_value());
  auto published = events.named("mods-status");
  EXPECT_EQ(states_of(published), (std::vector<std::string>{"syncing", "syncing", "ok"}));
  ASSERT_EQ(stored_texts.size(), published.size());
  for (size_t i = 0; i < published.size(); ++i) EXPECT_EQ(stored_texts[i], published[i].payload) << i;
  ModsStatus stored = status("scum");
  EXPECT_EQ(serialize_mods_status(stored), published.back().payload);
  ASSERT_EQ(stored.mods.size(), 2u);
  EXPECT_EQ(stored.mods[0].version, "2.0");
  EXPECT_EQ(stored.mods[1].description, "now described");
  for (const ModView& row : stored.mods) EXPECT_TRUE(row.installed) << row.id;
}

TEST_F(ModSyncTest, ChangedDigestDownloadsThatFileAgain) {
  auto a = pak("a", "a.pak", "first a");
  auto b = pak("b", "b.pak", "first b");
  publish("scum", {a, b});
  ASSERT_TRUE(sync("scum").has_value());
  b.content = "second b";  // same size, new digest
  publish("scum", {a, b});
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(downloads(a), 1u);
  EXPECT_EQ(downloads(b), 2u);
  EXPECT_EQ(read_bytes(scum_mods / "b.pak"), "second b");
  EXPECT_EQ(status("scum").state, "ok");
}

TEST_F(ModSyncTest, OptionalTranslationSwitchedOffIsRemovedAndTheLanguageRestored) {
  write_bytes(scum_ini(), "[Internationalization]\r\nCulture=en\r\nLanguage=en\r\n");
  auto vi = translation("vi", "vi", "ban dich", /*optional=*/true);
  publish("scum", {vi});

  // Off by default: nothing installed, the row shows it switched off.
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_FALSE(fs::exists(scum_loc / "vi"));
  ModsStatus off = status("scum");
  EXPECT_EQ(off.state, "ok");
  ASSERT_EQ(off.mods.size(), 1u);
  EXPECT_TRUE(off.mods[0].optional);
  EXPECT_FALSE(off.mods[0].enabled);

  save_settings(app->settings_file(), "optionalMods", json::array({"vi"}));
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(read_bytes(scum_loc / "vi" / "Game.locres"), "ban dich");
  EXPECT_EQ(read_bytes(scum_ini()), "[Internationalization]\r\nCulture=vi\r\nLanguage=vi\r\n");
  json settings = load_settings(app->settings_file());
  EXPECT_EQ(settings["gameCulture"], "vi");
  EXPECT_EQ(settings["gameCulturePrev"], (json{{"Culture", "en"}, {"Language", "en"}}));

  save_settings(app->settings_file(), "optionalMods", json::array());
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_FALSE(fs::exists(scum_loc / "vi" / "Game.locres"));
  EXPECT_FALSE(fs::exists(scum_loc / "vi" / "Thalvoren.txt"));
  EXPECT_FALSE(fs::exists(scum_loc / "vi"));
  EXPECT_TRUE(fs::exists(scum_loc));
  EXPECT_EQ(read_bytes(scum_ini()), "[Internationalization]\r\nCulture=en\r\nLanguage=en\r\n");
  EXPECT_TRUE(load_settings(app->settings_file())["gameCulture"].is_null());
  EXPECT_EQ(status("scum").state, "ok");
}

TEST_F(ModSyncTest, FailuresOfAPassMakeOneDetailAndKeepEarlierFiles) {
  auto good = pak("good", "good.pak", "good");
  auto unsigned_mod = pak("bad", "bad.pak", "new bad");
  auto missing = pak("gone", "gone.pak", "gone");
  publish("scum", {good, missing});
  server.on("GET", missing.url, [](const test::Request&) { return test::Reply::text("", 404); });
  write_bytes(scum_mods / "bad.pak", "old bad");

  // The list signs bad.pak with another key.
  test::SigningKey other = test::SigningKey::generate();
  json list = test::signed_mod_list(key, {good, missing});
  list["mods"].push_back(test::signed_mod_entry(other, unsigned_mod));
  list_reply = list.dump();

  ASSERT_TRUE(sync("scum").has_value());
  ModsStatus after = status("scum");
  EXPECT_EQ(after.state, "error");
  EXPECT_EQ(after.detail, "Mod gone: server error 404: ; Mod bad: file không có chữ ký của Thalvoren, đã từ chối");
  EXPECT_EQ(read_bytes(scum_mods / "bad.pak"), "old bad");
  EXPECT_EQ(read_bytes(scum_mods / "good.pak"), "good");
  EXPECT_FALSE(fs::exists(scum_mods / "gone.pak"));
  EXPECT_FALSE(fs::exists(scum_mods / "gone.pak.part"));
  for (const ModView& row : after.mods) EXPECT_EQ(row.installed, row.id == "good") << row.id;
  EXPECT_EQ(after.current, std::nullopt);
  EXPECT_EQ(after.percent, std::nullopt);
}

// Makes a file impossible to delete for this process: on Windows a handle
// open on it that shares no deletion; an immutable file for the superuser, a
// folder without write permission for anyone else. The returned function
// undoes it; none when the system does not allow it.
std::function<void()> make_undeletable(const fs::path& file) {
#ifdef _WIN32
  HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return {};
  return [held] { ::CloseHandle(held); };
#else
  if (::geteuid() != 0) {
    fs::permissions(file.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
    return [dir = file.parent_path()] { fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add); };
  }
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return {};
  int flags = 0;
  bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, true) &&
             ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  if (!set) return {};
  return [file] {
    int fd = ::open(file.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  };
#endif
}

TEST_F(ModSyncTest, FailedDeletionComesFirstInTheDetail) {
  auto a = pak("a", "a.pak", "aaa");
  auto b = pak("b", "b.pak", "bbb");
  publish("scum", {a, b});
  server.on("GET", a.url, [](const test::Request&) { return test::Reply::text("", 500); });
  server.on("GET", b.url, [](const test::Request&) { return test::Reply::text("", 404); });
  write_bytes(scum_mods / "stuck.pak", "x");
  auto undo = make_undeletable(scum_mods / "stuck.pak");
  if (!undo) GTEST_SKIP() << "this system lets the test make no file undeletable";
  auto result = sync("scum");
  undo();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(status("scum").state, "error");
#ifdef _WIN32
  // Held open by another handle: the sharing violation's text.
  const std::string why =
      "file đang bị chương trình khác mở (game, Steam hoặc phần mềm diệt virus); đóng game rồi bấm Kiểm tra lại";
#else
  // Refused by the file system: the access-denied text.
  const std::string why =
      "không ghi được: file đang bị mở hoặc thư mục game không cho ghi (đóng game; "
      "kiểm tra phần mềm diệt virus, quyền thư mục)";
#endif
  EXPECT_EQ(status("scum").detail,
            "không xoá được stuck.pak: " + why + "; Mod a: server error 500: ; Mod b: server error 404: ");
  EXPECT_TRUE(fs::exists(scum_mods / "stuck.pak"));
}

TEST_F(ModSyncTest, WaitingWhileTheGameRunsThenInstalledAfter) {
  auto a = pak("a", "a.pak", "aaa");
  publish("scum", {a});
  write_bytes(scum_mods / "stray.pak", "s");
  app->inner->lock()->game_running = true;
  ASSERT_TRUE(sync("scum").has_value());
  ModsStatus waiting = status("scum");
  EXPECT_EQ(waiting.state, "waiting");
  EXPECT_EQ(waiting.detail, "Thoát game để cập nhật mod.");
  EXPECT_EQ(downloads(a), 0u);
  EXPECT_TRUE(fs::exists(scum_mods / "stray.pak"));

  app->inner->lock()->game_running = false;
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(status("scum").state, "ok");
  EXPECT_EQ(read_bytes(scum_mods / "a.pak"), "aaa");
  EXPECT_FALSE(fs::exists(scum_mods / "stray.pak"));
}

TEST_F(ModSyncTest, NoGameFolder) {
  fs::remove_all(scum_dir);
  auto off = translation("off", "vi", "x", true);
  publish("scum", {off});
  ASSERT_TRUE(sync("scum").has_value());
  ModsStatus nothing_wanted = status("scum");
  EXPECT_EQ(nothing_wanted.state, "ok");
  ASSERT_EQ(nothing_wanted.mods.size(), 1u);
  EXPECT_FALSE(nothing_wanted.mods[0].installed);

  publish("scum", {off, pak("a", "a.pak", "a")});
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(status("scum").state, "no_game");

  // The policy names SCUM's folder.
  fs::create_directories(steam / "steamapps" / "common" / "SCUM Dedicated");
  Policy policy;
  policy.game.installDirName = "SCUM Dedicated";
  app->inner->lock()->policy = policy;
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(status("scum").state, "ok");
  EXPECT_TRUE(fs::exists(steam / "steamapps/common/SCUM Dedicated" / scum_game_paths().mods_folder / "a.pak"));
}

TEST_F(ModSyncTest, IsleSeesOnlyItsTranslations) {
  auto pak_mod = pak("p", "p.pak", "p");
  auto en = translation("en", "en", "isle text");
  publish("theisle", {pak_mod, en});
  ASSERT_TRUE(sync("theisle").has_value());
  ModsStatus isle = status("theisle");
  EXPECT_EQ(isle.state, "ok");
  ASSERT_EQ(isle.mods.size(), 1u);
  EXPECT_EQ(isle.mods[0].id, "en");
  EXPECT_EQ(downloads(pak_mod), 0u);
  EXPECT_EQ(read_bytes(isle_dir / "TheIsle/Content/Localization/Game/en/Game.locres"), "isle text");
  EXPECT_EQ(events.named("isle-mods-status").size(), 2u);
  EXPECT_TRUE(events.named("mods-status").empty());
  EXPECT_EQ(server.requests("GET", "/launcher/mods").back().query, "game=theisle");
}

TEST_F(ModSyncTest, ForcedReinstallDownloadsAgainAndClearsTheMark) {
  auto a = pak("a", "a.pak", "aaa");
  publish("scum", {a});
  ASSERT_TRUE(sync("scum").has_value());
  app->inner->lock()->reinstall_marks = {0};
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(downloads(a), 2u);
  EXPECT_TRUE(app->inner->lock()->reinstall_marks.empty());
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(downloads(a), 2u);
}

TEST_F(ModSyncTest, NoReleaseKeyFailsClosed) {
  auto a = pak("a", "a.pak", "aaa");
  publish("scum", {a});
  ASSERT_TRUE(mods_sync(*app, "scum", "").has_value());
  EXPECT_EQ(status("scum").detail, "Mod a: no release public key in this build; updates are disabled");
  EXPECT_EQ(downloads(a), 0u);
}

TEST_F(ModSyncTest, ListFailuresAreTheErrorText) {
  list_reply = R"({"error":"bảo trì"})";
  list_status = 503;
  EXPECT_EQ(sync("scum").error(), "bảo trì");
  list_reply = R"({"mods":[{"id":"x"}]})";
  list_status = 200;
  EXPECT_EQ(sync("scum").error(), "missing field `name`");
  EXPECT_TRUE(events.named("mods-status").empty());
}

// The loop: a first pass 2 s after start, SCUM then The Isle; then every
// 600 s, or at once when woken; a failed list turns the stored status into
// "error" keeping its rows.
TEST_F(ModSyncTest, LoopTiming) {
  publish("scum", {pak("a", "a.pak", "aaa")});
  start_mods_sync_loop(*app, key.public_base64());
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(1999ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(server.count("GET", "/launcher/mods"), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(events.wait_for("isle-mods-status", 1));
  auto lists = server.requests("GET", "/launcher/mods");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].query, "");
  EXPECT_EQ(lists[1].query, "game=theisle");
  EXPECT_EQ(status("scum").state, "ok");

  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(599s);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(server.count("GET", "/launcher/mods"), 2u);
  {
    std::lock_guard lock(mutex);
    list_reply = "{}";
  }
  clock.advance(1s);
  ASSERT_TRUE(events.wait_for("isle-mods-status", 2));
  ModsStatus failed = status("scum");
  EXPECT_EQ(failed.state, "error");
  EXPECT_EQ(failed.detail, "missing field `mods`");
  EXPECT_EQ(failed.mods.size(), 1u);  // rows of the previous status kept

  ASSERT_TRUE(clock.wait_for_waiters(1));
  app->inner->lock()->mods_sync_now->raise();
  ASSERT_TRUE(events.wait_for("isle-mods-status", 3));
  EXPECT_EQ(server.count("GET", "/launcher/mods"), 6u);
}

// A publication builds its status (rows and text) without the Inner lock:
// while the "syncing" status of a 2,000-mod list is held at the probe, another
// thread takes the lock, reads the stored status and lets go, as a heartbeat
// round does, and the publication goes on only after that.
TEST_F(ModSyncTest, LongStatusIsBuiltWithoutHoldingTheSharedLock) {
  constexpr size_t kMods = 2000;
  constexpr size_t kMissing = 1234;
  std::vector<test::ModFile> files;
  for (size_t i = 0; i < kMods; ++i) {
    auto f = pak("m" + std::to_string(i), "m" + std::to_string(i) + ".pak", "content of " + std::to_string(i));
    if (i != kMissing) write_bytes(scum_mods / f.fileName, f.content);
    files.push_back(std::move(f));
  }
  publish("scum", files);

  std::mutex mutex;
  std::condition_variable changed;
  bool building = false, other_done = false, done_while_building = false;
  size_t rows_built = 0;
  set_mods_status_probe([&](std::string_view game, const ModsStatus& status) {
    if (game != "scum" || status.state != "syncing") return;
    std::unique_lock lock(mutex);
    building = true;
    rows_built = status.mods.size();
    changed.notify_all();
    // A give-up guard only: a publication that held the Inner lock here would
    // never see the other thread finish.
    done_while_building = changed.wait_for(lock, 60s, [&] { return other_done; });
  });
  struct ProbeReset {
    ~ProbeReset() { set_mods_status_probe({}); }
  } reset_probe;

  std::expected<void, std::string> result;
  std::thread pass([&] { result = sync("scum"); });
  bool reached = false;
  {
    std::unique_lock lock(mutex);
    reached = changed.wait_for(lock, 60s, [&] { return building; });
  }
  std::string stored_meanwhile = status("scum").state;  // takes the Inner lock
  {
    std::lock_guard lock(mutex);
    other_done = true;
  }
  changed.notify_all();
  pass.join();

  ASSERT_TRUE(reached) << "no syncing status was published";
  EXPECT_TRUE(done_while_building);
  EXPECT_EQ(rows_built, kMods);
  EXPECT_EQ(stored_meanwhile, "checking");  // stored only after it was built
  ASSERT_TRUE(result.has_value()) << result.error();
  ModsStatus done = status("scum");
  EXPECT_EQ(done.state, "ok");
  ASSERT_EQ(done.mods.size(), kMods);
  EXPECT_TRUE(std::all_of(done.mods.begin(), done.mods.end(), [](const ModView& r) { return r.installed; }));
  EXPECT_EQ(states_of(events.named("mods-status")), (std::vector<std::string>{"syncing", "ok"}));
  EXPECT_EQ(downloads(files[kMissing]), 1u);
}

// Every publication of a pass, row by row, for passes of each outcome.
struct PublicationMod {
  std::string id;
  char kind;  // 'p' pak, 't' translation, 'o' optional translation
  char disk;  // 'i' in place, 'm' missing, 'f' missing and its download fails
  std::string file_name = "";  // a pak's file name when not "<id>.pak"
};

struct PublicationCase {
  std::string name;
  std::vector<PublicationMod> mods;
  std::vector<std::string> switched_on;  // optionalMods
  bool game_running = false;
  bool no_game = false;
  // "state[ current][ @percent]: row row...", a row "id+" (installed) or "id-",
  // followed by "(off)" when it is not enabled.
  std::vector<std::string> published;
};

std::string publication_text(const std::string& payload) {
  json s = json::parse(payload);
  std::string out = s["state"].get<std::string>();
  if (!s["current"].is_null()) out += " " + s["current"].get<std::string>();
  if (!s["percent"].is_null()) out += " @" + std::to_string(s["percent"].get<int>());
  if (!s["detail"].is_null() && s["state"] != "error" && s["state"] != "waiting") out += " detail?";
  out += ":";
  for (const json& row : s["mods"]) {
    out += " " + row["id"].get<std::string>() + (row["installed"].get<bool>() ? "+" : "-");
    if (!row["enabled"].get<bool>()) out += "(off)";
  }
  return out;
}

class ModSyncPublications : public test::ModsAppTest, public ::testing::WithParamInterface<PublicationCase> {};

TEST_P(ModSyncPublications, EachStatusOfThePass) {
  const PublicationCase& c = GetParam();
  std::vector<test::ModFile> files;
  std::vector<std::string> cultures = {"vi", "en", "fr"};
  size_t next_culture = 0;
  for (const PublicationMod& m : c.mods) {
    test::ModFile f = m.kind == 'p' ? pak(m.id, m.file_name.empty() ? m.id + ".pak" : m.file_name, "pak " + m.id)
                                    : translation(m.id, cultures.at(next_culture++), "text " + m.id, m.kind == 'o');
    if (m.disk == 'i') {
      fs::path target = m.kind == 'p' ? scum_mods / f.fileName : scum_loc / *f.culture / "Game.locres";
      write_bytes(target, f.content);
    }
    files.push_back(f);
  }
  publish("scum", files);
  for (size_t i = 0; i < c.mods.size(); ++i)
    if (c.mods[i].disk == 'f')
      server.on("GET", files[i].url, [](const test::Request&) { return test::Reply::text("", 404); });
  save_settings(app->settings_file(), "optionalMods", json(c.switched_on));
  app->inner->lock()->game_running = c.game_running;
  if (c.no_game) fs::remove_all(scum_dir);

  ASSERT_TRUE(sync("scum").has_value());
  std::vector<std::string> published;
  for (const auto& e : events.named("mods-status")) {
    published.push_back(publication_text(e.payload));
    // The text is the status record's own, byte for byte.
    auto read_back = rec::read_text<ModsStatus>(e.payload);
    ASSERT_TRUE(read_back.has_value()) << read_back.error();
    EXPECT_EQ(serialize_mods_status(*read_back), e.payload);
  }
  EXPECT_EQ(published, c.published);
  // The stored status is the last one sent.
  EXPECT_EQ(events.named("mods-status").back().payload, serialize_mods_status(status("scum")));
}

INSTANTIATE_TEST_SUITE_P(
    Passes, ModSyncPublications,
    ::testing::Values(
        PublicationCase{"DownloadsInOrderAFailedOneStaysOut",
                        {{"a", 'p', 'i'}, {"b", 'p', 'm'}, {"c", 'p', 'f'}},
                        {},
                        false,
                        false,
                        {"syncing Mod b @0: a+ b- c-", "syncing Mod c @0: a+ b+ c-", "error: a+ b+ c-"}},
        PublicationCase{"TwoEntriesOfOneIdCountByTheirId",
                        {{"x", 'p', 'i', "x1.pak"}, {"x", 'p', 'm', "x2.pak"}},
                        {},
                        false,
                        false,
                        {"syncing Mod x @0: x+ x+", "ok: x+ x+"}},
        PublicationCase{"OptionalTranslations",
                        {{"t", 'o', 'm'}, {"u", 'o', 'm'}, {"p", 'p', 'm'}},
                        {"u"},
                        false,
                        false,
                        {"syncing Dich u @0: t-(off) u- p-", "syncing Mod p @0: t-(off) u+ p-", "ok: t-(off) u+ p+"}},
        PublicationCase{"UnwantedRowSharingAnInstalledId",
                        {{"s", 'p', 'i'}, {"s", 'o', 'm'}},
                        {},
                        false,
                        false,
                        {"ok: s+ s+(off)"}},
        PublicationCase{"GameRunning", {{"a", 'p', 'i'}, {"b", 'p', 'm'}}, {}, true, false, {"waiting: a+ b-"}},
        PublicationCase{"NothingToDo", {{"a", 'p', 'i'}, {"v", 't', 'i'}}, {}, false, false, {"ok: a+ v+"}},
        PublicationCase{"NoGameFolder", {{"a", 'p', 'm'}, {"t", 'o', 'm'}}, {}, false, true, {"no_game: a- t-(off)"}}),
    [](const ::testing::TestParamInfo<PublicationCase>& info) { return info.param.name; });

// A list that names one file many times installs it once per pass and keeps
// every row: the same entry 2,000 times, and one more file under two ids.
TEST_F(ModSyncTest, AFileListedManyTimesIsDownloadedOncePerPass) {
  write_bytes(scum_dir / "SCUM/Content/Paks/pakchunk0-WindowsNoEditor.sig", "GAME SIG");
  auto x = pak("x", "x.pak", std::string(3000, 'x'));
  auto y = pak("y", "y.pak", "why");
  auto y_again = y;
  y_again.id = "y2";
  publish("scum", {x, y});
  std::vector<test::ModFile> listed(1000, x);
  listed.push_back(y);
  listed.insert(listed.end(), 1000, x);
  listed.push_back(y_again);
  list_reply = test::signed_mod_list(key, listed).dump();

  struct Pass {
    std::string what;
    bool forced;
    size_t downloads;  // of each file, counted from the start
    std::vector<std::string> states;
  };
  const Pass passes[] = {
      {"first pass", false, 1, {"syncing", "syncing", "ok"}},
      {"all in place", false, 1, {"ok"}},
      {"forced reinstall", true, 2, {"syncing", "syncing", "ok"}},
  };
  for (const Pass& p : passes) {
    events.clear();
    if (p.forced) app->inner->lock()->reinstall_marks = {0};
    ASSERT_TRUE(sync("scum").has_value()) << p.what;
    EXPECT_EQ(downloads(x), p.downloads) << p.what;
    EXPECT_EQ(downloads(y), p.downloads) << p.what;
    EXPECT_EQ(states_of(events.named("mods-status")), p.states) << p.what;
    ModsStatus after = status("scum");
    EXPECT_EQ(after.state, "ok") << p.what << ": " << after.detail.value_or("");
    ASSERT_EQ(after.mods.size(), listed.size()) << p.what;
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(after.mods[i].id, listed[i].id) << p.what << " row " << i;
      EXPECT_TRUE(after.mods[i].installed) << p.what << " row " << i;
    }
  }
  EXPECT_EQ(read_bytes(scum_mods / "x.pak"), x.content);
  EXPECT_EQ(read_bytes(scum_mods / "x.sig"), "GAME SIG");
  EXPECT_EQ(read_bytes(scum_mods / "y.pak"), "why");

  // A file that fails is tried once and told once.
  fs::remove(scum_mods / "x.pak");
  server.on("GET", x.url, [](const test::Request&) { return test::Reply::text("", 404); });
  ASSERT_TRUE(sync("scum").has_value());
  EXPECT_EQ(downloads(x), 3u);
  ModsStatus failed = status("scum");
  EXPECT_EQ(failed.state, "error");
  EXPECT_EQ(failed.detail, "Mod x: server error 404: ");
  ASSERT_EQ(failed.mods.size(), listed.size());
  for (const ModView& row : failed.mods) EXPECT_EQ(row.installed, row.id != "x") << row.id;
}

// An event sink that records every event and stops the sender of the first
// event of one name until released, as a window shell busy with a long text
// does.
class HoldingSink final : public EventSink {
 public:
  explicit HoldingSink(test::RecordingEventSink& record) : record_(record) {}

  void hold(std::string event) {
    std::lock_guard lock(mutex_);
    held_event_ = std::move(event);
  }
  // Waits until a sender is stopped; false when none came (a give-up guard).
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return holding_; });
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  void emit(std::string_view event, std::string_view payload) override {
    record_.emit(event, payload);
    std::unique_lock lock(mutex_);
    if (held_event_.empty() || event != held_event_ || released_) return;
    holding_ = true;
    changed_.notify_all();
    // A give-up guard only: the test releases it.
    changed_.wait_for(lock, 60s, [&] { return released_; });
    holding_ = false;
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    record_.emit_to(label, event, payload);
  }

 private:
  test::RecordingEventSink& record_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string held_event_;
  bool holding_ = false;
  bool released_ = false;
};

// The step of a pass that the test holds.
enum class HeldStep { Download, StatusSend };
void PrintTo(HeldStep step, std::ostream* out) { *out << (step == HeldStep::Download ? "Download" : "StatusSend"); }

class ModStatusCommandsDuringASync : public test::ModsAppTest, public ::testing::WithParamInterface<HeldStep> {
 protected:
  ModStatusCommandsDuringASync() {
    // The same App, its events through the holding sink.
    auto client = new_api_client(server.base_url(), clock);
    EXPECT_TRUE(client.has_value());
    AppServices services{clock, holding, credentials, links, folders};
    services.steam = &steam_registry;
    app = std::make_unique<App>(services, *client, "dev-1");
    register_mod_commands(table);
  }

  // Calls a command through the dispatcher; the answer arrives on a worker.
  std::future<CommandResult> ask(std::string name) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    Call call{std::move(name), json::object(), "main",
              [answer](CommandResult result) { answer->set_value(std::move(result)); }};
    EXPECT_TRUE(dispatch_command(*app, table, std::move(call)));
    return future;
  }

  HoldingSink holding{events};
  CommandTable table;
};

// While a pass is held in a long step (a download the service does not
// finish, the send of a status event that the sink does not finish), the
// commands that read the mod status answer, and their answers show the
// pass's status of that moment.
TEST_P(ModStatusCommandsDuringASync, AnswerWhileTheStepIsHeld) {
  const HeldStep step = GetParam();
  auto a = pak("a", "a.pak", "aaa");
  auto b = pak("b", "b.pak", "bbb");
  publish("scum", {a, b});
  std::mutex mutex;
  std::condition_variable changed;
  bool download_held = false, download_released = false;
  if (step == HeldStep::Download) {
    server.on("GET", b.url, [&, content = b.content](const test::Request&) {
      std::unique_lock lock(mutex);
      download_held = true;
      changed.notify_all();
      changed.wait_for(lock, 60s, [&] { return download_released; });  // a give-up guard only
      return test::Reply::text(content, 200, "application/octet-stream");
    });
  } else {
    holding.hold("mods-status");
  }
  auto still_held = [&] {
    if (step == HeldStep::StatusSend) return holding.holding();
    std::lock_guard lock(mutex);
    return download_held && !download_released;
  };

  std::expected<void, std::string> result;
  std::thread pass([&] { result = sync("scum"); });
  bool held = false;
  if (step == HeldStep::Download) {
    std::unique_lock lock(mutex);
    held = changed.wait_for(lock, 60s, [&] { return download_held; });
  } else {
    held = holding.wait_held();
  }

  auto scum = ask("mods_info");
  auto isle = ask("isle_mods_info");
  // Give-up guards only: on a sound build both answer at once.
  bool scum_answered = scum.wait_for(30s) == std::future_status::ready;
  bool isle_answered = isle.wait_for(30s) == std::future_status::ready;
  bool held_while_answered = still_held();

  {
    std::lock_guard lock(mutex);
    download_released = true;
  }
  changed.notify_all();
  holding.release();
  pass.join();

  ASSERT_TRUE(held) << "the pass never reached the held step";
  ASSERT_TRUE(scum_answered) << "mods_info waited for the held step";
  ASSERT_TRUE(isle_answered) << "isle_mods_info waited for the held step";
  EXPECT_TRUE(held_while_answered);
  CommandResult scum_answer = scum.get();
  ASSERT_TRUE(scum_answer.has_value());
  EXPECT_EQ((*scum_answer)["state"], "syncing");
  EXPECT_EQ((*scum_answer)["current"], step == HeldStep::Download ? "Mod b" : "Mod a");
  ASSERT_EQ((*scum_answer)["mods"].size(), 2u);
  EXPECT_EQ((*scum_answer)["mods"][0]["installed"], step == HeldStep::Download);
  CommandResult isle_answer = isle.get();
  ASSERT_TRUE(isle_answer.has_value());
  EXPECT_EQ((*isle_answer)["state"], "checking");

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(status("scum").state, "ok");
  EXPECT_EQ(states_of(events.named("mods-status")), (std::vector<std::string>{"syncing", "syncing", "ok"}));
}

INSTANTIATE_TEST_SUITE_P(Steps, ModStatusCommandsDuringASync,
                         ::testing::Values(HeldStep::Download, HeldStep::StatusSend),
                         [](const ::testing::TestParamInfo<HeldStep>& info) {
                           return std::string(info.param == HeldStep::Download ? "Download" : "StatusSend");
                         });

}  // namespace
}  // namespace zorvik
