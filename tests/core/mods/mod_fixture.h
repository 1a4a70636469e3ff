// Small fixtures for the mod tests: a temporary game folder and mod entries
// signed with a key the test made.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "core/mods/paths.h"
#include "core/mods/records.h"
#include "core/util/crypto.h"
#include "tests/support/dev_release_key.h"
#include "tests/support/http_server.h"
#include "tests/support/links.h"

namespace zorvik::test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("zorvik-mods-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    path_ = std::filesystem::canonical(path_);
  }
  ~TempDir() {
    std::error_code ec;
    remove_links_within(path_);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A mod pak whose digest and size are those of `content`.
inline ModEntry pak_mod(std::string id, std::string file_name, std::string_view content) {
  ModEntry mod;
  mod.id = id;
  mod.name = "Mod " + id;
  mod.version = "1.0";
  mod.fileName = std::move(file_name);
  mod.sha256 = sha256_hex(content);
  mod.size = content.size();
  mod.url = "/files/" + mod.fileName;
  return mod;
}

// A translation for a culture.
inline ModEntry locres_mod(std::string id, std::string culture, std::string_view content, bool optional = false) {
  ModEntry mod = pak_mod(id, std::string(kLocresFileName), content);
  mod.kind = ModKind::locres;
  mod.culture = std::move(culture);
  mod.optional = optional;
  mod.url = "/files/" + *mod.culture + "/Game.locres";
  return mod;
}

// Signs the entry as the service would (over its install name and digest).
inline ModEntry signed_with(const SigningKey& key, ModEntry mod) {
  auto name = mod_install_name(mod);
  mod.signature = sign_mod(key, name ? *name : mod.fileName, mod.sha256);
  return mod;
}

// A file body as the mod host serves it.
inline Reply octets(std::string body) { return Reply::text(std::move(body), 200, "application/octet-stream"); }

}  // namespace zorvik::test
