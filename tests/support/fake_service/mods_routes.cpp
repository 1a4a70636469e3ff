// The mod lists of SCUM and The Isle and their files, signed with the
// development release key so that a launcher of the dev preset installs them.
// The files are described in data/mods.json: per game a list of entries with
// the list's own fields plus either "content" (the file's text) or "bytes"
// (a length; the file is then a fixed byte pattern of that length).
#include <map>
#include <string>

#include "tests/support/dev_release_key.h"
#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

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
std::vector<test::ModFile> files_of(const ServiceState& state, const std::string& game) {
  std::vector<test::ModFile> files;
  json all = state.sample("mods");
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

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(mods) {
  server.Get("/launcher/mods", [&state](const httplib::Request& req, httplib::Response& res) {
    std::string game = req.has_param("game") ? req.get_param_value("game") : "scum";
    if (game != "scum" && game != "theisle") return reply_error(res, 400, "Game không hợp lệ");
    reply_json(res, test::signed_mod_list(test::SigningKey::dev(), files_of(state, game)));
  });
  server.Get(R"(/files/mods/(scum|theisle)/([A-Za-z0-9_.-]+))",
             [&state](const httplib::Request& req, httplib::Response& res) {
               for (const test::ModFile& f : files_of(state, req.matches[1].str())) {
                 if (f.id != req.matches[2].str()) continue;
                 res.set_content(f.content, "application/octet-stream");
                 return;
               }
               reply_error(res, 404, "not found");
             });
}

}  // namespace zorvik::fake
