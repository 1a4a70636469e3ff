// The error of signed artefacts (launcher updates and mod files) and of the
// self-update's steps, with the display texts the update status shows. Mod
// synchronisation uses the signature kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "core/api/client.h"
#include "core/update/pe_image.h"

namespace zorvik {

// The kind of an I/O failure that is not the system's own (the patch reader's
// and the decoder's).
enum class IoKind { System, UnexpectedEof, InvalidData, InvalidInput, OutOfMemory, Interrupted };

// An I/O failure: a system error (its code), or a failure with a kind and a
// fixed text ("failed to fill whole buffer", "corrupt deflate stream", ...).
struct IoFailure {
  IoKind kind = IoKind::System;
  std::error_code code;  // System
  std::string text;      // the other kinds
  static IoFailure system(std::error_code code) { return {IoKind::System, code, {}}; }
  static IoFailure of(IoKind kind, std::string text) { return {kind, {}, std::move(text)}; }
  bool operator==(const IoFailure&) const = default;
};

// The system's description and number ("No such file or directory (os error
// 2)"), or the failure's own text.
std::string format_io_failure(const IoFailure& failure);

enum class UpdateErrorKind { NotSigned, HashMismatch, NoReleaseKey, InvalidImage, Patch, Io, Api };

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::NotSigned;
  std::error_code io;                // Io: a system failure
  std::string text;                  // Patch: the description; Io: a failure's own text
  IoKind io_kind = IoKind::System;   // Io
  std::optional<PeImageError> image;  // InvalidImage
  std::optional<ApiError> api;        // Api

  static UpdateError not_signed() { return {UpdateErrorKind::NotSigned, {}, {}}; }
  static UpdateError hash_mismatch() { return {UpdateErrorKind::HashMismatch, {}, {}}; }
  static UpdateError no_release_key() { return {UpdateErrorKind::NoReleaseKey, {}, {}}; }
  static UpdateError io_error(std::error_code ec) { return {UpdateErrorKind::Io, ec, {}}; }
  static UpdateError io_failure(IoFailure f) { return {UpdateErrorKind::Io, f.code, std::move(f.text), f.kind}; }
  static UpdateError patch(std::string text) { return {UpdateErrorKind::Patch, {}, std::move(text)}; }
  static UpdateError invalid_image(PeImageError e) {
    UpdateError u{UpdateErrorKind::InvalidImage, {}, {}};
    u.image = std::move(e);
    return u;
  }
  static UpdateError api_error(ApiError e) {
    UpdateError u{UpdateErrorKind::Api, {}, {}};
    u.api = std::move(e);
    return u;
  }
  bool operator==(const UpdateError&) const = default;
};

// "update is not signed by the zorvik release key",
// "downloaded update doesn't match the release (hash mismatch)",
// "no release public key in this build; updates are disabled",
// "update is not a valid launcher executable: <finding>", "patch failed: <text>",
// the I/O failure's text, the client error's display text.
std::string format_update_error(const UpdateError& error);

}  // namespace zorvik
