#include "platform/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/folders.h"

namespace zorvik::platform {
namespace {

// Entries of these tests live under a service of their own, per process, and
// are deleted again.
std::string test_service() { return "zorvik-tests-" + std::to_string(GetCurrentProcessId()); }

class WinCredentialStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    folders_ = make_system_folders();
    store_ = make_system_credential_store(*folders_);
  }
  std::unique_ptr<CredentialEntry> open(const std::string& user, const std::string& service = test_service()) {
    auto entry = store_->open_entry(service, user);
    EXPECT_TRUE(entry.has_value()) << entry.error().text();
    return entry ? std::move(*entry) : nullptr;
  }

  std::unique_ptr<Folders> folders_;
  std::unique_ptr<CredentialStore> store_;
};

TEST_F(WinCredentialStoreTest, SetReadBackDeleteThenNotFound) {
  auto entry = open("session");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_secret("zvr_first-token").has_value());
  EXPECT_EQ(entry->get_secret().value_or("<error>"), "zvr_first-token");

  ASSERT_TRUE(entry->set_secret("zvr_second-token").has_value()) << "a second set replaces the secret";
  EXPECT_EQ(entry->get_secret().value_or("<error>"), "zvr_second-token");

  // A second handle on the same names sees the same credential.
  auto again = open("session");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_secret().value_or("<error>"), "zvr_second-token");

  ASSERT_TRUE(entry->delete_secret().has_value());
  auto after = entry->get_secret();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, CredentialErrorKind::NotFound);
  auto second_delete = again->delete_secret();
  ASSERT_FALSE(second_delete.has_value());
  EXPECT_EQ(second_delete.error().kind, CredentialErrorKind::NotFound);
}

TEST_F(WinCredentialStoreTest, NeverWrittenEntryIsNotFound) {
  auto entry = open("never-written");
  ASSERT_TRUE(entry);
  auto secret = entry->get_secret();
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().kind, CredentialErrorKind::NotFound);
  EXPECT_EQ(secret.error().text(), "no credential entry");
}

TEST_F(WinCredentialStoreTest, SecretsRoundTripByteForByte) {
  const std::string secrets[] = {
      "",
      "a",
      "Đăng nhập — phiên 🎮",
      std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE, 'x'),
  };
  auto entry = open("round-trip");
  ASSERT_TRUE(entry);
  for (const auto& secret : secrets) {
    ASSERT_TRUE(entry->set_secret(secret).has_value()) << secret.size() << " bytes";
    EXPECT_EQ(entry->get_secret().value_or("<error>"), secret) << secret.size() << " bytes";
  }
  EXPECT_TRUE(entry->delete_secret().has_value());
}

TEST_F(WinCredentialStoreTest, StoredAsGenericCredentialNamedByServiceAndUser) {
  auto entry = open("layout");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_secret("zvr_ab").has_value());

  const std::wstring target = std::wstring(L"zorvik-tests-") + std::to_wstring(GetCurrentProcessId()) + L":layout";
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) << GetLastError();
  EXPECT_EQ(std::wstring(credential->UserName), L"layout");
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
            "zvr_ab");
  CredFree(credential);
  EXPECT_TRUE(entry->delete_secret().has_value());
}

TEST_F(WinCredentialStoreTest, UsersOfOneServiceAreSeparate) {
  auto first = open("first");
  auto second = open("second");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->set_secret("one").has_value());
  ASSERT_TRUE(second->set_secret("two").has_value());
  ASSERT_TRUE(first->delete_secret().has_value());
  EXPECT_EQ(second->get_secret().value_or("<error>"), "two");
  EXPECT_TRUE(second->delete_secret().has_value());
}

TEST_F(WinCredentialStoreTest, TooLongSecretIsRefusedAndKeepsTheOldOne) {
  auto entry = open("too-long");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_secret("kept").has_value());
  auto refused = entry->set_secret(std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'y'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, CredentialErrorKind::Store);
  EXPECT_EQ(entry->get_secret().value_or("<error>"), "kept");
  EXPECT_TRUE(entry->delete_secret().has_value());
}

TEST_F(WinCredentialStoreTest, NamesThatCannotNameAnEntryAreRefused) {
  struct Case {
    std::string service, user;
  };
  const Case cases[] = {
      {"", "session"},
      {"zorvik-launcher", ""},
      {"zorvik:launcher", "session"},
      {std::string("zorvik\0x", 8), "session"},
      {"zorvik-launcher", "\xff\xfe"},
  };
  for (const auto& c : cases) {
    auto entry = store_->open_entry(c.service, c.user);
    ASSERT_FALSE(entry.has_value()) << c.service << " / " << c.user;
    EXPECT_EQ(entry.error().kind, CredentialErrorKind::InvalidName);
  }
}

}  // namespace
}  // namespace zorvik::platform
