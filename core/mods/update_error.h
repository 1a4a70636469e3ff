// The error of signed artefacts (launcher updates and mod files), with the
// display texts the update status shows. Mod synchronisation uses the
// signature kinds; the self-update adds its own on top.
#pragma once

#include <string>
#include <system_error>

namespace zorvik {

enum class UpdateErrorKind { NotSigned, HashMismatch, NoReleaseKey, Io, Patch };

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::NotSigned;
  std::error_code io;  // Io
  std::string text;    // Patch

  static UpdateError not_signed() { return {UpdateErrorKind::NotSigned, {}, {}}; }
  static UpdateError hash_mismatch() { return {UpdateErrorKind::HashMismatch, {}, {}}; }
  static UpdateError no_release_key() { return {UpdateErrorKind::NoReleaseKey, {}, {}}; }
  static UpdateError io_error(std::error_code ec) { return {UpdateErrorKind::Io, ec, {}}; }
  static UpdateError patch(std::string text) { return {UpdateErrorKind::Patch, {}, std::move(text)}; }
  bool operator==(const UpdateError&) const = default;
};

// "update is not signed by the zorvik release key",
// "downloaded update doesn't match the release (hash mismatch)",
// "no release public key in this build; updates are disabled",
// the system's text of an I/O error, "patch failed: <text>".
std::string format_update_error(const UpdateError& error);

}  // namespace zorvik
