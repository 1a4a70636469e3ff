// Times the machine scan: one scan state kept from round to round as the
// heartbeat keeps it, a policy of 200 rules (process, window, driver and
// digest rules, Unicode patterns among them), this machine's processes.
//   scan_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/scan/machine_scan.h"
#include "platform/folders.h"

using namespace zorvik;

namespace {

// Eighty process rules plus forty each of window, driver and digest rules make the 200. The stems
// repeat every ten entries, and the appended index keeps the process, window and driver patterns
// distinct.
Policy bench_policy() {
  Policy p;
  p.version = 1;
  p.game = GamePolicy{"SCUM", 513710, "SCUM.exe", "SCUM"};
  p.games = {GameEntry{"scum", "SCUM", 513710, "SCUM.exe", "SCUM", std::nullopt},
             GameEntry{"theisle", "The Isle", 376210, "TheIsleClient-Win64-Shipping.exe", "TheIsle", std::nullopt}};
  // The escaped stem is non-ASCII UTF-8, spelled as bytes so that it doesn't depend on the
  // encoding of the source file.
  const char* stems[] = {"cheat", "TRAINER", "inject", "\xC4\x90\xE1\xBB\x92-hack", "aimbot", "wallhack",
                         "speed", "memory", "debug", "overlay"};
  for (int i = 0; i < 80; ++i) {
    p.processBlacklist.push_back({std::string(stems[i % 10]) + std::to_string(i), "process " + std::to_string(i), "flag"});
  }
  for (int i = 0; i < 40; ++i) {
    p.windowBlacklist.push_back({std::string(stems[i % 10]) + " window " + std::to_string(i), "window", "flag"});
    p.driverBlacklist.push_back({std::string(stems[i % 10]) + std::to_string(i) + ".sys", "driver", "flag"});
    // 63 zeros and one digit give 64 characters, the length of a SHA-256 in hex. Only ten digests
    // differ, so each appears four times.
    p.fileHashBlacklist.push_back({std::string(63, '0') + std::to_string(i % 10), "digest", "ban"});
  }
  return p;
}

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number; raising it to 1 keeps `times` non-empty, which
  // front() below needs.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  auto folders = platform::make_system_folders();
  const ScanSystem system = system_scan_system(*folders);
  const Policy policy = bench_policy();
  const size_t rules = policy.processBlacklist.size() + policy.windowBlacklist.size() +
                       policy.driverBlacklist.size() + policy.fileHashBlacklist.size();

  ScanState state = new_scan_state(system);
  std::vector<double> times;
  size_t matches = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // The scan consumes the state, so it must be taken back from the result before the next round;
    // the caches carry over that way.
    ScanResult r = run_policy_scan(std::move(state), policy, std::nullopt, system);
    times.push_back(ms(std::chrono::steady_clock::now() - start));
    state = std::move(r.state);
    matches = r.report.processMatches.size() + r.report.hashMatches.size();
  }
  const size_t processes = state.process_table->processes().size();
  const double first = times.front();
  // Leaves out the first round, unless it is the only one, so the median always has a value to
  // index.
  std::vector<double> later(times.begin() + (times.size() > 1 ? 1 : 0), times.end());
  std::sort(later.begin(), later.end());
  // For an even count this is the upper middle value: 5 rounds leave 4 times, and index 2 is
  // taken.
  const double median = later[later.size() / 2];

  std::printf("machine scan: %zu rules, %zu processes, %zu executables hashed, %d rounds\n", rules, processes,
              state.exe_hash_cache.size(), rounds);
  std::printf("  first round (empty caches): %.2f ms\n", first);
  std::printf("  median of the later rounds:  %.2f ms (min %.2f, max %.2f)\n", median, later.front(), later.back());
  std::printf("  matches in the last round:   %zu\n", matches);
  return 0;
}
