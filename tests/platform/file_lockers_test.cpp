/*
 * Checks which processes are reported as holding a file, using the test process itself as the
 * known holder. A session is started, files are registered with it, and get_list then fills the
 * records and the number needed.
 */
#include "platform/file_lockers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/processes.h"

namespace zorvik::platform {
namespace {

namespace fs = std::filesystem;

fs::path make_file(const std::string& name) {
  auto path = fs::path(::testing::TempDir()) / name;
  std::ofstream(path) << "replay";
  return path;
}

// The kernel cuts this name to 15 characters, so the expected value is read from the same kind of
// source and not derived from the program's path.
std::string comm_of_self() {
  std::ifstream in("/proc/self/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

TEST(LinuxFileLockers, FindsThisProcessHoldingAFileOpen) {
  const auto held = make_file("held.replay");
  // make_file has closed its own stream by now, so this open stream is what makes the process a
  // holder.
  std::ifstream open_file(held);
  ASSERT_TRUE(open_file.is_open());

  auto session = system_restart_manager().start_session();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->register_files({held}));
  std::vector<RmProcessRecord> records;
  size_t needed = 0;
  ASSERT_EQ(session->get_list(8, records, needed), RmListStatus::Success);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, current_process_id());
  const std::string comm = comm_of_self();
  const std::u16string name(comm.begin(), comm.end());  // the test program's name is ASCII
  // Compares up to the first NUL, if there is one; without it find gives npos and substr keeps the
  // whole name.
  EXPECT_EQ(records[0].app_name.substr(0, records[0].app_name.find(u'\0')), name);

  // With no room the session says how many records it needs.
  std::vector<RmProcessRecord> none;
  EXPECT_EQ(session->get_list(0, none, needed), RmListStatus::MoreData);
  EXPECT_EQ(needed, 1u);
  EXPECT_TRUE(none.empty());
}

TEST(LinuxFileLockers, AFileNobodyHoldsHasNoHolders) {
  const auto idle = make_file("idle.replay");
  auto session = system_restart_manager().start_session();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->register_files({idle, fs::path(::testing::TempDir()) / "missing.replay"}));
  // Starts with a stale record to show that get_list replaces the content and does not append to
  // it.
  std::vector<RmProcessRecord> records{RmProcessRecord{1, u"x"}};
  size_t needed = 0;
  ASSERT_EQ(session->get_list(8, records, needed), RmListStatus::Success);
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace zorvik::platform
