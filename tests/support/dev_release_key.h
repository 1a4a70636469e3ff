// Ed25519 signing for tests and the local fake service. The development key
// pair is for loopback use only: its public half is the release key of the
// `dev` preset, so a development launcher accepts what the fake service
// signs. Unit tests make keys of their own with SigningKey::generate().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvik::test {

// The development release key pair (standard Base64): public key and seed.
inline constexpr std::string_view kDevReleasePublicKey = "hQEv8pR61Iai2xBADjwOi/KBfocNCFpBM5UHMtIGo0w=";
inline constexpr std::string_view kDevReleaseSeed = "kFlHEUvFYcpv1Z+maCu+ah1H/WNR1hYd/Zcl+yPj4lI=";

class SigningKey {
 public:
  // A fresh random key pair.
  static SigningKey generate();
  // The development key pair above.
  static SigningKey dev();

  // The public key as 44 characters of standard Base64.
  std::string public_base64() const;
  // The 64-byte signature of the message as standard Base64.
  std::string sign_base64(std::string_view message) const;

 private:
  std::array<uint8_t, 32> public_{};
  std::array<uint8_t, 64> secret_{};
};

// Standard Base64 of bytes, with padding.
std::string base64_encode(std::string_view bytes);

// The signature of a mod file as the service sends it: over the build's
// mod-signing prefix, the install name, ":" and the digest in lower case.
std::string sign_mod(const SigningKey& key, std::string_view install_name, std::string_view sha256);

// One file as the service lists it for the mod synchronisation.
struct ModFile {
  std::string id;
  std::string name;
  std::string fileName;
  std::string content;  // the bytes served; the list carries their size and digest
  std::string url;      // where it is served (a path on the service, or an absolute address)
  std::string kind = "pak";
  std::optional<std::string> culture;
  bool optional = false;
  std::string version = "1.0";
  std::string description;
  nlohmann::json build;  // written under "build" unless null
};

// The name a file is signed under: "<culture>/Game.locres" for a translation,
// its fileName otherwise.
std::string mod_signing_name(const ModFile& file);

// The list entry of a file: its digest and size, signed with the key.
nlohmann::json signed_mod_entry(const SigningKey& key, const ModFile& file);

// {"mods": [...]} of the files, each signed with the key.
nlohmann::json signed_mod_list(const SigningKey& key, const std::vector<ModFile>& files);

}  // namespace zorvik::test
