// The real zorvik-launcher.exe run whole under wine against the stand-in
// WebView2 loader: its one environment and five views, the pages it serves,
// the bridge through the real dispatcher, what it refuses, and its exit.
//
// Most checks read one run (the suite's first test starts it): the stand-in
// acts as the five pages, in the order of the script below, then `main` is
// closed as a member closes it.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/win/program/standin_harness.h"

namespace zorvik::standin {
namespace {

// --- the build's facts -------------------------------------------------------

constexpr char kBrowserArguments[] =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
constexpr char kConfiguredPolicy[] =
    "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc: http://ipc.localhost https: wss: ws:; media-src 'self' blob: mediastream: https:";

struct WindowRow {
  const char* label;
  const char* page;
  const char* title;
  bool transparent;
};
constexpr WindowRow kWindows[] = {
    {"main", "index.html", "Thalvoren Launcher", false},
    {"map", "map.html", "Thalvoren · Bản đồ clan", true},
    {"phone", "phone.html", "Thalvoren · Điện thoại", true},
    {"notify", "notify.html", "Thalvoren · Thông báo", true},
    {"islehud", "islehud.html", "Thalvoren · Bản đồ The Isle", true},
};

std::string page_address(int view) { return std::string(kOrigin) + "/" + kWindows[view].page; }

// The scripts of the page table: the page scripts of the source tree, the
// build's settings script and the two libraries' scripts.
std::vector<std::string> script_keys() {
  std::vector<std::string> keys = {"/build-config.js",
                                   "/vendor/livekit-client.umd.js",
                                   "/vendor/three/BufferGeometryUtils.js",
                                   "/vendor/three/GLTFLoader.js",
                                   "/vendor/three/OrbitControls.js",
                                   "/vendor/three/SkeletonUtils.js",
                                   "/vendor/three/three.core.js",
                                   "/vendor/three/three.module.js"};
  for (const auto& entry : fs::directory_iterator(windows_path(ZORVIK_SOURCE_DIR "/ui"))) {
    const std::string name = utf8(entry.path().filename());
    if (entry.is_regular_file() && (name.ends_with(".js") || name.ends_with(".mjs"))) keys.push_back("/" + name);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string sha256_hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), 0);
  BCryptFinishHash(hash, digest, sizeof digest, 0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string base64(const std::string& bytes) {
  DWORD size = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &size);
  std::string out(size, '\0');
  CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &size);
  out.resize(size);
  return out;
}

// --- the link handler --------------------------------------------------------

// Makes this test program the system's handler of `scheme` while it lives
// (the command of the scheme's "open" verb in the classes root, which wine's
// shell reads; it does not merge the user's own classes into it), and puts
// the previous command back after: every address the launcher hands to the
// system for that scheme is appended to `log`.
class ScopedLinkHandler {
 public:
  ScopedLinkHandler(const std::wstring& scheme, const fs::path& log) {
    const std::wstring path = scheme + L"\\shell\\open\\command";
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, nullptr, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      previous_.resize(size);
      had_ = RegQueryValueExW(key_, nullptr, nullptr, &type_, previous_.data(), &size) == ERROR_SUCCESS;
      previous_.resize(size);
    }
    wchar_t self[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    const std::wstring command = L"\"" + std::wstring(self) + L"\" --link-log \"" + log.wstring() + L"\" \"%1\"";
    ok_ = RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ScopedLinkHandler(const ScopedLinkHandler&) = delete;
  ScopedLinkHandler& operator=(const ScopedLinkHandler&) = delete;
  ~ScopedLinkHandler() {
    if (key_ == nullptr) return;
    if (had_)
      RegSetValueExW(key_, nullptr, 0, type_, previous_.data(), static_cast<DWORD>(previous_.size()));
    else
      RegDeleteValueW(key_, nullptr);
    RegCloseKey(key_);
  }
  bool ok() const { return ok_; }

 private:
  HKEY key_ = nullptr;
  std::vector<BYTE> previous_;
  DWORD type_ = REG_SZ;
  bool had_ = false;
  bool ok_ = false;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// --- the run's script ----------------------------------------------------------

// The skin viewer's asset the bytes command answers (from the launcher's
// cache, which the test fills): bytes that no text conversion keeps.
const std::string kSkinBytes = std::string("glTF\x00\x01\x02\xff\xfe\x80\r\n", 12) + "Người";
std::string skin_url() { return std::string(ZORVIK_SKIN_VIEWER_ORIGIN) + "/cdn/skinviewer/zorvik-test/model.glb"; }

// Refused message sources, each with a game name that the command it sends
// (notify_test) would put into the "notify" event if it got through.
struct ForeignSource {
  const char* name;
  const char* source;
  const char* game;
};
constexpr ForeignSource kForeignSources[] = {
    {"another https site", "https://evil.example/index.html", "other"},
    {"a look-alike host", "https://app.localhost.evil.example/index.html", "lookalike"},
    {"a host ending in the application's", "https://evilapp.localhost/index.html", "suffix"},
    {"the host behind a user name", "https://app.localhost@evil.example/index.html", "userinfo"},
    {"plain http", "http://app.localhost/index.html", "http"},
    {"the other shell's scheme", "app://localhost/index.html", "scheme"},
    {"a file", "file:///C:/index.html", "file"},
    // Passes once the origin compares the port too.
    {"another port", "https://app.localhost:8443/index.html", "port"},
};

struct NavigationCase {
  const char* name;
  int view;
  const char* uri;
  bool allowed;
  bool to_opener;
};
constexpr NavigationCase kNavigations[] = {
    {"another https site from main", 0, "https://evil.example/page", false, true},
    {"plain http", 0, "http://evil.example/page", false, true},
    {"a look-alike host", 0, "https://app.localhost.evil.example/index.html", false, true},
    {"a file", 0, "file:///C:/windows/win.ini", false, false},
    {"the other shell's scheme", 0, "app://localhost/index.html", false, false},
    {"a script address", 0, "javascript:alert(1)", false, false},
    {"another https site from the map", 1, "https://evil.example/map", false, true},
    // Passes once the origin compares the port too.
    {"another port", 2, "https://app.localhost:8443/phone.html", false, true},
    // Last in main's list: a page of the application's own origin.
    {"the application's own page", 0, "https://app.localhost/index.html?again", true, false},
};

struct NewWindowCase {
  const char* name;
  const char* uri;
  bool to_opener;
};
constexpr NewWindowCase kNewWindows[] = {
    {"another https site", "https://evil.example/popup", true},
    {"the application's own page", "https://app.localhost/index.html", false},
    {"a file", "file:///C:/windows/win.ini", false},
};

struct PermissionCase {
  const char* name;
  int view;
  const char* uri;
  const char* kind;
  const char* state;
};
constexpr PermissionCase kPermissions[] = {
    {"the microphone for main", 0, "https://app.localhost/index.html", "microphone", "allow"},
    {"the microphone for the phone", 2, "https://app.localhost/phone.html", "microphone", "allow"},
    {"the camera", 0, "https://app.localhost/index.html", "camera", "deny"},
    {"the position", 0, "https://app.localhost/index.html", "geolocation", "deny"},
    {"notifications", 0, "https://app.localhost/index.html", "notifications", "deny"},
    {"the clipboard", 2, "https://app.localhost/phone.html", "clipboard-read", "deny"},
    {"the microphone for another site", 0, "https://evil.example/index.html", "microphone", "deny"},
    {"the microphone for a look-alike host", 0, "https://app.localhost.evil.example/", "microphone", "deny"},
    {"the microphone over plain http", 0, "http://app.localhost/index.html", "microphone", "deny"},
    // Passes once the origin compares the port too.
    {"the microphone for another port", 2, "https://app.localhost:8443/phone.html", "microphone", "deny"},
};

// Bridge calls of main's page, answered through the real dispatcher.
constexpr std::uint64_t kGetState = 1, kVietnamese = 2, kUnknown = 3, kBytes = 4, kAttention = 5, kAlwaysOnTop = 6,
                        kEmitTo = 7, kOpener = 8, kShortcut = 9, kHudEditOn = 10, kHudEditOff = 11, kNotifyTest = 12,
                        kForeignFirst = 100, kSync = 900, kLast = 999;
constexpr char kVietnameseKey[] = "Phím ơi";

json action(const std::string& id, int view, json body) {
  body["id"] = id;
  body["view"] = view;
  return body;
}
json message_action(const std::string& id, int view, const std::string& text, bool await = true) {
  return action(id, view, {{"do", "message"}, {"text", text}, {"await", await}});
}

json main_road_script() {
  json actions = json::array();
  auto invoke = [&](std::uint64_t id, const std::string& name, json args = json::object()) {
    actions.push_back(message_action("call-" + std::to_string(id), 0, invoke_message(id, name, args)));
  };
  // The bridge: main's page calls the back end.
  invoke(kGetState, "get_state");
  invoke(kVietnamese, "set_phone_key", {{"key", kVietnameseKey}});
  invoke(kUnknown, "no_such_command");
  invoke(kBytes, "skin_asset", {{"url", skin_url()}});
  actions.push_back(message_action("attention", 0,
                                   bridge_message(kAttention, {{"kind", "window"}, {"op", "request_user_attention"}, {"value", 2}})));
  actions.push_back(message_action("always-on-top", 0,
                                   bridge_message(kAlwaysOnTop, {{"kind", "window"}, {"op", "set_always_on_top"}, {"value", true}})));
  actions.push_back(message_action(
      "emit-to", 0,
      bridge_message(kEmitTo, {{"kind", "event"}, {"op", "emit_to"}, {"target", "phone"}, {"event", "phone-open"}, {"payload", nullptr}})));
  actions.push_back(message_action(
      "opener", 0,
      bridge_message(kOpener, {{"kind", "plugin"}, {"module", "opener"}, {"op", "open_url"}, {"args", {"https://opened.example/"}}})));
  actions.push_back(message_action(
      "shortcut", 0,
      bridge_message(kShortcut, {{"kind", "plugin"}, {"module", "global-shortcut"}, {"op", "register"}, {"args", {"F5"}}})));
  invoke(kHudEditOn, "isle_hud_edit", {{"on", true}});
  invoke(kHudEditOff, "isle_hud_edit", {{"on", false}});
  invoke(kNotifyTest, "notify_test", {{"game", "legit"}});
  // Messages of documents of other origins, each followed by a call of
  // main's own page: by its answer the refused one has been handled.
  std::uint64_t id = kForeignFirst;
  for (const auto& c : kForeignSources) {
    json a = message_action(std::string("foreign-") + c.game, 0, invoke_message(id++, "notify_test", {{"game", c.game}}), false);
    a["source"] = c.source;
    actions.push_back(a);
    actions.push_back(message_action(std::string("sync-") + c.game, 0, invoke_message(kSync + (id - kForeignFirst), "get_ptt_key")));
  }
  // Requests of main's page: a missing file, and every script of the table.
  actions.push_back(action("missing", 0, {{"do", "fetch"}, {"uri", std::string(kOrigin) + "/no-such-script.js"}, {"context", "script"}}));
  actions.push_back(action("index", 0, {{"do", "fetch"}, {"uri", std::string(kOrigin) + "/index.html"}, {"context", "fetch"}}));
  for (const auto& key : script_keys())
    actions.push_back(action("script:" + key, 0, {{"do", "fetch"}, {"uri", std::string(kOrigin) + key}, {"context", "script"}}));
  for (const auto& c : kNewWindows) actions.push_back(action(std::string("window:") + c.name, 0, {{"do", "new-window"}, {"uri", c.uri}}));
  for (const auto& c : kPermissions)
    actions.push_back(action(std::string("permission:") + c.name, c.view, {{"do", "permission"}, {"uri", c.uri}, {"kind", c.kind}}));
  for (const auto& c : kNavigations)
    actions.push_back(action(std::string("navigation:") + c.name, c.view, {{"do", "navigate"}, {"uri", c.uri}}));
  // Each view's last action: a call its page makes once all else is done.
  for (int view = 0; view < 5; ++view)
    actions.push_back(message_action("last", view, invoke_message(kLast, "get_ptt_key")));
  // The actions are run per view in this order; the last one of main comes
  // after its allowed navigation, from its new document.
  return json{{"actions", actions}};
}

// --- the run -------------------------------------------------------------------

struct MainRoadRun {
  std::unique_ptr<ProgramFolder> folder;
  std::vector<json> events;
  std::vector<std::string> links;
  std::optional<DWORD> exit_code;
  std::string error_output;
  std::string setup_failure;  // why the run could not be made
};

MainRoadRun& main_road() {
  static MainRoadRun* run = [] {
    auto* r = new MainRoadRun;
    r->folder = std::make_unique<ProgramFolder>();
    const ProgramFolder& folder = *r->folder;
    // The skin viewer's asset, as the launcher cached it before.
    const fs::path skins = folder.local_app_data / L"com.zorvik.launcher" / L"skin3d";
    fs::create_directories(skins);
    write_bytes(skins / platform::win::to_wide(sha256_hex(skin_url())).value(), kSkinBytes);
    const fs::path links = folder.root / L"links.txt";
    ScopedLinkHandler https(L"https", links), http(L"http", links);
    if (!https.ok() || !http.ok()) {
      r->setup_failure = "cannot register the test's link handler for http and https";
      return r;
    }
    StandinRun launcher(folder, {.script = main_road_script()});
    if (!launcher.started()) {
      r->setup_failure = "the launcher did not start";
      return r;
    }
    // Every view's last call answered: all the actions before it have run.
    for (int view = 0; view < 5; ++view)
      if (!launcher.wait_for(answer_to(view, kLast))) {
        r->setup_failure = "view " + std::to_string(view) + "'s last call got no answer";
        break;
      }
    // Main's page loaded again by its allowed navigation.
    if (r->setup_failure.empty() &&
        !launcher.wait_for(event("navigated").view(0).has("uri", std::string(kOrigin) + "/index.html?again")))
      r->setup_failure = "main's own navigation did not complete";
    // The links handed over, then `main` closed as a member closes it.
    std::size_t expected = 0;
    for (const auto& c : kNavigations) expected += c.to_opener ? 1 : 0;
    for (const auto& c : kNewWindows) expected += c.to_opener ? 1 : 0;
    const auto until = std::chrono::steady_clock::now() + kGiveUp;
    while (lines_of(read_bytes(links)).size() < expected && std::chrono::steady_clock::now() < until)
      WaitForSingleObject(launcher.process(), 20);
    if (r->setup_failure.empty() && !launcher.close_main()) r->setup_failure = "no main window to close";
    r->exit_code = launcher.wait_exit();
    r->error_output = launcher.error_output();
    r->events = launcher.events();
    // Kept in the test's folder for whoever looks into a failure.
    std::error_code ec;
    fs::copy_file(folder.log, L"standin-main-road.jsonl", fs::copy_options::overwrite_existing, ec);
    r->links = lines_of(read_bytes(links));
    return r;
  }();
  return *run;
}

class MainRoad : public testing::Test {
 protected:
  void SetUp() override {
    run_ = &main_road();
    ASSERT_TRUE(run_->setup_failure.empty()) << run_->setup_failure << "\n" << run_->error_output;
  }
  std::vector<json> all(const std::function<bool(const json&)>& match) const {
    std::vector<json> out;
    for (const auto& e : run_->events)
      if (match(e)) out.push_back(e);
    return out;
  }
  std::optional<json> first(const std::function<bool(const json&)>& match) const {
    for (const auto& e : run_->events)
      if (match(e)) return e;
    return std::nullopt;
  }
  // The reply of main's call `id`.
  json reply(std::uint64_t id, int view = 0) const {
    auto answer = first(answer_to(view, id));
    if (!answer) return json();
    return (*answer)["json"].value("reply", json());
  }
  MainRoadRun* run_ = nullptr;
};

// --- the environment and the views -----------------------------------------------

TEST_F(MainRoad, OneEnvironmentForTheFiveViewsInTheLaunchersLocalFolderWithTheBrowserArguments) {
  const auto environments = all(event("environment"));
  ASSERT_EQ(environments.size(), 1u);
  const json& e = environments[0];
  EXPECT_EQ(e["userDataFolder"], utf8(run_->folder->local_app_data / L"com.zorvik.launcher" / L"webview"));
  EXPECT_EQ(e["browserArguments"], kBrowserArguments);
  EXPECT_EQ(e["targetVersion"], ZORVIK_WEBVIEW2_TARGET_VERSION);
  EXPECT_EQ(e["browserExecutableFolder"], "");
  for (const auto& c : all(event("controller"))) EXPECT_EQ(c["environment"], 0) << c.dump();
}

TEST_F(MainRoad, FiveViewsInTheTablesOrderEachOnItsWindowWithItsPage) {
  const auto controllers = all(event("controller"));
  ASSERT_EQ(controllers.size(), 5u);
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    EXPECT_EQ(controllers[view]["view"], view);
    EXPECT_EQ(controllers[view]["result"], "ok");
    EXPECT_EQ(controllers[view]["title"], kWindows[view].title);
    auto navigated = first(event("navigated").view(view).has("first", true));
    ASSERT_TRUE(navigated);
    EXPECT_EQ((*navigated)["uri"], page_address(view));
    EXPECT_EQ((*navigated)["success"], true);
  }
}

TEST_F(MainRoad, TheOverlaysDrawNothingWherePagesDrawNothingAndMainIsOpaque) {
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    auto colours = all(event("background").view(view));
    if (!kWindows[view].transparent) {
      for (const auto& c : colours) EXPECT_EQ(c["a"], 255) << c.dump();
      continue;
    }
    ASSERT_FALSE(colours.empty());
    EXPECT_EQ(colours.back()["a"], 0);
  }
}

TEST_F(MainRoad, TheBridgeIsInPlaceBeforeEachViewsFirstDocumentWithItsWindowsLabel) {
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    const auto scripts = all(event("script-added").view(view));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0]["beforeFirstNavigation"], true);
    const std::string text = scripts[0]["script"];
    EXPECT_NE(text.find("const label = \"" + std::string(kWindows[view].label) + "\";"), std::string::npos);
    EXPECT_NE(text.find("window.chrome.webview"), std::string::npos);
    EXPECT_EQ(text.find("__ZORVIK_WINDOW_LABEL__"), std::string::npos);
    auto document = first(event("document").view(view));
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["scripts"], 1);
  }
}

// --- the pages ----------------------------------------------------------------------

std::string expected_type(const std::string& uri) {
  std::string path = uri.substr(0, uri.find_first_of("?#"));
  const std::string ext = path.substr(path.rfind('.') + 1);
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},   {"js", "text/javascript"},      {"css", "text/css"},    {"woff2", "application/font-woff"},
      {"woff", "application/font-woff"}, {"jpg", "image/jpeg"}, {"webp", "image/webp"}, {"png", "image/png"},
      {"svg", "image/svg+xml"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "" : it->second;
}

TEST_F(MainRoad, EveryPageAndAllItNamesIsAnsweredWithItsTypeAndThePolicyOnPagesOnly) {
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    auto loaded = first(event("page-loaded").view(view).has("uri", page_address(view)));
    ASSERT_TRUE(loaded);
    const auto fetched = all(event("fetch").view(view).has("by", "page").where([&](const json& e) {
      return e.value("uri", "") == page_address(view) || e.value("document", "") == page_address(view);
    }));
    // The page itself and each file it names, once.
    ASSERT_EQ(fetched.size(), static_cast<std::size_t>((*loaded)["resources"]) + 1);
    std::set<std::string> contexts;
    for (const auto& f : fetched) {
      SCOPED_TRACE(f.value("uri", ""));
      const std::string uri = f["uri"];
      ASSERT_TRUE(uri.starts_with(std::string(kOrigin) + "/")) << "a page names a file elsewhere";
      ASSERT_EQ(f["intercepted"], true);
      EXPECT_EQ(f["status"], 200);
      EXPECT_EQ(f["contentType"], expected_type(uri));
      EXPECT_GT(f["bodySize"], 0);
      contexts.insert(f["context"]);
      const bool page = uri.ends_with(".html");
      EXPECT_EQ(f["headers"].contains("Content-Security-Policy"), page) << f["rawHeaders"];
    }
    EXPECT_TRUE(contexts.count("script")) << "no script";
    EXPECT_TRUE(contexts.count("stylesheet")) << "no style sheet";
  }
  // Fonts and pictures, which the main page's style sheet and markup name.
  const auto main_files = all(event("fetch").view(0).has("by", "page"));
  EXPECT_TRUE(std::any_of(main_files.begin(), main_files.end(), [](const json& f) { return f["context"] == "font"; }));
  EXPECT_TRUE(std::any_of(main_files.begin(), main_files.end(), [](const json& f) { return f["contentType"] == "image/jpeg"; }));
}

TEST_F(MainRoad, ThePolicyIsTheConfiguredOneWithTheHashOfEveryScriptOfTheTableByteForByte) {
  std::string expected = std::string(kConfiguredPolicy) + "; script-src 'self'";
  for (const auto& key : script_keys()) {
    auto fetched = first(event("fetch").has("id", "script:" + key));
    ASSERT_TRUE(fetched) << key;
    ASSERT_EQ((*fetched)["status"], 200) << key;
    // A key the table does not hold is answered with the main page.
    EXPECT_EQ((*fetched)["headers"].contains("Content-Security-Policy"), false) << key << " is not in the table";
    expected += " 'sha256-" + (*fetched)["sha256"].get<std::string>() + "'";
  }
  for (int view = 0; view < 5; ++view) {
    auto page = first(event("fetch").view(view).has("uri", page_address(view)).has("context", "document"));
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["headers"].value("Content-Security-Policy", ""), expected) << kWindows[view].label;
  }
}

TEST_F(MainRoad, AMissingFileIsAnsweredWithTheMainPageTypedAfterItsPathWithThePolicy) {
  auto index = first(event("fetch").has("id", "index"));
  auto missing = first(event("fetch").has("id", "missing"));
  ASSERT_TRUE(index && missing);
  EXPECT_EQ((*missing)["status"], 200);
  EXPECT_EQ((*missing)["contentType"], "text/javascript");
  EXPECT_EQ((*missing)["sha256"], (*index)["sha256"]);
  EXPECT_EQ((*missing)["headers"].value("Content-Security-Policy", ""),
            (*index)["headers"].value("Content-Security-Policy", "?"));
}

// --- the bridge ------------------------------------------------------------------------

TEST_F(MainRoad, CommandsAnswerThroughTheDispatcherAsTheBridgeReadsThem) {
  const json state = reply(kGetState);
  ASSERT_EQ(state.value("ok", false), true) << state.dump();
  EXPECT_TRUE(state["value"].is_object());
  EXPECT_TRUE(state["value"].contains("loggedIn")) << state.dump();

  // Vietnamese text, the member's own included, comes back whole.
  const json vietnamese = reply(kVietnamese);
  EXPECT_EQ(vietnamese.value("ok", true), false);
  EXPECT_TRUE(vietnamese.value("error", "").starts_with("Không dùng được \"" + std::string(kVietnameseKey) + "\" cho điện thoại: "))
      << vietnamese.dump();

  EXPECT_EQ(reply(kUnknown), (json{{"ok", false}, {"error", "Command no_such_command not found"}}));

  const json bytes = reply(kBytes);
  EXPECT_EQ(bytes, (json{{"ok", true}, {"bytes", base64(kSkinBytes)}}));
}

TEST_F(MainRoad, APageWorksItsOwnWindowOnlyAsGranted) {
  EXPECT_EQ(reply(kAttention), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(reply(kAlwaysOnTop), (json{{"ok", false}, {"error", "not allowed"}}));
}

TEST_F(MainRoad, TheLinkOpenerAndTheGlobalShortcutsAreRefusedToPages) {
  EXPECT_EQ(reply(kOpener), (json{{"ok", false}, {"error", "not allowed"}}));
  EXPECT_EQ(reply(kShortcut), (json{{"ok", false}, {"error", "not allowed"}}));
  for (const auto& link : run_->links) EXPECT_EQ(link.find("opened.example"), std::string::npos) << link;
}

// Events as the host posts them, per view.
std::vector<json> events_named(const std::vector<json>& log, int view, const std::string& name) {
  std::vector<json> out;
  for (const auto& e : log)
    if (e.value("ev", "") == "host-message" && e.value("view", -1) == view && e["json"].value("kind", "") == "event" &&
        e["json"].value("event", "") == name)
      out.push_back(e["json"]);
  return out;
}

TEST_F(MainRoad, EmitToReachesOnlyTheWindowItNames) {
  EXPECT_EQ(reply(kEmitTo), (json{{"ok", true}, {"value", nullptr}}));
  for (int view = 0; view < 5; ++view) {
    const auto got = events_named(run_->events, view, "phone-open");
    if (view == view_of("phone")) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], (json{{"kind", "event"}, {"event", "phone-open"}, {"payload", nullptr}}));
    } else {
      EXPECT_TRUE(got.empty()) << kWindows[view].label;
    }
  }
}

TEST_F(MainRoad, TheBackEndsEventsReachTheirWindowsOnlyWithTheirTextWhole) {
  EXPECT_EQ(reply(kHudEditOn), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(reply(kNotifyTest), (json{{"ok", true}, {"value", nullptr}}));
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    const auto hud = events_named(run_->events, view, "hud-edit");
    if (view == view_of("main") || view == view_of("islehud")) {
      ASSERT_EQ(hud.size(), 2u);
      EXPECT_EQ(hud[0]["payload"], true);
      EXPECT_EQ(hud[1]["payload"], false);
    } else {
      EXPECT_TRUE(hud.empty());
    }
    // The test's own call (the refusal test watches the others).
    std::vector<json> notify;
    for (auto& n : events_named(run_->events, view, "notify"))
      if (n["payload"].value("game", "") == "legit") notify.push_back(n);
    if (view != view_of("notify")) {
      EXPECT_TRUE(notify.empty());
      continue;
    }
    ASSERT_EQ(notify.size(), 1u);
    const json& item = notify[0]["payload"]["items"][0];
    EXPECT_EQ(notify[0]["payload"]["game"], "legit");
    EXPECT_EQ(item["title"], "🔔 Thông báo thử");
    EXPECT_EQ(item["body"], "Thông báo sẽ hiện ở đây khi bạn đang chơi.");
  }
}

// --- refusals ------------------------------------------------------------------------------

TEST_F(MainRoad, MessagesFromDocumentsOfOtherOriginsReachNothing) {
  std::uint64_t id = kForeignFirst;
  for (const auto& c : kForeignSources) {
    SCOPED_TRACE(c.name);
    // Handled, and the page's own call after it answered...
    ASSERT_TRUE(first(event("page-message").has("id", std::string("foreign-") + c.game)));
    ASSERT_EQ(reply(kSync + (id + 1 - kForeignFirst)).value("ok", false), true);
    // ...but the command never ran: no answer but a refusal, no event.
    const json answer = reply(id++);
    if (!answer.is_null()) {
      EXPECT_EQ(answer, (json{{"ok", false}, {"error", "not allowed"}}));
    }
    const auto notify = events_named(run_->events, view_of("notify"), "notify");
    for (const auto& n : notify) EXPECT_NE(n["payload"].value("game", ""), c.game);
  }
}

TEST_F(MainRoad, NavigationsLeaveNoWindowForAnotherOriginAndLinksGoToTheOpener) {
  for (const auto& c : kNavigations) {
    SCOPED_TRACE(c.name);
    auto navigation = first(event("navigation").has("id", std::string("navigation:") + c.name));
    ASSERT_TRUE(navigation);
    EXPECT_EQ((*navigation)["cancelled"], !c.allowed);
    const bool opened = std::count(run_->links.begin(), run_->links.end(), std::string(c.uri)) > 0;
    EXPECT_EQ(opened, c.to_opener);
  }
  // The allowed one loaded main's page again, and its page answered.
  auto again = first(event("navigated").view(0).has("uri", "https://app.localhost/index.html?again"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["success"], true);
}

TEST_F(MainRoad, NoPageEverGetsANewWindow) {
  for (const auto& c : kNewWindows) {
    SCOPED_TRACE(c.name);
    auto asked = first(event("new-window").has("id", std::string("window:") + c.name));
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["handled"], true);
    EXPECT_EQ((*asked)["opened"], false);
    EXPECT_EQ((*asked)["newWindow"], false);
    const bool opened = std::count(run_->links.begin(), run_->links.end(), std::string(c.uri)) > 0;
    EXPECT_EQ(opened, c.to_opener);
  }
}

TEST_F(MainRoad, TheMicrophoneOnlyForTheApplicationsOwnPagesAndNothingElse) {
  for (const auto& c : kPermissions) {
    SCOPED_TRACE(c.name);
    auto asked = first(event("permission").has("id", std::string("permission:") + c.name));
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["state"], c.state);
  }
}

TEST_F(MainRoad, NoLinkReachesTheSystemButThoseThePagesFollowed) {
  std::multiset<std::string> expected;
  for (const auto& c : kNavigations)
    if (c.to_opener) expected.insert(c.uri);
  for (const auto& c : kNewWindows)
    if (c.to_opener) expected.insert(c.uri);
  EXPECT_EQ(std::multiset<std::string>(run_->links.begin(), run_->links.end()), expected);
}

// --- the end -----------------------------------------------------------------------------

TEST_F(MainRoad, ClosingMainEndsWithZeroAndLeavesNothingOfTheRuntimeHeld) {
  EXPECT_EQ(run_->exit_code, std::optional<DWORD>(0u)) << run_->error_output;
  auto unload = first(event("unload"));
  ASSERT_TRUE(unload) << "the stand-in was not unloaded";
  EXPECT_EQ((*unload)["liveObjects"], 0) << unload->dump();
  EXPECT_EQ((*unload)["outstandingRefs"], 0) << unload->dump();
  EXPECT_GT((*unload)["objectsMade"], 5);
  EXPECT_TRUE(all(event("wrong-thread")).empty());
  EXPECT_TRUE(all(event("closed-call")).empty());
  EXPECT_TRUE(all(event("controller-refused")).empty());
  for (int view = 0; view < 5; ++view) EXPECT_TRUE(first(event("closed").view(view))) << kWindows[view].label;
}

// --- the browser's own keys and gestures -----------------------------------------------

// The last value the program gave setting `name` of view `view` before the
// view's first navigation (the settings take effect from the next one);
// none when it gave none.
std::optional<json> setting_before_first_navigation(const std::vector<json>& log, int view, const std::string& name) {
  std::optional<json> value;
  for (const auto& e : log) {
    if (e.value("view", -1) != view) continue;
    if (e.value("ev", "") == "navigation") break;
    if (e.value("ev", "") == "setting" && e.value("name", "") == name) value = e["value"];
  }
  return value;
}

TEST_F(MainRoad, EveryViewHasTheBrowsersAcceleratorKeysAndSwipeNavigationOff) {
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    EXPECT_EQ(setting_before_first_navigation(run_->events, view, "AreBrowserAcceleratorKeysEnabled"), json(false));
    EXPECT_EQ(setting_before_first_navigation(run_->events, view, "IsSwipeNavigationEnabled"), json(false));
    // Nothing else of the browser is turned back on.
    EXPECT_EQ(setting_before_first_navigation(run_->events, view, "IsZoomControlEnabled"), json(false));
  }
  EXPECT_TRUE(all(event("no-interface")).empty());
}

// A runtime older than the settings' interfaces: the program goes on without
// them.
struct OldRuntimeCase {
  const char* name;
  int settings_version;  // the newest ICoreWebView2Settings<n> it has
  bool keys_setting;     // ICoreWebView2Settings3 among them
};

void PrintTo(const OldRuntimeCase& c, std::ostream* out) { *out << c.name; }

class OldRuntime : public ::testing::TestWithParam<OldRuntimeCase> {};

TEST_P(OldRuntime, StartsAndAnswersWithTheSettingsItHas) {
  const OldRuntimeCase& c = GetParam();
  ProgramFolder folder;
  json actions = json::array();
  for (int view = 0; view < 5; ++view) actions.push_back(message_action("state", view, invoke_message(1, "get_state")));
  StandinRun launcher(folder, {.script = json{{"settingsVersion", c.settings_version}, {"actions", actions}}});
  ASSERT_TRUE(launcher.started());
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    auto answer = launcher.wait_for(answer_to(view, 1));
    ASSERT_TRUE(answer) << launcher.error_output();
    EXPECT_EQ((*answer)["json"]["reply"].value("ok", false), true);
  }
  ASSERT_TRUE(launcher.close_main());
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0u)) << launcher.error_output();
  const auto log = launcher.events();
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    // The program asked for what the runtime does not have...
    auto refused = [&](const std::string& name) {
      return std::any_of(log.begin(), log.end(), [&](const json& e) {
        return event("no-interface").view(view).has("interface", name)(e);
      });
    };
    EXPECT_TRUE(refused("ICoreWebView2Settings6"));
    EXPECT_EQ(refused("ICoreWebView2Settings3"), !c.keys_setting);
    // ...and set what it has.
    EXPECT_EQ(setting_before_first_navigation(log, view, "AreBrowserAcceleratorKeysEnabled"),
              c.keys_setting ? std::optional<json>(false) : std::nullopt);
    EXPECT_EQ(setting_before_first_navigation(log, view, "IsSwipeNavigationEnabled"), std::nullopt);
    EXPECT_EQ(setting_before_first_navigation(log, view, "IsZoomControlEnabled"), json(false));
  }
  auto unload = launcher.last("unload");
  ASSERT_TRUE(unload);
  EXPECT_EQ((*unload)["liveObjects"], 0) << unload->dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, OldRuntime,
                         ::testing::Values(OldRuntimeCase{"WithoutEither", 2, false},
                                           OldRuntimeCase{"WithTheKeysOnly", 5, true}),
                         [](const ::testing::TestParamInfo<OldRuntimeCase>& info) { return std::string(info.param.name); });

// --- moved windows ---------------------------------------------------------------------------

// The program's window of view `view`, found by its title.
HWND window_of(const StandinRun& launcher, int view) {
  for (const wchar_t* window_class : {L"zorvik-window", L"zorvik-overlay"})
    for (HWND w : process_windows(launcher.pid(), window_class))
      if (platform::win::to_utf8(window_text(w)).value_or("") == kWindows[view].title) return w;
  return nullptr;
}

// A parent-moved event of view `view` with the window at (x, y).
EventMatch moved_to(int view, LONG x, LONG y) {
  return std::move(event("parent-moved").view(view).has("x", x).has("y", y));
}

TEST(MovedWindows, EveryViewIsToldWhenItsWindowMovesWhoeverMovesIt) {
  ProgramFolder folder;
  // Main's page asks for a test notification: the back end places the toast
  // window (view 3) in its corner.
  StandinRun launcher(
      folder, {.script = json{{"actions", json::array({message_action("notify", 0, invoke_message(1, "notify_test", {{"game", "moved"}}))})}}});
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for(event("all-navigated"))) << launcher.error_output();

  // Moved from outside, as the member's drag or the system moves them: main,
  // the hidden phone and the maximized, hidden island overlay.
  for (int view : {view_of("main"), view_of("phone"), view_of("islehud")}) {
    SCOPED_TRACE(kWindows[view].label);
    HWND window = window_of(launcher, view);
    ASSERT_NE(window, nullptr);
    const LONG x = 137 + 10 * view, y = 91 + 7 * view;
    ASSERT_TRUE(SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_TRUE(launcher.wait_for(moved_to(view, x, y))) << "not told of the move";
  }

  // Moved by the program itself, after a page's call.
  ASSERT_TRUE(launcher.wait_for(answer_to(0, 1)));
  HWND toast = window_of(launcher, view_of("notify"));
  ASSERT_NE(toast, nullptr);
  RECT placed{};
  ASSERT_TRUE(GetWindowRect(toast, &placed));
  EXPECT_TRUE(launcher.wait_for(moved_to(view_of("notify"), placed.left, placed.top))) << "not told of the back end's move";

  ASSERT_TRUE(launcher.close_main());
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0u)) << launcher.error_output();
  EXPECT_TRUE(launcher.all("closed-call").empty());
}

// --- hidden and minimized windows ------------------------------------------------------------

// A page's request for an operation of its own window, awaited.
json window_op_action(const std::string& id, int view, std::uint64_t call, const std::string& op) {
  return message_action(id, view, bridge_message(call, {{"kind", "window"}, {"op", op}, {"value", nullptr}}));
}

// What view `view` of environment `environment` was told of its visibility,
// in order.
std::vector<bool> told_visible(const StandinRun& launcher, int view, int environment) {
  std::vector<bool> out;
  for (const json& e : launcher.all(event("visible").view(view).has("environment", environment)))
    out.push_back(e.value("value", false));
  return out;
}

// The visibilityState of the documents of view `view` in `environment`: the
// first one's at its start, then each change.
std::vector<std::string> page_visibility(const StandinRun& launcher, int view, int environment) {
  std::vector<std::string> out;
  for (const json& e : launcher.events()) {
    if (e.value("view", -1) != view || e.value("environment", -1) != environment) continue;
    if (e.value("ev", "") == "document") out.push_back("start " + e.value("visibilityState", "?"));
    if (e.value("ev", "") == "visibility-change") out.push_back(e.value("state", "?"));
  }
  return out;
}

TEST(VisibleWindows, EachViewIsToldWhetherItsWindowCanBeSeenAndItsPageFollows) {
  ProgramFolder folder;
  const int main = view_of("main"), phone = view_of("phone");
  json actions = json::array({
      // Main's page hides its window, shows it, minimizes it; the browser
      // process ends while it is minimized.
      window_op_action("hide", main, 1, "hide"),
      window_op_action("show", main, 2, "show"),
      window_op_action("minimize", main, 3, "minimize"),
      action("browser-end", main, {{"do", "process-failed"}, {"kind", "browser-exited"}}),
  });
  // In the new environment, the phone's page shows its window and hides it.
  for (json a : {window_op_action("phone-show", phone, 1, "show"), window_op_action("phone-hide", phone, 2, "hide")}) {
    a["environment"] = 1;
    a["after"] = "navigated";
    actions.push_back(a);
  }
  StandinRun launcher(folder, {.script = json{{"actions", actions}}});
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_for(event("all-navigated").has("environment", 1))) << launcher.error_output();
  ASSERT_TRUE(launcher.wait_for(answer_to(phone, 2)));
  // The member restores main, as from the taskbar.
  HWND main_window = window_of(launcher, main);
  ASSERT_NE(main_window, nullptr);
  ASSERT_TRUE(IsIconic(main_window));
  ASSERT_TRUE(PostMessageW(main_window, WM_SYSCOMMAND, SC_RESTORE, 0));
  EXPECT_TRUE(launcher.wait_for(event("visibility-change").view(main).has("environment", 1).has("state", "visible")));

  // The first views: main's told at each step; the overlays, created
  // hidden, told so before their pages, which start hidden.
  EXPECT_EQ(told_visible(launcher, main, 0), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(page_visibility(launcher, main, 0), (std::vector<std::string>{"start visible", "hidden", "visible", "hidden"}));
  // Made again while main is minimized and the overlays hidden: each new
  // view told it cannot be seen before its page starts, until its window
  // shows.
  EXPECT_EQ(told_visible(launcher, main, 1), (std::vector<bool>{false, true}));
  EXPECT_EQ(page_visibility(launcher, main, 1), (std::vector<std::string>{"start hidden", "visible"}));
  EXPECT_EQ(told_visible(launcher, phone, 1), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(page_visibility(launcher, phone, 1), (std::vector<std::string>{"start hidden", "visible", "hidden"}));
  for (int view = 1; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    EXPECT_EQ(told_visible(launcher, view, 0), std::vector<bool>{false});
    EXPECT_EQ(page_visibility(launcher, view, 0), std::vector<std::string>{"start hidden"});
    if (view == phone) continue;
    EXPECT_EQ(told_visible(launcher, view, 1), std::vector<bool>{false});
    EXPECT_EQ(page_visibility(launcher, view, 1), std::vector<std::string>{"start hidden"});
  }

  ASSERT_TRUE(launcher.close_main());
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0u)) << launcher.error_output();
  EXPECT_TRUE(launcher.all("closed-call").empty());
  EXPECT_TRUE(launcher.all("dead-call").empty());
}

// --- a profile folder whose name is not ASCII ----------------------------------------------

TEST(StandinProfile, TheWebViewDataLivesInTheLocalFolderOfAProfileWithAVietnameseName) {
  ProgramFolder folder(L"Người dùng");
  StandinRun launcher(folder, {.script = json{{"actions", json::array({message_action("last", 0, invoke_message(1, "get_state"))})}}});
  ASSERT_TRUE(launcher.started());
  auto answer = launcher.wait_for(answer_to(0, 1));
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_EQ((*answer)["json"]["reply"].value("ok", false), true);
  auto environment = launcher.last("environment");
  ASSERT_TRUE(environment);
  EXPECT_EQ((*environment)["userDataFolder"], utf8(folder.local_app_data / L"com.zorvik.launcher" / L"webview"));
  EXPECT_NE((*environment)["userDataFolder"].get<std::string>().find("Người dùng"), std::string::npos);
  ASSERT_TRUE(launcher.close_main());
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0u)) << launcher.error_output();
}

// --- system libraries beside the program ----------------------------------------------------

// Wine's load order for the DLLs named, in the programs named zorvik-launcher.exe only: a
// file found by the search first, then wine's built-in library, as Windows takes a file it
// finds (the prefix's per-program overrides, which wine reads as the program starts, so the
// order holds in the program whatever environment it is started with). The values go when
// it does; the key too when it made it.
class ScopedNativeFirst {
 public:
  explicit ScopedNativeFirst(std::vector<std::wstring> dlls) : dlls_(std::move(dlls)) {
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, &disposition) !=
        ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    made_ = disposition == REG_CREATED_NEW_KEY;
    ok_ = true;
    for (const auto& dll : dlls_) {
      static const wchar_t kOrder[] = L"native,builtin";
      ok_ = ok_ && RegSetValueExW(key_, dll.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder),
                                  sizeof(kOrder)) == ERROR_SUCCESS;
    }
  }
  ScopedNativeFirst(const ScopedNativeFirst&) = delete;
  ScopedNativeFirst& operator=(const ScopedNativeFirst&) = delete;
  ~ScopedNativeFirst() {
    if (!key_) return;
    for (const auto& dll : dlls_) RegDeleteValueW(key_, dll.c_str());
    RegCloseKey(key_);
    if (made_) RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  }
  bool ok() const { return ok_; }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Wine\\AppDefaults\\zorvik-launcher.exe\\DllOverrides";
  std::vector<std::wstring> dlls_;
  HKEY key_ = nullptr;
  bool made_ = false;
  bool ok_ = false;
};

// The system libraries the program uses that are not among the system's known DLLs, each
// planted beside the program (a zip unpacked in Downloads beside other files), with wine told
// to take a file it finds before its own library. VERSION.dll is left out: wine's own user32
// imports it (Windows' does not), so wine would load a planted one for itself at the start,
// whatever the program does.
TEST(StandinPlanted, LibrariesOfTheSystemsNamesBesideTheProgramAreNeverLoaded) {
  const wchar_t* const kPlanted[] = {L"dwmapi.dll", L"bcrypt.dll", L"CRYPT32.dll", L"RstrtMgr.dll"};
  ProgramFolder folder;
  for (const wchar_t* name : kPlanted) fs::copy_file(windows_path(ZORVIK_PLANTED_DLL), folder.root / name);
  ScopedNativeFirst native_first({L"dwmapi", L"bcrypt", L"crypt32", L"rstrtmgr"});
  ASSERT_TRUE(native_first.ok());
  std::optional<DWORD> code;
  {
    StandinRun launcher(folder);
    ASSERT_TRUE(launcher.started());
    // The windows are made (the main window's frame uses dwmapi) and every page loads. A
    // program that took a planted file has failed its call and loads no further page.
    bool loaded_all = true;
    for (int view = 0; view < 5 && loaded_all; ++view) {
      loaded_all = launcher.wait_for(event("navigated").view(view)).has_value();
      EXPECT_TRUE(loaded_all) << kWindows[view].label << " did not load";
    }
    if (loaded_all) {
      EXPECT_TRUE(launcher.close_main());
      code = launcher.wait_exit();
      EXPECT_EQ(code, std::optional<DWORD>(0u)) << launcher.error_output();
    }
  }
  for (const wchar_t* name : kPlanted)
    EXPECT_FALSE(fs::exists(folder.root / (std::wstring(name) + L".loaded"))) << utf8(name) << " was loaded";
}

// --- the zip for members ------------------------------------------------------------------

// The program and loader of the release configuration's zip, unpacked.
fs::path release_program() { return windows_path(ZORVIK_RELEASE_PROGRAM) / L"zorvik-launcher.exe"; }
fs::path release_loader() { return windows_path(ZORVIK_RELEASE_PROGRAM) / L"WebView2Loader.dll"; }

bool holds_text(const std::string& image, const std::string& ascii) {
  std::string utf16;
  for (char c : ascii) {
    utf16 += c;
    utf16 += '\0';
  }
  return image.find(ascii) != std::string::npos || image.find(utf16) != std::string::npos;
}

TEST(ReleasePackage, TheMembersProgramCarriesNoTestHook) {
  const std::string image = read_bytes(release_program());
  ASSERT_GT(image.size(), 1u << 20) << utf8(release_program());
  EXPECT_FALSE(holds_text(image, "ZORVIK_TEST_"));
  // The test build's program has them: the search finds them where they are.
  EXPECT_TRUE(holds_text(read_bytes(built_launcher()), "ZORVIK_TEST_"));
}

TEST(ReleasePackage, WithoutTheWebViewRuntimeTheMembersProgramStopsWith101AndSaysWhy) {
  ProgramFolder folder(release_program(), release_loader());
  StandinRun launcher(folder, {});
  ASSERT_TRUE(launcher.started());
  HWND box = launcher.wait_for_box();
  ASSERT_NE(box, nullptr) << "no message box; standard error: " << launcher.error_output();
  const auto texts = box_texts(box);
  EXPECT_EQ(launcher.close_box_and_wait(box), std::optional<DWORD>(101u));
  const std::string error = launcher.error_output();
  EXPECT_TRUE(error.starts_with("error while running the launcher: ")) << error;
  ASSERT_EQ(texts.size(), 1u);
  // The box: what standard error says, then what to do about a missing
  // runtime.
  std::string line = error.substr(0, error.find_first_of("\r\n"));
  EXPECT_TRUE(line.ends_with("(0x80070002)")) << line;
  EXPECT_TRUE(texts[0].starts_with(line + "\n\n")) << texts[0];
  EXPECT_NE(texts[0].find("Microsoft Edge WebView2 Runtime"), std::string::npos) << texts[0];
  EXPECT_TRUE(launcher.events().empty()) << "the SDK's loader is no stand-in";
}

TEST(ReleasePackage, WithTheStandInBesideItTheMembersProgramLoadsTheFivePagesAndAnswers) {
  ProgramFolder folder(release_program(), built_standin());
  json actions = json::array();
  for (int view = 0; view < 5; ++view) actions.push_back(message_action("state", view, invoke_message(1, "get_state")));
  StandinRun launcher(folder, {.script = json{{"actions", actions}}});
  ASSERT_TRUE(launcher.started());
  for (int view = 0; view < 5; ++view) {
    SCOPED_TRACE(kWindows[view].label);
    auto answer = launcher.wait_for(answer_to(view, 1));
    ASSERT_TRUE(answer) << launcher.error_output();
    EXPECT_EQ((*answer)["json"]["reply"].value("ok", false), true);
    auto navigated = launcher.wait_for(event("navigated").view(view).has("first", true));
    ASSERT_TRUE(navigated);
    EXPECT_EQ((*navigated)["uri"], page_address(view));
    EXPECT_EQ((*navigated)["success"], true);
    // A release build gives no page the developer tools.
    auto tools = launcher.all(event("setting").view(view).has("name", "AreDevToolsEnabled"));
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back()["value"], false);
  }
  ASSERT_TRUE(launcher.close_main());
  EXPECT_EQ(launcher.wait_exit(), std::optional<DWORD>(0u)) << launcher.error_output();
}

}  // namespace
}  // namespace zorvik::standin
