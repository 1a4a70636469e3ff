/*
 * Hashes memory, streams and files with SHA-256, converts Base64 and checks Ed25519 keys and
 * signatures. The digest paths share one fetched algorithm and end in the same hexadecimal form.
 * Each platform's file reader opens first, examines the opened handle, takes the stamp and then
 * feeds blocks to one context. A failing digest call ends the process, while file errors, refused
 * texts and bad signatures come back as results. Decoding and signature verification first make
 * sure that libsodium is initialised.
 */
#include "core/util/crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#ifdef _WIN32
#include <windows.h>

#include "core/util/win_error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

namespace zorvik {

namespace {

// The SHA-256 implementation, fetched once; EVP_MD_fetch is costly when
// repeated for every small digest.
const EVP_MD* sha256_md() {
  // A function-local static is initialised once even when several threads arrive together; the
  // fetched object is kept for the life of the process.
  static EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) {
      std::abort();  // libcrypto without SHA-256 cannot run this program
    }
    return fetched;
  }();
  return md;
}

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // The upper four bits give the first digit, so the byte 0x3c becomes "3c" and 0x05 keeps its
    // leading zero as "05".
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return text;
}

// Serves new contexts and used ones alike: initialising again discards the old state, which is how
// finish_hex() starts over.
void init_context(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1) {
    std::abort();
  }
}

// Finalising closes the context for further data, so it must pass through init_context() before it
// is fed again.
std::string finish_context(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1) {
    std::abort();
  }
  return hex_of(digest.data(), length);
}

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxFree>;

CtxPtr new_context() {
  CtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) {
    std::abort();
  }
  init_context(ctx.get());
  return ctx;
}

bool sodium_ready() {
  // sodium_init() answers 0 the first time, 1 when the library was already initialised and -1 on
  // failure, so both non-negative answers count as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

#ifndef _WIN32
// Owns one descriptor and closes it on every way out of the reader, early error returns included.
// A copy would close the same number twice, possibly after it had been given to another file,
// hence no copying.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

#endif

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_md(), nullptr) != 1) {
    std::abort();
  }
  return hex_of(digest.data(), length);
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(as_bytes(bytes));
}

#ifdef _WIN32

std::expected<FileDigest, std::error_code> hash_file_sha256_stamped(const std::filesystem::path& path,
                                                                    const std::stop_token& stop) {
  // All three share modes are granted, so the open does not fail merely because another process
  // has the file open for writing or deletion, and others may still rename or delete it during the
  // read.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A folder is refused with "access denied"; it is named for what it is,
    // as on Linux.
    const auto error = last_windows_error();
    // The open's error has been saved already, because this call can replace the thread's last
    // error.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    return std::unexpected(error);
  }
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{file};

  // What was opened is asked, not what the path named a moment before.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::unexpected(last_windows_error());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (::GetFileType(file) != FILE_TYPE_DISK) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  FileDigest result;
  result.stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // FILETIME counts 100 ns steps from 1601; 1970 is 11644473600 s later.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                              info.ftLastWriteTime.dwLowDateTime;
  // Made signed before the subtraction, so that times before 1970 come out negative. For
  // 116444736000000001 ticks the division gives 11644473600 whole seconds, hence 0 here, and the
  // one remaining tick becomes 100 nanoseconds below.
  result.stamp.seconds = static_cast<std::int64_t>(ticks / 10'000'000u) - 11'644'473'600;
  result.stamp.nanoseconds = static_cast<std::uint32_t>(ticks % 10'000'000u) * 100u;

  auto ctx = new_context();
  // Left uninitialised, since only the bytes a read has filled are ever hashed.
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBlockSize);
  for (;;) {
    // Looked at before the first read too, so a stop requested beforehand cancels even an empty
    // file.
    if (stop.stop_requested()) {
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
    DWORD got = 0;
    if (!::ReadFile(file, buffer.get(), static_cast<DWORD>(kHashBlockSize), &got, nullptr)) {
      return std::unexpected(last_windows_error());
    }
    // A successful read of no bytes marks the end of the file; shorter blocks before it are simply
    // hashed at the length they have.
    if (got == 0) {
      break;
    }
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), got) != 1) {
      std::abort();
    }
  }
  result.sha256 = finish_context(ctx.get());
  return result;
}

#else

std::expected<FileDigest, std::error_code> hash_file_sha256_stamped(const std::filesystem::path& path,
                                                                    const std::stop_token& stop) {
  // Opened without waiting: a pipe put in the file's place would otherwise
  // hold the open until some writer came. Reads of a regular file do not
  // heed the flag.
  int raw = -1;
  // A signal can interrupt the open before it yields a descriptor; that is no fault of the file,
  // so it is tried again.
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  Fd fd(raw);
  // What was opened is asked, not what the path named a moment before.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  FileDigest result;
  // Taken before any content is read: a write that comes during the hashing is not reflected in
  // this stamp, so a later stamp can differ from it.
  result.stamp.size = static_cast<std::uint64_t>(st.st_size);
  result.stamp.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  result.stamp.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  auto ctx = new_context();
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBlockSize);
  for (;;) {
    if (stop.stop_requested()) {
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
    ssize_t got = ::read(fd.get(), buffer.get(), kHashBlockSize);
    if (got < 0) {
      if (errno == EINTR) {
        // The interrupted read delivered nothing, so no bytes are lost by asking again, after
        // another look at the stop token.
        continue;
      }
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (got == 0) {
      break;
    }
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) {
      std::abort();
    }
  }
  result.sha256 = finish_context(ctx.get());
  return result;
}

#endif

std::expected<std::string, std::error_code> hash_file_sha256(const std::filesystem::path& path,
                                                             const std::stop_token& stop) {
  auto digest = hash_file_sha256_stamped(path, stop);
  if (!digest) return std::unexpected(digest.error());
  // The text is a member of a local object, which a plain return would copy; the move hands over
  // its buffer.
  return std::move(digest->sha256);
}

// Keeps the OpenSSL types out of the header. Its initialiser leaves the context ready for data, so
// a new Sha256 can be fed at once.
struct Sha256::State {
  CtxPtr ctx = new_context();
};

Sha256::Sha256() : state_(new State) {}

Sha256::~Sha256() {
  delete state_;
}

// Ownership passes by leaving null behind. The source may then only be destroyed or assigned to:
// deleting null does nothing, but update() and finish_hex() need a state.
Sha256::Sha256(Sha256&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this test a self-move would delete the state and then keep the dangling pointer to it.
  if (this != &other) {
    delete state_;
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  assert(state_ != nullptr && "use of a moved-from Sha256");
  if (EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1) {
    std::abort();
  }
}

void Sha256::update(std::string_view bytes) {
  update(as_bytes(bytes));
}

std::string Sha256::finish_hex() {
  assert(state_ != nullptr && "use of a moved-from Sha256");
  // The text must be taken before the context is initialised again, which wipes what was fed.
  std::string hex = finish_context(state_->ctx.get());
  init_context(state_->ctx.get());
  return hex;
}

bool digests_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Folds only A to Z, independent of the locale, so "AB" matches "ab" while other characters must
  // be identical.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (!sodium_ready()) {
    return std::nullopt;
  }
  // Padded standard Base64 always comes in groups of four characters.
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  // The empty text decodes to no bytes; libsodium's arguments must not be
  // null, which an empty vector's data() may be.
  if (text.empty()) return std::vector<std::uint8_t>{};
  // An upper bound, as four characters carry at most three bytes: "TQ==" reserves 3 bytes, decodes
  // to 1 and is cut to that length below.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t length = 0;
  // No characters to ignore and no end pointer: anything left over, a
  // missing '=' or non-zero unused bits make the call fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  // Includes room for the terminating NUL that libsodium writes: one input byte gives 5 here and a
  // text of 4 characters.
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(size, '\0');
  sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(size - 1);  // the length counts the terminating NUL
  return text;
}

// Answers from the curve equation alone, without computing x: it builds u and v from y and asks
// whether their quotient has a square root. A failed allocation or big-number step answers false,
// the same as a key that is no point.
bool ed25519_point_decompresses(std::span<const std::uint8_t> public_key) {
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES) {
    return false;
  }
  // y is the little-endian number with the sign bit of x cleared. The point
  // exists when u / v = (y^2 - 1) / (d y^2 + 1) is a square modulo p.
  std::array<unsigned char, 32> y_bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    // BN_bin2bn reads the most significant byte first, so the order is reversed. The key's last
    // byte, which carries the sign bit, lands at index 0, where the mask clears it.
    y_bytes[31 - i] = public_key[i];
  }
  y_bytes[0] &= 0x7f;

  struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };
  std::unique_ptr<BN_CTX, BnCtxFree> bn_ctx(BN_CTX_new());
  if (!bn_ctx) {
    return false;
  }
  BN_CTX* c = bn_ctx.get();
  // Opens a frame from which the temporaries are borrowed; they belong to the context and are not
  // freed one by one.
  BN_CTX_start(c);
  BIGNUM* p = BN_CTX_get(c);
  BIGNUM* d = BN_CTX_get(c);
  BIGNUM* t = BN_CTX_get(c);
  BIGNUM* y = BN_CTX_get(c);
  BIGNUM* y2 = BN_CTX_get(c);
  BIGNUM* u = BN_CTX_get(c);
  BIGNUM* v = BN_CTX_get(c);
  BIGNUM* e = BN_CTX_get(c);
  BIGNUM* r = BN_CTX_get(c);
  // Once BN_CTX_get fails, its later calls return null as well, so checking the last number covers
  // all of them.
  bool ok = r != nullptr;
  // p = 2^255 - 19
  ok = ok && BN_set_word(p, 1) && BN_lshift(p, p, 255) && BN_sub_word(p, 19);
  // d = -121665 / 121666 mod p
  ok = ok && BN_set_word(t, 121666) && BN_mod_inverse(d, t, p, c) != nullptr && BN_mul_word(d, 121665) &&
       BN_mod(d, d, p, c) && BN_sub(d, p, d);
  // The decoder reduces a y at or above p, so the value is taken modulo p.
  ok = ok && BN_bin2bn(y_bytes.data(), 32, y) != nullptr && BN_mod(y, y, p, c);
  ok = ok && BN_mod_sqr(y2, y, p, c);
  // t changes its role here from 121666 to the constant 1, which the next line needs too.
  ok = ok && BN_one(t) && BN_mod_sub(u, y2, t, p, c);
  ok = ok && BN_mod_mul(v, d, y2, p, c) && BN_mod_add(v, v, t, p, c);
  bool result = false;
  if (ok) {
    // A case of its own, because Euler's criterion yields 0 and not 1 for zero. It occurs for y =
    // 1 and y = p - 1, where y squared is 1.
    if (BN_is_zero(u)) {
      result = true;  // x = 0
    } else {
      // Euler's criterion on u * v^-1: (u / v)^((p - 1) / 2) == 1.
      ok = BN_mod_inverse(t, v, p, c) != nullptr && BN_mod_mul(t, u, t, p, c) && BN_copy(e, p) != nullptr &&
           BN_sub_word(e, 1) && BN_rshift1(e, e) && BN_mod_exp(r, t, e, p, c);
      // A non-square leaves p - 1 instead of 1. In small numbers, modulo 13 with exponent 6: 4
      // gives 4096, which is 1, so it is a square; 2 gives 64, which is 12, so it is not.
      result = ok && BN_is_one(r);
    }
  }
  // Gives the temporaries back, so it must come after the last use of them; the answer is already
  // held in a plain bool.
  BN_CTX_end(c);
  return result;
}

bool verify_ed25519_strict(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> signature) {
  // libsodium takes the key and the signature as bare pointers and reads 32 and 64 bytes from
  // them, so the lengths must be settled before the call. The message passes its own length and
  // may be empty.
  if (!sodium_ready() || public_key.size() != crypto_sign_PUBLICKEYBYTES ||
      signature.size() != crypto_sign_BYTES) {
    return false;
  }
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) ==
         0;
}

}  // namespace zorvik
