#include "tests/support/dev_release_key.h"

#include <sodium.h>

#include <cassert>
#include <cctype>
#include <vector>

#include "zorvik/build_config.h"

namespace zorvik::test {

namespace {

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
  for (char c : sha256) message += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key.sign_base64(message);
}

}  // namespace zorvik::test
