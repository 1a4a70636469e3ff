// The loopback server of the page table, as the page tests start it: a
// browser slowed down by a loaded machine still gets its answers, on a new
// connection whose request comes late and on one left idle between requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace zorvik::test {
namespace {

using namespace std::chrono_literals;

class AssetServer {
 public:
  AssetServer() {
    pid_ = spawn({std::string(ZORVIK_BUILD_DIR) + "/app/assets/zorvik-asset-server"}, {}, log_);
    const std::regex listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
    wait_until(
        [&] {
          std::smatch m;
          const std::string text = read_file(log_);
          if (std::regex_search(text, m, listening)) port_ = std::stoi(m[1]);
          return port_ != 0 || !running(pid_);
        },
        60s);
  }
  ~AssetServer() { stop(pid_); }
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  int port() const { return port_; }

 private:
  TempFolder folder_{"zorvik-asset-server"};
  std::filesystem::path log_ = folder_ / "server.log";
  pid_t pid_ = -1;
  int port_ = 0;
};

// One client connection; `get` sends a request and reads its whole answer
// (head and Content-Length bytes), or what came before the server closed.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  std::string get(const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    std::string text;
    char chunk[16384];
    for (;;) {
      if (auto end = text.find("\r\n\r\n"); end != std::string::npos) {
        std::smatch m;
        const std::string head = text.substr(0, end);
        if (std::regex_search(head, m, std::regex("Content-Length: (\\d+)", std::regex::icase)) &&
            text.size() >= end + 4 + std::stoul(m[1]))
          return text;
      }
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

bool answered(const std::string& response) { return response.starts_with("HTTP/1.1 200 OK\r\n"); }

// The pauses stand for a browser that is not scheduled for a while; they are
// longer than the server once waited (one second), far shorter than it waits
// now.
TEST(AssetServer, ASlowBrowserIsStillAnswered) {
  AssetServer server;
  ASSERT_NE(server.port(), 0) << "the server never said where it listens";
  struct Case {
    const char* what;
    std::chrono::milliseconds before_first;
    std::chrono::milliseconds between;
  } cases[] = {
      {"a request right away, the next right after", 0ms, 0ms},
      {"a new connection whose request comes late", 2500ms, 0ms},
      {"a connection left idle between two requests", 0ms, 2500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection(server.port());
    ASSERT_TRUE(connection.connected());
    std::this_thread::sleep_for(c.before_first);
    const std::string first = connection.get("/index.html");
    EXPECT_TRUE(answered(first)) << first.substr(0, 80);
    EXPECT_NE(first.find("<!doctype html>"), std::string::npos);
    std::this_thread::sleep_for(c.between);
    const std::string second = connection.get("/vendor/three/GLTFLoader.js");
    EXPECT_TRUE(answered(second)) << second.substr(0, 80);
    EXPECT_NE(second.find("Content-Type: text/javascript"), std::string::npos);
  }
}

}  // namespace
}  // namespace zorvik::test
