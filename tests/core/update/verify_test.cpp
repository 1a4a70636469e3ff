// The signature checks of an update image and of a directive, and the swap
// that installs an image beside the running executable.
#include "core/update/verify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/update/directive.h"
#include "core/util/crypto.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_fixtures.h"
#include "zorvik/build_config.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zorvik {
namespace {

namespace fs = std::filesystem;

using test::bytes_of;

using test::upper;

// The signature with L (the group order) added to its scalar half: the same
// signature to a lax verifier, a non-canonical one to a strict verifier.
std::string plus_group_order(const std::string& signature_base64) {
  // Little-endian like the scalar in bytes 32 to 63 of a signature, so equal indexes add up. The
  // first 16 bytes are the low half of L, and the last byte, 0x10, is its 2^252.
  static const uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Takes the Base64 text of a full 64-byte signature; the first half stays as it is and only the
  // scalar half changes.
  auto sig = decode_base64_strict(signature_base64);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Byte addition with carry: 0x20 + 0xed is 0x10d, so 0x0d is stored and 1 goes to the next
    // byte. A canonical scalar is below L, so the sum stays below 2^254 and nothing is carried out
    // of the last byte.
    const unsigned sum = (*sig)[32 + i] + kL[i] + carry;
    (*sig)[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  return encode_base64(*sig);
}

// Well-formed Base64 whose only defect is the decoded length. 31, 32 and 33 bytes all encode to 44
// characters, so the length of the text can't tell such a key from a good one; the decoded bytes
// must be counted.
std::string base64_of_length(size_t n) { return encode_base64(std::vector<uint8_t>(n, 0x42)); }

// The identity point as a key, and a signature (R = identity, S = 0) that a
// verifier without the small-order checks accepts for every message.
const std::string kIdentityKey = encode_base64(std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
const std::string kIdentityForgery = [] {
  // With R and the key both the identity and S = 0, the equation S*B = R + k*A holds for every k.
  // The message enters only through k, so it no longer matters what was signed.
  std::vector<uint8_t> sig(64, 0);
  sig[0] = 1;
  return encode_base64(sig);
}();

// A 32-byte text that is no point of the curve.
std::string non_point_key() {
  std::vector<uint8_t> key(32, 0);
  // Tries small y values until one has no matching x. 0 and 1 are left out because both are y
  // coordinates of curve points. An empty result means that none was found, which the caller has
  // to rule out.
  for (int y = 2; y < 256; ++y) {
    key[0] = static_cast<uint8_t>(y);
    if (!ed25519_point_decompresses(key)) return encode_base64(key);
  }
  return {};
}

// A canonical key text with one padding bit set: the same bytes to a lax
// decoder, refused by the strict one.
std::string non_canonical(const std::string& key) {
  std::string text = key;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 32 bytes are 256 bits, while 43 characters carry 258, so the last character has two spare bits
  // that a canonical text leaves at zero. Its alphabet index is then a multiple of 4, and "| 1"
  // always changes it: "E" (4) becomes "F" (5).
  const size_t last = text.size() - 2;  // the character before the single "="
  text[last] = alphabet[alphabet.find(text[last]) | 1];
  return text;
}

TEST(UpdateSigningMessage, FieldsAndLowerCaseDigest) {
  // The digest is lowered inside the message, so the case in which it is announced has no effect
  // on what is signed.
  EXPECT_EQ(update_signing_message("0.29.0", "ABCdef"), std::string(build::kUpdateSignPrefix) + ":0.29.0:abcdef");
  EXPECT_EQ(std::string_view(build::kUpdateSignPrefix).size(), 15u);
}

// Each row departs from the valid one and names the error kind it must give. A bad key is
// NoReleaseKey, a bad signature under a usable key is NotSigned, and a digest that isn't the
// image's is HashMismatch.
TEST(VerifyUpdateSignature, DecisionTable) {
  const auto key = test::SigningKey::generate();
  const std::string image = test::PeImageBuilder().build();
  const std::string digest = sha256_hex(image);
  const std::string good = test::sign_update(key, "0.29.0", digest);
  // Signed directly, not through sign_update, so that the upper-case digest really is in the
  // signed text. The verifier rebuilds the message in lower case and the two differ.
  const std::string over_upper = key.sign_base64(std::string(build::kUpdateSignPrefix) + ":0.29.0:" + upper(digest));
  // Valid Base64, so the row reaches the length check and doesn't fail at decoding.
  const std::string sig63 = encode_base64(std::vector<uint8_t>(63, 1));
  // An empty text here would turn the "no curve point" row into a second empty-key row, which
  // expects the same error and would pass without testing the point.
  ASSERT_NE(non_point_key(), "");
  using K = UpdateErrorKind;
  struct Row {
    std::string name;
    std::string sha256;
    std::string signature;
    std::string key;
    // nullopt means that the signature must be accepted.
    std::optional<K> error;
  };
  // The last row has two defects, a short digest and an empty key, and expects HashMismatch: the
  // digest is compared before the key is looked at. The row without padding cuts the 44-character
  // key text to 43, which drops just the "=".
  const Row rows[] = {
      {"valid", digest, good, key.public_base64(), std::nullopt},
      {"digest announced in upper case", upper(digest), good, key.public_base64(), std::nullopt},
      {"signed over the upper-case digest", digest, over_upper, key.public_base64(), K::NotSigned},
      {"S plus the group order", digest, plus_group_order(good), key.public_base64(), K::NotSigned},
      {"identity key forgery", digest, kIdentityForgery, kIdentityKey, K::NotSigned},
      {"63-byte signature", digest, sig63, key.public_base64(), K::NotSigned},
      {"signature not Base64", digest, "%%%", key.public_base64(), K::NotSigned},
      {"another key", digest, good, test::SigningKey::generate().public_base64(), K::NotSigned},
      {"another version signed", digest, test::sign_update(key, "0.29.1", digest), key.public_base64(), K::NotSigned},
      {"empty key", digest, good, "", K::NoReleaseKey},
      {"key not Base64", digest, good, "not a key!", K::NoReleaseKey},
      {"31-byte key", digest, good, base64_of_length(31), K::NoReleaseKey},
      {"33-byte key", digest, good, base64_of_length(33), K::NoReleaseKey},
      {"key without its padding", digest, good, key.public_base64().substr(0, 43), K::NoReleaseKey},
      {"non-canonical key Base64", digest, good, non_canonical(key.public_base64()), K::NoReleaseKey},
      {"key that is no curve point", digest, good, non_point_key(), K::NoReleaseKey},
      {"digest differs", sha256_hex(std::string("other")), good, key.public_base64(), K::HashMismatch},
      {"digest one digit short", digest.substr(1), good, "", K::HashMismatch},
  };
  for (const Row& row : rows) {
    auto r = verify_update_signature(bytes_of(image), "0.29.0", row.sha256, row.signature, row.key);
    if (!row.error) {
      EXPECT_TRUE(r.has_value()) << row.name;
    } else {
      // ASSERT, not EXPECT, because error() may be read only when there is no value.
      ASSERT_FALSE(r.has_value()) << row.name;
      EXPECT_EQ(r.error().kind, *row.error) << row.name;
    }
  }
}

TEST(VerifyUpdateImage, SignedButNotALauncherIsInvalidImage) {
  const auto key = test::SigningKey::generate();
  test::PeImageBuilder builder;
  // Digest and signature are made from this same image below, so they are right and only the check
  // of the executable itself can fail.
  builder.subsystem = 3;
  const std::string image = builder.build();
  const std::string digest = sha256_hex(image);
  auto r = verify_update_image(bytes_of(image), "0.29.0", digest, test::sign_update(key, "0.29.0", digest),
                               key.public_base64());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateErrorKind::InvalidImage);
  EXPECT_EQ(format_update_error(r.error()), "update is not a valid launcher executable: not a GUI program (subsystem 3)");
  // The signature is checked first: unsigned and not a launcher is NotSigned.
  auto unsigned_one = verify_update_image(bytes_of(image), "0.29.0", digest, kIdentityForgery, key.public_base64());
  EXPECT_EQ(unsigned_one.error().kind, UpdateErrorKind::NotSigned);
}

TEST(VerifyDirectiveSignature, DecisionTable) {
  const auto key = test::SigningKey::generate();
  // Signed with the digest "ABC" in upper case; the valid row passes because signer and verifier
  // both lower it.
  auto signed_one = test::sign_directive(key, "stable", 12, "0.29.0", "ABC");
  Directive d{"stable", 12, "0.29.0", "ABC", false, "2026-01-01T00:00:00Z"};
  // The final 0 is the rollback flag. publishedAt is missing from the message, which is why the
  // row that changes it still verifies.
  EXPECT_EQ(directive_signing_message(d), std::string(build::kDirectiveSignPrefix) + ":stable:12:0.29.0:abc:0");
  EXPECT_EQ(std::string_view(build::kDirectiveSignPrefix).size(), 16u);
  Directive upper_signed = d;
  const std::string over_upper =
      key.sign_base64(std::string(build::kDirectiveSignPrefix) + ":stable:12:0.29.0:ABC:0");
  using K = UpdateErrorKind;
  struct Row {
    std::string name;
    Directive directive;
    std::string signature;
    std::string key;
    std::optional<K> error;
  };
  Directive rolled = d;
  // The flag is part of the message, so a signature for an ordinary directive can't be reused for
  // a rollback.
  rolled.rollback = true;
  Directive later = d;
  later.publishedAt = "another time";  // not signed
  // No image is involved here, so "ABC" can stand as a digest and no row expects HashMismatch.
  const Row rows[] = {
      {"valid", d, signed_one.signature, key.public_base64(), std::nullopt},
      {"publishedAt is not signed", later, signed_one.signature, key.public_base64(), std::nullopt},
      {"rollback flag changed", rolled, signed_one.signature, key.public_base64(), K::NotSigned},
      {"signed over the upper-case digest", d, over_upper, key.public_base64(), K::NotSigned},
      {"S plus the group order", d, plus_group_order(signed_one.signature), key.public_base64(), K::NotSigned},
      {"identity key forgery", d, kIdentityForgery, kIdentityKey, K::NotSigned},
      {"63-byte signature", d, encode_base64(std::vector<uint8_t>(63, 1)), key.public_base64(), K::NotSigned},
      {"31-byte key", d, signed_one.signature, base64_of_length(31), K::NoReleaseKey},
      {"33-byte key", d, signed_one.signature, base64_of_length(33), K::NoReleaseKey},
      {"non-canonical key Base64", d, signed_one.signature, non_canonical(key.public_base64()), K::NoReleaseKey},
      {"key that is no curve point", d, signed_one.signature, non_point_key(), K::NoReleaseKey},
      {"empty key", d, signed_one.signature, "", K::NoReleaseKey},
  };
  for (const Row& row : rows) {
    auto r = verify_directive_signature(row.directive, row.signature, row.key);
    if (!row.error) {
      EXPECT_TRUE(r.has_value()) << row.name;
    } else {
      ASSERT_FALSE(r.has_value()) << row.name;
      EXPECT_EQ(r.error().kind, *row.error) << row.name;
    }
  }
}

// ---- The swap -------------------------------------------------------------------

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(InstallUpdateImage, SwapsAndKeepsTheOldExecutable) {
  test::TempFolder temp;
  const fs::path exe = temp / "zorvik-launcher";
  write(exe, "old executable");
  // Files left at both side names must not block a new install: the swap overwrites or deletes
  // them.
  write(temp / "zorvik-launcher.new", "leftover of an earlier attempt");
  write(temp / "zorvik-launcher.old", "leftover previous executable");
  test::PeImageBuilder builder;
  builder.payload = "version 0.29.0";
  const std::string image = builder.build();
  ASSERT_TRUE(install_update_image(exe, bytes_of(image)).has_value());
  EXPECT_EQ(test::file_text(exe), image);
  // The previous executable replaces the leftover text, so ".old" is always the image that ran
  // before this install.
  EXPECT_EQ(test::file_text(temp / "zorvik-launcher.old"), "old executable");
  EXPECT_FALSE(fs::exists(temp / "zorvik-launcher.new"));
}

TEST(InstallUpdateImage, RefusesAnInvalidImageAndTouchesNothing) {
  test::TempFolder temp;
  const fs::path exe = temp / "zorvik-launcher";
  write(exe, "old executable");
  test::PeImageBuilder builder;
  // The payload is otherwise a normal image; the machine field alone makes it invalid.
  builder.machine = 0x014C;
  auto r = install_update_image(exe, bytes_of(builder.build()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoKind::InvalidData);
  EXPECT_EQ(format_io_failure(r.error()), "not an x64 executable (machine 0x014c)");
  EXPECT_EQ(test::file_text(exe), "old executable");
  // One entry, the executable itself: the image is checked before a ".new" is written or an ".old"
  // touched.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(InstallUpdateImage, MissingExecutableFailsAtTheFirstRename) {
  test::TempFolder temp;
  const fs::path exe = temp / "gone";
  // The image is valid, so the install gets past its check and writes ".new" before it finds no
  // executable to keep as ".old".
  auto r = install_update_image(exe, bytes_of(test::PeImageBuilder().build()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(temp / "gone.new"));  // a written ".new" may stay
}

TEST(InstallUpdateImage, FailedSecondRenameMovesTheOldExecutableBack) {
  // The ".new" file disappears between the two renames: the second rename
  // fails and the old executable is moved back to its path.
  test::TempFolder temp;
  const fs::path exe = temp / "zorvik-launcher";
  write(exe, "old executable");
  // A lambda can use a static local without capturing it. The path is assigned on its own line
  // because a static initializer runs once, and a repeated run of the test has a new folder.
  static fs::path fresh;
  fresh = temp / "zorvik-launcher.new";
  set_swap_step_hook([](int step) {
    // Step 3 is reported when ".old" already holds the old executable and ".new" hasn't been moved
    // yet, the one point where removing ".new" forces the undo.
    if (step == 3) fs::remove(fresh);
  });
  auto r = install_update_image(exe, bytes_of(test::PeImageBuilder().build()));
  // The hook is global, so it is cleared before the first ASSERT, which could leave the test early
  // and let later installs run it.
  set_swap_step_hook(nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(test::file_text(exe), "old executable");
  EXPECT_FALSE(fs::exists(temp / "zorvik-launcher.old"));
}

#ifdef _WIN32
TEST(InstallUpdateImage, AFileHeldWithoutSharingFailsWithTheSystemsOwnText) {
  // An antivirus holding the executable open without sharing: the failure is
  // the sharing violation in the system's words, not a mapped errno text.
  test::TempFolder temp;
  const fs::path exe = temp / "zorvik-launcher.exe";
  write(exe, "old executable");
  // Share mode 0 refuses other opens for reading, writing or deleting until the handle is closed.
  // It is closed before the checks, as they read the same file.
  HANDLE held = ::CreateFileW(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto r = install_update_image(exe, bytes_of(test::PeImageBuilder().build()));
  ::CloseHandle(held);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
  // The system's message depends on its language, so the expected text is built from the same
  // category and not written out.
  EXPECT_EQ(format_io_failure(r.error()), std::system_category().message(ERROR_SHARING_VIOLATION) + " (os error 32)");
  EXPECT_EQ(test::file_text(exe), "old executable");
  // A second name of the old executable made for the one-step replace may
  // stay (the holder refuses its deletion too); never anything else.
  if (fs::exists(temp / "zorvik-launcher.exe.old")) {
    EXPECT_EQ(test::file_text(temp / "zorvik-launcher.exe.old"), "old executable");
  }
}
#endif

}  // namespace
}  // namespace zorvik
