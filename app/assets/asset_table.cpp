#include "app/assets/asset_table.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace zorvik::assets {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Copies `bytes`, replacing each maximal ill-formed subsequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xED) {
      len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4, hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = i + 1;
    bool ok = true;
    for (; k < i + len; ++k) {
      if (k >= n) {
        ok = false;
        break;
      }
      unsigned char c = at(k);
      unsigned char min = k == i + 1 ? lo : 0x80;
      unsigned char max = k == i + 1 ? hi : 0xBF;
      if (c < min || c > max) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i = k;
    }
  }
  return out;
}

bool starts_with_bytes(std::string_view body, std::string_view prefix) {
  return body.size() >= prefix.size() && body.substr(0, prefix.size()) == prefix;
}

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint8_t> blob,
                       std::string_view content_security_policy)
    : entries_(entries), blob_(blob), csp_(content_security_policy) {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::read(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  if (entry->offset > blob_.size() || entry->stored_size > blob_.size() - entry->offset) return std::nullopt;
  std::string out(entry->size, '\0');
  std::size_t decoded = out.size();
  // One-shot decoding into a buffer of exactly the recorded size: a stream
  // that is corrupt, truncated or longer than recorded fails here.
  auto result = BrotliDecoderDecompress(entry->stored_size, blob_.data() + entry->offset, &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) return std::nullopt;
  return out;
}

std::optional<AssetResponse> AssetTable::respond(std::string_view request_path) const {
  const std::string path = normalize_request_path(request_path);
  const std::array<std::string, 4> candidates = {
      "/" + path,
      "/" + path + ".html",
      "/" + path + "/index.html",
      "/index.html",
  };
  for (const auto& key : candidates) {
    auto body = read(key);
    if (!body) continue;
    AssetResponse response;
    response.content_type = std::string(content_type_for(*body, path));
    response.body = std::move(*body);
    response.key = key;
    if (key.ends_with(".html")) response.headers.emplace_back("Content-Security-Policy", std::string(csp_));
    return response;
  }
  return std::nullopt;
}

std::string normalize_request_path(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = to_valid_utf8(percent_decode(request_path));
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::string_view content_type_for(std::string_view body, std::string_view path) {
  const std::string_view ext = extension_of(path);
  if (ext == "svg") return "image/svg+xml";
  if (starts_with_bytes(body, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(body, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP") return "image/webp";
  if (starts_with_bytes(body, "wOFF") || starts_with_bytes(body, "wOF2")) return "application/font-woff";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html") return "text/html";
  if (ext == "json") return "application/json";
  if (ext == "txt") return "text/plain";
  if (ext == "md") return "text/markdown";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "woff" || ext == "woff2") return "application/font-woff";
  if (ext == "mp4") return "video/mp4";
  return "application/octet-stream";
}

}  // namespace zorvik::assets
