// The real launcher against the development service (the fake community
// service on loopback), driven through every page of both games as a member
// would: the game chosen on the start page, signed in through the page, each
// side-bar item clicked and the overlay windows opened where they can be.
// Each page is read once it has settled by a condition of its own (its list
// drawn, its status line set); a page fails, named with the text, when it
// shows an error text, "thiếu", a "?" standing for a missing value, an empty
// state or an empty list where the service's sample has rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using zorvik::test::read_file;
using zorvik::test::running;
using zorvik::test::spawn;
using zorvik::test::wait_exit;
using zorvik::test::wait_until;
using zorvik::test::write_file;

// A list of a page whose rows come from one of the service's samples.
struct ListCase {
  const char* selector;  // the list in the page
  const char* rows;      // its rows, a selector inside it; "" for its children
  const char* sample;    // the sample file under the service's data folder
  const char* pointer;   // where the rows are in it (a JSON pointer)
  const char* field;     // a text of the first row the list must show ("" none)
  const char* empty;     // the page's "nothing here" text for this list ("" none)
};

// A figure a page shows that a sample gives (compared by its digits: the
// pages group thousands).
struct ValueCase {
  const char* selector;
  const char* sample;
  const char* pointer;
};

// A page of a game: in `main` (opened by its side-bar item) or an overlay
// window (opened by `open`, run in `main`, where it can be opened at all).
// `settle` is a JavaScript expression over $ (getElementById), txt (an
// element's visible text by id) and shown (is an element drawn).
struct PageCase {
  const char* game;
  const char* page;
  const char* window;
  const char* open;
  const char* settle;
  std::vector<ListCase> lists;
  // Texts this page must not show with the service's samples (each names the
  // sample that contradicts it).
  std::vector<const char*> wrong = {};
  std::vector<ValueCase> values = {};
  // Drawn from the heartbeat's snapshot: waited for through one more
  // heartbeat period, since a command's answer drawn after a round's `state`
  // event can put back the snapshot from before it until the next round.
  bool heartbeat = false;
};

const std::vector<PageCase>& page_cases() {
  static const std::vector<PageCase> cases = {
      // SCUM
      {"scum", "play", "main", "",
       "(txt('last-beat') !== '' && txt('last-beat') !== '—' || txt('hb-error') !== '') && txt('game-dir') !== '' && "
       "txt('game-dir') !== 'đang tìm…'",
       {}, {}, {}, true},
      {"scum", "radio", "main", "",
       // The state line and the channels come with one answer; the error line
       // may speak of the microphone first.
       "txt('radio-state') !== ''",
       {{"#radio-channels", "", "radio.json", "/channels", "name", ""}}},
      {"scum", "map", "main", "", "txt('map-key-label') !== '' || txt('map-error') !== ''", {}},
      {"scum", "mods", "main", "",
       "!['', 'Đang kiểm tra…'].includes(txt('mods-state')) && txt('vh-status') !== 'Đang kiểm tra…'",
       {{"#mods-list", "", "mods.json", "/scum", "name", "Server chưa dùng mod nào."}}},
      {"scum", "tips", "main", "", "$('tips-list').children.length > 0 || txt('tips-error') !== ''",
       {{"#tips-list", "", "tips.json", "/tips", "title", ""}}},
      {"scum", "rules", "main", "", "txt('rules-state') !== '' && !txt('rules-state').startsWith('Đang tải')",
       {{"#rules-body", ".rules-sec", "rules.json", "/scum/sections", "title", "Không thấy điều luật nào khớp"}}},
      {"scum", "notify", "main", "",
       "$('notify-list').children.length > 0 || shown($('notify-empty')) || txt('notify-error') !== ''",
       {{"#notify-list", "", "notifications.json", "/notifications", "title", "Chưa có thông báo nào."}}},
      {"scum", "map-window", "map", "$('map-open').click()", "txt('count') !== '' || txt('error') !== ''",
       {{"#pins", "", "clan-map.json", "/pins", "", ""}}},
      // The handset opens only during a game: its page is read unopened,
      // drawn from the service's phone all the same.
      {"scum", "phone-window", "phone", "", "document.body.innerText.trim() !== ''", {},
       {"Server chưa bật điện thoại" /* phone.json holds a phone */}},
      // The Isle
      {"theisle", "play", "main", "",
       "(txt('last-beat') !== '' && txt('last-beat') !== '—' || txt('hb-error') !== '') && txt('game-dir') !== '' && "
       "txt('game-dir') !== 'đang tìm…' && txt('is-players') !== '' && $('species-list').children.length > 0",
       {{"#species-list", "", "isle.json", "/species/servers/0/species", "species", ""}}, {}, {}, true},
      {"theisle", "dino", "main", "", "$('dino-now').children.length > 0 || txt('dino-error') !== ''",
       // Each death of the sample ends one of the member's lives.
       {{"#dino-lives", "tbody tr", "isle.json", "/deaths/deaths", "species", "Chưa có đời nào kết thúc."},
        // The mutations still to unlock, beside the dinosaur's own.
        {"#dino-now", ".chip.todo", "isle.json", "/dino/current/unlock", "", ""}}},
      {"theisle", "deaths", "main", "", "$('deaths-list').children.length > 0 || txt('deaths-error') !== ''",
       {{"#deaths-list", ":scope > *:not(p)", "isle.json", "/deaths/deaths", "species", "Không có lần chết nào"}}},
      {"theisle", "report", "main", "", "$('report-form').children.length > 0 || txt('report-error') !== ''", {}},
      // The dino card (its diet) comes after the first figures, on its own.
      {"theisle", "vitals", "main", "",
       "shown($('vt-body')) && $('vt-diet-bars').querySelector('p') === null || shown($('vt-error'))",
       {{"#vt-bars", "", "isle.json", "/map/me/vitals/max", "", ""}}},
      {"theisle", "stable", "main", "",
       "$('stable-list').children.length > 0 || shown($('stable-empty')) || txt('stable-error') !== ''",
       {{"#stable-list", "", "stable.json", "/slots", "name", "Chuồng trống."}}},
      {"theisle", "skin", "main", "",
       "$('skin-species').options.length > 0 && txt('skin-3d-state') !== '' && "
       "!txt('skin-3d-state').startsWith('Đang tải') || txt('skin-error') !== ''",
       {}},
      {"theisle", "voice", "main", "", "txt('voice-state') !== '' || txt('voice-error') !== ''", {}},
      {"theisle", "ranks", "main", "",
       "txt('ranks-state') !== '' && !txt('ranks-state').startsWith('Đang tải') && "
       "($('ranks-me').children.length > 0 || txt('ranks-state').startsWith('Chưa tải'))",
       // The page opens on the last 7 days.
       {{"#ranks-grid", ".rk-board", "isle.json", "/leaderboards/7", "", "Chưa có ai."},
        // The member's own figures come from the kills and deaths of the sample.
        {"#ranks-me", "", "isle.json", "/kills", "", ""}}},
      {"theisle", "shop", "main", "", "$('shop-items').children.length > 0 || txt('shop-error') !== ''",
       {{"#shop-items", "", "isle.json", "/shop/items", "name", ""}},
       {},
       {{"#shop-balance", "isle.json", "/shop/balance"}}},
      {"theisle", "gacha", "main", "",
       "$('gacha-pool').children.length > 0 || txt('gacha-error') !== '' || txt('gacha-intro') !== ''",
       {{"#gacha-pool", "", "gacha.json", "/skins", "name", ""},
        {"#gacha-inventory", "", "gacha.json", "/inventory", "", "Chưa có skin nào."}},
       {},
       {{"#gacha-balance", "isle.json", "/shop/balance"}}},
      {"theisle", "features", "main", "",
       "txt('features-state') !== '' && !txt('features-state').startsWith('Đang tải')",
       {{"#features-body", ".rules-sec", "features.json", "/theisle/sections", "title", "Không thấy tính năng nào khớp"}}},
      {"theisle", "rules", "main", "", "txt('rules-state') !== '' && !txt('rules-state').startsWith('Đang tải')",
       {{"#rules-body", ".rules-sec", "rules.json", "/theisle/sections", "title", "Không thấy điều luật nào khớp"}}},
      {"theisle", "notify", "main", "",
       "$('notify-list').children.length > 0 || shown($('notify-empty')) || txt('notify-error') !== ''",
       {{"#notify-list", "", "notifications.json", "/notifications", "title", "Chưa có thông báo nào."}}},
      {"theisle", "notify-window", "notify", "$('notify-test').click()", "$('stack').children.length > 0", {}},
      // Without a running game the island map opens only in its edit mode.
      {"theisle", "islehud-window", "islehud", "$('ihud-edit').click()", "!$('radar').hidden", {}},
  };
  return cases;
}

// Texts that say something failed, wherever they show, in lower case: the
// page's text is matched in lower case (the style sheet upper-cases some of
// it), with the pages' fixed wording below taken out.
const std::vector<std::string> kErrorTexts = {
    "server error", "không tải được", "chưa tải được", "không mở được", "không kết nối được", "chưa đọc được",
    // The pages' error wordings ("Lỗi cài mod", "JSON lỗi") and a record's missing part ("(thiếu hunters)");
    // the bare words also name the samples' own things (a rule against exploiting bugs, a "Neon lỗi" skin, a
    // dino lacking fat).
    "lỗi cài", "json lỗi", "(thiếu", "404", "undefined", "[object object]", "invalid date", " 0.0 mb"};
const std::vector<std::string> kFixedWording = {
    // The Linux build reads no DNS setting (README).
    "chưa đọc được dns của kết nối mạng đang dùng",
    // No game is installed in the test's HOME: the compatibility line's
    // wording for a build it cannot read.
    "chưa đọc được phiên bản game (steam có thể đang cập nhật)",
};
// The skin viewer's file service of a build left at the default origin (the
// test service's address is chosen at run time, the build's is fixed): every
// 3D file fails there (README), so that one line is not the service's fault.
bool default_skin_origin_line(const std::string& lower) {
  return std::string_view(ZORVIK_SKIN_VIEWER_ORIGIN) == "https://skin.invalid" &&
         lower.starts_with("không mở được hình 3d (") && lower.find("skin.invalid") != std::string::npos;
}
// A "?" standing alone for a value ("Carnotaurus ?", "? → ?"), not the end of
// a question; a count whose maximum is missing ("0/ của bạn").
const std::regex kPlaceholder(R"((^|[\s(\[→·:/,])\?($|[\s)\]→·:/,.]))");
const std::regex kMissingMaximum(R"([0-9]/(\s|\)|$))");
const std::regex kNull(R"(\b(null|NaN)\b)");
// The pages' error lines: "Lỗi: …", "Lỗi kết nối: …" (lower case).
const std::regex kErrorLine(R"(^\s*lỗi( kết nối)?:)");

std::string js_string(const std::string& s) { return json(s).dump(); }

// How long a page may take to settle.
constexpr long kPageLimitMs = 30000;

// The heartbeat period the service's sample asks for.
long heartbeat_period_ms() {
  json beat = json::parse(read_file(fs::path(ZORVIK_FAKE_SERVICE_DATA) / "heartbeat.json"), nullptr, false);
  const long seconds = beat.is_object() ? beat.value("nextHeartbeatSeconds", 60L) : 60L;
  return seconds * 1000;
}

// The plan both scripts read: the pages, their conditions as functions (the
// pages' policy allows no eval), and the limits of each wait.
std::string plan_text() {
  std::ostringstream out;
  out << "const PLAN = {limit: " << kPageLimitMs << ", signInLimit: 90000, games: [\"scum\", \"theisle\"], pages: [\n";
  for (const auto& p : page_cases()) {
    out << "  {game: " << js_string(p.game) << ", page: " << js_string(p.page) << ", window: " << js_string(p.window)
        << ", settle: ($, txt, shown) => (" << p.settle << ")";
    if (p.heartbeat) out << ", limit: " << heartbeat_period_ms() + kPageLimitMs;
    if (*p.open) out << ", open: ($) => { " << p.open << "; }";
    out << ", lists: [";
    for (const auto& l : p.lists) out << "{selector: " << js_string(l.selector) << ", rows: " << js_string(l.rows) << "}, ";
    for (const auto& v : p.values) out << "{selector: " << js_string(v.selector) << ", rows: \":scope\"}, ";
    out << "]},\n";
  }
  out << "]};\n";
  return out.str();
}

// The rows a sample holds at a pointer: an array's elements, an object's
// members; none when the sample or the pointer is missing.
json sample_rows(const ListCase& l) {
  json sample = json::parse(read_file(fs::path(ZORVIK_FAKE_SERVICE_DATA) / l.sample), nullptr, false);
  if (sample.is_discarded()) return json::array();
  const json::json_pointer pointer(l.pointer);
  if (!sample.contains(pointer)) return json::array();
  const json& rows = sample[pointer];
  return rows.is_array() || rows.is_object() ? rows : json::array();
}

std::string digits_of(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t") != std::string::npos) out.push_back(line);
  return out;
}

std::string without_fixed_wording(std::string line) {
  for (const auto& fixed : kFixedWording)
    for (auto at = line.find(fixed); at != std::string::npos; at = line.find(fixed)) line.erase(at, fixed.size());
  return line;
}

// What is wrong with one page's record, one line each.
std::vector<std::string> faults_of(const PageCase& c, const json& record) {
  std::vector<std::string> faults;
  if (record.contains("error")) faults.push_back("could not be read: " + record["error"].get<std::string>());
  if (!record.value("settled", false))
    faults.push_back("did not settle within the limit (`" + std::string(c.settle) + "`)");
  const std::string text = record.value("text", "");
  const std::vector<std::string> lines = lines_of(text), lower = lines_of(record.value("lower", ""));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string checked = without_fixed_wording(i < lower.size() ? lower[i] : line);
    if (default_skin_origin_line(checked)) continue;
    for (const auto& word : kErrorTexts)
      if (checked.find(word) != std::string::npos) faults.push_back("shows \"" + word + "\": " + line);
    if (std::regex_search(checked, kErrorLine)) faults.push_back("shows an error line: " + line);
    if (std::regex_search(checked, kPlaceholder)) faults.push_back("shows a \"?\" placeholder: " + line);
    if (std::regex_search(checked, kMissingMaximum)) faults.push_back("shows a count without its maximum: " + line);
    if (std::regex_search(line, kNull)) faults.push_back("shows a missing value: " + line);
  }
  for (const char* wrong : c.wrong)
    if (text.find(wrong) != std::string::npos) faults.push_back(std::string("shows \"") + wrong + "\"");
  for (const auto& l : c.lists) {
    const json rows = sample_rows(l);
    const std::string where = std::string(l.sample) + " " + l.pointer;
    if (rows.empty()) {
      faults.push_back(std::string("the sample ") + where + " holds no rows for " + l.selector);
      continue;
    }
    const json& list = record.contains("lists") ? record["lists"].value(l.selector, json::object()) : json::object();
    std::string first;
    const json& row = rows.is_array() ? rows.front() : rows.begin().value();
    if (*l.field && row.is_object() && row.contains(l.field) && row[l.field].is_string()) first = row[l.field];
    if (list.value("rows", 0) == 0)
      faults.push_back(std::string("empty list ") + l.selector + " where " + where + " has " +
                       std::to_string(rows.size()) + " rows" + (first.empty() ? "" : " (the first: \"" + first + "\")"));
    else if (!first.empty() && list.value("raw", "").find(first) == std::string::npos)
      faults.push_back(std::string("the list ") + l.selector + " lacks the first row of " + where + ": \"" + first +
                       "\"");
    if (*l.empty && text.find(l.empty) != std::string::npos)
      faults.push_back(std::string("shows the empty state \"") + l.empty + "\" where " + where + " has " +
                       std::to_string(rows.size()) + " rows");
  }
  for (const auto& v : c.values) {
    json sample = json::parse(read_file(fs::path(ZORVIK_FAKE_SERVICE_DATA) / v.sample), nullptr, false);
    const json::json_pointer pointer(v.pointer);
    const std::string where = std::string(v.sample) + " " + v.pointer;
    if (sample.is_discarded() || !sample.contains(pointer) || !sample[pointer].is_number()) {
      faults.push_back("the sample " + where + " holds no figure for " + v.selector);
      continue;
    }
    const std::string expected = sample[pointer].dump();
    const json& shown = record.contains("lists") ? record["lists"].value(v.selector, json::object()) : json::object();
    const std::string seen = shown.value("text", "");
    if (digits_of(seen) != digits_of(expected))
      faults.push_back(std::string(v.selector) + " shows \"" + seen + "\" where " + where + " gives " + expected);
  }
  return faults;
}

class PagesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "run through CTest, which gives it a display and a session bus";
    dir = fs::temp_directory_path() / ("zorvik-pages-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    service = spawn({ZORVIK_FAKE_SERVICE, "--port", "0"}, {{"HOME", (dir / "home").string()}}, dir / "service.log");
    ASSERT_GT(service, 0);
    std::smatch match;
    const std::regex listening("listening on (http://127\\.0\\.0\\.1:[0-9]+)");
    std::string log;
    ASSERT_TRUE(wait_until(
        [&] {
          log = read_file(dir / "service.log");
          return std::regex_search(log, match, listening);
        },
        20s))
        << log;
    base = match[1];
    // The sign-in opens the verify address in the browser: a stand-in.
    write_file(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir / "opened.txt").string() + "'\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
    const std::string plan = plan_text();
    const fs::path scripts = ZORVIK_E2E_SCRIPTS;
    const std::string common = read_file(scripts / "pages_common.js");
    write_file(dir / "driver.js", plan + common + read_file(scripts / "pages_driver.js"));
    write_file(dir / "window.js", plan + common + read_file(scripts / "pages_window.js"));
    const char* path = std::getenv("PATH");
    env = {{"HOME", (dir / "home").string()},
           {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
           {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
           {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
           {"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
           {"ZORVIK_TEST_API_BASE", base},
           // The network card's Steam test asks the service, not the Internet.
           {"ZORVIK_TEST_STEAM_ADDRESSES", base + "/launcher/games " + base + "/launcher/games"},
           {"ZORVIK_TEST_SCRIPT", (dir / "driver.js").string()},
           {"ZORVIK_TEST_WINDOW_SCRIPT", (dir / "window.js").string()},
           {"ZORVIK_TEST_OUTPUT", (dir / "pages.json").string()},
           // Xvfb has no GPU buffers to share with the web processes.
           {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  }
  void TearDown() override {
    for (pid_t pid : {launcher, service})
      if (pid > 0 && running(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    std::error_code ignored;
    if (!dir.empty() && !HasFailure()) fs::remove_all(dir, ignored);
  }

  fs::path dir;
  std::string base;
  std::map<std::string, std::string> env;
  pid_t service = -1;
  pid_t launcher = -1;
};

TEST_F(PagesE2E, EveryPageOfBothGamesShowsTheServicesRowsAndNoErrorText) {
  launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
  ASSERT_GT(launcher, 0);
  // Every wait of the driver is bounded; this one bounds them all.
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "pages.json"); }, 1200s))
      << "launcher:\n" << read_file(dir / "launcher.log") << "\nservice:\n" << read_file(dir / "service.log");
  const json output = json::parse(read_file(dir / "pages.json"), nullptr, false);
  ASSERT_TRUE(output.contains("result")) << output.dump() << "\nlauncher:\n" << read_file(dir / "launcher.log");
  const json& result = output["result"];

  // Every page's text where whoever looks at the run finds it.
  std::ostringstream dump;
  for (const auto& r : result["pages"])
    dump << "=== " << r.value("game", "") << "/" << r.value("page", "") << " (settled: " << r.value("settled", false)
         << ")\n" << r.value("text", "") << "\n" << (r.contains("error") ? r["error"].get<std::string>() + "\n" : "");
  dump << "=== the driver's steps\n";
  for (const auto& step : result["log"]) dump << step.get<std::string>() << "\n";
  write_file(fs::path(ZORVIK_BUILD_DIR) / "e2e/pages.txt", dump.str());

  std::map<std::string, json> records;
  for (const auto& r : result["pages"]) records[r.value("game", "") + "/" + r.value("page", "")] = r;
  for (const auto& c : page_cases()) {
    const std::string name = std::string(c.game) + "/" + c.page;
    SCOPED_TRACE(name);
    auto found = records.find(name);
    if (found == records.end()) {
      ADD_FAILURE() << name << ": never reached (the driver stopped before it)\n" << result["log"].dump(1);
      continue;
    }
    for (const auto& fault : faults_of(c, found->second)) ADD_FAILURE() << name << ": " << fault;
  }
  if (HasFailure())
    std::cerr << "driver:\n" << result["log"].dump(1) << "\nlauncher:\n" << read_file(dir / "launcher.log") << "\n";
}

}  // namespace
