// Mod downloads from a loopback HTTP server: install_mod (signature check,
// streamed download into the ".part" file with the digest computed on the way,
// digest check, rename) beside `curl -o` fetching the same files.
//
//   mod_download_bench [total-MiB] [files] [folder]
//
// Defaults: 1024 MiB in 8 files under the system's temporary folder. The
// server runs in a child process that streams the files from disk, so the
// peak memory printed is the downloader's own. The peak is printed after a
// first round with files of 1/8 the size and after the full round: it does
// not grow with the file size when the downloads stream.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/mods/install.h"
#include "core/util/crypto.h"
#include "tests/support/dev_release_key.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct File {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};

File generate(const fs::path& folder, const std::string& name, size_t mib, uint64_t seed) {
  fs::path path = folder / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < mib; ++i) {
    for (auto& word : block) word = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  out.close();
  auto digest = zorvik::hash_file_sha256(path);
  return {name, static_cast<uint64_t>(mib) << 20, digest ? *digest : std::string()};
}

// Serves folder/<name> at /files/<name>, read from disk piece by piece.
[[noreturn]] void serve(const fs::path& folder, int port_pipe) {
  httplib::Server server;
  server.Get(R"(/files/([A-Za-z0-9._-]+))", [&](const httplib::Request& req, httplib::Response& res) {
    fs::path path = folder / req.matches[1].str();
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) {
      res.status = 404;
      return;
    }
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    res.set_content_provider(size, "application/octet-stream",
                             [in](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::vector<char> buffer(std::min<size_t>(length, 1 << 20));
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                               sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
                               return true;
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (::write(port_pipe, &port, sizeof port) != sizeof port) std::_Exit(1);
  ::close(port_pipe);
  server.listen_after_bind();
  std::_Exit(0);
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Installs every file through install_mod; returns the seconds taken or a
// negative value on a failure (printed).
double run_install(const zorvik::ApiClient& client, const std::vector<File>& files, const fs::path& game,
                   const zorvik::test::SigningKey& key) {
  const zorvik::GamePaths& paths = zorvik::scum_game_paths();
  fs::create_directories(game);
  auto start = Clock::now();
  for (const File& f : files) {
    zorvik::ModEntry mod;
    mod.id = f.name;
    mod.name = f.name;
    mod.fileName = f.name;
    mod.sha256 = f.sha256;
    mod.size = f.size;
    mod.url = "/files/" + f.name;
    mod.signature = zorvik::test::sign_mod(key, f.name, f.sha256);
    auto done = zorvik::install_mod(client, paths, game, mod, key.public_base64(), {});
    if (!done) {
      std::printf("install of %s failed: %s\n", f.name.c_str(), zorvik::install_failure_text(done.error()).c_str());
      return -1;
    }
  }
  return seconds_since(start);
}

double run_curl(const std::string& base, const std::vector<File>& files, const fs::path& out_folder) {
  fs::create_directories(out_folder);
  auto start = Clock::now();
  for (const File& f : files) {
    std::string command = "curl -sS --fail -o '" + (out_folder / f.name).string() + "' '" + base + "/files/" +
                          f.name + "'";
    if (std::system(command.c_str()) != 0) {
      std::printf("curl failed for %s\n", f.name.c_str());
      return -1;
    }
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8;
  fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  if (count == 0 || total_mib < count * 8) {
    std::printf("need at least 8 MiB per file\n");
    return 2;
  }
  fs::path root = base / ("zorvik-mod-bench-" + std::to_string(::getpid()));
  fs::path served = root / "served";
  fs::create_directories(served);

  size_t mib_each = total_mib / count;
  size_t small_each = std::max<size_t>(1, mib_each / 8);
  std::vector<File> small, large;
  for (size_t i = 0; i < count; ++i) {
    small.push_back(generate(served, "small" + std::to_string(i) + ".pak", small_each, 7 + i));
    large.push_back(generate(served, "large" + std::to_string(i) + ".pak", mib_each, 1000 + i));
  }

  int fds[2];
  if (::pipe(fds) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    serve(served, fds[1]);
  }
  ::close(fds[1]);
  int port = 0;
  if (::read(fds[0], &port, sizeof port) != sizeof port || port <= 0) return 1;
  ::close(fds[0]);
  std::string address = "http://127.0.0.1:" + std::to_string(port);

  auto client = zorvik::new_api_client(address);
  if (!client) return 1;
  auto key = zorvik::test::SigningKey::generate();

  long rss_start = peak_rss_kib();
  double small_install = run_install(*client, small, root / "game-small", key);
  long rss_small = peak_rss_kib();
  // Warm the server's page cache for both sides, then measure each twice and keep the best.
  double curl_best = 1e300, install_best = 1e300;
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(root / "game");
    double t_install = run_install(*client, large, root / "game", key);
    double t_curl = run_curl(address, large, root / "curl");
    fs::remove_all(root / "curl");
    if (t_install < 0 || t_curl < 0) {
      ::kill(child, SIGTERM);
      return 1;
    }
    install_best = std::min(install_best, t_install);
    curl_best = std::min(curl_best, t_curl);
  }
  long rss_large = peak_rss_kib();

  double mib = static_cast<double>(mib_each * count);
  std::printf("files: %zu x %zu MiB (and a first round of %zu x %zu MiB)\n", count, mib_each, count, small_each);
  std::printf("install_mod: %.3f s  %.0f MiB/s\n", install_best, mib / install_best);
  std::printf("curl -o:     %.3f s  %.0f MiB/s\n", curl_best, mib / curl_best);
  std::printf("time ratio install_mod / curl: %.3f (target at most 1.1)\n", install_best / curl_best);
  std::printf("peak RSS: %ld KiB at start, %ld KiB after %zu MiB files (%.2f s), %ld KiB after %zu MiB files\n",
              rss_start, rss_small, small_each, small_install, rss_large, mib_each);

  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(root);
  return 0;
}
