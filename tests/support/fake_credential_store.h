// A credential store in memory that records every call and can be told to
// fail. Safe to use from several threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.h"

namespace zorvik::test {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  using Key = std::pair<std::string, std::string>;  // service, user

  // The operations that can be scripted to fail.
  enum class Op { Open, Get, Set, Delete };

  std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> open_entry(
      std::string_view service, std::string_view user) override;

  // Every later call of `op` fails with `error` (until cleared with nullopt).
  void fail(Op op, std::optional<platform::CredentialError> error);

  // Puts a secret in place without recording a call.
  void put(const std::string& service, const std::string& user, const std::string& secret);
  // The stored secret, none when the entry holds nothing.
  std::optional<std::string> secret(const std::string& service, const std::string& user) const;
  // The calls so far, in order, e.g. "open zorvik-launcher/session",
  // "get zorvik-launcher/session", "set zorvik-launcher/session zvr_x",
  // "delete zorvik-launcher/session".
  std::vector<std::string> calls() const;

 private:
  friend class FakeCredentialEntry;
  std::optional<platform::CredentialError> scripted(Op op) const;
  void record(std::string call);

  mutable std::mutex mutex_;
  std::map<Key, std::string> secrets_;
  std::map<Op, platform::CredentialError> failures_;
  std::vector<std::string> calls_;
};

}  // namespace zorvik::test
