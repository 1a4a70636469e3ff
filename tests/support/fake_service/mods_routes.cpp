// The mod lists of SCUM and The Isle and their files, signed with the
// development release key so that a launcher of the dev preset installs them.
// The files are described in data/mods.json: per game a list of entries with
// the list's own fields plus either "content" (the file's text) or "bytes"
// (a length; the file is then a fixed byte pattern of that length).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/dev_release_key.h"
#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string pattern_bytes(size_t length, const std::string& seed) {
  std::string out(length, '\0');
  uint32_t x = 2166136261u;
  for (char c : seed) x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
  for (size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

// The game's files from the sample data, each with the address it is served at.
std::vector<test::ModFile> files_of(const json& all, const std::string& game) {
  std::vector<test::ModFile> files;
  if (!all.is_object() || !all.contains(game) || !all[game].is_array()) return files;
  for (const json& item : all[game]) {
    if (!item.is_object()) continue;
    test::ModFile f;
    f.id = item.value("id", "");
    f.name = item.value("name", f.id);
    f.fileName = item.value("fileName", "");
    f.version = item.value("version", "1.0");
    f.description = item.value("description", "");
    f.kind = item.value("kind", "pak");
    f.optional = item.value("optional", false);
    if (item.contains("culture") && item["culture"].is_string()) f.culture = item["culture"].get<std::string>();
    if (item.contains("build")) f.build = item["build"];
    if (item.contains("bytes") && item["bytes"].is_number_unsigned())
      f.content = pattern_bytes(item["bytes"].get<size_t>(), f.id);
    else
      f.content = item.value("content", "");
    f.url = "/files/mods/" + game + "/" + f.id;
    files.push_back(std::move(f));
  }
  return files;
}

// Both games' files as data/mods.json last described them. The file is read
// again only when its time or size changed, so that a list of thousands of
// files is not rebuilt for every file request.
class ModFiles {
 public:
  struct Listing {
    std::map<std::string, std::vector<test::ModFile>> games;
  };

  std::shared_ptr<const Listing> current(const ServiceState& state) {
    std::error_code ec;
    fs::path path = state.data_dir() / "mods.json";
    auto time = fs::last_write_time(path, ec);
    uint64_t size = ec ? 0 : fs::file_size(path, ec);
    std::lock_guard lock(mutex_);
    if (listing_ && !ec && time == time_ && size == size_) return listing_;
    json all = state.sample("mods");
    auto fresh = std::make_shared<Listing>();
    for (const char* game : {"scum", "theisle"}) fresh->games[game] = files_of(all, game);
    if (!ec) {
      time_ = time;
      size_ = size;
      listing_ = fresh;
    } else {
      listing_.reset();
    }
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const Listing> listing_;
  fs::file_time_type time_{};
  uint64_t size_ = 0;
};

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(mods) {
  auto files = std::make_shared<ModFiles>();
  server.Get("/launcher/mods", [&state, files](const httplib::Request& req, httplib::Response& res) {
    std::string game = req.has_param("game") ? req.get_param_value("game") : "scum";
    if (game != "scum" && game != "theisle") return reply_error(res, 400, "Game không hợp lệ");
    reply_json(res, test::signed_mod_list(test::SigningKey::dev(), files->current(state)->games.at(game)));
  });
  server.Get(R"(/files/mods/(scum|theisle)/([A-Za-z0-9_.-]+))",
             [&state, files](const httplib::Request& req, httplib::Response& res) {
               auto listing = files->current(state);
               for (const test::ModFile& f : listing->games.at(req.matches[1].str())) {
                 if (f.id != req.matches[2].str()) continue;
                 res.set_content(f.content, "application/octet-stream");
                 return;
               }
               reply_error(res, 404, "not found");
             });
}

}  // namespace zorvik::fake
