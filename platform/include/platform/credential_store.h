// The system's credential store: one secret text per entry, an entry named
// by a service and a user. Windows keeps it in the Credential Manager as a
// generic credential; Linux in the desktop's secret service, or in an
// owner-only file when no secret service answers.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

namespace zorvik::platform {

enum class CredentialErrorKind {
  NotFound,     // the entry holds no secret
  InvalidName,  // service or user cannot name an entry (empty, too long, NUL inside)
  BadSecret,    // the stored secret is not text
  Store,        // the store refused or failed; `detail` says why
};

struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::Store;
  std::string detail;

  // Display text, e.g. "no credential entry" or "credential store: <detail>".
  std::string text() const;
};

// One entry of the store. Reading, setting and deleting may be called from any
// thread, also at the same time on two entries naming the same credential.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual std::expected<std::string, CredentialError> get_secret() = 0;
  virtual std::expected<void, CredentialError> set_secret(std::string_view secret) = 0;
  // Deleting an entry that holds nothing answers NotFound.
  virtual std::expected<void, CredentialError> delete_secret() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Opening touches no stored data; it only checks the names.
  virtual std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(std::string_view service,
                                                                                     std::string_view user) = 0;
};

class Folders;

// The store of this system. On Linux: the secret service when one answers
// now, else the file store in "credentials" of the launcher's folder in the
// local data folder (`folders` is read here, once). Windows ignores `folders`.
std::unique_ptr<CredentialStore> make_system_credential_store(const Folders& folders);

#ifndef _WIN32
// The two Linux stores. The secret-service one is null when no secret service
// answers. The file store keeps one owner-only file per entry in `folder`
// (created 0700); without a folder every entry fails to open.
std::unique_ptr<CredentialStore> make_secret_service_credential_store();
std::unique_ptr<CredentialStore> make_file_credential_store(std::optional<std::filesystem::path> folder);
#endif

}  // namespace zorvik::platform
