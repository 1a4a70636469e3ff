// Closing `main` ends the real launcher with code 0 within 2 s whatever is
// under way: a saved session against a service that accepts connections and
// never answers, and the first hash of a large game file. Afterwards the
// settings file and the hash cache read back whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using zorvik::test::read_file;
using zorvik::test::write_file;
using zorvik::test::wait_until;
using zorvik::test::spawn;
using zorvik::test::wait_exit;

// A service on 127.0.0.1 that accepts every connection, reads what comes and
// never answers.
class SilentService {
 public:
  SilentService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        connections_.push_back(fd);
      }
    });
  }
  ~SilentService() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    for (int fd : connections_) ::close(fd);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  size_t accepted() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread accepter_;
  std::mutex mutex_;
  std::vector<int> connections_;
};

// The top-level window of a process with this title.
std::optional<Window> find_window(Display* display, pid_t pid, const std::string& title) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Atom actual;
    int format;
    unsigned long items, rest;
    unsigned char* data = nullptr;
    long owner = 0;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &actual, &format, &items, &rest,
                           &data) == Success &&
        data) {
      if (items == 1) owner = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    if (owner != pid) continue;
    data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, children[i], name_atom, 0, 1024, False, utf8, &actual, &format, &items, &rest,
                           &data) == Success &&
        data) {
      name.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    if (name == title) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

void request_close(Display* display, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, w, False, NoEventMask, &event);
  XFlush(display);
}

// The first file of this name under the folder.
std::optional<fs::path> find_file(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == name) return it->path();
  return std::nullopt;
}

class ExitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "run through CTest, which gives it a display and a session bus";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    dir = fs::temp_directory_path() / ("zorvik-exit-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    // A session saved by an earlier run.
    const fs::path credentials = dir / "home/.local/share/com.zorvik.launcher/credentials";
    write_file(credentials / "zorvik-launcher@session", "zvr-saved-refresh-token");
    fs::permissions(credentials, fs::perms::owner_all);
    fs::permissions(credentials / "zorvik-launcher@session", fs::perms::owner_read | fs::perms::owner_write);
    env = {{"HOME", (dir / "home").string()},
           {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
           {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
           {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
           {"ZORVIK_TEST_API_BASE", service.base_url()},
           {"ZORVIK_TEST_SCRIPT", (dir / "page.js").string()},
           {"ZORVIK_TEST_OUTPUT", (dir / "page.json").string()},
           {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  }
  void TearDown() override {
    if (launcher > 0) {
      kill(launcher, SIGKILL);
      waitpid(launcher, nullptr, 0);
    }
    if (display) XCloseDisplay(display);
    std::error_code ignored;
    if (!dir.empty() && !HasFailure()) fs::remove_all(dir, ignored);
  }

  // Starts the launcher, waits for its page script's answer and for the
  // service to hold `connections` of its requests.
  void start_and_wait(size_t connections) {
    launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
    ASSERT_GT(launcher, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "page.json"); }, 150s)) << read_file(dir / "launcher.log");
    ASSERT_TRUE(wait_until([&] { return service.accepted() >= connections; }, 60s)) << service.accepted();
  }

  // Closes `main` and gives the exit code, when the process ended within 2 s.
  std::optional<int> close_main() {
    std::optional<Window> main_window;
    wait_until([&] { return (main_window = find_window(display, launcher, "Thalvoren Launcher")).has_value(); }, 20s);
    if (!main_window) {
      ADD_FAILURE() << "no main window";
      return std::nullopt;
    }
    request_close(display, *main_window);
    auto code = wait_exit(launcher, 2000ms);
    if (code) launcher = -1;
    return code;
  }

  SilentService service;
  Display* display = nullptr;
  fs::path dir;
  std::map<std::string, std::string> env;
  pid_t launcher = -1;
};

TEST_F(ExitE2E, EndsWithinTwoSecondsWhileTheServiceNeverAnswers) {
  // A settings change (the optional mod's switch) wakes the mod
  // synchronisation, whose call then waits behind the session's renewal,
  // which the service holds.
  write_file(dir / "page.js", R"js(
    await __ZORVIK__.invoke('mods_set_optional', {id: 'viet-hoa', enabled: true});
    return 'set';
  )js");
  start_and_wait(1);
  json page = json::parse(read_file(dir / "page.json"), nullptr, false);
  ASSERT_TRUE(page.contains("result")) << page.dump();
  EXPECT_EQ(page["result"], "set");

  EXPECT_EQ(close_main(), 0) << read_file(dir / "launcher.log");
  auto settings = find_file(dir / "home", "settings.json");
  ASSERT_TRUE(settings);
  json saved = json::parse(read_file(*settings), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_file(*settings);
  EXPECT_EQ(saved["optionalMods"], json::array({"viet-hoa"}));
}

TEST_F(ExitE2E, EndsWithinTwoSecondsDuringTheFirstHashOfALargeFile) {
  // SCUM in the Steam folder's own library: a small package, then one of
  // 64 GiB (sparse: no disk) whose hashing takes far longer than the test.
  const fs::path steam = dir / "home/.steam/steam";
  write_file(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n}\n");
  write_file(steam / "steamapps/appmanifest_513710.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"513710\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"buildid\"\t\t\"1234\"\n}\n");
  const fs::path paks = steam / "steamapps/common/SCUM/SCUM/Content/Paks";
  write_file(paks / "a-small.pak", "small package");
  {
    std::ofstream big(paks / "z-large.pak", std::ios::binary);
  }
  fs::resize_file(paks / "z-large.pak", 64ull << 30);
  write_file(dir / "page.js", R"js(
    for (let i = 0; i < 600; i++) {
      const state = await __ZORVIK__.invoke('get_state');
      if (state.gameScan.state === 'hashing') return state.gameScan;
      await new Promise(r => setTimeout(r, 50));
    }
    return null;
  )js");
  start_and_wait(1);
  json page = json::parse(read_file(dir / "page.json"), nullptr, false);
  ASSERT_TRUE(page.contains("result")) << page.dump();
  ASSERT_TRUE(page["result"].is_object()) << "the check never showed as hashing: " << page.dump();

  EXPECT_EQ(close_main(), 0) << read_file(dir / "launcher.log");
  // The hash cache holds the small package (hashed before the stop) and
  // nothing of the large one, as one whole document.
  auto cache = find_file(dir / "home", "game-file-hashes.json");
  ASSERT_TRUE(cache) << "no hash cache written";
  json store = json::parse(read_file(*cache), nullptr, false);
  ASSERT_TRUE(store.is_object() && store["entries"].is_object()) << read_file(*cache);
  bool small = false;
  for (const auto& [path, entry] : store["entries"].items()) {
    EXPECT_EQ(path.find("z-large.pak"), std::string::npos) << path;
    if (path.find("a-small.pak") != std::string::npos) small = true;
  }
  EXPECT_TRUE(small) << store.dump();
  EXPECT_FALSE(find_file(dir / "home", "game-file-hashes.tmp"));
}

}  // namespace
