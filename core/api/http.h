// The HTTP client on libcurl: one per purpose, shared by reference, keeping
// its connections alive in a pool of curl handles. Requests carry their own
// method, headers, body, time limit and redirect rule; replies are read whole
// (`send`) or piece by piece (`stream`).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, names compared ignoring ASCII case.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

enum class Redirects {
  None,        // a 3xx is the final reply
  SameOrigin,  // follow (at most 10) only to the same scheme, host and port
  Follow,      // follow at most 10, to http and https addresses only
};

struct HttpRequest {
  std::string method = "GET";  // sent as given; "HEAD" sends no body and reads none
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  // sent whatever the method when given
  // Replaces the client's total time limit for this request (zero: none).
  std::optional<std::chrono::milliseconds> timeout;
  Redirects redirects = Redirects::Follow;
  // When requested (before or during the transfer) the transfer ends at once
  // with an HttpError whose `stopped` is set; what was received is dropped.
  std::stop_token stop;
};

struct HttpResponse {
  uint16_t status = 0;
  HttpHeaders headers;  // of the final reply
  std::string body;
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// A transport failure: what went wrong, in curl's words. `aborted` is set
// when a callback of `stream` stopped the transfer, `stopped` when the
// request's stop token did.
struct HttpError {
  std::string message;
  bool aborted = false;
  bool stopped = false;
};

// The message of a transfer ended by its stop token.
inline constexpr std::string_view kTransferStoppedText = "transfer stopped: the program is ending";

struct HttpClientOptions {
  std::optional<std::string> user_agent;     // no User-Agent header when absent
  std::chrono::milliseconds timeout{0};      // total per request; zero: none
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, HttpError> create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and reads the whole reply.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  // Sends the request and hands over the final reply's head, then its body
  // piece by piece. Either callback returns false to stop the transfer, which
  // then ends with an HttpError whose `aborted` is set. Returns the status.
  using HeadFn = std::function<bool(uint16_t status, const HttpHeaders& headers)>;
  using ChunkFn = std::function<bool(std::string_view piece)>;
  std::expected<uint16_t, HttpError> stream(const HttpRequest& request, const HeadFn& on_head,
                                            const ChunkFn& on_chunk) const;

  // Scheme, host and port of an absolute http(s) address, lower-cased, with
  // the default port filled in; none when the address does not parse.
  static std::optional<std::string> origin_of(const std::string& url);

 private:
  explicit HttpClient(HttpClientOptions options);
  struct Pool;
  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace zorvik
