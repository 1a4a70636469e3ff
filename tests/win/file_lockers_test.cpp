/*
 * Keeps a file open in the test process and asks a Restart Manager session for its holders: start,
 * register, then list.
 */
#include "platform/file_lockers.h"

#include <windows.h>

#include <fstream>

#include <gtest/gtest.h>

namespace zorvik::platform {
namespace {

TEST(WinRestartManager, ASessionRegistersFilesAndListsTheirHolders) {
  const auto path = std::filesystem::temp_directory_path() / "zorvik-held.replay";
  std::ofstream(path) << "replay";
  HANDLE held = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  auto session = system_restart_manager().start_session();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->register_files({path}));
  std::vector<RmProcessRecord> records;
  size_t needed = 0;
  const RmListStatus status = session->get_list(8, records, needed);
  ASSERT_NE(status, RmListStatus::Failed);
  // The records are checked only on Success. The limit is the 8 passed in, and app_name has a
  // fixed length of 256, so its size says nothing about the name's length.
  if (status == RmListStatus::Success) {
    EXPECT_LE(records.size(), 8u);
    for (const auto& r : records) EXPECT_EQ(r.app_name.size(), 256u);
  }
  session.reset();
  // Opened without FILE_SHARE_DELETE, so the file cannot be removed until this handle is closed.
  CloseHandle(held);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zorvik::platform
