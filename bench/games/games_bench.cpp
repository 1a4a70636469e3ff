// The game-file check on a generated game tree of about 2 GiB in 10,000 files
// of mixed sizes (a few large packages, many small files), page cache warm:
//   1. first run with an empty hash cache, beside eight `openssl dgst -sha256`
//      processes over eight lists of the same files balanced by bytes (one
//      process each, all at once, on the cores this bench may use) and beside
//      one `openssl` process over all of them; several rounds, alternating,
//      medians;
//   2. the all-cached run (no file is read) beside a `find -printf` process
//      over the same folders, alternating, nine times each: medians, and
//      whether the cache file was left untouched;
//   3. peak memory after hashing a small and a large file, to show it does
//      not grow with the file's size.
//
//   games_bench [folder] [rounds] [readers]
//
// (defaults: the system's temporary folder, 3 rounds, and one reader per
// processor the bench may use, at most eight: a check reads so on a disk
// that does not seek; the bench prints what a check of the folder would use.)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/games/hash_cache.h"
#include "core/util/crypto.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t zorvik_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 0;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void write_file(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  while (size > 0) {
    for (auto& w : block) w = rng();
    std::size_t n = std::min(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Starts `args` (looked up on PATH) with its output thrown away.
pid_t start_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs the commands at once and waits for all; false when one failed.
bool run_processes(const std::vector<std::vector<std::string>>& commands) {
  std::vector<pid_t> pids;
  for (const auto& c : commands) pids.push_back(start_process(c));
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  return ok;
}

// `openssl dgst -sha256 -r` over the files, one process.
std::vector<std::string> openssl_over(const std::vector<fs::path>& files) {
  std::vector<std::string> args{"openssl", "dgst", "-sha256", "-r"};
  for (const auto& f : files) args.push_back(f.string());
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path root = base / ("zorvik-games-bench-" + std::to_string(::getpid()));
  const fs::path install = root / "SCUM";
  const fs::path paks = install / "SCUM/Content/Paks";
  const fs::path bins = install / "SCUM/Binaries/Win64";
  fs::create_directories(paks);
  fs::create_directories(bins);

  std::printf("generating the game tree at %s\n", install.c_str());
  std::mt19937_64 rng(513710);
  std::vector<fs::path> files;
  std::uint64_t total = 0;
  auto add = [&](const fs::path& path, std::size_t size) {
    write_file(path, size, rng);
    files.push_back(path);
    total += size;
  };
  for (int i = 0; i < 4; ++i)
    add(paks / ("pakchunk" + std::to_string(i) + "-WindowsNoEditor.pak"), 384u << 20);
  for (int i = 0; i < 8; ++i)
    add(paks / ("pakchunk" + std::to_string(10 + i) + "-WindowsNoEditor.pak"), 64u << 20);
  add(bins / "SCUM.exe", 96u << 20);
  std::uniform_int_distribution<std::size_t> small(0, 16 << 10);
  for (int i = 0; files.size() < 10'000; ++i)
    add(paks / ("asset_" + std::to_string(i) + ".ucas"), small(rng));
  std::printf("%zu files, %.1f MiB\n", files.size(), static_cast<double>(total) / 1048576.0);

  // The page cache is made warm by one untimed read of every file.
  {
    std::vector<char> buffer(1 << 20);
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      }
    }
  }

  // Peak memory while hashing a small file, then the largest one.
  const auto small_size = fs::file_size(files.back());
  const auto large_size = fs::file_size(files.front());
  const long rss_start = peak_rss_kib();
  (void)zorvik::hash_file_sha256(files.back());
  const long rss_small = peak_rss_kib();
  (void)zorvik::hash_file_sha256(files.front());
  const long rss_large = peak_rss_kib();

  const fs::path cache = root / "app" / "game-file-hashes.json";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::size_t readers = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3])))
                                       : std::min(zorvik_processors(), zorvik::kMaxHashReaders);
  const std::size_t chosen = zorvik::hash_readers_for(install);

  // Eight lists balanced by bytes: the largest files first, each to the
  // lightest list so far.
  std::vector<std::vector<fs::path>> lists(8);
  {
    std::vector<std::pair<std::uint64_t, fs::path>> by_size;
    for (const auto& f : files) by_size.emplace_back(fs::file_size(f), f);
    std::ranges::sort(by_size, [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::uint64_t> weight(lists.size(), 0);
    for (const auto& [size, f] : by_size) {
      const auto lightest = static_cast<std::size_t>(std::ranges::min_element(weight) - weight.begin());
      lists[lightest].push_back(f);
      weight[lightest] += size;
    }
  }
  std::vector<std::vector<std::string>> parallel_commands;
  for (const auto& l : lists) parallel_commands.push_back(openssl_over(l));
  const std::vector<std::vector<std::string>> single_command{openssl_over(files)};

  // Rounds of: the first run with a fresh store and no cache file, the eight
  // openssl processes, the one openssl process.
  std::vector<double> first_times, parallel_times, single_times, ratios;
  std::vector<zorvik::HashedFile> rows;
  std::shared_ptr<zorvik::SharedHashStore> store;
  auto percent = std::make_shared<std::atomic<std::uint8_t>>(0);
  int events = 0;
  bool openssl_ok = true;
  long rss_after_first = 0;
  for (int round = 0; round < rounds; ++round) {
    store = std::make_shared<zorvik::SharedHashStore>();
    fs::remove(cache);
    events = 0;
    auto start = Clock::now();
    rows = zorvik::run_gamefile_check_blocking([&](std::uint8_t) { ++events; }, "scum", install, store, percent,
                                               cache, {}, readers);
    first_times.push_back(seconds_since(start));
    rss_after_first = peak_rss_kib();
    start = Clock::now();
    openssl_ok = run_processes(parallel_commands) && openssl_ok;
    parallel_times.push_back(seconds_since(start));
    start = Clock::now();
    openssl_ok = run_processes(single_command) && openssl_ok;
    single_times.push_back(seconds_since(start));
    ratios.push_back(first_times.back() / parallel_times.back());
  }

  // The all-cached run several times beside a find over the same folders:
  // the median of its wall time, and of the processor time of the thread
  // that runs it (which a loaded machine disturbs less).
  const std::vector<std::string> find_command{"find", paks.string(), bins.string(), "-maxdepth", "1", "-type", "f",
                                              "-printf", "%s %T@ %p\n"};
  std::error_code time_ec;
  const auto cache_time_before = fs::last_write_time(cache, time_ec);
  std::vector<double> cached_wall, cached_cpu, find_wall;
  std::vector<zorvik::HashedFile> cached_rows;
  bool rows_same = true;
  bool find_ok = true;
  for (int i = 0; i < 9; ++i) {
    const double cpu_start = thread_cpu_seconds();
    auto start = Clock::now();
    cached_rows = zorvik::run_gamefile_check_blocking(nullptr, "scum", install, store, percent, cache);
    cached_wall.push_back(seconds_since(start));
    cached_cpu.push_back(thread_cpu_seconds() - cpu_start);
    rows_same = rows_same && cached_rows == rows;
    start = Clock::now();
    find_ok = run_processes({find_command}) && find_ok;
    find_wall.push_back(seconds_since(start));
  }
  const auto cache_time_after = fs::last_write_time(cache, time_ec);
  const bool cache_untouched = !time_ec && cache_time_before == cache_time_after;
  std::ranges::sort(cached_wall);
  const double cached_ms = median(cached_wall) * 1000.0;
  const double find_ms = median(find_wall) * 1000.0;

  fs::remove_all(root);

  const double mb = static_cast<double>(total) / 1e6;
  const double first_s = median(first_times);
  const double parallel_s = median(parallel_times);
  const double openssl_s = median(single_times);
  std::printf("processors this bench may use: %zu; %d rounds, medians\n", zorvik_processors(), rounds);
  std::printf("readers of the first run: %zu (a check of this folder would choose %zu%s)\n", readers, chosen,
              chosen == 1 ? ": its disk says it seeks" : "");
  std::printf("first run (empty cache)  %8.1f MB/s  %.3f s  %zu rows, %d progress events\n", mb / first_s,
              first_s, rows.size(), events);
  std::printf("8 x openssl dgst -sha256 %8.1f MB/s  %.3f s  (lists balanced by bytes, at once)%s\n",
              mb / parallel_s, parallel_s, openssl_ok ? "" : "  (openssl failed)");
  std::printf("openssl dgst -sha256     %8.1f MB/s  %.3f s%s\n", mb / openssl_s, openssl_s,
              openssl_ok ? "" : "  (openssl failed)");
  std::printf("ratio (first run / parallel openssl): %.3f (target at most 1.25; rounds:", median(ratios));
  for (double r : ratios) std::printf(" %.3f", r);
  std::printf(")\n");
  std::printf("ratio (first run / openssl): %.3f (target at least 0.9)\n", openssl_s / first_s);
  std::printf("all-cached run           %8.1f ms over %zu files (median of %zu; min %.1f, max %.1f; processor "
              "time %.1f ms)%s\n",
              cached_ms, cached_rows.size(), cached_wall.size(), cached_wall.front() * 1000.0,
              cached_wall.back() * 1000.0, median(cached_cpu) * 1000.0, rows_same ? "" : "  (ROWS DIFFER)");
  std::printf("find -printf '%%s %%T@ %%p' %8.1f ms (median of %zu)%s\n", find_ms, find_wall.size(),
              find_ok ? "" : "  (find failed)");
  std::printf("ratio (all-cached run / find): %.3f (target at most 1.1)\n", cached_ms / find_ms);
  std::printf("cache file modification time unchanged after the all-cached runs: %s\n",
              cache_untouched ? "yes" : "NO");
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  std::printf("load average at the end: %.2f\n", load);
  std::printf(
      "peak memory (KiB): before hashing %ld, after a %ju-byte file %ld, after a %ju-byte file %ld, "
      "after the first run %ld\n",
      rss_start, static_cast<std::uintmax_t>(small_size), rss_small, static_cast<std::uintmax_t>(large_size),
      rss_large, rss_after_first);
  return rows_same && cache_untouched ? 0 : 1;
}
