// Digests, strict Base64 and strict Ed25519 verification.
//
// SHA-256 runs on OpenSSL's EVP interface (it uses the CPU's SHA extensions);
// Base64 and Ed25519 run on libsodium, whose verifier refuses non-canonical
// signatures and small-order points.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorvik {

// Size of the one buffer files are read through when hashed.
inline constexpr std::size_t kHashBlockSize = 1 << 20;

// SHA-256 of the bytes as 64 lower-case hexadecimal digits, high nibble first.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// A file's size and last write as its open handle gave them.
struct FileStamp {
  std::uint64_t size = 0;
  // The last write: whole seconds since 1970-01-01 UTC (negative before it)
  // and the nanoseconds past that second (on Windows a multiple of 100).
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file's digest with the stamp read from its handle just before its first byte.
struct FileDigest {
  std::string sha256;
  FileStamp stamp;
};

// SHA-256 of a whole regular file, read from the start in blocks of
// kHashBlockSize through one buffer. What the path names is opened first
// (without waiting: a pipe, a device or a folder put in a file's place is
// refused, a folder with std::errc::is_a_directory, anything else that is not
// a regular file with std::errc::invalid_argument), then read. The error is
// the one that stopped opening or reading. A requested `stop` ends the
// reading at the next block with std::errc::operation_canceled.
std::expected<std::string, std::error_code> hash_file_sha256(const std::filesystem::path& path,
                                                             const std::stop_token& stop = {});
// The same, with the size and last write of the file whose bytes were hashed.
std::expected<FileDigest, std::error_code> hash_file_sha256_stamped(const std::filesystem::path& path,
                                                                    const std::stop_token& stop = {});

// A SHA-256 fed piece by piece (a download as it arrives).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far, in lower-case hexadecimal. The
  // object starts over afterwards, as if newly made.
  std::string finish_hex();

 private:
  struct State;
  State* state_;
};

// Two hexadecimal digest texts match when they have the same length and are
// equal ignoring the case of ASCII letters.
bool digests_equal(std::string_view a, std::string_view b);

// Standard Base64 (A-Z a-z 0-9 + /) with the '=' padding required and
// canonical; no character is skipped (no spaces, no line breaks). None when
// the text is not exactly that.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// Standard Base64 with '=' padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Whether the bytes are 32 and decode to a point of the Ed25519 curve (the
// y coordinate admits an x), whatever its order.
bool ed25519_point_decompresses(std::span<const std::uint8_t> public_key);

// Strict Ed25519 verification (RFC 8032): the key must be 32 bytes and the
// signature 64; S must be below the group order, neither R nor the key may be
// of small order or non-canonical, and R must equal the recomputed one.
bool verify_ed25519_strict(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> signature);

// Views a text's bytes as unsigned bytes.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zorvik
