#include "core/update/verify.h"

#include <cstdio>

#include "core/util/crypto.h"
#include "core/util/synced_write.h"
#include "zorvik/build_config.h"

namespace zorvik {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

SwapStepHook swap_hook = nullptr;

void step(int n) {
  if (swap_hook != nullptr) swap_hook(n);
}

}  // namespace

void set_swap_step_hook(SwapStepHook hook) { swap_hook = hook; }

std::string update_signing_message(std::string_view version, std::string_view sha256) {
  return update_signing_message(build::kUpdateSignPrefix, version, sha256);
}

std::string update_signing_message(std::string_view prefix, std::string_view version, std::string_view sha256) {
  std::string text;
  text.reserve(prefix.size() + version.size() + sha256.size() + 2);
  text.append(prefix).append(":").append(version).append(":").append(ascii_lower(sha256));
  return text;
}

std::optional<std::vector<uint8_t>> decode_release_key(std::string_view key_base64) {
  auto key = decode_base64_strict(key_base64);
  if (!key || key->size() != 32 || !ed25519_point_decompresses(*key)) return std::nullopt;
  return key;
}

std::expected<void, UpdateError> verify_update_signature(std::span<const uint8_t> image, std::string_view version,
                                                         std::string_view sha256, std::string_view signature,
                                                         std::string_view release_key) {
  if (!digests_equal(sha256_hex(image), sha256)) return std::unexpected(UpdateError::hash_mismatch());
  auto key = decode_release_key(release_key);
  if (!key) return std::unexpected(UpdateError::no_release_key());
  auto sig = decode_base64_strict(signature);
  if (!sig || sig->size() != 64) return std::unexpected(UpdateError::not_signed());
  const std::string message = update_signing_message(version, sha256);
  if (!verify_ed25519_strict(*key, as_bytes(message), *sig)) return std::unexpected(UpdateError::not_signed());
  return {};
}

std::expected<void, UpdateError> verify_update_image(std::span<const uint8_t> image, std::string_view version,
                                                     std::string_view sha256, std::string_view signature,
                                                     std::string_view release_key) {
  if (auto signed_ok = verify_update_signature(image, version, sha256, signature, release_key); !signed_ok)
    return signed_ok;
  if (auto headers = validate_pe_image(image); !headers) return std::unexpected(UpdateError::invalid_image(headers.error()));
  return {};
}

std::expected<void, IoFailure> install_update_image(const std::filesystem::path& exe, std::span<const uint8_t> image) {
  if (auto headers = validate_pe_image(image); !headers)
    return std::unexpected(IoFailure::of(IoKind::InvalidData, format_pe_image_error(headers.error())));
  const auto fresh = path_with_suffix(exe, ".new");
  const auto old = path_with_suffix(exe, ".old");
  if (auto written = write_file_synced(fresh, image); !written) return std::unexpected(IoFailure::system(written.error()));
  step(1);
  (void)remove_path(old);
  step(2);
#ifdef _WIN32
  // Windows never lets a name of a running program's image be replaced or
  // deleted, and that image is this program: neither a one-step replacement
  // nor a second name made first can serve (a hard link as ".old" could then
  // not be removed, and the renames below would be refused). The two renames,
  // each written through to the disk before the next step.
  step(3);
  if (auto moved = rename_durably(exe, old); !moved) return std::unexpected(IoFailure::system(moved.error()));
  if (auto moved = rename_durably(fresh, exe); !moved) {
    (void)rename_durably(old, exe);
    return std::unexpected(IoFailure::system(moved.error()));
  }
#else
  // The new image replaces the executable in one step, ".old" being a second
  // name (or a copy) of the executable made first: the executable's path
  // never goes empty.
  if (auto kept = link_or_copy(exe, old); !kept) return std::unexpected(IoFailure::system(kept.error()));
  step(3);
  if (auto replaced = rename_over_in_one_step(fresh, exe); !replaced) {
    (void)remove_path(old);
    return std::unexpected(IoFailure::system(replaced.error()));
  }
#endif
  step(4);
  return {};
}

std::expected<void, IoFailure> undo_update_install(const std::filesystem::path& exe) {
  if (auto moved = rename_durably(path_with_suffix(exe, ".old"), exe); !moved)
    return std::unexpected(IoFailure::system(moved.error()));
  return {};
}

}  // namespace zorvik
