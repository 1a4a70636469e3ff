/*
 * Turns an update error into its display text; only the I/O kind reads `io` and only the patch
 * kind reads `text`.
 */
#include "core/mods/update_error.h"

namespace zorvik {

std::string format_update_error(const UpdateError& error) {
  switch (error.kind) {
    case UpdateErrorKind::NotSigned: return "update is not signed by the zorvik release key";
    case UpdateErrorKind::HashMismatch: return "downloaded update doesn't match the release (hash mismatch)";
    case UpdateErrorKind::NoReleaseKey: return "no release public key in this build; updates are disabled";
    // A code 5 with the message "Access is denied." gives "Access is denied. (os error 5)".
    case UpdateErrorKind::Io: return error.io.message() + " (os error " + std::to_string(error.io.value()) + ")";
    case UpdateErrorKind::Patch: return "patch failed: " + error.text;
  }
  return {};
}

}  // namespace zorvik
