// The start-up check of the update state file against the running executable.
#include <gtest/gtest.h>

#include "app/tasks/self_update.h"
#include "tests/app/update/update_fixture.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// Fixture for the check made at program start: each test writes a state file and leftovers beside
// exe, calls post_update_check once per case and compares the files byte for byte. The running
// version is 0.28.0 and exe holds old_image, so a pending 0.28.0 means the update now runs.
class PostUpdateCheck : public test::UpdateAppTest {
 protected:
  PostUpdateCheck() { make_app(server.base_url()); }
  // The contents are no images on purpose: the tests look just at whether the two files still
  // exist.
  void leftovers() {
    test::write_bytes(exe.string() + ".old", "previous");
    test::write_bytes(exe.string() + ".new", "partial");
  }
  // True when either file exists, so a false result proves that both are gone, while a true one
  // proves just that one of them stayed.
  bool has_leftovers() const { return fs::exists(exe.string() + ".old") || fs::exists(exe.string() + ".new"); }
  void write_state(const std::string& text) { test::write_bytes(state_file(), text); }
  std::string upper(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }
};

TEST_F(PostUpdateCheck, NoFileGivesTheFreshStateAndRemovesLeftovers) {
  leftovers();
  post_update_check(*app, exe);
  EXPECT_EQ(test::read_text(state_file()),
            "{\n  \"revisions\": {},\n  \"active\": \"0.28.0\",\n  \"lastKnownGood\": \"0.28.0\"\n}");
  EXPECT_FALSE(has_leftovers());
  EXPECT_FALSE(fs::exists(state_file().string() + ".tmp"));
  // Exactly one entry in the folder: the state file itself, with no temporary file left under
  // another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(state_file().parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(shell.calls().empty());  // reports nothing
}

TEST_F(PostUpdateCheck, PendingOutcomes) {
  const std::string digest = sha256_hex(old_image);  // the running executable's
  struct Row {
    std::string name;
    std::string state;
    std::string after;
    bool leftovers_stay;
  };
  // The state after a confirmed update: both version fields move to 0.28.0, the pending fields go,
  // and the revision floor of 4 is kept.
  const std::string fresh = "{\n  \"revisions\": {\n    \"stable\": 4\n  },\n  \"active\": \"0.28.0\",\n"
                            "  \"lastKnownGood\": \"0.28.0\"\n}";
  // The leftovers stay in the two rows where the update is not confirmed: a pending 0.28.0 with
  // another digest keeps the whole state as it was, and a pending 0.29.0 loses just its pending
  // fields.
  const Row rows[] = {
      {"matching digest in upper case is confirmed",
       R"({"revisions":{"stable":4},"active":"0.27.0","lastKnownGood":"0.27.0","pending":"0.28.0","pendingSha256":")" +
           upper(digest) + "\"}",
       fresh, false},
      {"no digest: confirmed without hashing",
       R"({"revisions":{"stable":4},"active":"0.27.0","lastKnownGood":"0.27.0","pending":"0.28.0"})", fresh, false},
      {"another digest: unverified",
       R"({"revisions":{"stable":4},"active":"0.27.0","pending":"0.28.0","pendingSha256":")" + std::string(64, 'a') +
           "\"}",
       "{\n  \"revisions\": {\n    \"stable\": 4\n  },\n  \"active\": \"0.27.0\",\n  \"pending\": \"0.28.0\",\n"
       "  \"pendingSha256\": \"" +
           std::string(64, 'a') + "\"\n}",
       true},
      {"another version pending: abandoned",
       R"({"revisions":{"stable":4},"active":"0.27.0","lastKnownGood":"0.26.0","pending":"0.29.0","pendingSha256":"ab"})",
       "{\n  \"revisions\": {\n    \"stable\": 4\n  },\n  \"active\": \"0.27.0\",\n  \"lastKnownGood\": \"0.26.0\"\n}",
       true},
      {"a known key twice: the empty state, floors lost",
       R"({"revisions":{"stable":4},"active":"0.27.0","active":"0.27.0"})",
       "{\n  \"revisions\": {},\n  \"active\": \"0.28.0\",\n  \"lastKnownGood\": \"0.28.0\"\n}", false},
      {"unknown member dropped, null not written back",
       R"({"revisions":{"stable":4},"x":{"y":[1,2,{"z":null}]},"active":null})", fresh, false},
  };
  // State and leftovers are written anew for each row, since the check rewrites the one and may
  // delete the other.
  for (const Row& row : rows) {
    write_state(row.state);
    leftovers();
    post_update_check(*app, exe);
    EXPECT_EQ(test::read_text(state_file()), row.after) << row.name;
    EXPECT_EQ(has_leftovers(), row.leftovers_stay) << row.name;
  }
}

// The version matches, but there is no file to hash, so the update cannot be confirmed and must
// stay pending.
TEST_F(PostUpdateCheck, UnreadableExecutableIsUnverified) {
  write_state(R"({"pending":"0.28.0","pendingSha256":"ab"})");
  leftovers();
  post_update_check(*app, temp / "bin" / "missing.exe");
  EXPECT_EQ(load_update_state(state_file()).pending, "0.28.0");
}

// With no roaming folder there is no place for a state file. The cleanup beside exe must still
// run, and the check must not create the folder.
TEST_F(PostUpdateCheck, WithoutAStatePathOnlyTheLeftoversGo) {
  folders.roaming.reset();
  leftovers();
  post_update_check(*app, exe);
  EXPECT_FALSE(has_leftovers());
  EXPECT_FALSE(fs::exists(temp / "roaming"));
}

}  // namespace
}  // namespace zorvik
