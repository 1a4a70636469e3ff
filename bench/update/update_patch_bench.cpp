// update_patch_bench [MiB ...]: for each size (default 50 and 200), generates an
// old image and a new one differing in scattered places, the delta patch
// between them (raw DEFLATE), and measures in child processes:
//   - apply_update_patch (decompress, then apply the records),
//   - `zlib-flate -uncompress` on the same stream with a zlib wrapper,
//   - python3 zlib.decompress(data, -15) on the raw stream,
// each with its wall time, throughput over the decompressed stream, and peak
// memory (the child's maximum resident set). The launcher holds the patch
// file, the decompressed stream, the old image and the new image; the last
// column shows how far the peak lies above those four buffers.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/update/patch.h"
#include "tests/support/update_fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs a command line in a child and reports its time and peak memory.
Run measure(const std::vector<std::string>& argv, const std::string& stdin_file = "") {
  Run run;
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (!stdin_file.empty()) {
      if (!freopen(stdin_file.c_str(), "rb", stdin)) _exit(126);
    }
    if (!freopen("/dev/null", "wb", stdout)) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The child mode: apply the patch file to the old image, check the result.
int apply_mode(const char* old_path, const char* patch_path, const char* expected_size) {
  const std::string old = read_all(old_path);
  const std::string patch = read_all(patch_path);
  auto image = zorvik::apply_update_patch(std::span(reinterpret_cast<const uint8_t*>(old.data()), old.size()),
                                          std::span(reinterpret_cast<const uint8_t*>(patch.data()), patch.size()));
  if (!image) {
    std::fprintf(stderr, "%s\n", zorvik::format_update_error(image.error()).c_str());
    return 1;
  }
  return image->size() == std::strtoull(expected_size, nullptr, 10) ? 0 : 2;
}

std::string zlib_wrapped(const std::string& raw, const std::string& plain) {
  std::string out = "\x78\x01";
  out += raw;
  uLong adler = adler32(0L, Z_NULL, 0);
  adler = adler32_z(adler, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((adler >> (8 * i)) & 0xff));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--apply") return apply_mode(argv[2], argv[3], argv[4]);
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {50, 200};
  const fs::path dir = fs::temp_directory_path() / ("zorvik-patch-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::printf("%-28s %8s %10s %12s %10s %14s\n", "run", "MiB", "seconds", "MiB/s", "peak MiB", "above buffers");
  for (size_t mib : sizes) {
    const size_t n = mib << 20;
    std::string old(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      old[i] = static_cast<char>((x >> 24) & 0x3f);  // executable-like: not random, compressible
    }
    std::string fresh = old;
    for (size_t i = 0; i < n; i += 4096) fresh[i] = static_cast<char>(fresh[i] + 1);
    fresh += std::string(1 << 16, 'n');
    const std::string stream = zorvik::test::make_delta_stream(old, fresh);
    const std::string patch = zorvik::test::deflate_raw(stream, 1);
    write_all(dir / "old.bin", old);
    write_all(dir / "patch.bin", patch);
    write_all(dir / "patch.zlib", zlib_wrapped(patch, stream));
    const double stream_mib = static_cast<double>(stream.size()) / (1 << 20);
    const double buffers_mib =
        static_cast<double>(old.size() + fresh.size() + stream.size() + patch.size()) / (1 << 20);
    const size_t fresh_size = fresh.size();
    old.clear();
    old.shrink_to_fit();
    fresh.clear();
    fresh.shrink_to_fit();

    auto report = [&](const char* name, const Run& r, bool launcher) {
      if (!r.ok) {
        std::printf("%-28s %8zu %10s\n", name, mib, "not run (missing or failed)");
        return;
      }
      const double peak = r.peak_kib / 1024.0;
      std::printf("%-28s %8zu %10.2f %12.0f %10.0f %14s\n", name, mib, r.seconds, stream_mib / r.seconds, peak,
                  launcher ? (std::to_string(static_cast<long>(peak - buffers_mib)) + " MiB").c_str() : "-");
    };
    report("apply_update_patch", measure({self, "--apply", (dir / "old.bin").string(), (dir / "patch.bin").string(),
                                          std::to_string(fresh_size)}),
           true);
    report("zlib-flate -uncompress", measure({"zlib-flate", "-uncompress"}, (dir / "patch.zlib").string()), false);
    report("python3 zlib (raw, -15)",
           measure({"python3", "-c",
                    "import sys,zlib; d=open(sys.argv[1],'rb').read(); sys.stdout.buffer.write(zlib.decompress(d,-15))",
                    (dir / "patch.bin").string()}),
           false);
  }
  fs::remove_all(dir);
  return 0;
}
