// A stop request ends transfers at once: before they start, while the
// service has accepted the connection and never answers, and in the middle
// of a download's body.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/client.h"
#include "core/api/http.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// A service on 127.0.0.1 that reads each request and then sends only
// `answer` (possibly nothing) and keeps the connection open until it goes.
class StallingServer {
 public:
  explicit StallingServer(std::string answer = "") : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    for (int fd : connections_) ::close(fd);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits (real time, at most 20 s) until n requests have been read whole.
  bool wait_requests(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return requests_ >= n; });
  }
  size_t requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      if (!answer_.empty()) (void)!::write(fd, answer_.data(), answer_.size());
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      ++requests_;
      changed_.notify_all();
      if (ending_) return;
    }
  }

  std::string answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread accepter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> connections_;
  size_t requests_ = 0;
  bool ending_ = false;
};

std::shared_ptr<HttpClient> http_client() {
  auto made = HttpClient::create(HttpClientOptions{std::nullopt, std::chrono::milliseconds(0)});
  EXPECT_TRUE(made.has_value());
  return *made;
}

TEST(TransferStop, AStopEndsARequestThatTheServiceNeverAnswers) {
  StallingServer server;
  auto http = http_client();
  std::stop_source stop;
  HttpRequest request;
  request.url = server.base_url() + "/launcher/me";
  request.stop = stop.get_token();
  std::thread stopper([&] {
    if (server.wait_requests(1)) stop.request_stop();
  });
  auto reply = http->send(request);  // no time limit: only the stop can end it
  stopper.join();
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().stopped);
  EXPECT_EQ(reply.error().message, kTransferStoppedText);
}

TEST(TransferStop, AStopRequestedBeforehandSendsNothing) {
  StallingServer server;
  std::stop_source stop;
  stop.request_stop();
  auto made = new_api_client(server.base_url());
  ASSERT_TRUE(made.has_value());
  ApiClient client = with_stop_token(*made, stop.get_token());
  auto reply = api_call(client, "GET", "/launcher/server-status");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, ApiErrorKind::Network);
  EXPECT_EQ(reply.error().message, kTransferStoppedText);
  EXPECT_EQ(server.requests(), 0u);
}

TEST(TransferStop, TheClientsCopiesCarryItsStopIntoEveryCall) {
  StallingServer server;
  std::stop_source stop;
  auto made = new_api_client(server.base_url());
  ASSERT_TRUE(made.has_value());
  const ApiClient client = with_device_id(with_session_token(with_stop_token(*made, stop.get_token()), "access-1"), "d");
  std::atomic<int> stopped{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < 3; ++i)
    calls.emplace_back([&] {
      auto reply = api_call(client, "GET", "/launcher/server-status");
      if (!reply && reply.error().message == kTransferStoppedText) ++stopped;
    });
  // The access-only session first tries its upgrade once; the calls follow.
  ASSERT_TRUE(server.wait_requests(1));
  stop.request_stop();
  for (auto& t : calls) t.join();
  EXPECT_EQ(stopped.load(), 3);
}

TEST(TransferStop, AStopEndsADownloadInTheMiddleOfItsBody) {
  const std::string first(64 * 1024, 'x');
  StallingServer server("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n" + first);
  std::stop_source stop;
  auto made = new_api_client(server.base_url());
  ASSERT_TRUE(made.has_value());
  ApiClient client = with_stop_token(*made, stop.get_token());
  uint64_t received = 0;
  DownloadSink sink;
  sink.on_piece = [&](std::string_view piece) -> std::expected<void, ApiError> {
    received += piece.size();
    if (received >= first.size()) stop.request_stop();  // the rest never comes
    return {};
  };
  auto done = api_download_to(client, "/files/big.pak", 104857600, std::chrono::milliseconds(0), sink);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, ApiErrorKind::Network);
  EXPECT_EQ(done.error().message, kTransferStoppedText);
  EXPECT_EQ(received, first.size());
}

}  // namespace
}  // namespace zorvik
