/*
 * Sends HTTP requests through libcurl, one redirect hop at a time. HttpClient::stream borrows a
 * pooled handle for each hop, runs it until it ends or is stopped, and loops while the header
 * callback has chosen a redirect to follow. The callbacks record the hop in a Transfer and pass
 * only the final reply to the caller's functions; HttpClient::send is the same path with buffers
 * behind it. The pool is the state that concurrent requests share, guarded by its mutex.
 * HttpClient::create performs curl's global initialisation before the first handle is made.
 */
#include "core/api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace zorvik {

namespace {

// Hops 0 to 9 may follow a redirect, so one request sends at most eleven times; a followable
// redirect on hop 10 is an error.
constexpr int kMaxRedirects = 10;
// Bounds only the handles kept for reuse. More transfers may run at once, and their surplus
// handles are destroyed when given back.
constexpr size_t kMaxIdleHandles = 16;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool is_clean_header_text(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set. A line break inside a value would start
  // another header line, and a NUL would cut the text short when it is passed to curl as a C
  // string.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Resolves `location` against `base` (both may be relative to it).
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  // Setting a second URL on the same handle makes curl resolve it against the first: with a base
  // path of /a/b, the location c becomes /a/c. An absolute location replaces the base.
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> scheme_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* scheme = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    out = scheme;
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_redirect_status(uint16_t status) {
  // Other 3xx replies, such as 304, are handed to the caller as final.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one transfer (one hop of a request) collects through curl's callbacks.
struct Transfer {
  const HttpClient::HeadFn* on_head = nullptr;
  const HttpClient::ChunkFn* on_chunk = nullptr;
  Redirects policy = Redirects::None;
  bool may_follow = false;  // hops are left
  std::string url;          // address of this hop

  uint16_t status = 0;
  HttpHeaders headers;
  bool head_done = false;  // the final reply's head was handed over
  bool discard = false;    // this reply is a redirect that will be followed
  std::optional<std::string> follow_to;
  bool aborted = false;
  bool redirect_refused = false;
};

// Curl calls this once per complete header line. Returning anything but the line's length makes
// curl fail the transfer, which is how the refusals below end it.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_done || t->discard) return n;  // trailers, or the rest of a followed redirect
  if (line.starts_with("HTTP/")) {
    // Each status line starts a new head, so headers of an informational reply before it are
    // dropped.
    t->headers.clear();
    t->status = 0;
    auto sp = line.find(' ');
    // Requires three characters after the space: in "HTTP/1.1 200 OK" the space is at 8 and the
    // digits are at 9 to 11. A code that is short or not numeric leaves the status at 0.
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      unsigned code = 0;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
          code = 0;
          break;
        }
        code = code * 10 + unsigned(line[i] - '0');
      }
      t->status = static_cast<uint16_t>(code);
    }
    return n;
  }
  // The blank line ends the head. The redirect is judged only now because Location may stand
  // anywhere among the headers.
  if (line == "\r\n" || line == "\n") {
    if (t->status >= 100 && t->status < 200) return n;  // informational; the real head follows
    if (is_redirect_status(t->status) && t->policy != Redirects::None) {
      auto location = find_header(t->headers, "location");
      if (location && !location->empty()) {
        auto target = resolve_url(t->url, *location);
        bool allowed = false;
        if (target) {
          // A redirect that the policy does not allow, or whose target cannot be resolved, is no
          // error: it falls through and reaches the caller as the final reply with its 3xx status.
          if (t->policy == Redirects::SameOrigin) {
            auto from = HttpClient::origin_of(t->url);
            allowed = from && from == HttpClient::origin_of(*target);
          } else {
            auto scheme = scheme_of(*target);
            allowed = scheme && (*scheme == "http" || *scheme == "https");
          }
        }
        if (allowed && t->may_follow) {
          t->follow_to = target;
          t->discard = true;
          return n;
        }
        if (allowed) {
          t->redirect_refused = true;  // one hop too many
          return 0;
        }
      }
    }
    t->head_done = true;
    if (t->on_head && !(*t->on_head)(t->status, t->headers)) {
      t->aborted = true;
      return 0;
    }
    return n;
  }
  // Splits at the first colon only, so values that contain colons stay whole.
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return n;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The body of a followed redirect is read and dropped, so the caller sees only the final reply's
  // pieces.
  if (t->discard || n == 0) return n;
  if (t->on_chunk && !(*t->on_chunk)(std::string_view(data, n))) {
    t->aborted = true;
    return 0;
  }
  return n;
}

}  // namespace

// Returns a copy of the first match, so a header that is repeated gives only its earliest value.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return value;
  return std::nullopt;
}

// A pooled transfer handle: an easy handle with the multi handle that drives
// it. The multi handle holds the connection cache, so a handle given back
// keeps its live connections for the next request to the same host; driving
// the transfer through it lets another thread wake the wait at once
// (curl_multi_wakeup) when the request's stop token is requested.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// Lends each handle to one transfer at a time, since curl handles must not be used by two threads
// at once. The mutex guards only the idle list.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<Handle> idle;

  static void destroy(Handle h) {
    if (h.easy != nullptr) curl_easy_cleanup(h.easy);
    if (h.multi != nullptr) curl_multi_cleanup(h.multi);
  }
  ~Pool() {
    for (Handle h : idle) destroy(h);
  }
  Handle take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // Takes the handle given back last, whose cached connections are the likeliest to be still
        // open.
        Handle h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    Handle h{curl_easy_init(), curl_multi_init()};
    // When only one half was created it is released here, so callers need to test just the easy
    // handle.
    if (h.easy == nullptr || h.multi == nullptr) {
      destroy(h);
      return Handle{};
    }
    return h;
  }
  void give(Handle h) {
    // Clears the options before the handle becomes available again, as they point at locals of the
    // finished request. The reset leaves the connections alone.
    curl_easy_reset(h.easy);
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(h);
      return;
    }
    destroy(h);
  }
};

namespace {

// A non-zero result makes curl abort. This covers a stop that arrives while curl is working rather
// than waiting.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::stop_token*>(user);
  return stop->stop_requested() ? 1 : 0;
}

// Runs the easy handle's transfer through its multi handle until it ends or
// `stop` is requested; the transfer's result code, CURLE_ABORTED_BY_CALLBACK
// when stopped.
CURLcode perform_stoppable(const Handle& h, const std::stop_token& stop) {
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool done = false;
  {
    // Destroying the callback waits for a wake-up running on another thread. The inner block
    // therefore ends before the handle can go back to the pool, and no late wake-up reaches
    // another request's transfer.
    std::stop_callback wake(stop, [multi = h.multi] { curl_multi_wakeup(multi); });
    while (!done) {
      if (stop.stop_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(h.multi, &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy) {
          // The result is copied out at once because the message is invalid after the handle is
          // removed.
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) {
        done = true;
        break;
      }
      // Sleeps until a socket is ready, a wake-up comes or a second has passed, so the loop does
      // not spin while the server is silent.
      if (curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // Reached on every way out of the loop. The easy handle must be detached before it is reset and
  // pooled, or adding it again would fail.
  curl_multi_remove_handle(h.multi, h.easy);
  return result;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
  init_curl_once();
  if (options.user_agent && !is_clean_header_text(*options.user_agent))
    return std::unexpected(HttpError{"builder error: invalid user agent"});
  auto client = std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
  // Makes one handle early so that a curl failure shows up here and not at the first request. The
  // probe then waits in the pool for that request.
  Handle probe = client->pool_->take();
  if (probe.easy == nullptr) return std::unexpected(HttpError{"builder error: curl could not be initialised"});
  client->pool_->give(probe);
  return client;
}

std::optional<std::string> HttpClient::origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  // The default-port flag fills in a port the address leaves out, so an https address without a
  // port and one with 443 have the same origin. The host is lower-cased because its case carries
  // no meaning.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), lower_ascii);
    out = std::string(scheme) + "://" + h + ":" + port;
  }
  // All three pointers start as null, which curl_free accepts, so this also holds when an earlier
  // step failed.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

// Collects what stream delivers. Both functions return true, so the reader never ends the
// transfer, and a body that breaks off is dropped in favour of the error.
std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  HttpResponse response;
  HeadFn head = [&](uint16_t status, const HttpHeaders& headers) {
    response.status = status;
    response.headers = headers;
    return true;
  };
  ChunkFn chunk = [&](std::string_view piece) {
    response.body.append(piece);
    return true;
  };
  auto status = stream(request, head, chunk);
  if (!status) return std::unexpected(status.error());
  return response;
}

std::expected<uint16_t, HttpError> HttpClient::stream(const HttpRequest& request, const HeadFn& on_head,
                                                      const ChunkFn& on_chunk) const {
  for (const auto& [name, value] : request.headers)
    if (!is_clean_header_text(name) || !is_clean_header_text(value) || name.empty())
      return std::unexpected(HttpError{"builder error: invalid header value"});

  const auto limit = request.timeout.value_or(options_.timeout);
  // One deadline covers all hops: with a limit of 20 s and a first hop of 5 s, the second has 15 s
  // left. A limit of zero sets no deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit;

  // Working copies, because a redirect may change the address, method, body and headers while the
  // caller's request stays untouched.
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  HttpHeaders headers = request.headers;

  auto stopped = [] { return std::unexpected(HttpError{std::string(kTransferStoppedText), false, true}); };
  const std::stop_token& stop = request.stop;

  for (int hop = 0;; ++hop) {
    if (stop.stop_requested()) return stopped();
    Handle handle = pool_->take();
    if (handle.easy == nullptr) return std::unexpected(HttpError{"curl could not be initialised"});
    CURL* h = handle.easy;

    Transfer t;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    t.policy = request.redirects;
    t.may_follow = hop < kMaxRedirects;
    t.url = url;

    char errors[CURL_ERROR_SIZE] = {0};
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // A header name without a value removes the one curl would add by itself, so larger bodies are
    // sent without waiting for a 100 reply.
    list = curl_slist_append(list, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Curl must not follow redirects itself, or the policy in on_header_line would be bypassed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (options_.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent->c_str());
    if (limit.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Has to return here, since curl reads a timeout of 0 as no limit.
      if (left.count() <= 0) {
        pool_->give(handle);
        curl_slist_free_all(list);
        return std::unexpected(HttpError{"operation timed out"});
      }
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (stop.stop_possible()) {
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
    }

    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (body) {
      // Curl keeps this pointer without copying, so the body must stay unchanged until the
      // transfer ends. The explicit size lets it contain NUL bytes. Setting it selects POST, which
      // is why other methods are named separately.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode code = perform_stoppable(handle, stop);
    // Detaches the list before freeing it, so the handle never refers to released memory.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    pool_->give(handle);

    // The order matters: a stop, a reader's refusal and an excess redirect also surface as curl
    // errors, so they are tested before the general code. A stop wins even over a transfer that
    // has just completed.
    if (stop.stop_requested()) return stopped();
    if (t.aborted) return std::unexpected(HttpError{"transfer stopped by the reader", true});
    if (t.redirect_refused) return std::unexpected(HttpError{"too many redirects"});
    if (code != CURLE_OK) {
      // The buffer holds curl's detailed text when there is one; otherwise the general text for
      // the code is used.
      std::string message = errors[0] != 0 ? std::string(errors) : std::string(curl_easy_strerror(code));
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
      return std::unexpected(HttpError{std::move(message)});
    }
    if (!t.follow_to) return t.status;

    // Follow the redirect: 303, and 301/302 after a POST, continue as GET
    // without the body, as browsers do; 307 and 308 repeat the request.
    url = *t.follow_to;
    // A PUT answered with 302 is repeated as PUT with its body, but answered with 303 it becomes a
    // GET. HEAD stays HEAD in either case.
    if (t.status == 303 ? method != "HEAD" : ((t.status == 301 || t.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
      // These headers described the body that was just dropped.
      std::erase_if(headers, [](const auto& kv) {
        return equals_ignoring_case(kv.first, "content-type") || equals_ignoring_case(kv.first, "content-length");
      });
    }
  }
}

}  // namespace zorvik
