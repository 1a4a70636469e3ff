// The update check and the release's files. Without a release the service
// answers that the launcher is up to date; with one (ServiceState's
// update_release, or --update-image/--update-version of the program) it
// offers the full executable at /files/update/full and, when a patch is
// given, the patch at /files/update/patch, signed with the development key.
#include "core/util/crypto.h"
#include "tests/support/dev_release_key.h"
#include "tests/support/fake_service/fake_service.h"
#include "tests/support/update_fixtures.h"

namespace zorvik::fake {

using nlohmann::json;

ZORVIK_FAKE_SERVICE_AREA(update) {
  server.Get("/launcher/update", [&state](const httplib::Request&, httplib::Response& res) {
    if (!state.update_release) return reply_json(res, json{{"upToDate", true}, {"mandatory", false}});
    const ServiceState::UpdateRelease& r = *state.update_release;
    const std::string digest = sha256_hex(r.image);
    json body = {{"upToDate", false},
                 {"latest", r.version},
                 {"mandatory", r.mandatory},
                 {"sha256", digest},
                 {"size", r.image.size()},
                 {"signature", test::sign_update(test::SigningKey::dev(), r.version, digest)},
                 {"fullUrl", "/files/update/full"}};
    if (r.patch) {
      std::string patch_digest = sha256_hex(*r.patch);
      if (r.spoil_patch_digest) patch_digest = sha256_hex(std::string("not the patch"));
      body["patch"] = {{"url", state.base_url + "/files/update/patch"}, {"size", r.patch->size()}, {"sha256", patch_digest}};
    }
    reply_json(res, body);
  });
  server.Get("/files/update/full", [&state](const httplib::Request&, httplib::Response& res) {
    if (!state.update_release) return reply_error(res, 404, "not found");
    res.set_content(state.update_release->image, "application/octet-stream");
  });
  server.Get("/files/update/patch", [&state](const httplib::Request&, httplib::Response& res) {
    if (!state.update_release || !state.update_release->patch) return reply_error(res, 404, "not found");
    res.set_content(*state.update_release->patch, "application/octet-stream");
  });
}

}  // namespace zorvik::fake
