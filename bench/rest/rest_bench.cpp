// What the Linux launcher costs at rest: the processor time its processes
// (the launcher and its WebKit web and network processes) use over a fixed
// span on a page that nobody touches, with the window shown (and put in front)
// and then hidden, and their proportional memory (PSS) beside it; on the start
// page and on SCUM's and The Isle's Play pages, with the service's season
// answer carrying a holiday (its sample: Christmas, 24 falling particles) and
// carrying none. The X server's time over the same spans is given apart (with
// no GPU it copies every frame the web process draws). Each is measured with
// each of WebKitGTK's renderers asked for: its default (`default`, the one a
// plain start gets), the fallback renderer (`no-dmabuf`,
// WEBKIT_DISABLE_DMABUF_RENDERER=1) and no compositing at all
// (`no-compositing`, WEBKIT_DISABLE_COMPOSITING_MODE=1, every frame painted by
// the processor without GL); the bench sets both variables for each, whatever
// its own environment holds. The web processes that ended during a launch
// (a new one took the pages over) are counted.
//
// Each launch runs a script in `main`'s page (rest_page.js) that reaches the
// page, focuses the window, waits a settling time and then the measured span,
// hides the window and does the same again, and answers when each span began
// and ended. Meanwhile the bench reads /proc/<pid>/stat of the process tree
// every 100 ms; a span's time is the difference of the readings at its ends.
//
//   rest_bench [--runs N] [--seconds S] [--settle S] [--scenes start,scum,theisle,visited]
//              [--seasons holiday,none] [--renderers default,no-dmabuf,no-compositing]
//              [--other-launcher PATH] [--skin-viewer-port P]
//
// The scene `visited` is The Isle's Play page after every page of the side bar
// has been opened in turn (the skin page until its 3D preview shows), then the
// phone and a test notice. The 3D preview loads its files from the build's
// skin viewer origin: with --skin-viewer-port P the bench serves them on
// 127.0.0.1:P, for launchers built with
// -DZORVIK_SKIN_VIEWER_ORIGIN=http://127.0.0.1:P (otherwise the page shows
// its drawing, and the line of each launch says so).
//
// runs: default 3 (medians are printed); seconds: the measured span, default
// 10; settle: default 2; renderers: default all three; other-launcher:
// another build of the launcher (an older one, say) measured the same way.
// The launchers, renderers, scenes and seasons take turns run by run, so that
// a change of the machine's load falls on all of them alike. Needs DISPLAY
// and a session bus.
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using zorvik::test::read_file;
using zorvik::test::spawn;
using zorvik::test::write_file;

double epoch_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Proc {
  pid_t ppid = 0;
  std::string name;
  long long ticks = 0;  // user + system time, in clock ticks
};

std::optional<Proc> read_proc(const fs::path& dir) {
  const std::string stat = read_file(dir / "stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Proc p;
  p.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // Fields from the third on: state, ppid, ..., utime (14th), stime (15th).
  if (fields.size() < 13) return std::nullopt;
  p.ppid = std::stoi(fields[1]);
  p.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
  return p;
}

std::map<pid_t, Proc> all_processes() {
  std::map<pid_t, Proc> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (auto p = read_proc(entry.path())) out[std::stoi(name)] = *p;
  }
  return out;
}

// The process and its descendants.
std::vector<pid_t> tree_of(pid_t root, const std::map<pid_t, Proc>& procs) {
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, p] : procs)
      if (p.ppid == tree[i]) tree.push_back(pid);
  return tree;
}

// The X server of this display (Xvfb started by xvfb-run), if it can be told.
pid_t display_server() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  std::string number = display;
  number = number.substr(0, number.find('.'));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    if (args.size() >= 2 && fs::path(args[0]).filename().string().starts_with("Xvfb") &&
        std::find(args.begin(), args.end(), number) != args.end())
      return std::stoi(name);
  }
  return 0;
}

long pss_kib(pid_t pid) {
  std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

// One reading of the tree: the time of each process so far.
struct Reading {
  double at_ms = 0;
  std::map<pid_t, Proc> tree;
  long long display_ticks = 0;
  long pss_kib = 0;  // of the whole tree; 0 when not read this time
};

// Time of the tree between two readings, per kind of process (the launcher
// itself, the web processes, the rest), in seconds.
struct Cost {
  double launcher = 0, web = 0, other = 0, display = 0;
  double total() const { return launcher + web + other; }
};

Cost cost_between(const Reading& a, const Reading& b, pid_t launcher) {
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  Cost c;
  for (const auto& [pid, p] : b.tree) {
    auto before = a.tree.find(pid);
    const double s = (p.ticks - (before == a.tree.end() ? 0 : before->second.ticks)) / tick;
    if (pid == launcher)
      c.launcher += s;
    else if (p.name.starts_with("WebKitWebProces"))
      c.web += s;
    else
      c.other += s;
  }
  c.display = (b.display_ticks - a.display_ticks) / tick;
  return c;
}

// The last reading at or before `at_ms` (the first when none).
const Reading& reading_at(const std::vector<Reading>& readings, double at_ms) {
  const Reading* best = &readings.front();
  for (const auto& r : readings)
    if (r.at_ms <= at_ms) best = &r;
  return *best;
}

struct Result {
  Cost cost;
  double span_s = 0;
  long pss_kib = 0;
  json from, to;  // the page's state at the span's ends
};

// Both spans of a launch, and how many of its web processes ended meanwhile.
struct Launch {
  Result shown, hidden;
  int web_ends = 0;
};

struct Scene {
  std::string name;
  std::string game;  // empty: the start page
  bool visit = false;  // every page, the phone and a test notice first
};

// A renderer of WebKitGTK and the variables that ask for it.
struct Renderer {
  std::string name;
  std::map<std::string, std::string> env;
};
const std::vector<Renderer> kRenderers = {
    {"default", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}},
    {"no-dmabuf", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}},
    {"no-compositing", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}},
};

struct Season {
  std::string name;
  fs::path data;
  std::string base;  // the service's address
  pid_t service = -1;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double load_average() {
  double load = 0;
  std::istringstream(read_file("/proc/loadavg")) >> load;
  return load;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string names_of(const json& state) {
  std::string out;
  if (state.contains("names") && state["names"].is_array())
    for (const json& n : state["names"]) out += (out.empty() ? "" : " ") + n.get<std::string>();
  return out;
}

std::string name_of(const std::string& who, const Renderer& renderer, const Season& season, const Scene& scene) {
  return who + " " + renderer.name + " " + season.name + "-" + scene.name;
}

std::optional<Launch> measure(const std::string& who, const std::string& launcher_path, const Renderer& renderer,
                              const Scene& scene, const Season& season, const fs::path& dir, int settle_ms,
                              int span_ms, pid_t display, int run) {
  const std::string name = name_of(who, renderer, season, scene);
  // One home per launcher and season: the sign-in of the first launch is
  // kept for the next ones (each service knows only its own tokens).
  const fs::path home = dir / ("home-" + who + "-" + season.name);
  const fs::path out = dir / "page.json";
  fs::remove(out);
  write_file(dir / "page.js", "const SCENE = " +
                                  json{{"game", scene.game.empty() ? json(nullptr) : json(scene.game)},
                                       {"name", scene.name},
                                       {"visit", scene.visit},
                                       {"settleMs", settle_ms},
                                       {"spanMs", span_ms}}
                                      .dump() +
                                  ";\n" + read_file(ZORVIK_REST_SCRIPT));
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> env = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"ZORVIK_TEST_API_BASE", season.base},
      {"ZORVIK_TEST_SCRIPT", (dir / "page.js").string()},
      {"ZORVIK_TEST_OUTPUT", out.string()},
  };
  env.insert(renderer.env.begin(), renderer.env.end());
  std::string file = name;
  std::replace(file.begin(), file.end(), ' ', '-');
  const fs::path log = dir / (file + ".log");
  const pid_t pid = spawn({launcher_path}, env, log);
  if (pid <= 0) return std::nullopt;
  std::vector<Reading> readings;
  std::set<pid_t> web_processes;  // every one seen in the tree
  const auto start = std::chrono::steady_clock::now();
  int count = 0;
  while (!fs::exists(out) && std::chrono::steady_clock::now() - start < 300s) {
    Reading r;
    r.at_ms = epoch_ms();
    const auto procs = all_processes();
    for (pid_t p : tree_of(pid, procs)) {
      r.tree[p] = procs.at(p);
      if (procs.at(p).name.starts_with("WebKitWebProces")) web_processes.insert(p);
    }
    if (display > 0 && procs.contains(display)) r.display_ticks = procs.at(display).ticks;
    if (++count % 10 == 0)
      for (const auto& [p, unused] : r.tree) r.pss_kib += pss_kib(p);
    readings.push_back(std::move(r));
    std::this_thread::sleep_for(100ms);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  const json page = json::parse(read_file(out), nullptr, false);
  if (page.is_discarded() || !page.contains("result") || !page["result"].contains("phases") || readings.empty()) {
    std::fprintf(stderr, "%s, run %d: no answer (%s); see %s\n", name.c_str(), run + 1,
                 page.is_discarded() ? "none" : page.dump().c_str(), log.c_str());
    return std::nullopt;
  }
  std::vector<Result> results;
  for (const json& phase : page["result"]["phases"]) {
    Result res;
    res.from = phase["from"];
    res.to = phase["to"];
    const double from = res.from["at"].get<double>(), to = res.to["at"].get<double>();
    const Reading& a = reading_at(readings, from);
    const Reading& b = reading_at(readings, to);
    res.span_s = (b.at_ms - a.at_ms) / 1e3;
    res.cost = cost_between(a, b, pid);
    for (const auto& r : readings)
      if (r.at_ms >= from && r.at_ms <= to && r.pss_kib > 0) res.pss_kib = r.pss_kib;
    results.push_back(res);
  }
  if (results.size() != 2) return std::nullopt;
  // The pages run in one web process; each further one took over from one
  // that ended.
  const int web_ends = web_processes.empty() ? 0 : static_cast<int>(web_processes.size()) - 1;
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    const json& s = r.to;
    std::printf("%-40s run %d %-6s: %6.3f cores (launcher %.3f, web %.3f, other %.3f; X server %.3f) over %.1f s, "
                "PSS %6.1f MiB; page %s%s, %d particles, %d animations running (%s), %d paused, %dx%d\n",
                name.c_str(), run + 1, i == 1 ? "hidden" : "shown",
                r.cost.total() / r.span_s, r.cost.launcher / r.span_s, r.cost.web / r.span_s, r.cost.other / r.span_s,
                r.cost.display / r.span_s, r.span_s, r.pss_kib / 1024.0, s.value("visibility", "?").c_str(),
                s.value("focused", false) ? ", focused" : "", s.value("particles", 0), s.value("running", 0),
                names_of(s).c_str(), s.value("paused", 0), s.value("width", 0), s.value("height", 0));
  }
  if (web_ends > 0) std::printf("%-40s run %d: %d web process(es) ended\n", name.c_str(), run + 1, web_ends);
  if (scene.visit) {
    // What the skin page's preview showed, and what became of it.
    const json& result = page["result"];
    std::string end;
    if (result.contains("log") && result["log"].is_array())
      for (const json& line : result["log"])
        if (line.is_string() && line.get<std::string>().find("skin preview") != std::string::npos) end = line;
    std::printf("%-40s run %d: skin preview \"%s\"%s%s\n", name.c_str(), run + 1,
                result.value("skin3d", std::string("?")).c_str(), end.empty() ? "" : "; ", end.c_str());
  }
  std::fflush(stdout);
  return Launch{results[0], results[1], web_ends};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, seconds = 10, settle = 2;
  std::vector<std::string> scene_names = {"start", "scum", "theisle", "visited"}, season_names = {"holiday", "none"};
  std::string skin_port;
  std::vector<std::string> renderer_names;
  for (const Renderer& r : kRenderers) renderer_names.push_back(r.name);
  std::vector<std::pair<std::string, std::string>> launchers = {{"launcher", ZORVIK_LAUNCHER}};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--runs") runs = std::max(1, std::atoi(value.c_str()));
    else if (option == "--seconds") seconds = std::max(1, std::atoi(value.c_str()));
    else if (option == "--settle") settle = std::max(0, std::atoi(value.c_str()));
    else if (option == "--scenes") scene_names = split(value);
    else if (option == "--seasons") season_names = split(value);
    else if (option == "--renderers") renderer_names = split(value);
    else if (option == "--other-launcher") launchers.emplace_back("other", value);
    else if (option == "--skin-viewer-port") skin_port = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "needs a display and a session bus: xvfb-run -a dbus-run-session -- %s\n", argv[0]);
    return 2;
  }
  const std::map<std::string, Scene> known = {{"start", {"start", "", false}},
                                              {"scum", {"scum", "scum", false}},
                                              {"theisle", {"theisle", "theisle", false}},
                                              {"visited", {"visited", "theisle", true}}};
  std::vector<Scene> scenes;
  for (const auto& s : scene_names) {
    if (!known.contains(s)) {
      std::fprintf(stderr, "unknown scene %s (start, scum, theisle, visited)\n", s.c_str());
      return 2;
    }
    scenes.push_back(known.at(s));
  }
  std::vector<Renderer> renderers;
  for (const auto& n : renderer_names) {
    auto it = std::find_if(kRenderers.begin(), kRenderers.end(), [&](const Renderer& r) { return r.name == n; });
    if (it == kRenderers.end()) {
      std::fprintf(stderr, "unknown renderer %s (default, no-dmabuf, no-compositing)\n", n.c_str());
      return 2;
    }
    renderers.push_back(*it);
  }
  const fs::path dir = fs::temp_directory_path() / ("zorvik-rest-bench-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The sign-in opens the verify address in the browser: a stand-in.
  write_file(dir / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);

  // One service per season: the samples as they are (a holiday), and the
  // same with the season's answer carrying none.
  std::vector<Season> seasons;
  for (const auto& s : season_names) {
    if (s != "holiday" && s != "none") {
      std::fprintf(stderr, "unknown season %s (holiday, none)\n", s.c_str());
      return 2;
    }
    Season season{s, dir / ("data-" + s), "", -1};
    fs::copy(ZORVIK_FAKE_SERVICE_DATA, season.data, fs::copy_options::recursive);
    if (s == "none") {
      json answer = json::parse(read_file(season.data / "season.json"));
      answer["holiday"] = nullptr;
      write_file(season.data / "season.json", answer.dump());
    }
    const fs::path log = dir / ("service-" + s + ".log");
    season.service = spawn({ZORVIK_FAKE_SERVICE, "--port", "0", "--data", season.data.string()},
                           {{"HOME", (dir / ("service-home-" + s)).string()}}, log);
    std::smatch match;
    std::string text;
    const std::regex listening("listening on (http://127\\.0\\.0\\.1:[0-9]+)");
    for (int i = 0; i < 400 && !std::regex_search(text, match, listening); ++i) {
      std::this_thread::sleep_for(25ms);
      text = read_file(log);
    }
    if (match.empty()) {
      std::fprintf(stderr, "the fake service did not start: %s\n", text.c_str());
      return 1;
    }
    season.base = match[1];
    seasons.push_back(season);
  }
  // The skin viewer's files, from a service of their own on the build's port.
  pid_t skin_service = -1;
  if (!skin_port.empty()) {
    const fs::path log = dir / "service-skin.log";
    skin_service = spawn({ZORVIK_FAKE_SERVICE, "--port", skin_port, "--data", seasons.front().data.string()},
                         {{"HOME", (dir / "service-home-skin").string()}}, log);
    std::string text;
    for (int i = 0; i < 400 && text.find("listening on") == std::string::npos; ++i) {
      std::this_thread::sleep_for(25ms);
      text = read_file(log);
    }
    if (text.find("listening on") == std::string::npos) {
      std::fprintf(stderr, "the skin viewer's service did not start on port %s: %s\n", skin_port.c_str(), text.c_str());
      for (auto& s : seasons) kill(s.service, SIGTERM);
      kill(skin_service, SIGTERM);
      return 1;
    }
  }
  auto stop_services = [&] {
    for (auto& s : seasons)
      if (s.service > 0) {
        kill(s.service, SIGTERM);
        waitpid(s.service, nullptr, 0);
      }
    if (skin_service > 0) {
      kill(skin_service, SIGTERM);
      waitpid(skin_service, nullptr, 0);
    }
  };
  const pid_t display = display_server();
  const double load_before = load_average();
  std::map<std::string, std::vector<Launch>> all;
  for (int run = 0; run < runs; ++run)
    for (const auto& [who, path] : launchers)
      for (const auto& renderer : renderers)
        for (const auto& season : seasons)
          for (const auto& scene : scenes) {
            auto r = measure(who, path, renderer, scene, season, dir, settle * 1000, seconds * 1000, display, run);
            if (!r) {
              stop_services();
              return 1;
            }
            all[name_of(who, renderer, season, scene)].push_back(*r);
          }
  const double load_after = load_average();
  stop_services();

  std::printf("\nmedians of %d runs of %d s (load average %.2f before, %.2f after; %ld processors):\n", runs, seconds,
              load_before, load_after, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-40s %-6s %8s %8s %8s %8s %9s %9s %9s\n", "", "window", "cores", "launcher", "web", "other",
              "X server", "PSS MiB", "web ends");
  for (const auto& [who, path] : launchers)
    for (const auto& renderer : renderers)
      for (const auto& season : seasons)
        for (const auto& scene : scenes) {
          const std::string name = name_of(who, renderer, season, scene);
          const auto& rs = all[name];
          int ends = 0;
          for (const Launch& l : rs) ends += l.web_ends;
          for (int hidden = 0; hidden < 2; ++hidden) {
            std::vector<double> total, launcher_s, web, other, x, pss;
            for (const Launch& l : rs) {
              const Result& r = hidden ? l.hidden : l.shown;
              total.push_back(r.cost.total() / r.span_s);
              launcher_s.push_back(r.cost.launcher / r.span_s);
              web.push_back(r.cost.web / r.span_s);
              other.push_back(r.cost.other / r.span_s);
              x.push_back(r.cost.display / r.span_s);
              pss.push_back(r.pss_kib / 1024.0);
            }
            std::printf("%-40s %-6s %8.3f %8.3f %8.3f %8.3f %9.3f %9.1f %9d\n", name.c_str(),
                        hidden ? "hidden" : "shown", median(total), median(launcher_s), median(web), median(other),
                        display > 0 ? median(x) : 0.0, median(pss), ends);
          }
        }
  if (display <= 0) std::printf("(the X server's process was not found: its column is 0)\n");
  fs::remove_all(dir);
  return 0;
}
