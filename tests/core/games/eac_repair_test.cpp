#include "core/games/eac_repair.h"

#include <gtest/gtest.h>

#include "core/util/crypto.h"
#include "core/util/utf8.h"
#include "tests/support/fake_script_runner.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::FakeScriptRunner;
using test::TempFolder;
using test::write_bytes;

// The script text carried by -EncodedCommand.
std::string decoded_script(const std::vector<std::string>& arguments) {
  auto bytes = decode_base64_strict(arguments.back());
  if (!bytes || bytes->size() % 2 != 0) return "<not UTF-16LE Base64>";
  std::u16string units;
  for (std::size_t i = 0; i < bytes->size(); i += 2) {
    units += static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
  }
  return utf16_to_utf8(units).value_or("<bad UTF-16>");
}

TEST(FindEacSetup, EosSetupFirstThenTheOlderOne) {
  TempFolder game{"zorvik-eac"};
  EXPECT_EQ(find_eac_setup(game.path()), std::nullopt);
  fs::create_directories(game / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe");  // a folder does not count
  EXPECT_EQ(find_eac_setup(game.path()), std::nullopt);
  write_bytes(game / "EasyAntiCheat" / "EasyAntiCheat_Setup.exe", "MZ");
  EXPECT_EQ(find_eac_setup(game.path()), game / "EasyAntiCheat" / "EasyAntiCheat_Setup.exe");
  fs::remove(game / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe");
  write_bytes(game / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe", "MZ");
  EXPECT_EQ(find_eac_setup(game.path()), game / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe");
}

TEST(RunElevatedInstaller, RunsTheWrapperForTheSetupWithinItsLimit) {
  FakeScriptRunner runner;
  runner.output = "exit=-1\r\n";
  // From UTF-8 text on every platform (a narrow literal is read in the ANSI
  // code page on Windows).
  const fs::path setup = fs::path(u8"/games/Lib’s/SCUM/EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe");
  auto outcome = run_elevated_installer(runner, "/bin/pwsh", setup);
  EXPECT_EQ(outcome, (ElevatedOutcome{ElevatedOutcome::Kind::Exit, -1, ""}));
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].program, fs::path("/bin/pwsh"));
  EXPECT_EQ(runner.runs[0].limit, std::chrono::seconds(300));
  EXPECT_EQ(
      decoded_script(runner.runs[0].arguments),
      "try { $p = Start-Process -FilePath '/games/Lib’’s/SCUM/EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe'"
      " -WorkingDirectory '/games/Lib’’s/SCUM/EasyAntiCheat' -Verb RunAs -Wait -PassThru -WindowStyle Hidden;"
      " if ($null -eq $p) { 'exit=0' } else { 'exit=' + [string]$p.ExitCode } } catch { if "
      "($_.Exception.Message -match 'cancel|1223') { 'cancelled' } else { 'error=' + $_.Exception.Message } "
      "}");
}

TEST(RunElevatedInstaller, NoOutputIsATimeOut) {
  FakeScriptRunner runner;
  runner.output = std::nullopt;
  EXPECT_EQ(run_elevated_installer(runner, "pwsh", "/g/EasyAntiCheat/EasyAntiCheat_Setup.exe"),
            (ElevatedOutcome{ElevatedOutcome::Kind::Error, 0, "hết thời gian"}));
  runner.output = "cancelled\n";
  EXPECT_EQ(run_elevated_installer(runner, "pwsh", "/g/EasyAntiCheat/EasyAntiCheat_Setup.exe").kind,
            ElevatedOutcome::Kind::Cancelled);
}

}  // namespace
}  // namespace zorvik
