// A stop request ends transfers at once: before they start, while the
// service has accepted the connection and never answers, and in the middle
// of a download's body.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/client.h"
#include "core/api/http.h"
#include "tests/support/loopback_socket.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// A service on 127.0.0.1 that reads each request and then sends only
// `answer` (possibly nothing) and keeps the connection open until it goes.
class StallingServer {
 public:
  explicit StallingServer(std::string answer = "") : answer_(std::move(answer)) {
    EXPECT_TRUE(listener_.listening());
    accepter_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    listener_.stop();
    accepter_.join();
    for (auto fd : connections_) test::close_socket(fd);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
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
      const auto fd = listener_.accept();
      if (fd == test::kNoSocket) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const long got = test::receive(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      if (!answer_.empty()) test::send_all(fd, answer_);
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      ++requests_;
      changed_.notify_all();
      if (ending_) return;
    }
  }

  std::string answer_;
  test::LoopbackListener listener_;
  std::thread accepter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<test::SocketHandle> connections_;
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
