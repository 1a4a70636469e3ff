// The game-file check on a generated game tree of about 2 GiB in 10,000 files
// of mixed sizes (a few large packages, many small files), page cache warm:
//   1. first run with an empty hash cache, beside `openssl dgst -sha256` over
//      the same files (their throughputs and the ratio);
//   2. the all-cached run (no file is read), nine times: median wall and
//      processor time;
//   3. peak memory after hashing a small and a large file, to show it does
//      not grow with the file's size.
//
//   games_bench [folder]     (default: the system's temporary folder)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/games/hash_cache.h"
#include "core/util/crypto.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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

  auto store = std::make_shared<zorvik::SharedHashStore>();
  auto percent = std::make_shared<std::atomic<std::uint8_t>>(0);
  const fs::path cache = root / "app" / "game-file-hashes.json";
  int events = 0;

  auto start = Clock::now();
  auto rows = zorvik::run_gamefile_check_blocking([&](std::uint8_t) { ++events; }, "scum", install, store,
                                                  percent, cache);
  const double first_s = seconds_since(start);
  const long rss_after_first = peak_rss_kib();

  // openssl over the same files, fed by xargs (the list is too long for one command line).
  const fs::path list = root / "files.list";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& f : files) out << f.string() << '\0';
  }
  const std::string command = "xargs -0 -a '" + list.string() + "' openssl dgst -sha256 -r > /dev/null";
  start = Clock::now();
  const int openssl_status = std::system(command.c_str());
  const double openssl_s = seconds_since(start);

  // The all-cached run several times: the median of its wall time, and of the
  // processor time of the thread that runs it (which a loaded machine
  // disturbs less).
  std::vector<double> cached_wall, cached_cpu;
  std::vector<zorvik::HashedFile> cached_rows;
  bool rows_same = true;
  for (int i = 0; i < 9; ++i) {
    const double cpu_start = thread_cpu_seconds();
    start = Clock::now();
    cached_rows = zorvik::run_gamefile_check_blocking(nullptr, "scum", install, store, percent, cache);
    cached_wall.push_back(seconds_since(start));
    cached_cpu.push_back(thread_cpu_seconds() - cpu_start);
    rows_same = rows_same && cached_rows == rows;
  }
  std::ranges::sort(cached_wall);
  std::ranges::sort(cached_cpu);

  fs::remove_all(root);

  const double mb = static_cast<double>(total) / 1e6;
  std::printf("first run (empty cache)  %8.1f MB/s  %.3f s  %zu rows, %d progress events\n", mb / first_s,
              first_s, rows.size(), events);
  std::printf("openssl dgst -sha256     %8.1f MB/s  %.3f s%s\n", mb / openssl_s, openssl_s,
              openssl_status == 0 ? "" : "  (openssl failed)");
  std::printf("ratio (first run / openssl): %.3f (target at least 0.9)\n", openssl_s / first_s);
  std::printf("all-cached run           %8.1f ms over %zu files (median of %zu; min %.1f, max %.1f; processor "
              "time %.1f ms)%s\n",
              cached_wall[cached_wall.size() / 2] * 1000.0, cached_rows.size(), cached_wall.size(),
              cached_wall.front() * 1000.0, cached_wall.back() * 1000.0, cached_cpu[cached_cpu.size() / 2] * 1000.0,
              rows_same ? "" : "  (ROWS DIFFER)");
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
  return rows_same ? 0 : 1;
}
