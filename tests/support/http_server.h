// A real HTTP server on 127.0.0.1 for tests: it listens on a free port from
// construction to destruction, answers each request through the handler
// registered for its method and path, and records every request it received.
//
//   test::HttpServer server;
//   server.on("POST", "/launcher/auth/start", [](const test::Request& r) {
//     return test::Reply::json(R"({"loginId":"l1"})");
//   });
//   client base address: server.base_url()   ->  "http://127.0.0.1:<port>"
//   afterwards: server.requests("POST", "/launcher/auth/start")
//
// Requests without a registered handler are answered 404 with the body
// "no handler" (and recorded like every other request). Handlers run on the
// server's own threads (up to 32 at once) and may block, for example to hold a
// reply until another request has arrived; they must return before the server
// is stopped or destroyed. A handler that reads its fixture's members runs
// only while the server runs: stop it before those members go.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik::test {

// One request as it reached the server.
struct Request {
  std::string method;  // "GET", "POST", ... as sent
  std::string path;    // the raw path of the request target, not percent-decoded
  std::string query;   // the raw text after "?" (empty when none)
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first value of a header, names compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// The answer a handler gives.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. {"Location", "..."}
  // When not empty, the body is sent in these pieces with chunked transfer
  // encoding and without a Content-Length; `body` is then not used.
  std::vector<std::string> chunks;

  static Reply json(std::string body, int status = 200);
  static Reply text(std::string body, int status, std::string content_type = "text/plain");
  static Reply status_only(int status);
  static Reply redirect(int status, std::string location);
};

using Handler = std::function<Reply(const Request&)>;

class HttpServer {
 public:
  HttpServer();  // listening when the constructor returns
  ~HttpServer();  // stops first
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops listening and waits until every handler in flight has returned: no
  // handler runs once it returns. Later calls do nothing.
  void stop();
  bool stopped() const;

  uint16_t port() const;
  // "http://127.0.0.1:<port>", no trailing slash.
  std::string base_url() const;

  // Registers (or replaces) the handler for an exact method and raw path.
  // A handler registered for "GET" also answers HEAD.
  void on(std::string method, std::string path, Handler handler);

  // How long one write to a client may wait (120 s unless set), for the
  // connections accepted after the call. A test whose client drops the
  // connection in the middle of a large body sets it short: under wine a
  // write to a peer that closed can wait for the whole limit.
  void set_write_timeout(std::chrono::seconds limit);

  // Every request received so far, in arrival order.
  std::vector<Request> requests() const;
  // The requests with this method and path.
  std::vector<Request> requests(std::string_view method, std::string_view path) const;
  size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

  // Waits (in real time, at most `limit`) until at least n requests with this
  // method and path have arrived; returns whether they have.
  bool wait_for(std::string_view method, std::string_view path, size_t n,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvik::test
