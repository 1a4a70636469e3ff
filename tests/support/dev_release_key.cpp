/*
 * Makes Ed25519 keys with libsodium and uses them to build the signed mod list that the fake
 * service sends. signed_mod_list() calls signed_mod_entry() for each file, which hashes the
 * content, picks the name to sign and has sign_mod() sign both. Keys and signatures leave as
 * Base64 text through base64_encode().
 */
#include "tests/support/dev_release_key.h"

#include <sodium.h>

#include <cassert>
#include <cctype>
#include <vector>

#include "core/util/crypto.h"
#include "zorvik/build_config.h"

namespace zorvik::test {

namespace {

// sodium_init() returns 0 the first time, 1 when it was already done and -1 on failure, so calling
// this before each use is fine.
void init_sodium() {
  [[maybe_unused]] int rc = sodium_init();
  assert(rc >= 0);
}

}  // namespace

SigningKey SigningKey::generate() {
  init_sodium();
  SigningKey key;
  crypto_sign_keypair(key.public_.data(), key.secret_.data());
  return key;
}

SigningKey SigningKey::dev() {
  init_sodium();
  std::array<uint8_t, 32> seed{};
  size_t len = 0;
  // The 44 characters must decode to exactly 32 bytes, the seed size of Ed25519. The same seed
  // gives the same key pair in every run.
  [[maybe_unused]] int rc =
      sodium_base642bin(seed.data(), seed.size(), kDevReleaseSeed.data(), kDevReleaseSeed.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL);
  assert(rc == 0 && len == 32);
  SigningKey key;
  crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
  return key;
}

std::string base64_encode(std::string_view bytes) {
  init_sodium();
  // This length counts the terminating NUL: 32 bytes need 44 characters, so cap is 45 and the
  // final size 44.
  size_t cap = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(cap, '\0');
  sodium_bin2base64(out.data(), cap, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(cap - 1);  // drop the terminating NUL
  return out;
}

std::string SigningKey::public_base64() const {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(public_.data()), public_.size()));
}

std::string SigningKey::sign_base64(std::string_view message) const {
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return base64_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

std::string sign_mod(const SigningKey& key, std::string_view install_name, std::string_view sha256) {
  std::string message(build::kModSignPrefix);
  message += install_name;
  message += ':';
  // Lower case makes "AB12" and "ab12" sign alike; for the name "a.pak" the message is the prefix
  // followed by "a.pak:ab12". The cast is needed because tolower() is undefined for negative char
  // values.
  for (char c : sha256) message += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key.sign_base64(message);
}

std::string mod_signing_name(const ModFile& file) {
  // Culture "de" gives "de/Game.locres" whatever the fileName is; a locres file without a culture
  // is signed under its fileName.
  if (file.kind == "locres" && file.culture) return *file.culture + "/Game.locres";
  return file.fileName;
}

nlohmann::json signed_mod_entry(const SigningKey& key, const ModFile& file) {
  // One digest serves both the "sha256" field and the signature, so the two cannot differ.
  std::string digest = sha256_hex(std::string_view(file.content));
  nlohmann::json entry = nlohmann::json::object();
  entry["id"] = file.id;
  entry["name"] = file.name;
  entry["version"] = file.version;
  entry["fileName"] = file.fileName;
  entry["sha256"] = digest;
  entry["size"] = file.content.size();
  entry["signature"] = sign_mod(key, mod_signing_name(file), digest);
  entry["url"] = file.url;
  entry["description"] = file.description;
  entry["optional"] = file.optional;
  entry["kind"] = file.kind;
  if (file.culture) entry["culture"] = *file.culture;
  if (!file.build.is_null()) entry["build"] = file.build;
  return entry;
}

nlohmann::json signed_mod_list(const SigningKey& key, const std::vector<ModFile>& files) {
  // Starts as an array so that no files give [] and not null.
  nlohmann::json mods = nlohmann::json::array();
  for (const ModFile& file : files) mods.push_back(signed_mod_entry(key, file));
  return nlohmann::json{{"mods", std::move(mods)}};
}

}  // namespace zorvik::test
