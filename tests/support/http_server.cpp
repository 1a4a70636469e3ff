/*
 * Runs an httplib server on a thread of its own and sends requests of the registered methods
 * through one function, Impl::serve(). That function turns the library's request into a Request,
 * records it, looks up the handler by method and path, and writes the handler's Reply back. The
 * test thread and the server threads share the handler map and the request list under one mutex,
 * and a condition variable wakes tests that wait for arrivals. Stopping joins the accept thread
 * before the shared state can go away.
 */
#include "tests/support/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zorvik::test {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // Only A to Z are folded, independent of the locale: 'A' is 65 and becomes 97, 'a'.
           auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return value;
  return std::nullopt;
}

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(std::string body, int status, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  // With both body and content type empty, serve() sets no content at all, unlike an empty body
  // that still has a type.
  r.content_type.clear();
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r = status_only(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct HttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopped{false};

  // Guards `handlers` and `requests`. `arrived` is signalled after each recorded request.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<Request> requests;

  void serve(const httplib::Request& in, httplib::Response& out) {
    Request req;
    req.method = in.method;
    std::string target = in.target;
    auto q = target.find('?');
    // Splits at the first question mark: "/a?b=1?c" gives path "/a" and query "b=1?c". Without
    // one, `q` is npos and the whole target is the path.
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    for (const auto& [k, v] : in.headers) {
      // httplib adds these for its own bookkeeping; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      req.headers.emplace_back(k, v);
    }
    req.body = in.body;

    // Copied under the lock and called after it is released. A handler that blocks therefore
    // doesn't hold up other requests, may itself call on() or requests(), and stays valid if it is
    // replaced meanwhile.
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before the handler runs, so wait_for() can see a request whose reply is still
      // being held back.
      requests.push_back(req);
      // Only the lookup treats HEAD as GET; the record keeps "HEAD", so count("GET", ...) leaves
      // it out.
      std::string method = req.method == "HEAD" ? "GET" : req.method;
      auto it = handlers.find({method, req.path});
      if (it != handlers.end()) handler = it->second;
    }
    arrived.notify_all();

    Reply reply = handler ? handler(req) : Reply::text("no handler", 404);
    out.status = reply.status;
    for (auto& [k, v] : reply.headers) out.set_header(k, v);
    if (!reply.chunks.empty()) {
      // The library calls the provider after serve() has returned and `reply` is gone, so the
      // pieces are moved into storage that the lambda owns.
      auto chunks = std::make_shared<std::vector<std::string>>(std::move(reply.chunks));
      out.set_chunked_content_provider(reply.content_type.empty() ? "application/octet-stream" : reply.content_type,
                                       [chunks](size_t index, httplib::DataSink& sink) {
                                         // `index` counts bytes already sent; walk to the next piece.
                                         size_t at = 0;
                                         // With the pieces "abc" and "de", index 0 sends "abc",
                                         // index 3 sends "de", and index 5 lies past the end and
                                         // finishes the body. An empty piece never matches and is
                                         // passed over.
                                         for (const auto& piece : *chunks) {
                                           if (index < at + piece.size()) {
                                             size_t skip = index - at;
                                             sink.write(piece.data() + skip, piece.size() - skip);
                                             return true;
                                           }
                                           at += piece.size();
                                         }
                                         sink.done();
                                         return true;
                                       });
    } else if (!reply.body.empty() || !reply.content_type.empty()) {
      out.set_content(reply.body, reply.content_type.empty() ? "application/octet-stream" : reply.content_type);
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  auto& s = impl_->server;
  // The server takes ownership of the pool. Its size limits how many handlers can block at the
  // same time.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Idle keep-alive connections hold a server thread; let them go quickly
  // when the server stops.
  s.set_keep_alive_timeout(1);
  // A large body to a client slowed by a loaded machine (or the emulator)
  // is not cut off after the library's default 5 s.
  s.set_write_timeout(120, 0);
  s.set_keep_alive_max_count(1000000);
  s.set_tcp_nodelay(true);  // no delayed-ACK stalls between small requests
  // The raw pointer is enough because stop() joins the server's threads before `impl_` is
  // destroyed.
  auto h = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  // The pattern matches every path, leaving the choice of handler to serve(). The library also
  // sends HEAD requests through the Get route.
  s.Get(".*", h);
  s.Post(".*", h);
  s.Put(".*", h);
  s.Patch(".*", h);
  s.Delete(".*", h);
  s.Options(".*", h);
  impl_->port = s.bind_to_any_port("127.0.0.1");
  assert(impl_->port > 0);
  // The socket listens from bind on; connections wait in the backlog until
  // the accept loop runs.
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  // The exchange lets exactly one caller do the shutdown, so an explicit stop() followed by the
  // destructor joins the thread once.
  if (impl_->stopped.exchange(true)) return;
  impl_->server.stop();
  // The accept loop ends, and then its thread pool, whose threads finish the
  // requests they serve (and those still queued) before they end.
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool HttpServer::stopped() const { return impl_->stopped.load(); }

void HttpServer::set_write_timeout(std::chrono::seconds limit) {
  impl_->server.set_write_timeout(static_cast<time_t>(limit.count()), 0);
}

uint16_t HttpServer::port() const { return static_cast<uint16_t>(impl_->port); }

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void HttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<Request> HttpServer::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Request> out;
  for (const auto& r : impl_->requests)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

size_t HttpServer::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

void HttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

bool HttpServer::wait_for(std::string_view method, std::string_view path, size_t n,
                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Counts the recorded list afresh on each wake-up, so requests that came before the call count,
  // while those removed by clear_requests() do not.
  return impl_->arrived.wait_for(lock, limit, [&] {
    size_t seen = 0;
    for (const auto& r : impl_->requests)
      if (r.method == method && r.path == path) ++seen;
    return seen >= n;
  });
}

}  // namespace zorvik::test
