#include "tests/support/fake_service/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait looks whether the server was stopped.
constexpr auto kStopCheck = 50ms;
// How long what a client still sends after a refusal is read and dropped
// before its connection closes: closed with bytes unread, the connection
// would be reset, and the client could lose the refusal.
constexpr auto kLinger = 2s;

// A thread for each job, kept for the next one when it is done; at most
// `most` at once, the jobs past them wait their turn.
class ThreadPerJob : public httplib::TaskQueue {
 public:
  explicit ThreadPerJob(size_t most) : most_(most) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < most_) threads_.emplace_back([this] { work(); });
    else ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const size_t most_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// The bytes of one accepted connection: what has come and not been taken
// yet, and the writes of the answers.
class Connection {
 public:
  Connection(socket_t sock, const std::atomic<socket_t>& listening, std::chrono::seconds write_time)
      : sock_(sock), listening_(listening), write_time_(write_time) {}

  enum class Got { bytes, closed, late, stopped };

  // Receives what the peer has sent, waiting for it until `until`. Bytes
  // that have come are taken however late the wait began.
  Got receive(Clock::time_point until) {
    for (;;) {
      if (listening_.load() == INVALID_SOCKET) return Got::stopped;
      const auto left = until - Clock::now();
      const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), 0ms,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kStopCheck));
      pollfd p{sock_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (ready < 0 && errno != EINTR) return Got::closed;
      if (ready > 0) {
        char chunk[64 * 1024];
        const ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
        if (n > 0) {
          in.append(chunk, static_cast<size_t>(n));
          return Got::bytes;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return Got::closed;
        continue;
      }
      if (left <= Clock::duration::zero()) return Got::late;
    }
  }

  bool writable() const {
    pollfd p{sock_, POLLOUT, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(write_time_).count())) > 0 &&
           (p.revents & POLLOUT) != 0;
  }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      if (!writable()) return false;
      const ssize_t n = ::send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  socket_t socket() const { return sock_; }

  std::string in;  // received, not yet taken

 private:
  socket_t sock_;
  const std::atomic<socket_t>& listening_;
  std::chrono::seconds write_time_;
};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One request read off a connection.
struct Incoming {
  enum class Kind { request, closed, stopped, late, bad, head_too_large, body_too_large } kind = Kind::request;
  std::string bytes;  // the request as cpp-httplib is to read it
};

// Reads one request: its head, then its body by its declared length or its
// chunks, all before `until`.
class RequestReader {
 public:
  RequestReader(Connection& connection, Clock::time_point until) : c_(connection), until_(until) {}

  Incoming read() {
    using Kind = Incoming::Kind;
    size_t end = 0;
    while ((end = c_.in.find("\r\n\r\n")) == std::string::npos) {
      if (c_.in.size() > kMaxHeadBytes) return {Kind::head_too_large, {}};
      if (auto failed = more()) return {*failed, {}};
    }
    if (end + 4 > kMaxHeadBytes) return {Kind::head_too_large, {}};
    const std::string head = c_.in.substr(0, end + 2);  // each line with its CRLF
    c_.in.erase(0, end + 4);

    // The lines to hand on, and how the body is framed.
    std::string kept;
    std::optional<std::string> length;
    std::optional<std::string> coding;
    bool expects_continue = false;
    bool first = true;
    for (size_t at = 0; at < head.size();) {
      const size_t eol = head.find("\r\n", at);
      const std::string_view line(head.data() + at, eol - at);
      at = eol + 2;
      if (!first) {
        const size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = colon == std::string_view::npos ? "" : trimmed(line.substr(colon + 1));
        if (same_name(name, "Content-Length")) {
          if (length && *length != value) return {Kind::bad, {}};
          length = std::string(value);
        } else if (same_name(name, "Transfer-Encoding")) {
          if (coding) return {Kind::bad, {}};
          coding = std::string(value);
          continue;  // the body is handed on decoded
        } else if (same_name(name, "Expect")) {
          expects_continue = same_name(value, "100-continue");
          continue;  // answered here
        }
      }
      first = false;
      kept.append(line).append("\r\n");
    }
    if (coding && (length || !same_name(*coding, "chunked"))) return {Kind::bad, {}};

    std::string body;
    bool too_large = false;
    if (length) {
      if (length->empty() || length->size() > 18 || length->find_first_not_of("0123456789") != std::string::npos)
        return {Kind::bad, {}};
      const size_t size = std::stoull(*length);
      too_large = size > kMaxBodyBytes;
      if (expects_continue && size > 0 && !c_.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return {Kind::closed, {}};
      if (auto failed = take(size, body)) return {*failed, {}};
    } else if (coding) {
      if (expects_continue && !c_.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return {Kind::closed, {}};
      if (auto failed = take_chunks(body, too_large)) return {*failed, {}};
      kept += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (too_large) return {Kind::body_too_large, {}};
    return {Kind::request, kept + "\r\n" + body};
  }

 private:
  using Failure = std::optional<Incoming::Kind>;

  Failure more() {
    switch (c_.receive(until_)) {
      case Connection::Got::bytes: return std::nullopt;
      case Connection::Got::closed: return Incoming::Kind::closed;
      case Connection::Got::late: return Incoming::Kind::late;
      case Connection::Got::stopped: return Incoming::Kind::stopped;
    }
    return Incoming::Kind::closed;
  }

  // Takes `size` bytes, keeping them in `into` up to one byte past the body
  // limit and dropping the rest.
  Failure take(size_t size, std::string& into) {
    while (size > 0) {
      if (c_.in.empty())
        if (auto failed = more()) return failed;
      const size_t n = std::min(size, c_.in.size());
      if (into.size() <= kMaxBodyBytes) into.append(c_.in, 0, std::min(n, kMaxBodyBytes + 1 - into.size()));
      c_.in.erase(0, n);
      size -= n;
    }
    return std::nullopt;
  }

  // Takes a line up to its CRLF (left out), of at most `most` bytes.
  Failure take_line(std::string& line, size_t most) {
    size_t eol = 0;
    while ((eol = c_.in.find("\r\n")) == std::string::npos) {
      if (c_.in.size() > most) return Incoming::Kind::bad;
      if (auto failed = more()) return failed;
    }
    if (eol > most) return Incoming::Kind::bad;
    line.assign(c_.in, 0, eol);
    c_.in.erase(0, eol + 2);
    return std::nullopt;
  }

  // A chunked body: chunks of a hexadecimal size (extensions after a `;`
  // ignored), the last of size 0, then trailers, which are dropped.
  Failure take_chunks(std::string& body, bool& too_large) {
    std::string line;
    for (;;) {
      if (auto failed = take_line(line, 1024)) return failed;
      const std::string_view digits = trimmed(std::string_view(line).substr(0, line.find(';')));
      if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return Incoming::Kind::bad;
      const size_t size = std::stoull(std::string(digits), nullptr, 16);
      if (size == 0) break;
      too_large = too_large || size > kMaxBodyBytes || body.size() + size > kMaxBodyBytes;
      if (auto failed = take(size, body)) return failed;
      if (auto failed = take_line(line, 2)) return failed;
      if (!line.empty()) return Incoming::Kind::bad;  // more bytes than the chunk's size
    }
    for (size_t trailers = 0;;) {
      if (auto failed = take_line(line, kMaxHeadBytes)) return failed;
      if (line.empty()) return std::nullopt;
      trailers += line.size();
      if (trailers > kMaxHeadBytes) return Incoming::Kind::bad;
    }
  }

  Connection& c_;
  Clock::time_point until_;
};

// A request read whole, for cpp-httplib to read; its answer goes to the
// connection.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(std::string request, Connection& connection) : request_(std::move(request)), c_(connection) {}

  bool is_readable() const override { return at_ < request_.size(); }
  bool is_writable() const override { return c_.writable(); }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, request_.size() - at_);
    std::copy_n(request_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    return c_.send_all(std::string_view(ptr, size)) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
  socket_t socket() const override { return c_.socket(); }

 private:
  template <typename Call>
  void address_of(Call call, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (call(c_.socket(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  std::string request_;
  size_t at_ = 0;
  Connection& c_;
};

// The answer to a request that never reached the routes, with the error
// body; the connection closes after it.
std::string refusal(int status, const char* reason, const std::string& text) {
  httplib::Response response;
  reply_error(response, status, text);
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(response.body.size()) +
         "\r\nConnection: close\r\n\r\n" + response.body;
}

}  // namespace

Server::Server() {
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  new_task_queue = [] { return new ThreadPerJob(kMaxConnections); };
}

bool Server::process_and_close_socket(socket_t sock) {
  Connection connection(sock, svr_sock_, std::chrono::seconds(write_timeout_sec_));
  bool answered = false;
  for (size_t count = keep_alive_max_count_; count > 0; --count) {
    // Waits for the next request as long as a kept connection may be idle.
    if (connection.in.empty() &&
        connection.receive(Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_)) != Connection::Got::bytes)
      break;
    Incoming incoming = RequestReader(connection, Clock::now() + kRequestTime).read();
    using Kind = Incoming::Kind;
    if (incoming.kind == Kind::closed || incoming.kind == Kind::stopped) break;
    if (incoming.kind != Kind::request) {
      connection.send_all(incoming.kind == Kind::late ? refusal(408, "Request Timeout", "request not received in time")
                          : incoming.kind == Kind::body_too_large
                              ? refusal(413, "Payload Too Large", "request body too large")
                          : incoming.kind == Kind::head_too_large
                              ? refusal(431, "Request Header Fields Too Large", "request head too large")
                              : refusal(400, "Bad Request", "bad request"));
      ::shutdown(sock, SHUT_WR);
      const auto until = Clock::now() + kLinger;
      while (connection.receive(until) == Connection::Got::bytes) connection.in.clear();
      break;
    }
    RequestStream stream(std::move(incoming.bytes), connection);
    bool closed = false;
    answered = process_request(stream, count == 1, closed, nullptr);
    if (!answered || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return answered;
}

}  // namespace zorvik::fake
