/*
 * Exercises credential stores by writing, reading and deleting secrets, mostly against plain files
 * in a temporary folder. A test takes an entry for a service and user pair through open(), then
 * works on the secret through that entry. The file tests also inspect the folder itself, since
 * file names, modes and leftovers there are part of what must hold. The two tests at the end turn
 * on whether a secret service can be reached: one needs it absent, the other present, and the one
 * that does not fit skips itself.
 */
#include "platform/credential_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/temp_dir.h"
#include "tests/support/fake_folders.h"

namespace zorvik::platform {
namespace {

// The streamed text is evaluated only when the expectation fails, so error() is not touched on a
// good result. On failure the test goes on with a null pointer, which is why callers that use the
// entry further assert it first.
std::unique_ptr<CredentialEntry> open(CredentialStore& store, std::string_view service, std::string_view user) {
  auto entry = store.open_entry(service, user);
  EXPECT_TRUE(entry.has_value()) << entry.error().text();
  return entry ? std::move(*entry) : nullptr;
}

// Uses lstat so that a symbolic link would be judged itself and not its target. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits: a regular file's 0100600
// comes back as 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class FileCredentialStoreTest : public testing::Test {
 protected:
  // The order of these members matters: folder_ is built from dir_ and store_ from folder_.
  // Destruction runs the other way, so the store goes before the temporary folder under it.
  test::TempDir dir_{"credentials"};
  std::filesystem::path folder_ = dir_.path() / "data" / "com.zorvik.launcher" / "credentials";
  std::unique_ptr<CredentialStore> store_ = make_file_credential_store(folder_);
};

TEST_F(FileCredentialStoreTest, SetReadBackDeleteThenNotFound) {
  auto entry = open(*store_, "zorvik-launcher", "session");
  ASSERT_TRUE(entry);
  auto missing = entry->get_secret();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::NotFound);

  ASSERT_TRUE(entry->set_secret("zvr_first").has_value());
  // A second set replaces the value; it is not refused because the entry already exists.
  ASSERT_TRUE(entry->set_secret("zvr_second").has_value());
  EXPECT_EQ(entry->get_secret().value_or("<error>"), "zvr_second");
  EXPECT_EQ(open(*make_file_credential_store(folder_), "zorvik-launcher", "session")->get_secret().value_or("<error>"),
            "zvr_second")
      << "kept across stores, as across starts";

  ASSERT_TRUE(entry->delete_secret().has_value());
  auto gone = entry->get_secret();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, CredentialErrorKind::NotFound);
  // Deleting what is already gone is reported as NotFound, the same kind a read gives, and does
  // not count as success.
  auto again = entry->delete_secret();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, CredentialErrorKind::NotFound);
}

TEST_F(FileCredentialStoreTest, FilesAndFolderAreOwnerOnly) {
  // The folder exists beforehand with mode 0777, so setting the right mode at creation is not
  // enough: the store has to narrow a folder it finds.
  std::filesystem::create_directories(folder_);
  std::filesystem::permissions(folder_, std::filesystem::perms::all);  // left open by someone
  auto entry = open(*store_, "zorvik-launcher", "session");
  ASSERT_TRUE(entry && entry->set_secret("zvr_secret").has_value());
  EXPECT_EQ(mode_of(folder_), 0700u);
  // The file is named service@user, here with both parts unchanged.
  ASSERT_TRUE(std::filesystem::exists(folder_ / "zorvik-launcher@session"));
  EXPECT_EQ(mode_of(folder_ / "zorvik-launcher@session"), 0600u);
  // Nothing but the entry is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

TEST_F(FileCredentialStoreTest, SecretsRoundTripByteForByte) {
  // The value with a NUL inside is built with its length, 3, because a bare literal would end at
  // "a". It follows a longer secret in the same entry, so a rewrite that left the old tail in
  // place would be caught here.
  const std::string secrets[] = {"", "Đăng nhập 🎮", std::string("a\0b", 3), std::string(100000, 'x')};
  auto entry = open(*store_, "zorvik-launcher", "session");
  ASSERT_TRUE(entry);
  for (const auto& secret : secrets) {
    ASSERT_TRUE(entry->set_secret(secret).has_value());
    EXPECT_EQ(entry->get_secret().value_or("<error>"), secret) << secret.size() << " bytes";
  }
}

TEST_F(FileCredentialStoreTest, NamesMapToDistinctFilesInsideTheFolder) {
  // Pairs that a plain join would mix up, and names that try to leave the folder.
  const std::pair<std::string, std::string> names[] = {
      {"a@b", "c"}, {"a", "b@c"}, {"../../escape", "session"}, {"zorvik-launcher", "../x"}, {"s", "u/v"}, {"s", "."},
  };
  // Writes the whole set before reading any of it back, so that two names sharing a file show up.
  // Joined plainly, {"a@b", "c"} and {"a", "b@c"} are both a@b@c, and the first would then read
  // back secret-1 and not secret-0.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto entry = open(*store_, names[i].first, names[i].second);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set_secret("secret-" + std::to_string(i)).has_value());
  }
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(open(*store_, names[i].first, names[i].second)->get_secret().value_or("<error>"),
              "secret-" + std::to_string(i));
  }
  // The number of files must equal the number of pairs: merged names or a file placed elsewhere
  // would make it smaller, a forgotten temporary file larger.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()),
            static_cast<long>(std::size(names)));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "escape"));
}

TEST_F(FileCredentialStoreTest, ConcurrentSetsLeaveOneWholeSecret) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Thread t writes 4096 copies of one letter, from 'a' for 0 to 'h' for 7, so a mix of two
    // writers can be seen in the result. The threads share the store, but each opens its own entry
    // for the same name.
    threads.emplace_back([this, t] {
      auto entry = open(*store_, "zorvik-launcher", "session");
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(entry->set_secret(std::string(4096, static_cast<char>('a' + t))));
    });
  }
  // The threads use the fixture's store through this, and the read below wants the final state, so
  // they must have ended first.
  for (auto& thread : threads) thread.join();
  auto secret = open(*store_, "zorvik-launcher", "session")->get_secret();
  ASSERT_TRUE(secret.has_value());
  ASSERT_EQ(secret->size(), 4096u);
  // Which writer came last is not fixed, so the secret is compared with its own first letter.
  EXPECT_EQ(secret->find_first_not_of(secret->front()), std::string::npos) << "one writer's secret, whole";
}

// Sorted because a directory iterator gives its entries in no particular order.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileCredentialStoreTest, NoCopyOfTheSecretIsLeftBeside) {
  auto entry = open(*store_, "zorvik-launcher", "session");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_secret("zvr_one").has_value());
  const std::string file = "zorvik-launcher@session";
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{file});

  // What a write cut short by a kill leaves: the temporary copy, here also a
  // hard link to a file outside the folder.
  const auto leftover = folder_ / (file + ".tmp");
  { std::ofstream(dir_.path() / "outside") << "outside"; }
  // Both names now stand for one file, so opening the leftover and truncating it would change
  // "outside" as well. The store has to get rid of the old name before it writes its new copy.
  std::filesystem::create_hard_link(dir_.path() / "outside", leftover);
  ASSERT_TRUE(entry->set_secret("zvr_two").has_value());
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{file});
  EXPECT_EQ(entry->get_secret().value_or("<error>"), "zvr_two");
  std::ifstream outside(dir_.path() / "outside");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "outside") << "no write through the link";

  // Logout removes a leftover copy with the entry.
  { std::ofstream(leftover) << "zvr_copy"; }
  ASSERT_TRUE(entry->delete_secret().has_value());
  EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(FileCredentialStoreTest, FailuresOtherThanAbsenceAreStoreErrors) {
  auto entry = open(*store_, "zorvik-launcher", "session");
  ASSERT_TRUE(entry && entry->set_secret("zvr_x").has_value());
  // Root passes permission checks regardless of the mode bits, so the folder would stay readable
  // and this part would prove nothing.
  if (::geteuid() != 0) {
    std::filesystem::permissions(folder_, std::filesystem::perms::none);
    auto unreadable = entry->get_secret();
    // The mode is restored before the assertions: a failing ASSERT returns at once and would leave
    // a folder that can be neither used nor cleaned up.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().kind, CredentialErrorKind::Store);
  }
  // A folder where the entry's file should be: reading it fails, and not as "not found".
  ASSERT_TRUE(entry->delete_secret().has_value());
  // The inner folder keeps the blocking one from being empty, so neither unlinking it nor removing
  // it as an empty directory can clear the way for the entry's file.
  std::filesystem::create_directories(folder_ / "zorvik-launcher@session" / "inner");
  auto blocked = entry->get_secret();
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, CredentialErrorKind::Store) << blocked.error().text();
  // The write must fail as well, and take its temporary file with it: the one name counted below
  // is the blocking folder.
  auto not_written = entry->set_secret("zvr_y");
  ASSERT_FALSE(not_written.has_value());
  EXPECT_EQ(not_written.error().kind, CredentialErrorKind::Store);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST_F(FileCredentialStoreTest, BadNamesAndNoFolderAreRefused) {
  struct Case {
    std::string service, user;
    CredentialErrorKind kind;
  };
  // Names are judged when the entry is opened, before there is anything to read or write. The NUL
  // case needs its explicit length or it would shrink to the valid name "a", and the byte 0xFF
  // cannot occur in UTF-8.
  const Case cases[] = {
      {"", "session", CredentialErrorKind::InvalidName},
      {"zorvik-launcher", "", CredentialErrorKind::InvalidName},
      {std::string("a\0b", 3), "session", CredentialErrorKind::InvalidName},
      {"zorvik-launcher", "\xff", CredentialErrorKind::InvalidName},
  };
  for (const auto& c : cases) {
    auto entry = store_->open_entry(c.service, c.user);
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().kind, c.kind);
  }
  // A store can be made without a folder; the failure comes from open_entry, as a Store error,
  // since nothing is wrong with the names.
  auto no_folder = make_file_credential_store(std::nullopt)->open_entry("zorvik-launcher", "session");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().kind, CredentialErrorKind::Store);
  EXPECT_EQ(no_folder.error().text(), "credential store: no local data folder for the credentials");
}

TEST(SystemCredentialStore, WithoutASecretServiceEntriesLiveInTheLocalDataFolder) {
  // This test is about the fallback to files, so it steps aside where a service would take the
  // secret.
  if (auto service = make_secret_service_credential_store()) GTEST_SKIP() << "a secret service answers here";
  test::TempDir dir("system-credentials");
  test::FakeFolders folders(dir.path() / "config", dir.path() / "data");
  auto store = make_system_credential_store(folders);
  auto entry = open(*store, "zorvik-launcher", "session");
  ASSERT_TRUE(entry && entry->set_secret("zvr_saved").has_value());
  // Reads the file directly and not through the store, which pins both its place under the local
  // data folder and its content. One getline is enough because the secret holds no newline.
  std::ifstream file(dir.path() / "data" / "com.zorvik.launcher" / "credentials" / "zorvik-launcher@session");
  std::string content;
  std::getline(file, content);
  EXPECT_EQ(content, "zvr_saved");
}

TEST(SecretServiceCredentialStore, RoundTripWhenAServiceAnswers) {
  auto store = make_secret_service_credential_store();
  if (!store) GTEST_SKIP() << "no secret service on this session bus";
  // The process id in the name keeps test runs on one machine from sharing an entry in the user's
  // real secret service.
  const std::string service = "zorvik-tests-" + std::to_string(::getpid());
  auto entry = open(*store, service, "session");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_secret("zvr_service").has_value());
  EXPECT_EQ(entry->get_secret().value_or("<error>"), "zvr_service");
  ASSERT_TRUE(entry->delete_secret().has_value());
  auto gone = entry->get_secret();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, CredentialErrorKind::NotFound);
}

}  // namespace
}  // namespace zorvik::platform
