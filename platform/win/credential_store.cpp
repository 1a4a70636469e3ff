// Credential Manager: one generic credential per entry, target name
// "<service>:<user>", user name <user>, the secret's UTF-8 bytes as the blob,
// kept on this machine (the device identifier is per machine too).
#include "platform/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <vector>

#include "win/win_text.h"

namespace zorvik::platform {
namespace {

// Wraps a Windows error code other than "not found", which callers handle before this, so that a
// missing entry stays distinct from a failing store.
CredentialError store_error(DWORD code) {
  return {CredentialErrorKind::Store, win::describe_error(code)};
}

// Holds just the two names. Each operation goes to Credential Manager afresh, so nothing is cached
// between calls.
class WinCredentialEntry final : public CredentialEntry {
 public:
  WinCredentialEntry(std::wstring target, std::wstring user) : target_(std::move(target)), user_(std::move(user)) {}

  std::expected<std::string, CredentialError> get_secret() override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::unexpected(CredentialError{CredentialErrorKind::NotFound, {}});
      return std::unexpected(store_error(code));
    }
    // The blob carries no terminator, so its stored size sets the length. The copy must be made
    // before CredFree releases the memory it points into.
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
  }

  std::expected<void, CredentialError> set_secret(std::string_view secret) override {
    // Checked up front so that the caller gets a message naming the limit, and so that the cast to
    // DWORD below cannot truncate.
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
      return std::unexpected(CredentialError{
          CredentialErrorKind::Store,
          "the secret is longer than " + std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) + " bytes"});
    }
    // CREDENTIALW wants a writable pointer, hence a copy of the caller's read-only view.
    std::vector<BYTE> blob(secret.begin(), secret.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_.data();
    credential.UserName = user_.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const BOOL written = CredWriteW(&credential, 0);
    // The error code is taken right after the write, before another call can replace it.
    const DWORD code = written ? ERROR_SUCCESS : GetLastError();
    // Wipes the copy on success and failure alike. An ordinary fill of a buffer about to be freed
    // could be optimised away.
    SecureZeroMemory(blob.data(), blob.size());
    if (!written) return std::unexpected(store_error(code));
    return {};
  }

  // Deleting an entry that does not exist reports NotFound rather than success, so a caller that
  // only wants it gone has to accept that kind too.
  std::expected<void, CredentialError> delete_secret() override {
    if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::unexpected(CredentialError{CredentialErrorKind::NotFound, {}});
      return std::unexpected(store_error(code));
    }
    return {};
  }

 private:
  std::wstring target_;
  std::wstring user_;
};

class WinCredentialStore final : public CredentialStore {
 public:
  // Checks and converts the names without touching Credential Manager: opening an entry succeeds
  // even when no secret is stored, and get_secret then reports NotFound.
  std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(std::string_view service,
                                                                             std::string_view user) override {
    auto invalid = [](std::string why) {
      return std::unexpected(CredentialError{CredentialErrorKind::InvalidName, std::move(why)});
    };
    if (service.empty() || user.empty()) return invalid("service and user must not be empty");
    // Without this rule two pairs could share a target: "a:b" with "c" and "a" with "b:c" both
    // give "a:b:c". The user may contain a colon, as the first one always ends the service.
    if (service.find(':') != std::string_view::npos) return invalid("the service must not contain ':'");
    // The names are passed on as NUL-terminated strings, so anything after an embedded NUL would
    // be silently dropped and different names could meet in one entry.
    if (service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
      return invalid("NUL character in a name");
    }
    auto wide_service = win::to_wide(service);
    auto wide_user = win::to_wide(user);
    if (!wide_service || !wide_user) return invalid("a name is not UTF-8 text");
    std::wstring target = *wide_service + L":" + *wide_user;
    // Lengths are measured after conversion, in UTF-16 units, and the target's includes the colon.
    if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) return invalid("the names are too long");
    if (wide_user->size() > CRED_MAX_USERNAME_LENGTH) return invalid("the user name is too long");
    return std::make_unique<WinCredentialEntry>(std::move(target), std::move(*wide_user));
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(const Folders&) {
  return std::make_unique<WinCredentialStore>();
}

}  // namespace zorvik::platform
