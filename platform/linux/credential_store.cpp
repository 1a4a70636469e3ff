// Two stores: the desktop's secret service through libsecret, chosen when it
// answers at start; otherwise one owner-only file per entry in the launcher's
// folder of the local data folder. The file store keeps the secret as plain
// bytes: it is protected only by the file's permissions.
#include "platform/credential_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>

#include "platform/unicode.h"
#include "platform/folders.h"

namespace zorvik::platform {
namespace {

CredentialError not_found() { return {CredentialErrorKind::NotFound, {}}; }

std::expected<void, CredentialError> check_names(std::string_view service, std::string_view user) {
  auto invalid = [](std::string why) {
    return std::unexpected(CredentialError{CredentialErrorKind::InvalidName, std::move(why)});
  };
  if (service.empty() || user.empty()) return invalid("service and user must not be empty");
  if (service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
    return invalid("NUL character in a name");
  }
  if (!unicode::is_valid_utf8(service) || !unicode::is_valid_utf8(user)) return invalid("a name is not UTF-8 text");
  return {};
}

// ---- secret service ----------------------------------------------------------

const SecretSchema* launcher_schema() {
  static const SecretSchema schema = {
      "com.zorvik.launcher.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  return &schema;
}

CredentialError take_gerror(GError* error) {
  CredentialError result{CredentialErrorKind::Store, error != nullptr ? error->message : "unknown failure"};
  if (error != nullptr) g_error_free(error);
  return result;
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

  std::expected<std::string, CredentialError> get_secret() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(launcher_schema(), nullptr, &error, "service", service_.c_str(), "user",
                                                user_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_gerror(error));
    if (secret == nullptr) return std::unexpected(not_found());
    std::string text(secret);
    secret_password_free(secret);
    return text;
  }

  std::expected<void, CredentialError> set_secret(std::string_view secret) override {
    if (secret.find('\0') != std::string_view::npos || !unicode::is_valid_utf8(secret)) {
      return std::unexpected(CredentialError{CredentialErrorKind::Store, "the secret service keeps only UTF-8 text"});
    }
    const std::string text(secret);
    const std::string label = service_ + " (" + user_ + ")";
    GError* error = nullptr;
    secret_password_store_sync(launcher_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                               &error, "service", service_.c_str(), "user", user_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_gerror(error));
    return {};
  }

  std::expected<void, CredentialError> delete_secret() override {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(launcher_schema(), nullptr, &error, "service",
                                                        service_.c_str(), "user", user_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_gerror(error));
    if (!removed) return std::unexpected(not_found());
    return {};
  }

 private:
  std::string service_;
  std::string user_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(std::string_view service,
                                                                             std::string_view user) override {
    if (auto names = check_names(service, user); !names) return std::unexpected(names.error());
    return std::make_unique<SecretServiceEntry>(std::string(service), std::string(user));
  }
};

// True when a secret service is reachable on the session bus and opens a
// session with us.
bool secret_service_answers() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (service == nullptr) return false;
  g_object_unref(service);
  return true;
}

// ---- owner-only files --------------------------------------------------------

// Letters, digits, '-' and '_' stay; every other byte becomes %XX, so the
// file name is one path component and different names give different files.
std::string encode_name(std::string_view name) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
  }
  return out;
}

CredentialError errno_error(const std::string& what, int code) {
  return {CredentialErrorKind::Store, what + ": " + std::strerror(code)};
}

class FileEntry final : public CredentialEntry {
 public:
  FileEntry(std::filesystem::path folder, std::string file_name)
      : folder_(std::move(folder)), file_(folder_ / file_name) {}

  std::expected<std::string, CredentialError> get_secret() override {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(not_found());
      return std::unexpected(errno_error("cannot read " + file_.string(), errno));
    }
    std::string secret;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        ::close(fd);
        return std::unexpected(errno_error("cannot read " + file_.string(), code));
      }
      if (n == 0) break;
      secret.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return secret;
  }

  std::expected<void, CredentialError> set_secret(std::string_view secret) override {
    if (auto folder = make_folder(); !folder) return folder;
    // Written beside the entry under one fixed name, then renamed over it: a
    // reader sees the old secret or the new one, never a part, and a write
    // cut short leaves at most that one copy, which the next write or delete
    // removes. Writes of one entry are taken one at a time.
    std::lock_guard lock(write_mutex());
    const std::filesystem::path temp = temp_path();
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(errno_error("cannot write " + file_.string(), errno));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      const int code = errno;
      return std::unexpected(errno_error("cannot write " + file_.string(), code));
    }
    auto fail = [&](int code) {
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(errno_error("cannot write " + file_.string(), code));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < secret.size()) {
      const ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      if (n == 0) return fail(EIO);
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
      const int code = errno;
      ::unlink(temp.c_str());
      return std::unexpected(errno_error("cannot write " + file_.string(), code));
    }
    if (::rename(temp.c_str(), file_.c_str()) != 0) {
      const int code = errno;
      ::unlink(temp.c_str());
      return std::unexpected(errno_error("cannot write " + file_.string(), code));
    }
    return {};
  }

  std::expected<void, CredentialError> delete_secret() override {
    std::lock_guard lock(write_mutex());
    // A copy left by a write that was cut short goes too.
    ::unlink(temp_path().c_str());
    if (::unlink(file_.c_str()) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(not_found());
      return std::unexpected(errno_error("cannot delete " + file_.string(), errno));
    }
    return {};
  }

 private:
  std::filesystem::path temp_path() const { return folder_ / (file_.filename().string() + ".tmp"); }

  static std::mutex& write_mutex() {
    static std::mutex mutex;
    return mutex;
  }

  // The folder of the entries, created owner-only; an existing one is made
  // owner-only too.
  std::expected<void, CredentialError> make_folder() {
    std::error_code error;
    std::filesystem::create_directories(folder_.parent_path(), error);
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(errno_error("cannot create " + folder_.string(), errno));
    }
    struct stat info {};
    if (::lstat(folder_.c_str(), &info) != 0) return std::unexpected(errno_error("cannot use " + folder_.string(), errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      return std::unexpected(CredentialError{CredentialErrorKind::Store, folder_.string() + " is not our own folder"});
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0) {
      return std::unexpected(errno_error("cannot protect " + folder_.string(), errno));
    }
    return {};
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

class FileStore final : public CredentialStore {
 public:
  explicit FileStore(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

  std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(std::string_view service,
                                                                             std::string_view user) override {
    if (auto names = check_names(service, user); !names) return std::unexpected(names.error());
    if (!folder_) {
      return std::unexpected(CredentialError{CredentialErrorKind::Store, "no local data folder for the credentials"});
    }
    return std::make_unique<FileEntry>(*folder_, encode_name(service) + "@" + encode_name(user));
  }

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_file_credential_store(std::optional<std::filesystem::path> folder) {
  return std::make_unique<FileStore>(std::move(folder));
}

std::unique_ptr<CredentialStore> make_secret_service_credential_store() {
  if (!secret_service_answers()) return nullptr;
  return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<CredentialStore> make_system_credential_store(const Folders& folders) {
  if (auto store = make_secret_service_credential_store()) return store;
  auto folder = app_cache_folder(folders);
  if (folder) *folder /= "credentials";
  return make_file_credential_store(std::move(folder));
}

}  // namespace zorvik::platform
