/*
 * An in-memory credential store for tests, which logs calls and can be told to fail them. Entries
 * hold no secret of their own: they work on the store's map under their service and user, so two
 * entries with the same key see the same secret. An operation is first recorded, then checked for
 * a scripted failure, and only then touches the map.
 */
#include "tests/support/fake_credential_store.h"

namespace zorvik::test {

class FakeCredentialEntry final : public platform::CredentialEntry {
 public:
  // Keeps a reference to the store, which must therefore outlive its entries.
  FakeCredentialEntry(FakeCredentialStore& store, FakeCredentialStore::Key key) : store_(store), key_(std::move(key)) {}

  std::expected<std::string, platform::CredentialError> get_secret() override {
    // record() and scripted() each take the store's mutex themselves, so the lock below is taken
    // only after both have returned. Recording first puts failed calls in the log too.
    store_.record("get " + name());
    if (auto error = store_.scripted(FakeCredentialStore::Op::Get)) return std::unexpected(*error);
    std::lock_guard lock(store_.mutex_);
    auto it = store_.secrets_.find(key_);
    if (it == store_.secrets_.end()) {
      return std::unexpected(platform::CredentialError{platform::CredentialErrorKind::NotFound, {}});
    }
    return it->second;
  }

  std::expected<void, platform::CredentialError> set_secret(std::string_view secret) override {
    store_.record("set " + name() + " " + std::string(secret));
    // A scripted failure leaves the stored secret as it was.
    if (auto error = store_.scripted(FakeCredentialStore::Op::Set)) return std::unexpected(*error);
    std::lock_guard lock(store_.mutex_);
    store_.secrets_[key_] = std::string(secret);
    return {};
  }

  std::expected<void, platform::CredentialError> delete_secret() override {
    store_.record("delete " + name());
    if (auto error = store_.scripted(FakeCredentialStore::Op::Delete)) return std::unexpected(*error);
    std::lock_guard lock(store_.mutex_);
    // erase() returns the number of entries removed, so deleting the same secret twice gives
    // NotFound the second time.
    if (store_.secrets_.erase(key_) == 0) {
      return std::unexpected(platform::CredentialError{platform::CredentialErrorKind::NotFound, {}});
    }
    return {};
  }

 private:
  std::string name() const { return key_.first + "/" + key_.second; }

  FakeCredentialStore& store_;
  FakeCredentialStore::Key key_;
};

std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> FakeCredentialStore::open_entry(
    std::string_view service, std::string_view user) {
  record("open " + std::string(service) + "/" + std::string(user));
  if (auto error = scripted(Op::Open)) return std::unexpected(*error);
  return std::make_unique<FakeCredentialEntry>(*this, Key{std::string(service), std::string(user)});
}

// The error is returned by every later call of this operation, not just the next one, until fail()
// is called with nullopt for it.
void FakeCredentialStore::fail(Op op, std::optional<platform::CredentialError> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_[op] = *error;
  } else {
    failures_.erase(op);
  }
}

// Like secret(), this bypasses the log and the scripted failures, so a test can prepare and
// inspect the store without changing what calls() reports.
void FakeCredentialStore::put(const std::string& service, const std::string& user, const std::string& secret) {
  std::lock_guard lock(mutex_);
  secrets_[{service, user}] = secret;
}

std::optional<std::string> FakeCredentialStore::secret(const std::string& service, const std::string& user) const {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find({service, user});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Returns a copy, so the caller can use the error after the lock is released.
std::optional<platform::CredentialError> FakeCredentialStore::scripted(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void FakeCredentialStore::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace zorvik::test
