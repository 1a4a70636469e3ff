/*
 * Decides whether an address belongs to the skin viewer's files and answers its bytes from a disk
 * cache, downloading on a miss. fetch_skin_asset checks the address first, derives the cache name
 * from its hash, and looks in the cache both before and after taking the lock for that file. A
 * download streams each piece into a .part file and into memory; the rename comes last, so the
 * final name appears just for a whole transfer. Calls in one process share the lock table, which
 * has its own mutex.
 */
#include "core/skinassets/skin_assets.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/api/http.h"
#include "core/util/crypto.h"
#include "core/util/new_file.h"
#include "core/util/path_text.h"
#include "core/util/read_file.h"
#include "core/util/synced_write.h"
#include "zorvik/build_config.h"

namespace zorvik {

namespace fs = std::filesystem;

std::string skin_viewer_base() {
  std::string origin = build::kSkinViewerOrigin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  // The closing slash matters to the prefix test in is_skin_viewer_asset: without it a sibling
  // folder such as "skinviewer2" would match too.
  return origin + "/cdn/skinviewer/";
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool is_allowed_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

// Compares a folded copy, so "hat.PNG" passes as "hat.png".
bool ends_with_extension(std::string_view rest) {
  std::string lower;
  lower.reserve(rest.size());
  for (char c : rest) lower.push_back(lower_ascii(c));
  for (std::string_view ext : {".glb", ".png", ".webp", ".jpg"})
    if (lower.ends_with(ext)) return true;
  return false;
}

// One lock per cache file name, alive while a download of it runs or waits.
std::shared_ptr<std::mutex> download_lock_for(const std::string& name) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::lock_guard guard(table_mutex);
  // Drops the entries whose last holder has gone, so the table does not grow with every address
  // ever fetched.
  std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = table[name];
  // The table holds weak pointers, so the callers' shared pointers alone keep a mutex alive.
  // Whoever arrives while one is held gets the same mutex; otherwise a new one is made.
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

// The temporary file of one download: created new (never written through a
// file or a link left at its name), flushed to the disk before it is renamed
// into place, so that a power cut cannot leave a torn file in the cache, which
// is never looked at again; removed unless it was renamed.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    // The file object is destroyed before the removal, since Windows can refuse to remove a file
    // that is still open.
    file_.reset();
    if (!kept_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  std::expected<void, std::error_code> open() {
    auto file = NewFile::create(path_);
    if (!file) return std::unexpected(file.error());
    file_.emplace(std::move(*file));
    return {};
  }
  // Needs a successful open() before it, as does finish_as: both dereference file_ unchecked.
  std::expected<void, std::error_code> write(std::string_view piece) { return file_->write(piece); }
  std::expected<void, std::error_code> finish_as(const fs::path& target) {
    auto flushed = file_->finish();
    file_.reset();
    // On this return and on a failed rename kept_ is still false, so the destructor removes the
    // temporary file.
    if (!flushed) return flushed;
    std::error_code ec;
    fs::rename(path_, target, ec);
    if (ec) return std::unexpected(ec);
    kept_ = true;
    return {};
  }

 private:
  fs::path path_;
  std::optional<NewFile> file_;
  // Set once the rename has succeeded; from then on path_ no longer names this object's file.
  bool kept_ = false;
};

std::optional<uint64_t> parse_length(const std::string& text) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
  // cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

}  // namespace

bool is_skin_viewer_asset(std::string_view url, std::string_view base) {
  // A url equal to the base is refused here, so rest has at least one character and front() is
  // valid.
  if (url.size() <= base.size() || !url.starts_with(base)) return false;
  const std::string_view rest = url.substr(base.size());
  if (rest.find("..") != std::string_view::npos) return false;
  if (rest.front() == '/') return false;
  size_t slashes = 0;
  for (char c : rest) {
    if (!is_allowed_char(c)) return false;
    if (c == '/') ++slashes;
  }
  // Two folder levels are the most: "a/b/c.glb" passes and "a/b/c/d.glb" does not.
  if (slashes > 2) return false;
  return ends_with_extension(rest);
}

bool is_skin_viewer_asset(std::string_view url) { return is_skin_viewer_asset(url, skin_viewer_base()); }

// The address is hashed exactly as given, so two spellings of one address get two cache files. The
// hex digest also makes a plain file name without separators.
fs::path skin_cache_file_name(const fs::path& folder, std::string_view url) { return folder / path_from_utf8(sha256_hex(url)); }

std::string status_line_text(uint16_t status) {
  static const std::map<uint16_t, std::string_view> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto it = phrases.find(status);
  return std::to_string(status) + " " + std::string(it == phrases.end() ? "<unknown status code>" : it->second);
}

std::expected<std::string, std::string> fetch_skin_asset(const fs::path& folder, std::string_view url,
                                                         const SkinFetchOptions& options) {
  if (!is_skin_viewer_asset(url, options.base)) return std::unexpected(std::string(kNotSkinViewerAsset));
  const fs::path path = skin_cache_file_name(folder, url);
  // A failed read of whatever cause counts as a miss and leads on to the download.
  if (auto cached = read_file_bytes(path, options.limit)) return std::move(*cached);

  // One download per address at a time; whoever waited finds it cached.
  auto lock = download_lock_for(path_to_utf8_lossy(path));
  // Declared after the shared pointer, so the mutex is released before the pointer that keeps it
  // alive goes.
  std::lock_guard download(*lock);
  // The second look is for a caller that waited: the download it waited for may have put the file
  // in place.
  if (auto cached = read_file_bytes(path, options.limit)) return std::move(*cached);

  auto client = HttpClient::create(HttpClientOptions{.user_agent = std::nullopt, .timeout = options.timeout});
  if (!client) return std::unexpected(client.error().message);

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // The .part name is the same for each download of an address, so the lock must be held here.
  // Being declared after the lock, part is destroyed first, and its clean-up also runs under the
  // lock.
  PartFile part(path_with_suffix(path, ".part"));
  if (auto opened = part.open(); !opened) return std::unexpected(opened.error().message());

  // Why the reader stopped the transfer, when it did.
  std::optional<std::string> refusal;
  std::string body;
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(url);
  // A redirect is not followed, so a 302 reaches on_head as an ordinary status and ends as "CDN
  // 302 Found".
  request.redirects = Redirects::None;
  auto on_head = [&](uint16_t status, const HttpHeaders& headers) {
    if (status < 200 || status > 299) {
      refusal = "CDN " + status_line_text(status);
      return false;
    }
    if (auto length = find_header(headers, "Content-Length")) {
      // A missing or unreadable length is no refusal; on_chunk then enforces the limit alone. A
      // readable one is checked before reserve, which keeps the reservation within the limit.
      auto announced = parse_length(*length);
      if (announced && *announced > options.limit) {
        refusal = std::string(kSkinAssetTooLarge);
        return false;
      }
      if (announced) body.reserve(*announced);
    }
    return true;
  };
  auto on_chunk = [&](std::string_view piece) {
    // The body never exceeds the limit, because each piece is checked before it is appended, so
    // the subtraction cannot wrap. With a limit of 100 and 90 bytes held, a piece of 10 is taken
    // and one of 11 is refused.
    if (piece.size() > options.limit - body.size()) {
      refusal = std::string(kSkinAssetTooLarge);
      return false;
    }
    if (auto written = part.write(piece); !written) {
      refusal = written.error().message();
      return false;
    }
    body.append(piece);
    return true;
  };
  auto sent = (*client)->stream(request, on_head, on_chunk);
  // Looked at before the transfer's own result, so that the page gets the reason a callback noted
  // rather than the client's account of a stopped transfer.
  if (refusal) return std::unexpected(*refusal);
  if (!sent) return std::unexpected(sent.error().message);
  if (auto done = part.finish_as(path); !done) return std::unexpected(done.error().message());
  return body;
}

}  // namespace zorvik
