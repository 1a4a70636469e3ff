#include "core/util/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// The tests make keys and random bytes with libsodium directly.
const bool sodium_initialised = sodium_init() >= 0;

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  EXPECT_EQ(hex.size() % 2, 0u) << hex;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = nibble(hex[i]);
    int lo = nibble(hex[i + 1]);
    EXPECT_TRUE(hi >= 0 && lo >= 0) << hex;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("zorvik-crypto-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// FIPS 180-4 / NIST example messages.
struct KnownAnswer {
  std::string input;
  const char* digest;
};

const std::vector<KnownAnswer>& known_answers() {
  static const std::vector<KnownAnswer> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return cases;
}

TEST(Sha256Hex, KnownAnswers) {
  ASSERT_TRUE(sodium_initialised);
  for (const auto& c : known_answers()) {
    EXPECT_EQ(sha256_hex(c.input), c.digest) << "input of " << c.input.size() << " bytes";
    EXPECT_EQ(sha256_hex(as_bytes(c.input)), c.digest);
  }
}

TEST(Sha256Stream, PiecesGiveTheDigestOfTheWholeAndStartOver) {
  Sha256 hash;
  for (const auto& c : known_answers()) {
    // Feed in uneven pieces, crossing the 64-byte block boundaries.
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < c.input.size()) {
      std::size_t n = std::min(piece, c.input.size() - at);
      hash.update(std::string_view(c.input).substr(at, n));
      at += n;
      piece = piece * 3 + 1;
    }
    // The same object is reused: finish_hex starts it over.
    EXPECT_EQ(hash.finish_hex(), c.digest) << "input of " << c.input.size() << " bytes";
  }
  Sha256 moved = std::move(hash);
  moved.update(as_bytes("abc"));
  EXPECT_EQ(moved.finish_hex(), known_answers()[1].digest);
}

TEST(HashFileSha256, MatchesTheDigestOfTheBytesAcrossBlockBoundaries) {
  TempDir dir;
  std::string big;
  big.reserve(kHashBlockSize * 2 + 1);
  for (std::size_t i = 0; i < kHashBlockSize * 2 + 1; ++i) {
    big.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
  }
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"abc", "abc"},
      {"one-block", big.substr(0, kHashBlockSize)},
      {"block-plus-one", big.substr(0, kHashBlockSize + 1)},
      {"two-blocks-plus-one", big},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / c.name, c.bytes);
    auto digest = hash_file_sha256(dir.path() / c.name);
    ASSERT_TRUE(digest.has_value()) << c.name << ": " << digest.error().message();
    EXPECT_EQ(*digest, sha256_hex(c.bytes)) << c.name;
  }
  EXPECT_EQ(*hash_file_sha256(dir.path() / "empty"), known_answers()[0].digest);
}

TEST(HashFileSha256, ReportsTheErrorThatStoppedIt) {
  TempDir dir;
  auto missing = hash_file_sha256(dir.path() / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  // A folder opens but cannot be read.
  auto folder = hash_file_sha256(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST(DigestsEqual, IgnoresAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"ba7816bf", "BA7816BF", true},
      {"ba7816bf", "bA7816Bf", true},
      {"", "", true},
      {"ba7816bf", "ba7816b", false},
      {"ba7816bf", "ba7816bf0", false},
      {"ba7816bf", "ba7816be", false},
      // '@' and '`' sit next to the letters: they are not case variants.
      {"@", "`", false},
      {"[", "{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digests_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(digests_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(DecodeBase64Strict, AcceptsOnlyCanonicalPaddedStandardBase64) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", std::nullopt},        // padding left out
      {"Zm8", std::nullopt},       // padding left out
      {"Zg=", std::nullopt},       // padding cut short
      {"Zh==", std::nullopt},      // unused bits not zero
      {"Zm9=", std::nullopt},      // unused bits not zero
      {"Zg==\n", std::nullopt},    // line break
      {" Zg==", std::nullopt},     // space
      {"Zm 9v", std::nullopt},     // space inside
      {"Zg==Zg==", std::nullopt},  // text after the padding
      {"Z===", std::nullopt},      // too much padding
      {"Zm9v====", std::nullopt},  // padding after a full group
      {"-_8=", std::nullopt},      // URL-safe alphabet
      {"Zm9v!", std::nullopt},     // not an alphabet character
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64_strict(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value()) << "'" << c.text << "'";
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << "'" << c.text << "'";
      EXPECT_EQ(encode_base64(as_bytes(*c.bytes)), c.text);
    } else {
      EXPECT_FALSE(decoded.has_value()) << "'" << c.text << "'";
    }
  }
}

TEST(DecodeBase64Strict, RoundTripsKeyAndSignatureSizes) {
  for (std::size_t n : {31u, 32u, 33u, 63u, 64u, 65u}) {
    std::vector<unsigned char> bytes(n);
    randombytes_buf(bytes.data(), n);
    std::string text = encode_base64(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    auto decoded = decode_base64_strict(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(std::vector<unsigned char>(decoded->begin(), decoded->end()), bytes);
  }
}

struct VectorFile {
  std::string name;
  std::size_t expected_cases;
};

TEST(VerifyEd25519Strict, EveryReferenceVectorGetsItsVerdict) {
  const fs::path folder = fs::path(ZORVIK_TEST_DATA_DIR) / "ed25519";
  const VectorFile files[] = {
      {"rfc8032_7_1.json", 14},
      {"speccheck_libsodium.json", 12},
      {"cctv_ed25519vectors_libsodium.json", 914},
  };
  for (const auto& file : files) {
    std::ifstream in(folder / file.name, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << (folder / file.name);
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << file.name;
    const auto& cases = doc.at("cases");
    ASSERT_EQ(cases.size(), file.expected_cases) << file.name;
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      const std::string verdict = c.at("expected_libsodium_strict").get<std::string>();
      ASSERT_TRUE(verdict == "accept" || verdict == "reject") << file.name << " #" << i;
      auto pub = from_hex(c.at("pub_hex").get<std::string>());
      auto msg = from_hex(c.at("msg_hex").get<std::string>());
      auto sig = from_hex(c.at("sig_hex").get<std::string>());
      bool ok = verify_ed25519_strict(pub, msg, sig);
      EXPECT_EQ(ok, verdict == "accept") << file.name << " #" << i << " " << c.value("note", "")
                                         << c.value("flags", nlohmann::json::array()).dump();
      accepted += ok ? 1 : 0;
      // Every key a signature was accepted under is a point of the curve.
      if (ok) {
        EXPECT_TRUE(ed25519_point_decompresses(pub)) << file.name << " #" << i;
      }
    }
    if (file.name.starts_with("cctv")) {
      EXPECT_EQ(accepted, 43u);
    } else if (file.name.starts_with("speccheck")) {
      EXPECT_EQ(accepted, 1u);
    } else {
      EXPECT_EQ(accepted, 4u);
    }
  }
}

TEST(VerifyEd25519Strict, RefusesWrongSizes) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(crypto_sign_keypair(pk, sk), 0);
  const std::string message = "zorvik";
  std::vector<std::uint8_t> sig(crypto_sign_BYTES);
  crypto_sign_detached(sig.data(), nullptr, as_bytes(message).data(), message.size(), sk);
  std::vector<std::uint8_t> key(pk, pk + sizeof pk);
  ASSERT_TRUE(verify_ed25519_strict(key, as_bytes(message), sig));

  auto longer_sig = sig;
  longer_sig.push_back(0);
  auto shorter_sig = sig;
  shorter_sig.pop_back();
  auto longer_key = key;
  longer_key.push_back(0);
  auto shorter_key = key;
  shorter_key.pop_back();
  EXPECT_FALSE(verify_ed25519_strict(key, as_bytes(message), longer_sig));
  EXPECT_FALSE(verify_ed25519_strict(key, as_bytes(message), shorter_sig));
  EXPECT_FALSE(verify_ed25519_strict(longer_key, as_bytes(message), sig));
  EXPECT_FALSE(verify_ed25519_strict(shorter_key, as_bytes(message), sig));
  EXPECT_FALSE(verify_ed25519_strict({}, as_bytes(message), {}));
}

TEST(Ed25519PointDecompresses, TellsCurvePointsFromOtherBytes) {
  auto encode_y = [](std::uint8_t low, bool sign, bool above_p) {
    // above_p: the y value p + low (p = 2^255 - 19), a non-canonical encoding.
    std::vector<std::uint8_t> key(32, 0);
    if (above_p) {
      key.assign(32, 0xff);
      key[31] = 0x7f;
      key[0] = static_cast<std::uint8_t>(0xed + low);
    } else {
      key[0] = low;
    }
    if (sign) key[31] |= 0x80;
    return key;
  };
  struct Case {
    std::uint8_t y;
    bool sign;
    bool above_p;
    bool on_curve;
  };
  // (y^2 - 1) / (d y^2 + 1) is a square for y = 0, 1, 3 and not for 2, 7.
  const Case cases[] = {
      {0, false, false, true},  {1, false, false, true},  {3, false, false, true},
      {3, true, false, true},   {2, false, false, false}, {2, true, false, false},
      {7, false, false, false}, {1, false, true, true},  // p + 1 reads as 1
      {2, false, true, false},                           // p + 2 reads as 2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ed25519_point_decompresses(encode_y(c.y, c.sign, c.above_p)), c.on_curve)
        << "y=" << int(c.y) << " sign=" << c.sign << " above_p=" << c.above_p;
  }
  for (int i = 0; i < 16; ++i) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    EXPECT_TRUE(ed25519_point_decompresses(std::vector<std::uint8_t>(pk, pk + 32)));
    EXPECT_FALSE(ed25519_point_decompresses(std::vector<std::uint8_t>(pk, pk + 31)));
  }
  EXPECT_FALSE(ed25519_point_decompresses(std::vector<std::uint8_t>(33, 0)));
}

}  // namespace
}  // namespace zorvik
