// How long `main`'s page waits for command answers while the four overlays'
// pages load, beside the same calls once all five pages have loaded, in one
// run of the real Linux launcher against the fake service.
//
// The launcher's test hooks run a script in `main`'s page as soon as that page
// has loaded, which is when the overlays' pages start loading: it calls
// `get_state` again and again (a pause of 20 ms after each answer) for a few
// seconds and notes when each call was made and how long its answer took. The
// trace hook tells when each page finished loading; a call counts as made
// while the overlays load when its answer came before the last of them had
// loaded, and as made once all had loaded when it started after that. The
// trace also has each script result the shell's answers wait for (which page
// was asked, when, and when the result came): those are counted the same way,
// by when they were asked, with the pages asked.
//
//   answers_bench [runs] [other-launcher]
//
// runs: default 5; other-launcher: another build of the launcher (an older
// one, say), measured the same way in turn with this one. Needs DISPLAY and a
// session bus.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using zorvik::test::read_file;
using zorvik::test::spawn;

constexpr int kSpanMs = 5000;  // how long the page goes on calling
const char* const kOverlays[] = {"map", "phone", "notify", "islehud"};

// The page's clock (milliseconds since the epoch) minus the trace's steady
// clock, both read here at once.
double epoch_minus_steady_ms() {
  timespec real{}, mono{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  return (real.tv_sec - mono.tv_sec) * 1e3 + (real.tv_nsec - mono.tv_nsec) / 1e6;
}

struct Sample {
  std::vector<double> loading_ms;  // answers of calls made while the overlays loaded
  std::vector<double> loaded_ms;   // answers of calls made once all pages had loaded
  // The shell's script-result questions asked while the overlays loaded and
  // once all had loaded, and the pages asked.
  std::vector<double> asked_loading_ms, asked_loaded_ms;
  std::map<std::string, int> pages_asked_loading, pages_asked_loaded;
  double overlays_loaded_ms = 0;  // from main's load to the last overlay's
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::optional<Sample> measure(const std::string& name, const std::string& launcher,
                              std::map<std::string, std::string> env, const fs::path& dir, int index) {
  const fs::path home = dir / ("home-" + name);
  fs::create_directories(home);
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (home / ".config").string();
  env["XDG_DATA_HOME"] = (home / ".local/share").string();
  env["XDG_CACHE_HOME"] = (home / ".cache").string();
  env["ZORVIK_TEST_OUTPUT"] = (dir / "page.json").string();
  env["ZORVIK_TEST_TRACE"] = (dir / "trace.txt").string();
  fs::remove(dir / "page.json");
  fs::remove(dir / "trace.txt");
  const fs::path log = dir / (name + ".log");
  pid_t pid = spawn({launcher}, env, log);
  const auto start = std::chrono::steady_clock::now();
  while (pid > 0 && !fs::exists(dir / "page.json") && std::chrono::steady_clock::now() - start < 120s)
    std::this_thread::sleep_for(5ms);
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  const json page = json::parse(read_file(dir / "page.json"), nullptr, false);
  if (page.is_discarded() || !page.contains("result") || !page["result"].is_array()) {
    std::fprintf(stderr, "%s, run %d: no result; see %s\n", name.c_str(), index + 1, log.c_str());
    return std::nullopt;
  }
  // The first time each page finished loading, on the page's clock.
  const double offset = epoch_minus_steady_ms();
  std::map<std::string, double> loaded;
  std::vector<std::tuple<std::string, double, double>> questions;  // page asked, asked at, result after
  std::optional<std::pair<std::string, double>> asking;
  std::istringstream lines(read_file(dir / "trace.txt"));
  std::string mark;
  long long ns = 0;
  while (lines >> mark >> ns) {
    const double at = ns / 1e6 + offset;
    if (mark.starts_with("loaded:") && !loaded.contains(mark.substr(7))) loaded[mark.substr(7)] = at;
    if (mark.starts_with("context-asked:")) asking = {mark.substr(14), at};
    if (mark == "context-came" && asking) {
      questions.emplace_back(asking->first, asking->second, at - asking->second);
      asking.reset();
    }
  }
  double last = 0;
  for (const char* label : kOverlays) {
    if (!loaded.contains(label)) {
      std::fprintf(stderr, "%s, run %d: %s did not load\n", name.c_str(), index + 1, label);
      return std::nullopt;
    }
    last = std::max(last, loaded[label]);
  }
  Sample sample;
  sample.overlays_loaded_ms = last - loaded["main"];
  for (const json& call : page["result"]) {
    const double at = call[0].get<double>(), took = call[1].get<double>();
    if (at + took < last)
      sample.loading_ms.push_back(took);
    else if (at > last)
      sample.loaded_ms.push_back(took);
  }
  for (const auto& [page, at, took] : questions) {
    if (at < last) {
      sample.asked_loading_ms.push_back(took);
      ++sample.pages_asked_loading[page];
    } else {
      sample.asked_loaded_ms.push_back(took);
      ++sample.pages_asked_loaded[page];
    }
  }
  std::printf("%-15s run %d: overlays loaded %6.1f ms after main; %3zu calls while they loaded (median %6.1f ms, "
              "max %6.1f), %3zu after (median %5.1f ms, max %6.1f)\n",
              name.c_str(), index + 1, sample.overlays_loaded_ms, sample.loading_ms.size(),
              percentile(sample.loading_ms, 0.5), percentile(sample.loading_ms, 1), sample.loaded_ms.size(),
              percentile(sample.loaded_ms, 0.5), percentile(sample.loaded_ms, 1));
  std::printf("%-15s        script results asked while they loaded: %3zu (median %6.1f ms, max %6.1f), after: "
              "%3zu (median %5.1f ms, max %6.1f)\n",
              "", sample.asked_loading_ms.size(), percentile(sample.asked_loading_ms, 0.5),
              percentile(sample.asked_loading_ms, 1), sample.asked_loaded_ms.size(),
              percentile(sample.asked_loaded_ms, 0.5), percentile(sample.asked_loaded_ms, 1));
  std::fflush(stdout);
  return sample;
}

double load_average() {
  double load = 0;
  std::istringstream(read_file("/proc/loadavg")) >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "needs a display and a session bus: xvfb-run -a dbus-run-session -- %s\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("zorvik-answers-bench-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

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
  // Each call: [when it was made (ms since the epoch), how long its answer took].
  std::ofstream(dir / "page.js") << "const calls = [];"
                                    "const clock = () => performance.timeOrigin + performance.now();"
                                    "const end = performance.now() + "
                                 << kSpanMs
                                 << ";"
                                    "while (performance.now() < end) {"
                                    "  const at = clock();"
                                    "  await __ZORVIK__.invoke('get_state');"
                                    "  calls.push([at, clock() - at]);"
                                    "  await new Promise(r => setTimeout(r, 20));"
                                    "}"
                                    "return calls;";
  std::map<std::string, std::string> env = {{"ZORVIK_TEST_API_BASE", match[1]},
                                            {"ZORVIK_TEST_SCRIPT", (dir / "page.js").string()}};
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";

  std::vector<std::pair<std::string, std::string>> launchers = {{"launcher", ZORVIK_LAUNCHER}};
  if (argc > 2) launchers.emplace_back("other-launcher", argv[2]);
  const double load_before = load_average();
  std::map<std::string, Sample> all;
  // The launchers take turns, run by run, so that a change of the machine's
  // load falls on both alike.
  for (int i = 0; i < runs; ++i)
    for (const auto& [name, path] : launchers) {
      auto sample = measure(name, path, env, dir, i);
      if (!sample) {
        kill(service, SIGTERM);
        return 1;
      }
      Sample& sum = all[name];
      sum.loading_ms.insert(sum.loading_ms.end(), sample->loading_ms.begin(), sample->loading_ms.end());
      sum.loaded_ms.insert(sum.loaded_ms.end(), sample->loaded_ms.begin(), sample->loaded_ms.end());
      sum.asked_loading_ms.insert(sum.asked_loading_ms.end(), sample->asked_loading_ms.begin(),
                                  sample->asked_loading_ms.end());
      sum.asked_loaded_ms.insert(sum.asked_loaded_ms.end(), sample->asked_loaded_ms.begin(),
                                 sample->asked_loaded_ms.end());
      for (const auto& [page, n] : sample->pages_asked_loading) sum.pages_asked_loading[page] += n;
      for (const auto& [page, n] : sample->pages_asked_loaded) sum.pages_asked_loaded[page] += n;
    }
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);

  std::printf("\nall calls of %d runs (load average %.2f before, %.2f after):\n", runs, load_before, load_average());
  std::printf("%-15s %28s %28s\n", "", "while the overlays load", "once all pages have loaded");
  std::printf("%-15s %6s %6s %6s %7s %6s %6s %6s %7s\n", "", "calls", "median", "p90", "max", "calls", "median",
              "p90", "max");
  auto row = [](const std::string& name, const std::vector<double>& loading, const std::vector<double>& loaded) {
    std::printf("%-15s %6zu %6.1f %6.1f %7.1f %6zu %6.1f %6.1f %7.1f  (ms)\n", name.c_str(), loading.size(),
                percentile(loading, 0.5), percentile(loading, 0.9), percentile(loading, 1), loaded.size(),
                percentile(loaded, 0.5), percentile(loaded, 0.9), percentile(loaded, 1));
  };
  std::printf("the page's get_state calls, from the call to its answer:\n");
  for (const auto& [name, path] : launchers) row(name, all[name].loading_ms, all[name].loaded_ms);
  std::printf("the shell's script results that the answers wait for, from the question to the result:\n");
  for (const auto& [name, path] : launchers) row(name, all[name].asked_loading_ms, all[name].asked_loaded_ms);
  auto pages = [](const std::map<std::string, int>& asked) {
    std::string out;
    for (const auto& [page, n] : asked) out += " " + page + " " + std::to_string(n);
    return out.empty() ? std::string(" none") : out;
  };
  std::printf("the pages asked:\n");
  for (const auto& [name, path] : launchers)
    std::printf("%-15s while the overlays load:%s; once all have loaded:%s\n", name.c_str(),
                pages(all[name].pages_asked_loading).c_str(), pages(all[name].pages_asked_loaded).c_str());
  fs::remove_all(dir);
  return 0;
}
