// update-state.json: reading, the written form, and the start-up confirmation.
#include "core/update/state.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <sstream>
#include <string>

#include "core/util/read_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_fixtures.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;


// Each text is read and compared as a whole state. The object form and the array form share one
// expected value, so the two must stay in step when a member is added.
TEST(DeserializeUpdateState, Table) {
  using namespace std::string_literals;
  UpdateState full;
  full.revisions = {{"beta", 2}, {"stable", 18446744073709551615ull}};
  full.active = "0.28.0";
  full.lastKnownGood = "0.27.0";
  full.pending = "0.29.0";
  full.pendingSha256 = "ab";
  UpdateState later_stable;
  later_stable.revisions = {{"stable", 9}};
  // Shared by several rows: whatever is null, unknown or missing in their texts must leave the
  // other members at their defaults.
  UpdateState only_good;
  only_good.lastKnownGood = "0.27.0";
  // In state, std::nullopt means the text is refused. That differs from UpdateState{}, which an
  // empty object gives.
  struct Row {
    std::string name;
    std::string text;
    std::optional<UpdateState> state;
  };
  // The array form goes by position: revisions, active, lastKnownGood, pending, pendingSha256. It
  // may stop early, but a sixth value is refused. The rows with a NUL use the s suffix, because a
  // plain literal would end at the NUL and hide the text behind it.
  const Row rows[] = {
      {"full object",
       R"({"revisions":{"stable":18446744073709551615,"beta":2},"active":"0.28.0","lastKnownGood":"0.27.0",)"
       R"("pending":"0.29.0","pendingSha256":"ab"})",
       full},
      {"array by position", R"([{"stable":18446744073709551615,"beta":2},"0.28.0","0.27.0","0.29.0","ab"])", full},
      {"short array keeps defaults", R"([{}, null, "0.27.0"])", only_good},
      {"empty object", " \t\r\n{} \n", UpdateState{}},
      {"null reads as absent", R"({"active":null,"lastKnownGood":"0.27.0"})", only_good},
      {"channel twice keeps the later", R"({"revisions":{"stable":3,"stable":9}})", later_stable},
      {"unknown members skipped", R"({"extra":{"deep":[1,{"a":{"b":null}}]},"lastKnownGood":"0.27.0","x":1.5})",
       only_good},
      {"unknown key twice is fine", R"({"x":1,"x":2,"lastKnownGood":"0.27.0"})", only_good},
      {"known key twice", R"({"active":"a","active":"b"})", std::nullopt},
      {"negative revision", R"({"revisions":{"stable":-1}})", std::nullopt},
      {"fractional revision", R"({"revisions":{"stable":2.5}})", std::nullopt},
      {"exponent revision", R"({"revisions":{"stable":1e3}})", std::nullopt},
      {"revision over 64 bits", R"({"revisions":{"stable":18446744073709551616}})", std::nullopt},
      {"revision as text", R"({"revisions":{"stable":"3"}})", std::nullopt},
      {"revisions not an object", R"({"revisions":[]})", std::nullopt},
      {"text field a number", R"({"pending":1})", std::nullopt},
      {"text after the object", R"({} x)", std::nullopt},
      {"a NUL after the object", "{\"active\":\"0.28.0\"}\0"s, std::nullopt},
      {"a NUL and text after the object", "{\"lastKnownGood\":\"0.27.0\"}\0{\"active\":1}"s, std::nullopt},
      {"six values", R"([{},null,null,null,null,null])", std::nullopt},
      {"a string", R"("state")", std::nullopt},
      {"not JSON", "{", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(deserialize_update_state(row.text), row.state) << row.name;
}

// Members come out in a fixed order. Absent ones are left out instead of being written as null,
// while revisions is written even when empty.
TEST(SerializeUpdateState, IndentedInItsOwnOrder) {
  EXPECT_EQ(serialize_update_state({}), "{\n  \"revisions\": {}\n}");
  UpdateState s;
  // Given as stable, then beta, but written with beta first.
  s.revisions = {{"stable", 3}, {"beta", 12}};
  s.pendingSha256 = "ABC";
  s.active = "0.28.0";
  // The quote inside the value must be escaped in the output, and the round trip at the end shows
  // that it is read back unchanged.
  s.pending = "0.29.0\"q";
  EXPECT_EQ(serialize_update_state(s),
            "{\n  \"revisions\": {\n    \"beta\": 12,\n    \"stable\": 3\n  },\n  \"active\": \"0.28.0\",\n"
            "  \"pending\": \"0.29.0\\\"q\",\n  \"pendingSha256\": \"ABC\"\n}");
  EXPECT_EQ(deserialize_update_state(serialize_update_state(s)), s);
}

TEST(SaveUpdateState, WritesThroughTheTemporaryFileAndCreatesFolders) {
  test::TempFolder temp;
  // Neither folder exists yet, so the save has to create both levels.
  const fs::path path = temp / "a" / "b" / "update-state.json";
  UpdateState s;
  s.active = "0.28.0";
  ASSERT_TRUE(save_update_state(path, s).has_value());
  EXPECT_EQ(test::file_text(path), "{\n  \"revisions\": {},\n  \"active\": \"0.28.0\"\n}");
  EXPECT_EQ(update_state_tmp_path(path), temp / "a" / "b" / "update-state.json.tmp");
  // After a successful save no temporary file may stay behind.
  EXPECT_FALSE(fs::exists(update_state_tmp_path(path)));
  // A stale temporary file is replaced.
  std::ofstream(update_state_tmp_path(path)) << "junk";
  // This save also replaces an existing state file. The shorter text must be all that is left,
  // with nothing of the earlier active member behind it.
  ASSERT_TRUE(save_update_state(path, UpdateState{}).has_value());
  EXPECT_EQ(test::file_text(path), "{\n  \"revisions\": {}\n}");
  EXPECT_EQ(load_update_state(path), UpdateState{});
}

TEST(SaveUpdateState, FolderThatCannotBeMadeIsAnError) {
  test::TempFolder temp;
  // A regular file stands where the parent folder should be, so no folder can be created at that
  // path.
  std::ofstream(temp / "file") << "x";
  EXPECT_FALSE(save_update_state(temp / "file" / "update-state.json", UpdateState{}).has_value());
}

TEST(LoadUpdateState, MissingOrInvalidGivesTheEmptyState) {
  test::TempFolder temp;
  EXPECT_EQ(load_update_state(temp / "none.json"), UpdateState{});
  // The repeated active makes the whole text invalid, and the well-formed revision 4 is dropped
  // with it: nothing is salvaged from a bad file. The unnamed stream closes at the end of the
  // statement, so the bytes are on disk before the load.
  std::ofstream(temp / "bad.json") << R"({"revisions":{"stable":4},"active":"a","active":"b"})";
  EXPECT_EQ(load_update_state(temp / "bad.json"), UpdateState{});
  EXPECT_EQ(load_update_state(temp.path()), UpdateState{});  // a folder
}

TEST(LoadUpdateState, AFileBeyondTheBoundGivesTheEmptyState) {
  test::TempFolder temp;
  const std::string content = R"({"revisions":{"stable":4},"active":"0.28.0"})";
  UpdateState stored;
  stored.revisions["stable"] = 4;
  stored.active = "0.28.0";
  // Whitespace may follow the value: the same state at the bound, and one
  // byte beyond it.
  const fs::path path = temp / "update-state.json";
  // The padding fills the file to exactly kSmallFileBytes, which is still read.
  std::ofstream(path, std::ios::binary) << content << std::string(kSmallFileBytes - content.size(), ' ');
  EXPECT_EQ(load_update_state(path), stored);
  // Opening again truncates the file, so its length is now the bound plus one. The text is still
  // valid JSON, which leaves the size as the reason for the empty state.
  std::ofstream(path, std::ios::binary) << content << std::string(kSmallFileBytes + 1 - content.size(), ' ');
  EXPECT_EQ(load_update_state(path), UpdateState{});
}

#ifndef _WIN32
TEST(LoadUpdateState, AFifoOrADeviceGivesTheEmptyStateWithoutBlocking) {
  test::TempFolder temp;
  // A FIFO nobody writes to would block the read for ever; /dev/zero would
  // fill the memory.
  const fs::path fifo = temp / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_update_state(fifo), UpdateState{});
  const fs::path zero = temp / "zero.json";
  // Creating a device node needs privileges; a link to an existing device does not.
  fs::create_symlink("/dev/zero", zero);
  EXPECT_EQ(load_update_state(zero), UpdateState{});
}
#endif

TEST(ConfirmPendingUpdate, Table) {
  // Builds the states before and after from the same four optional members. Both carry the stable
  // revision 4, so comparing them also proves that confirming leaves the revisions alone.
  auto state = [](std::optional<std::string> active, std::optional<std::string> good,
                  std::optional<std::string> pending, std::optional<std::string> sha) {
    UpdateState s;
    s.revisions = {{"stable", 4}};
    s.active = std::move(active);
    s.lastKnownGood = std::move(good);
    s.pending = std::move(pending);
    s.pendingSha256 = std::move(sha);
    return s;
  };
  struct Row {
    std::string name;
    UpdateState in;
    bool hash_confirmed;
    UpdateState out;
    PendingOutcome outcome;
  };
  // The running version is 0.28.0 in each row. With nothing pending, absent versions are filled
  // with it and a leftover hash stays. A pending 0.28.0 with a confirmed hash becomes both active
  // and last known good, and the pending pair is cleared; without the confirmation the state is
  // unchanged. A pending 0.29.0 is not what runs, so the pair is dropped and the older versions
  // stay, even though hash_confirmed is true.
  const Row rows[] = {
      {"nothing pending fills the absent", state(std::nullopt, std::nullopt, std::nullopt, "dd"), true,
       state("0.28.0", "0.28.0", std::nullopt, "dd"), PendingOutcome::NothingPending},
      {"nothing pending keeps the present", state("0.27.0", "0.26.0", std::nullopt, std::nullopt), false,
       state("0.27.0", "0.26.0", std::nullopt, std::nullopt), PendingOutcome::NothingPending},
      {"confirmed", state("0.27.0", "0.27.0", "0.28.0", "dd"), true,
       state("0.28.0", "0.28.0", std::nullopt, std::nullopt), PendingOutcome::Confirmed},
      {"unverified", state("0.27.0", "0.27.0", "0.28.0", "dd"), false, state("0.27.0", "0.27.0", "0.28.0", "dd"),
       PendingOutcome::Unverified},
      {"abandoned", state("0.27.0", "0.26.0", "0.29.0", "dd"), true,
       state("0.27.0", "0.26.0", std::nullopt, std::nullopt), PendingOutcome::Abandoned},
  };
  for (const Row& row : rows) {
    auto [out, outcome] = confirm_pending_update(row.in, "0.28.0", row.hash_confirmed);
    EXPECT_EQ(out, row.out) << row.name;
    EXPECT_EQ(outcome, row.outcome) << row.name;
  }
}

TEST(RemoveUpdateLeftovers, DeletesBothSwapFiles) {
  test::TempFolder temp;
  std::ofstream(temp / "zorvik.old") << "o";
  std::ofstream(temp / "zorvik.new") << "n";
  // The argument is the path of the program itself, to which .old and .new are appended. That file
  // does not exist here, and the removal must work without it.
  remove_update_leftovers(temp / "zorvik");
  EXPECT_FALSE(fs::exists(temp / "zorvik.old"));
  EXPECT_FALSE(fs::exists(temp / "zorvik.new"));
  remove_update_leftovers(temp / "zorvik");  // nothing to delete: no failure
}

}  // namespace
}  // namespace zorvik
