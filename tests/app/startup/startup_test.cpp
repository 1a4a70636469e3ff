#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/api/client.h"
#include "tests/support/fake_folders.h"

namespace zorvik {
namespace {

TEST(StartupFailure, TheClientFailureCarriesTheDebugForm) {
  const ApiError error = ApiError::network("could not initialise TLS");
  // The display text would be "network error: ..."; the fatal line names the kind.
  EXPECT_EQ(client_failure_cause(error), R"(Network("could not initialise TLS"))");
  EXPECT_NE(client_failure_cause(error), format_api_error(error));
}

// The shell takes the folder as UTF-8, also where the user's folder name is
// beyond the system's code page.
TEST(StartupFolders, TheWebViewDataFolderIsUtf8UnderTheCacheFolder) {
  const std::filesystem::path local = std::filesystem::path(u8"users") / u8"Nguyễn Thị Ánh" / u8"AppData";
  test::FakeFolders folders(std::nullopt, local);
  const std::u8string expected = (local / u8"com.zorvik.launcher" / u8"webview").u8string();
  EXPECT_EQ(web_view_data_folder(folders), std::string(expected.begin(), expected.end()));
  EXPECT_NE(web_view_data_folder(folders)->find("Nguy\xe1\xbb\x85n Th\xe1\xbb\x8b \xc3\x81nh"), std::string::npos);

  test::FakeFolders none(std::nullopt, std::nullopt);
  EXPECT_EQ(web_view_data_folder(none), std::nullopt);
}

}  // namespace
}  // namespace zorvik
