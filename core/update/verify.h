// Whether a downloaded or patched launcher image may replace the running
// executable: its digest is the announced one, the release key signed the
// version with that digest, and it is a 64-bit Windows GUI executable. And the
// swap that puts it in place with the old executable kept beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/update/update_error.h"

namespace zorvik {

// "<prefix>:<version>:<sha256 in lower case>"; the prefix is the build's
// update-signing text unless one is given.
std::string update_signing_message(std::string_view version, std::string_view sha256);
std::string update_signing_message(std::string_view prefix, std::string_view version, std::string_view sha256);

// The release key text as a usable Ed25519 key: standard Base64 of 32 bytes
// that decompress to a curve point. None otherwise.
std::optional<std::vector<uint8_t>> decode_release_key(std::string_view key_base64);

// The digest (HashMismatch), the release key (NoReleaseKey), the signature's
// Base64 and length and its strict verification (NotSigned), in that order.
std::expected<void, UpdateError> verify_update_signature(std::span<const uint8_t> image, std::string_view version,
                                                         std::string_view sha256, std::string_view signature,
                                                         std::string_view release_key);
// The signature checks, then the executable headers (InvalidImage).
std::expected<void, UpdateError> verify_update_image(std::span<const uint8_t> image, std::string_view version,
                                                     std::string_view sha256, std::string_view signature,
                                                     std::string_view release_key);

// Replaces the executable at `exe` by the image: checks the headers again,
// writes "<exe>.new" durably, deletes "<exe>.old", makes "<exe>.old" a second
// name (or a copy) of the executable and moves "<exe>.new" over the
// executable in one step, so that the executable's path holds the old or the
// new image at every moment. Where the system cannot replace the file in one
// step (Windows, for a running program's image), "<exe>.old" is dropped again
// and the executable is renamed to "<exe>.old" and "<exe>.new" to the
// executable's path, each rename on the disk before the next; when the last
// rename fails the old executable is moved back. Errors are the system's own.
std::expected<void, IoFailure> install_update_image(const std::filesystem::path& exe, std::span<const uint8_t> image);

// Puts the previous executable back after an install whose new image cannot
// be started: "<exe>.old" is renamed over the executable's path (the new
// image goes), on the disk before it returns, as the install does when its
// last rename fails. The system's error when it cannot.
std::expected<void, IoFailure> undo_update_install(const std::filesystem::path& exe);

// Called between the steps of install_update_image, for the swap's kill test:
// 1 after ".new" is written, 2 after ".old" is deleted, 3 once ".old" holds
// the old executable beside it, 4 once the executable's path holds the new
// image. Empty by default.
using SwapStepHook = void (*)(int step);
void set_swap_step_hook(SwapStepHook hook);

}  // namespace zorvik
