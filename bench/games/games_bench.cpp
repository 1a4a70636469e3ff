// The game-file check on a generated game tree, page cache warm:
//   1. the first check with an empty hash cache, beside as many
//      `openssl dgst -sha256` workers as the check has readers, over lists of
//      the same files balanced by bytes (all at once; a worker runs one
//      openssl after another over its list in pieces that fit a command
//      line), and beside one such worker over all the files; several rounds,
//      alternating, medians;
//   2. the all-cached check (no file is read) beside a `find -printf` process
//      over the same folders, alternating, nine times each: medians, and
//      whether the cache file was left untouched;
//   3. loading and saving a hash cache file of many entries (paths as long as
//      a Steam library's), several times each: medians;
//   4. peak memory after hashing a small and a large file, to show it does
//      not grow with the file's size.
//
//   games_bench [--folder DIR] [--tree mixed|small] [--files N] [--readers N]
//               [--rounds N] [--cache-entries N]
//
// The mixed tree (the default) holds four packages of 384 MiB, eight of
// 64 MiB and a 96 MiB executable, the rest small files of up to 16 KiB, about
// 2.2 GiB in all; the small tree holds only small files. Defaults: the
// system's temporary folder, the mixed tree of 10,000 files, 4 readers, 3
// rounds, a cache of 100,000 entries. The bench prints how many readers a
// check of the folder would choose by itself.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/games/hash_cache.h"
#include "core/util/crypto.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  fs::path folder = fs::temp_directory_path();
  bool small_tree = false;
  std::size_t files = 10'000;
  std::size_t readers = 4;
  int rounds = 3;
  std::size_t cache_entries = 100'000;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: games_bench [--folder DIR] [--tree mixed|small] [--files N] [--readers N] [--rounds N] "
               "[--cache-entries N]\n");
  std::exit(2);
}

std::size_t count_of(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value == 0) usage();
  return static_cast<std::size_t>(value);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (name == "--folder") {
      o.folder = value;
    } else if (name == "--tree") {
      if (std::string_view(value) != "mixed" && std::string_view(value) != "small") usage();
      o.small_tree = std::string_view(value) == "small";
    } else if (name == "--files") {
      o.files = count_of(value);
    } else if (name == "--readers") {
      o.readers = count_of(value);
    } else if (name == "--rounds") {
      o.rounds = static_cast<int>(count_of(value));
    } else if (name == "--cache-entries") {
      o.cache_entries = count_of(value);
    } else {
      usage();
    }
  }
  return o;
}

std::size_t bench_processors() {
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
    std::size_t n = std::min(size, block.size() * 8);
    for (std::size_t w = 0; w < (n + 7) / 8; ++w) block[w] = rng();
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

// Runs `args` (looked up on PATH) with its output thrown away and waits for
// it; false when it could not start or failed.
bool run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return pid >= 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One worker's commands: `openssl dgst -sha256 -r` over its files, in pieces
// whose arguments stay well below the system's bound for one command line.
std::vector<std::vector<std::string>> openssl_over(const std::vector<fs::path>& files) {
  constexpr std::size_t kArgumentBytes = 512u << 10;
  std::vector<std::vector<std::string>> commands;
  std::size_t bytes = kArgumentBytes;
  for (const auto& f : files) {
    if (bytes + f.native().size() + 1 > kArgumentBytes) {
      commands.push_back({"openssl", "dgst", "-sha256", "-r"});
      bytes = 0;
    }
    commands.back().push_back(f.native());
    bytes += f.native().size() + 1;
  }
  return commands;
}

// Runs the workers at once, each its commands one after another; false when
// a command failed.
bool run_workers(const std::vector<std::vector<std::vector<std::string>>>& workers) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (const auto& commands : workers) {
    threads.emplace_back([&ok, &commands] {
      for (const auto& c : commands)
        if (!run_process(c)) ok = false;
    });
  }
  for (auto& t : threads) t.join();
  return ok.load();
}

// A store of `count` entries whose paths look like those of a Steam library
// on Windows.
zorvik::HashStore generated_store(std::size_t count, std::mt19937_64& rng) {
  static constexpr char kDigits[] = "0123456789abcdef";
  zorvik::HashStore store;
  store.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\SCUM\\SCUM/Content/Paks\\asset_" +
                       std::to_string(i) + "-WindowsNoEditor.ucas";
    std::string sha(64, '0');
    for (auto& c : sha) c = kDigits[rng() & 15];
    const zorvik::FileTimeNs modified =
        static_cast<zorvik::FileTimeNs>(1'700'000'000 + rng() % 100'000'000) * 1'000'000'000u +
        static_cast<zorvik::FileTimeNs>(rng() % 10'000'000) * 100u;
    store.entries.emplace(std::move(path), zorvik::HashEntry{rng() % (64u << 20), modified, std::move(sha)});
  }
  return store;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const fs::path root = options.folder / ("zorvik-games-bench-" + std::to_string(::getpid()));
  const fs::path install = root / "SCUM";
  const fs::path paks = install / "SCUM/Content/Paks";
  const fs::path bins = install / "SCUM/Binaries/Win64";
  fs::create_directories(paks);
  fs::create_directories(bins);

  std::printf("generating the game tree at %s\n", install.c_str());
  std::fflush(stdout);
  std::mt19937_64 rng(513710);
  std::vector<fs::path> files;
  std::uint64_t total = 0;
  auto add = [&](const fs::path& path, std::size_t size) {
    write_file(path, size, rng);
    files.push_back(path);
    total += size;
  };
  if (!options.small_tree) {
    for (int i = 0; i < 4; ++i)
      add(paks / ("pakchunk" + std::to_string(i) + "-WindowsNoEditor.pak"), 384u << 20);
    for (int i = 0; i < 8; ++i)
      add(paks / ("pakchunk" + std::to_string(10 + i) + "-WindowsNoEditor.pak"), 64u << 20);
    add(bins / "SCUM.exe", 96u << 20);
  }
  std::uniform_int_distribution<std::size_t> small(0, 16 << 10);
  for (int i = 0; files.size() < options.files; ++i)
    add(paks / ("asset_" + std::to_string(i) + ".ucas"), small(rng));
  std::printf("%s tree: %zu files, %.1f MiB\n", options.small_tree ? "small" : "mixed", files.size(),
              static_cast<double>(total) / 1048576.0);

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
  const fs::path largest = *std::ranges::max_element(files, {}, [](const fs::path& f) { return fs::file_size(f); });
  const auto small_size = fs::file_size(files.back());
  const auto large_size = fs::file_size(largest);
  const long rss_start = peak_rss_kib();
  (void)zorvik::hash_file_sha256(files.back());
  const long rss_small = peak_rss_kib();
  (void)zorvik::hash_file_sha256(largest);
  const long rss_large = peak_rss_kib();

  const fs::path cache = root / "app" / "game-file-hashes.json";
  const std::size_t readers = options.readers;
  const std::size_t chosen = zorvik::hash_readers_for(install);

  // As many lists as readers, balanced by bytes: the largest files first,
  // each to the lightest list so far.
  std::vector<std::vector<fs::path>> lists(readers);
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
  std::vector<std::vector<std::vector<std::string>>> parallel_workers;
  for (const auto& l : lists) parallel_workers.push_back(openssl_over(l));
  const std::vector<std::vector<std::vector<std::string>>> single_worker{openssl_over(files)};

  // Rounds of: the first check with a fresh store and no cache file, the
  // parallel openssl workers, the one openssl worker.
  std::vector<double> first_times, parallel_times, single_times, ratios;
  std::vector<zorvik::HashedFile> rows;
  std::shared_ptr<zorvik::SharedHashStore> store;
  auto percent = std::make_shared<std::atomic<std::uint8_t>>(0);
  int events = 0;
  bool openssl_ok = true;
  long rss_after_first = 0;
  for (int round = 0; round < options.rounds; ++round) {
    store = std::make_shared<zorvik::SharedHashStore>();
    fs::remove(cache);
    events = 0;
    auto start = Clock::now();
    rows = zorvik::run_gamefile_check_blocking([&](std::uint8_t) { ++events; }, "scum", install, store, percent,
                                               cache, {}, readers);
    first_times.push_back(seconds_since(start));
    rss_after_first = peak_rss_kib();
    start = Clock::now();
    openssl_ok = run_workers(parallel_workers) && openssl_ok;
    parallel_times.push_back(seconds_since(start));
    start = Clock::now();
    openssl_ok = run_workers(single_worker) && openssl_ok;
    single_times.push_back(seconds_since(start));
    ratios.push_back(first_times.back() / parallel_times.back());
  }

  // The all-cached check several times beside a find over the same folders:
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
    cached_rows = zorvik::run_gamefile_check_blocking(nullptr, "scum", install, store, percent, cache, {}, readers);
    cached_wall.push_back(seconds_since(start));
    cached_cpu.push_back(thread_cpu_seconds() - cpu_start);
    rows_same = rows_same && cached_rows == rows;
    start = Clock::now();
    find_ok = run_process(find_command) && find_ok;
    find_wall.push_back(seconds_since(start));
  }
  const auto cache_time_after = fs::last_write_time(cache, time_ec);
  const bool cache_untouched = !time_ec && cache_time_before == cache_time_after;
  std::ranges::sort(cached_wall);
  const double cached_ms = median(cached_wall) * 1000.0;
  const double find_ms = median(find_wall) * 1000.0;

  fs::remove_all(install);

  // The cache file of many entries: saved (written whole and flushed to the
  // disk) and loaded, alternating.
  const fs::path big_cache = root / "big" / "game-file-hashes.json";
  const zorvik::HashStore big = generated_store(options.cache_entries, rng);
  std::vector<double> save_times, load_times, text_times, save_cpu, load_cpu, text_cpu;
  bool load_same = true;
  bool save_ok = true;
  for (int i = 0; i < std::max(options.rounds, 5); ++i) {
    double cpu = thread_cpu_seconds();
    auto start = Clock::now();
    save_ok = zorvik::save_hash_store(big, big_cache).has_value() && save_ok;
    save_times.push_back(seconds_since(start));
    save_cpu.push_back(thread_cpu_seconds() - cpu);
    cpu = thread_cpu_seconds();
    start = Clock::now();
    const zorvik::HashStore loaded = zorvik::load_hash_store(big_cache);
    load_times.push_back(seconds_since(start));
    load_cpu.push_back(thread_cpu_seconds() - cpu);
    load_same = load_same && loaded == big;
    cpu = thread_cpu_seconds();
    start = Clock::now();
    const std::string text = zorvik::hash_store_text(big);
    text_times.push_back(seconds_since(start));
    text_cpu.push_back(thread_cpu_seconds() - cpu);
  }
  std::error_code size_ec;
  const auto big_bytes = fs::file_size(big_cache, size_ec);
  fs::remove_all(root);

  const double mb = static_cast<double>(total) / 1e6;
  const double first_s = median(first_times);
  const double parallel_s = median(parallel_times);
  const double openssl_s = median(single_times);
  std::printf("processors this bench may use: %zu; %d rounds, medians\n", bench_processors(), options.rounds);
  std::printf("readers of the checks: %zu, passed to the check (a check of this folder would choose %zu%s)\n",
              readers, chosen, chosen == 1 ? ": its disk says it seeks" : "");
  std::printf("first check (empty cache) %8.1f MB/s  %.3f s  %zu rows, %d progress events\n", mb / first_s,
              first_s, rows.size(), events);
  std::printf("%zu x openssl dgst -sha256  %8.1f MB/s  %.3f s  (lists balanced by bytes, at once)%s\n", readers,
              mb / parallel_s, parallel_s, openssl_ok ? "" : "  (openssl failed)");
  std::printf("1 x openssl dgst -sha256  %8.1f MB/s  %.3f s%s\n", mb / openssl_s, openssl_s,
              openssl_ok ? "" : "  (openssl failed)");
  std::printf("ratio (first check / %zu x openssl): %.3f (rounds:", readers, median(ratios));
  for (double r : ratios) std::printf(" %.3f", r);
  std::printf(")\n");
  std::printf("all-cached check          %8.1f ms over %zu files (median of %zu; min %.1f, max %.1f; processor "
              "time %.1f ms)%s\n",
              cached_ms, cached_rows.size(), cached_wall.size(), cached_wall.front() * 1000.0,
              cached_wall.back() * 1000.0, median(cached_cpu) * 1000.0, rows_same ? "" : "  (ROWS DIFFER)");
  std::printf("find -printf '%%s %%T@ %%p'  %8.1f ms (median of %zu)%s\n", find_ms, find_wall.size(),
              find_ok ? "" : "  (find failed)");
  std::printf("ratio (all-cached check / find): %.3f\n", cached_ms / find_ms);
  std::printf("cache file modification time unchanged after the all-cached checks: %s\n",
              cache_untouched ? "yes" : "NO");
  std::printf("hash cache of %zu entries (%.1f MB): load %.1f ms, save %.1f ms (medians of %zu; load min %.1f, "
              "save min %.1f)%s%s\n",
              big.entries.size(), static_cast<double>(size_ec ? 0 : big_bytes) / 1e6, median(load_times) * 1000.0,
              median(save_times) * 1000.0, save_times.size(), *std::ranges::min_element(load_times) * 1000.0,
              *std::ranges::min_element(save_times) * 1000.0, save_ok ? "" : "  (SAVE FAILED)",
              load_same ? "" : "  (LOADED STORE DIFFERS)");
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  std::printf("  processor time: load %.1f ms, save %.1f ms, of which the text alone (made in memory, not "
              "written: %.1f ms wall) %.1f ms (medians)\n",
              median(load_cpu) * 1000.0, median(save_cpu) * 1000.0, median(text_times) * 1000.0,
              median(text_cpu) * 1000.0);
  std::printf("load average at the end: %.2f\n", load);
  std::printf(
      "peak memory (KiB): before hashing %ld, after a %ju-byte file %ld, after a %ju-byte file %ld, "
      "after the first check %ld\n",
      rss_start, static_cast<std::uintmax_t>(small_size), rss_small, static_cast<std::uintmax_t>(large_size),
      rss_large, rss_after_first);
  return rows_same && cache_untouched && save_ok && load_same ? 0 : 1;
}
