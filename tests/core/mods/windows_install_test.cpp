// The mod writes on Windows itself: junctions in a game folder, a file held
// open by another program, a game folder under a non-ASCII path.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/mods/file_ops.h"
#include "core/mods/install.h"
#include "core/util/crypto.h"
#include "tests/core/mods/mod_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/links.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::pak_mod;
using test::read_file;
using test::Reply;
using test::Request;
using test::write_file;

// The link text of a folder that leads out of the game folder.
std::string outside_text(const fs::path& folder) {
  return path_text(folder) + " là liên kết (junction/symlink) hoặc dẫn ra ngoài thư mục game, không ghi vào";
}

constexpr const char* kAccessText =
    "không ghi được: file đang bị mở hoặc thư mục game không cho ghi (đóng game; kiểm tra phần mềm diệt virus, "
    "quyền thư mục)";
constexpr const char* kHeldOpenText =
    "file đang bị chương trình khác mở (game, Steam hoặc phần mềm diệt virus); đóng game rồi bấm Kiểm tra lại";

// Makes `link` (a new folder) a junction to the folder `target` (under wine
// the host's link between the folders, which wine shows as a reparse point
// leading to its target, as Windows shows a junction).
bool make_junction(const fs::path& target, const fs::path& link, std::string& how) {
  try {
    how = test::make_junction(target, link);
  } catch (const fs::filesystem_error&) {
    return false;
  }
  return (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A second program holding `file` open; ended when the object goes.
class HeldFile {
 public:
  HeldFile(const fs::path& file, const fs::path& marker, const wchar_t* mode) {
    std::wstring command = L"\"" + fs::path(ZORVIK_HOLD_FILE_OPEN).wstring() + L"\" \"" + file.wstring() + L"\" \"" +
                           marker.wstring() + L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process_) != 0;
    if (!started_) {
      start_error_ = ::GetLastError();
      return;
    }
    // Waits for the marker, or for the program to end (it failed).
    while (!fs::exists(marker)) {
      if (::WaitForSingleObject(process_.hProcess, 20) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process_.hProcess, &exit_code_);
        started_ = false;
        return;
      }
    }
  }
  ~HeldFile() {
    if (process_.hProcess != nullptr) {
      ::TerminateProcess(process_.hProcess, 0);
      ::WaitForSingleObject(process_.hProcess, 10000);
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
    }
  }
  bool holding() const { return started_; }
  // Why it holds nothing: the helper did not start, or ended before holding
  // the file (its exit codes are in hold_file_open.cpp).
  std::string failure() const {
    return start_error_ != 0 ? "the holding program did not start: error " + std::to_string(start_error_)
                             : "the holding program ended with " + std::to_string(exit_code_);
  }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  DWORD exit_code_ = 0;
  DWORD start_error_ = 0;
};

using test::octets;

class WindowsInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = new_api_client(server.base_url());
    ASSERT_TRUE(made.has_value());
    client = *made;
  }

  std::expected<void, InstallFailure> install(const fs::path& game_dir, const ModEntry& mod) {
    server.on("GET", mod.url, [body = content_of(mod)](const Request&) { return octets(body); });
    return install_mod(client, paths, game_dir, mod, key.public_base64(), nullptr);
  }

  std::string failure_text(const std::expected<void, InstallFailure>& result) {
    return result ? std::string("(installed)") : install_failure_text(result.error());
  }

  ModEntry signed_pak(const std::string& name, const std::string& content) {
    contents[name] = content;
    return test::signed_with(key, pak_mod(name, name, content));
  }
  std::string content_of(const ModEntry& mod) { return contents[mod.fileName]; }

  HttpServer server;
  ApiClient client;
  test::SigningKey key = test::SigningKey::generate();
  test::TempDir temp;
  const GamePaths& paths = scum_game_paths();
  std::map<std::string, std::string> contents;
};

TEST_F(WindowsInstallTest, JunctionLeadingOutOfTheGameFolderIsRefusedAndNothingIsWrittenOutside) {
  const fs::path mods_rel = fs::path(std::u8string(paths.mods_folder.begin(), paths.mods_folder.end()));
  const fs::path root_rel = fs::path(std::u8string(paths.mods_root.begin(), paths.mods_root.end()));
  struct Case {
    const char* what;
    fs::path link;  // relative to the game folder; the junction is made here
  };
  const Case cases[] = {
      {"the mods folder itself", mods_rel},
      {"the game's ~mods folder above it", root_rel},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path game = temp.path() / ("game" + std::to_string(n));
    const fs::path outside = temp.path() / ("outside" + std::to_string(n++));
    fs::create_directories(game / paths.paks_folder);
    const fs::path link = game / c.link;
    fs::create_directories(link.parent_path());
    // What the junction leads to: the same layout, with a file of its own.
    const fs::path target_mods = outside / mods_rel.lexically_relative(c.link);
    write_file(target_mods / "m.pak", "outside file");
    fs::create_directories(outside);
    std::string how;
    ASSERT_TRUE(make_junction(outside, link, how)) << c.what;
    ASSERT_TRUE(is_link_entry(link)) << c.what << " (" << how << ")";

    const ModEntry mod = signed_pak("m.pak", "new content");
    const auto result = install(game, mod);
    EXPECT_EQ(failure_text(result), outside_text(game / mods_rel)) << c.what << " (" << how << ")";
    EXPECT_EQ(read_file(target_mods / "m.pak"), "outside file") << c.what;
    EXPECT_FALSE(fs::exists(target_mods / "m.pak.part")) << c.what;
    EXPECT_EQ(server.count("GET", mod.url), 0u) << c.what;
    server.clear_requests();
    ::RemoveDirectoryW(link.c_str());  // the link only, never what it leads to
  }
}

// The download is renamed over the pak: a rename onto a file another program
// holds open is refused as "access denied" (by Windows' file systems and by
// wine alike), whose text names a file held open too.
TEST_F(WindowsInstallTest, PakHeldOpenWithoutSharingGivesTheAccessTextAndKeepsTheFile) {
  const fs::path game = temp.path() / "SCUM";
  const fs::path mods = game / paths.mods_folder;
  fs::create_directories(game / paths.paks_folder);
  write_file(mods / "m.pak", "running game's copy");
  const ModEntry mod = signed_pak("m.pak", "new content");
  {
    HeldFile held(mods / "m.pak", temp.path() / "held", L"exclusive");
    ASSERT_TRUE(held.holding()) << held.failure();
    const auto result = install(game, mod);
    EXPECT_EQ(failure_text(result), kAccessText);
    EXPECT_EQ(server.count("GET", mod.url), 1u);
    EXPECT_FALSE(fs::exists(mods / "m.pak.part"));
  }
  EXPECT_EQ(read_file(mods / "m.pak"), "running game's copy");
}

TEST_F(WindowsInstallTest, WritesIntoAFileHeldOpenOrLockedGiveTheHeldOpenText) {
  for (const wchar_t* mode : {L"exclusive", L"locked"}) {
    const fs::path file = temp.path() / (std::wstring(mode) + L".sig");
    write_file(file, "held");
    HeldFile held(file, temp.path() / (std::wstring(mode) + L".ready"), mode);
    ASSERT_TRUE(held.holding()) << fs::path(mode).string() << ": " << held.failure();
    auto written = replace_file(file, "replacement");
    ASSERT_FALSE(written.has_value()) << fs::path(mode).string();
    EXPECT_EQ(write_error_text(written.error()), kHeldOpenText) << fs::path(mode).string();
  }
}

TEST_F(WindowsInstallTest, GameFolderUnderANonAsciiPathInstallsAndHashes) {
  const fs::path game = temp.path() / fs::path(u8"Trò chơi — thử ✓") / fs::path(u8"SCUM Đảo");
  fs::create_directories(game / paths.paks_folder);
  const std::string content(300000, 'x');
  const ModEntry mod = signed_pak("m.pak", content);
  const auto result = install(game, mod);
  ASSERT_TRUE(result.has_value()) << failure_text(result);
  const fs::path installed = game / paths.mods_folder / "m.pak";
  EXPECT_EQ(read_file(installed), content);
  auto digest = hash_file_sha256(installed, std::stop_token{});
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  EXPECT_EQ(*digest, sha256_hex(content));
  EXPECT_TRUE(path_text(installed).find("Trò chơi — thử ✓") != std::string::npos) << path_text(installed);
}

}  // namespace
}  // namespace zorvik

#endif
