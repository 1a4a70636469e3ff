// Throughput of hash_file_sha256 beside `openssl dgst -sha256` on the same
// generated file (1 GiB unless a size in MiB is given), page cache warm.
//
//   hash_bench [size-MiB] [folder]
//
// Prints both throughputs and their ratio; the file is removed afterwards.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/util/crypto.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The fixed seed gives the same bytes for the same size on each run. The stream closes on return,
// so the data has left its buffer before anything hashes the file.
void generate(const fs::path& path, std::size_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::mt19937_64 rng(20240611);
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& word : block) word = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

std::string run_openssl(const fs::path& path) {
  std::string command = "openssl dgst -sha256 -r '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  std::string out;
  while (std::fgets(line, sizeof line, pipe) != nullptr) out += line;
  ::pclose(pipe);
  // With -r the digest comes first on the line, so the leading 64 hex characters are the SHA-256.
  // Shorter output is returned as it is and then fails the comparison in main.
  return out.substr(0, std::min<std::size_t>(64, out.size()));
}

// Keeps the fastest round, since other load on the machine can only add time.
template <class F>
double best_seconds(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  fs::path file = folder / ("zorvik-hash-bench-" + std::to_string(::getpid()) + ".bin");
  std::printf("generating %zu MiB at %s\n", mib, file.c_str());
  generate(file, mib);

  std::string ours;
  std::string theirs;
  // One untimed pass each warms the page cache.
  ours = zorvik::hash_file_sha256(file).value_or("error");
  theirs = run_openssl(file);
  const int rounds = 3;
  // The timed calls overwrite both digests, so the comparison below covers the last round. A
  // failed hash becomes "error", which matches no digest.
  double ours_s = best_seconds(rounds, [&] { ours = zorvik::hash_file_sha256(file).value_or("error"); });
  // This time includes starting the shell and the openssl process, a share that shrinks as the
  // file grows.
  double theirs_s = best_seconds(rounds, [&] { theirs = run_openssl(file); });
  fs::remove(file);

  // Converts MiB to decimal megabytes: 1024 MiB is about 1073.7 MB.
  const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;
  std::printf("digest   hash_file_sha256 %s\n", ours.c_str());
  std::printf("digest   openssl dgst     %s %s\n", theirs.c_str(), ours == theirs ? "(same)" : "(DIFFERENT)");
  std::printf("hash_file_sha256   %8.1f MB/s (best of %d: %.3f s)\n", mb / ours_s, rounds, ours_s);
  std::printf("openssl dgst       %8.1f MB/s (best of %d: %.3f s)\n", mb / theirs_s, rounds, theirs_s);
  // Both sides hash the same bytes, so the throughput ratio is the inverse of the times: 2.0 s for
  // openssl against 2.5 s here gives 0.8.
  std::printf("ratio (ours / openssl): %.3f (target at least 0.9)\n", theirs_s / ours_s);
  // Only differing digests fail the run; a ratio under the target is just printed.
  return ours == theirs ? 0 : 1;
}
