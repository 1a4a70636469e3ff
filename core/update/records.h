// Records of the update check reply: the offered version, an optional delta
// patch and an optional signed directive. Read only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json_record.h"

namespace zorvik {

// All three fields are required, so a patch object has to be complete; a reply without a patch
// leaves out the object itself.
struct PatchInfo {
  std::string url;
  uint64_t size = 0;   // bytes of the patch file
  std::string sha256;  // hex, of the patch file as downloaded
  bool operator==(const PatchInfo&) const = default;

  static constexpr std::string_view record_name = "PatchInfo";
  // Pairs each JSON key with the member it fills. A new member has to be listed here too, or the
  // reader does not know of it.
  static auto record_fields() {
    return std::tuple{rec::required("url", &PatchInfo::url), rec::required("size", &PatchInfo::size),
                      rec::required("sha256", &PatchInfo::sha256)};
  }
};

// UpdateState::revisions keeps a revision floor by channel name, in the same 64-bit unsigned type
// as `revision`.
struct Directive {
  std::string channel;
  uint64_t revision = 0;
  std::string target;
  std::string targetSha256;
  bool rollback = false;
  std::string publishedAt;  // not part of the signed text
  // Compares publishedAt as well, so two directives with the same signed text can still be
  // unequal.
  bool operator==(const Directive&) const = default;

  static constexpr std::string_view record_name = "Directive";
  static auto record_fields() {
    using R = Directive;
    // The first four keys are required; a missing rollback reads as false and a missing
    // publishedAt as empty text.
    return std::tuple{rec::required("channel", &R::channel),
                      rec::required("revision", &R::revision),
                      rec::required("target", &R::target),
                      rec::required("targetSha256", &R::targetSha256),
                      rec::defaulted("rollback", &R::rollback, false),
                      rec::defaulted("publishedAt", &R::publishedAt, std::string())};
  }
};

// Only upToDate and mandatory are required. The other fields stay empty when the reply omits them,
// so a caller has to test each one before use: upToDate being false does not prove that latest,
// sha256 or signature came along.
struct UpdateInfo {
  bool upToDate = false;
  std::optional<std::string> latest;
  bool mandatory = false;
  std::optional<std::string> sha256;
  std::optional<uint64_t> size;
  std::optional<std::string> signature;  // standard Base64, 64-byte Ed25519 signature
  std::optional<std::string> fullUrl;
  std::optional<PatchInfo> patch;
  std::optional<Directive> directive;
  std::optional<std::string> directiveSignature;
  bool operator==(const UpdateInfo&) const = default;

  static constexpr std::string_view record_name = "UpdateInfo";
  static auto record_fields() {
    using R = UpdateInfo;
    // The optional fields are independent of each other here: a directive can arrive without
    // directiveSignature, and pairing them is left to the user of the record.
    return std::tuple{rec::required("upToDate", &R::upToDate),
                      rec::optional("latest", &R::latest),
                      rec::required("mandatory", &R::mandatory),
                      rec::optional("sha256", &R::sha256),
                      rec::optional("size", &R::size),
                      rec::optional("signature", &R::signature),
                      rec::optional("fullUrl", &R::fullUrl),
                      rec::optional("patch", &R::patch),
                      rec::optional("directive", &R::directive),
                      rec::optional("directiveSignature", &R::directiveSignature)};
  }
};

// The reply body of GET /launcher/update. There is no writer.
std::expected<UpdateInfo, std::string> deserialize_update_info(std::string_view body);
// These two read a record standing alone, not the one nested in a reply.
std::expected<PatchInfo, std::string> deserialize_patch_info(std::string_view body);
std::expected<Directive, std::string> deserialize_directive(std::string_view body);

}  // namespace zorvik
