/*
 * Turns update and I/O errors into display text, drawing on the payload that belongs to each kind.
 * An image or API error without its payload gives a shorter or empty text, as the optional is
 * tested first.
 */
#include "core/update/update_error.h"

namespace zorvik {

std::string format_io_failure(const IoFailure& failure) {
  // The other kinds leave the code at its default, whose message would describe success.
  if (failure.kind != IoKind::System) return failure.text;
  return failure.code.message() + " (os error " + std::to_string(failure.code.value()) + ")";
}

std::string format_update_error(const UpdateError& error) {
  switch (error.kind) {
    case UpdateErrorKind::NotSigned: return "update is not signed by the zorvik release key";
    case UpdateErrorKind::HashMismatch: return "downloaded update doesn't match the release (hash mismatch)";
    case UpdateErrorKind::NoReleaseKey: return "no release public key in this build; updates are disabled";
    case UpdateErrorKind::InvalidImage:
      return "update is not a valid launcher executable: " +
             (error.image ? format_pe_image_error(*error.image) : std::string());
    // Reassembles what UpdateError::io_failure took apart, so both error types give the same text.
    case UpdateErrorKind::Io: return format_io_failure(IoFailure{error.io_kind, error.io, error.text});
    case UpdateErrorKind::Patch: return "patch failed: " + error.text;
    case UpdateErrorKind::Api: return error.api ? format_api_error(*error.api) : std::string();
  }
  return {};
}

}  // namespace zorvik
