#include "platform/link_opener.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace zorvik::platform {
namespace {

std::filesystem::path this_program() {
  std::wstring path(MAX_PATH * 4, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Waits until the probe has written its marker file, for at most a minute
// (wine starts the handler asynchronously and a cold start is slow).
std::optional<std::string> wait_for_marker(const std::filesystem::path& marker) {
  for (int i = 0; i < 1200; ++i) {
    if (std::filesystem::exists(marker)) {
      std::ifstream in(marker, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Registers this test program as the handler of a URL scheme of its own for
// the duration of a test. Written through the classes root: Windows stores it
// in the current user's classes, wine (whose shell reads only the merged root)
// in the machine's.
class LinkOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto pid = std::to_wstring(GetCurrentProcessId());
    scheme_ = L"zorvikprobe" + pid;
    folder_ = std::filesystem::temp_directory_path() / (L"zorvik-link-" + pid);
    std::filesystem::create_directories(folder_);
    marker_ = folder_ / L"opened.txt";
    classes_ = scheme_;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, classes_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring description = L"URL:zorvik probe";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                   static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    HKEY command = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key, L"shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &command, nullptr),
              ERROR_SUCCESS);
    const std::wstring line =
        L"\"" + this_program().wstring() + L"\" --link-probe \"" + marker_.wstring() + L"\" \"%1\"";
    RegSetValueExW(command, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                   static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(command);
    RegCloseKey(key);
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classes_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::wstring scheme_;
  std::wstring classes_;
  std::filesystem::path folder_;
  std::filesystem::path marker_;
};

TEST_F(LinkOpenerTest, HandsTheAddressToItsRegisteredHandler) {
  std::string scheme(scheme_.begin(), scheme_.end());
  const std::string address = scheme + "://run/513710//+connect%20127.0.0.1:7777?a=1&b=2";
  auto opened = make_system_link_opener()->open_link(address);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto received = wait_for_marker(marker_);
  ASSERT_TRUE(received.has_value()) << "the handler was not started";
  EXPECT_EQ(*received, address);
}

TEST_F(LinkOpenerTest, MissingFileFailsWithTheSystemsReason) {
  const auto missing = folder_ / L"no-such-file.txt";
  const std::string target = missing.string();
  auto opened = make_system_link_opener()->open_link(target);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().rfind("cannot open " + target + ": ", 0), 0u) << opened.error();
  EXPECT_NE(opened.error().find("(error "), std::string::npos) << opened.error();
}

TEST_F(LinkOpenerTest, EmptyTargetIsRefused) {
  auto opened = make_system_link_opener()->open_link("");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "nothing to open");
}

}  // namespace
}  // namespace zorvik::platform
