// Start-up of the Linux launcher: the time from starting the process to the
// first get_state answer in `main`'s page (median of several runs; the first
// run starts with an empty web data folder), and the resident memory of the
// launcher with its web processes once that answer has come.
//
//   startup_bench [runs]   (default 7; needs DISPLAY and a session bus)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The process and all its descendants, from /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parent)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

// "VmRSS" of /proc/<pid>/status or "Pss" of smaps_rollup, in KiB.
long field_kib(const fs::path& file, const std::string& key) {
  std::istringstream lines(read_file(file));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return 0;
}

struct Run {
  double startup_ms = 0;
  long rss_kib = 0;
  long pss_kib = 0;
  size_t processes = 0;
};

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "needs a display and a session bus: xvfb-run -a dbus-run-session -- %s\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("zorvik-startup-bench-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "home");

  pid_t service = spawn({ZORVIK_FAKE_SERVICE, "--port", "0"}, {}, dir / "service.log");
  std::smatch match;
  std::string service_log;
  const std::regex listening("listening on (http://127\\.0\\.0\\.1:[0-9]+)");
  for (int i = 0; i < 400 && !std::regex_search(service_log, match, listening); ++i) {
    std::this_thread::sleep_for(25ms);
    service_log = read_file(dir / "service.log");
  }
  if (match.empty()) {
    std::fprintf(stderr, "the fake service did not start\n");
    return 1;
  }
  std::ofstream(dir / "page.js") << "return await __ZORVIK__.invoke('get_state');";
  std::map<std::string, std::string> env = {{"HOME", (dir / "home").string()},
                                            {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
                                            {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
                                            {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
                                            {"ZORVIK_TEST_API_BASE", match[1]},
                                            {"ZORVIK_TEST_SCRIPT", (dir / "page.js").string()},
                                            {"ZORVIK_TEST_OUTPUT", (dir / "page.json").string()}};
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";

  std::vector<Run> results;
  for (int i = 0; i < runs; ++i) {
    fs::remove(dir / "page.json");
    const auto start = Clock::now();
    pid_t launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
    bool answered = false;
    while (Clock::now() - start < 120s) {
      if (fs::exists(dir / "page.json")) {
        answered = true;
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    Run run;
    run.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (answered) {
      std::this_thread::sleep_for(500ms);  // the other four pages finish loading
      for (pid_t pid : process_tree(launcher)) {
        run.rss_kib += field_kib("/proc/" + std::to_string(pid) + "/status", "VmRSS");
        run.pss_kib += field_kib("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss");
        ++run.processes;
      }
    }
    kill(launcher, SIGTERM);
    waitpid(launcher, nullptr, 0);
    if (!answered || read_file(dir / "page.json").find("\"loggedIn\"") == std::string::npos) {
      std::fprintf(stderr, "run %d: no get_state answer; see %s\n", i + 1, (dir / "launcher.log").c_str());
      kill(service, SIGTERM);
      return 1;
    }
    std::printf("run %d%s: %8.1f ms to the first get_state answer; %zu processes, RSS %6.1f MiB, PSS %6.1f MiB\n",
                i + 1, i == 0 ? " (empty web data)" : "", run.startup_ms, run.processes, run.rss_kib / 1024.0,
                run.pss_kib / 1024.0);
    results.push_back(run);
  }
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);

  std::vector<double> times;
  std::vector<long> rss, pss;
  for (const auto& r : results) {
    times.push_back(r.startup_ms);
    rss.push_back(r.rss_kib);
    pss.push_back(r.pss_kib);
  }
  std::printf("median of %d runs: %.1f ms (min %.1f, max %.1f); memory RSS %.1f MiB, PSS %.1f MiB\n", runs,
              median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), median(rss) / 1024.0, median(pss) / 1024.0);
  fs::remove_all(dir);
  return 0;
}
