// Start-up of the Linux launcher: the time from starting the process to the
// first get_state answer handed to `main`'s page, the one its own script asks
// for as it runs (median of several runs; the first run starts with an empty
// web data folder), and the memory (resident and proportional) of the
// launcher with its web processes once the page has loaded. Beside it the
// same figures of startup_floor, the smallest program of this engine with one
// window and one page (its figure: the answer of a script run once its page
// has loaded), and of that program with five views (own web processes, then
// one shared process), and the median time of each mark the launcher's test
// hooks trace (GTK ready, windows created, pages committed and loaded, the
// first get_state, the test hook's script answer after the load), and the
// launcher's steps beside the same steps of the one-page floor, which traces
// them too.
//
//   startup_bench [runs] [other-launcher]
//
// runs: default 7; other-launcher: another build of the launcher (an older
// one, say) measured the same way, in turn with this one, under the same load.
// Needs DISPLAY and a session bus.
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
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using zorvik::test::read_file;
using zorvik::test::spawn;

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
  double startup_ms = 0;  // the first get_state answer (traced), or the script's answer
  double script_ms = 0;   // the answer of the script run after the page's load
  long rss_kib = 0;
  long pss_kib = 0;
  size_t processes = 0;
  std::map<std::string, double> marks_ms;  // the launcher's trace marks, since the start
};

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Program {
  std::string name;
  std::vector<std::string> argv;
  bool traced = false;  // writes the trace file the launcher's test hooks write
  // The trace mark that is the program's figure; empty: the script's answer.
  std::string answer_mark;
};

// The trace: one "<mark> <steady-clock nanoseconds>" line per mark.
std::map<std::string, double> read_marks(const fs::path& file, Clock::time_point start) {
  std::map<std::string, double> out;
  std::istringstream lines(read_file(file));
  std::string mark;
  long long ns = 0;
  while (lines >> mark >> ns) {
    if (out.contains(mark)) continue;  // the first time each mark is reached
    const auto at = Clock::time_point(std::chrono::nanoseconds(ns));
    out[mark] = std::chrono::duration<double, std::milli>(at - start).count();
  }
  return out;
}

// The environment a program runs with: a home folder of its own (the first
// run starts with empty web data), the answer file, the trace file.
std::map<std::string, std::string> program_env(const Program& program, std::map<std::string, std::string> env,
                                               const fs::path& dir) {
  const fs::path home = dir / ("home-" + program.name);
  fs::create_directories(home);
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (home / ".config").string();
  env["XDG_DATA_HOME"] = (home / ".local/share").string();
  env["XDG_CACHE_HOME"] = (home / ".cache").string();
  env["ZORVIK_TEST_OUTPUT"] = (dir / "page.json").string();
  if (program.traced) env["ZORVIK_TEST_TRACE"] = (dir / "trace.txt").string();
  return env;
}

// Starts the program once, waits for its first script answer, then reads the
// memory of its process tree; none when it gives no answer.
std::optional<Run> measure(const Program& program, const std::map<std::string, std::string>& env, int index,
                           const fs::path& dir) {
  const fs::path log = dir / (program.name + ".log");
  fs::remove(dir / "page.json");
  fs::remove(dir / "trace.txt");
  const auto start = Clock::now();
  pid_t pid = spawn(program.argv, env, log);
  bool answered = false;
  bool answered_ok = true;
  while (pid > 0 && Clock::now() - start < 120s) {
    if (fs::exists(dir / "page.json")) {
      answered = true;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  Run run;
  run.script_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.startup_ms = run.script_ms;
  if (answered) {
    std::this_thread::sleep_for(1500ms);  // the other pages finish loading
    for (pid_t p : process_tree(pid)) {
      run.rss_kib += field_kib("/proc/" + std::to_string(p) + "/status", "VmRSS");
      run.pss_kib += field_kib("/proc/" + std::to_string(p) + "/smaps_rollup", "Pss");
      ++run.processes;
    }
    if (program.traced) run.marks_ms = read_marks(dir / "trace.txt", start);
    if (!program.answer_mark.empty()) {
      auto answered = run.marks_ms.find(program.answer_mark);
      if (answered == run.marks_ms.end()) {
        std::fprintf(stderr, "%s, run %d: no %s in the trace\n", program.name.c_str(), index + 1,
                     program.answer_mark.c_str());
        answered_ok = false;
      } else {
        run.startup_ms = answered->second;
      }
    }
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  if (!answered || !answered_ok || read_file(dir / "page.json").find("\"loggedIn\"") == std::string::npos) {
    std::fprintf(stderr, "%s, run %d: no answer; see %s\n", program.name.c_str(), index + 1, log.c_str());
    return std::nullopt;
  }
  std::printf("%-22s run %d%s: %8.1f ms to the first answer (script after the load %.1f); %zu processes, "
              "RSS %6.1f MiB, PSS %6.1f MiB\n",
              program.name.c_str(), index + 1, index == 0 ? " (empty web data)" : "", run.startup_ms, run.script_ms,
              run.processes, run.rss_kib / 1024.0, run.pss_kib / 1024.0);
  std::fflush(stdout);
  return run;
}

struct Summary {
  double ms = 0, min_ms = 0, max_ms = 0, rss_mib = 0, pss_mib = 0;
  size_t processes = 0;
};

Summary summarize(const std::vector<Run>& results) {
  std::vector<double> times;
  std::vector<long> rss, pss;
  std::vector<size_t> processes;
  for (const auto& r : results) {
    times.push_back(r.startup_ms);
    rss.push_back(r.rss_kib);
    pss.push_back(r.pss_kib);
    processes.push_back(r.processes);
  }
  return {median(times), *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
          median(rss) / 1024.0, median(pss) / 1024.0, median(processes)};
}

double load_average() {
  double load = 0;
  std::istringstream(read_file("/proc/loadavg")) >> load;
  return load;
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
  std::ofstream(dir / "page.js") << "return await __ZORVIK__.invoke('get_state');";
  std::map<std::string, std::string> env = {{"ZORVIK_TEST_API_BASE", match[1]},
                                            {"ZORVIK_TEST_SCRIPT", (dir / "page.js").string()}};
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";

  const std::string first_answer = "get_state-answered";
  std::vector<Program> programs = {
      {"launcher", {ZORVIK_LAUNCHER}, true, first_answer},
      {"floor", {ZORVIK_FLOOR}, true, ""},
      {"floor-5-views", {ZORVIK_FLOOR, "--views", "5"}, false, ""},
      {"floor-5-related-views", {ZORVIK_FLOOR, "--views", "5", "--related"}, false, ""},
  };
  if (argc > 2) programs.push_back({"other-launcher", {argv[2]}, true, first_answer});
  const double load_before = load_average();
  // The programs take turns, run by run, so that a change of the machine's
  // load falls on all of them alike.
  std::vector<std::pair<const Program*, std::vector<Run>>> measured;
  std::vector<std::map<std::string, std::string>> envs;
  for (const auto& program : programs) {
    measured.emplace_back(&program, std::vector<Run>{});
    envs.push_back(program_env(program, env, dir));
  }
  for (int i = 0; i < runs; ++i) {
    for (size_t p = 0; p < programs.size(); ++p) {
      auto run = measure(programs[p], envs[p], i, dir);
      if (!run) {
        kill(service, SIGTERM);
        return 1;
      }
      measured[p].second.push_back(std::move(*run));
    }
  }
  const double load_after = load_average();
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);

  std::printf("\nmedians of %d runs (load average %.2f before, %.2f after):\n", runs, load_before, load_after);
  std::map<std::string, Summary> summaries;
  for (const auto& [program, results] : measured) {
    const Summary s = summarize(results);
    summaries[program->name] = s;
    std::printf("%-22s %8.1f ms (min %.1f, max %.1f); %zu processes, RSS %6.1f MiB, PSS %6.1f MiB\n",
                program->name.c_str(), s.ms, s.min_ms, s.max_ms, s.processes, s.rss_mib, s.pss_mib);
  }
  const Summary& launcher = summaries["launcher"];
  const Summary& floor = summaries["floor"];
  std::printf("launcher / floor: time %.2f, PSS %.2f\n", launcher.ms / floor.ms, launcher.pss_mib / floor.pss_mib);

  // Where a launcher's start-up goes: the median time of each trace mark.
  std::map<std::string, std::map<std::string, double>> mark_medians;  // program -> mark -> ms
  for (const auto& [program, results] : measured) {
    if (!program->traced) continue;
    std::map<std::string, std::vector<double>> marks;
    for (const auto& run : results)
      for (const auto& [mark, ms] : run.marks_ms) marks[mark].push_back(ms);
    std::vector<std::pair<double, std::string>> ordered;
    for (const auto& [mark, values] : marks) {
      ordered.emplace_back(median(values), mark);
      mark_medians[program->name][mark] = ordered.back().first;
    }
    std::sort(ordered.begin(), ordered.end());
    if (!ordered.empty()) std::printf("%s marks (median ms since the start):\n", program->name.c_str());
    for (const auto& [ms, mark] : ordered) std::printf("  %8.1f  %s\n", ms, mark.c_str());
  }

  // The same steps of the launcher and of the floor, and what each step of
  // the launcher takes beyond the floor's (the floor's first page is its
  // page 0, its first answer the script's answer after the load).
  const std::pair<const char*, const char*> steps[] = {
      {"main", "main"},
      {"gtk-ready", "gtk-ready"},
      {"web-context", "web-context"},
      {"window:main", "window:0"},
      {"committed:main", "committed:0"},
      {"get_state-answered", "answer"},
  };
  const auto& ours = mark_medians["launcher"];
  const auto& theirs = mark_medians["floor"];
  std::printf("step (median ms since the start)     launcher     floor   step beyond the floor's\n");
  double previous_ours = 0, previous_theirs = 0;
  for (const auto& [our_mark, their_mark] : steps) {
    auto a = ours.find(our_mark);
    auto b = theirs.find(their_mark);
    if (a == ours.end() || b == theirs.end()) continue;
    std::printf("  %-18s / %-12s %8.1f  %8.1f  %+8.1f\n", our_mark, their_mark, a->second, b->second,
                (a->second - previous_ours) - (b->second - previous_theirs));
    previous_ours = a->second;
    previous_theirs = b->second;
  }
  fs::remove_all(dir);
  return 0;
}
