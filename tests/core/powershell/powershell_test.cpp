/*
 * These tests follow a PowerShell call from its text to its result: quoting, building the elevated
 * script, encoding it into arguments, running it and parsing the line it prints. The text steps
 * are compared with exact strings. The run tests use the real system runner on a small shell
 * script that takes the place of PowerShell, so they start processes and need sh, base64 and
 * iconv.
 */
#include "core/powershell/powershell.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// PowerShell also accepts the typographic single quotes U+2018 to U+201B as quote characters, so
// each is doubled with itself, just like the plain one. Otherwise such a character in a path would
// end the literal early.
TEST(QuotePowershell, DoublesEverySingleQuoteCharacter) {
  struct Case {
    std::string_view text, quoted;
  };
  // The literals are split after the hex escapes because an escape takes in as many hex digits as
  // follow; a letter such as a, b or c straight after it would become part of the number.
  const Case cases[] = {
      {"it's", "'it''s'"},
      {"", "''"},
      {"C:\\Steam Library\\SCUM", "'C:\\Steam Library\\SCUM'"},
      {"$env:x `n \"q\"", "'$env:x `n \"q\"'"},  // nothing else is escaped
      {"a\nb", "'a\nb'"},
      {"L\xE2\x80\x98"
       "a\xE2\x80\x99"
       "b\xE2\x80\x9A"
       "c\xE2\x80\x9B",
       "'L\xE2\x80\x98\xE2\x80\x98"
       "a\xE2\x80\x99\xE2\x80\x99"
       "b\xE2\x80\x9A\xE2\x80\x9A"
       "c\xE2\x80\x9B\xE2\x80\x9B'"},
      {"\xE2\x80\x9C"
       "d\xE2\x80\x9D",
       "'\xE2\x80\x9C"
       "d\xE2\x80\x9D'"},  // typographic double quotes stay
      {"''", "''''''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_powershell(c.text), c.quoted) << c.text;
  }
  EXPECT_EQ(ps_quote_each({"-x", "b'c"}), (std::vector<std::string>{"'-x'", "'b''c'"}));
}

// The script prints one of three forms, exit=, cancelled or error=, which are the forms
// ParseElevatedOutcome covers below. A start that yields no process object counts as exit=0, and
// an exception mentioning cancel or 1223 is reported as cancelled instead of as an error.
TEST(ElevatedRunScript, PiecesInOrder) {
  const std::string tail =
      " -Verb RunAs -Wait -PassThru -WindowStyle Hidden; if ($null -eq $p) { 'exit=0' } else { 'exit=' + "
      "[string]$p.ExitCode } } catch { if ($_.Exception.Message -match 'cancel|1223') { 'cancelled' } else { "
      "'error=' + $_.Exception.Message } }";
  // With no arguments and no folder, the -ArgumentList and -WorkingDirectory options are left out
  // altogether instead of being passed empty.
  EXPECT_EQ(elevated_run_script("C:\\Tools\\a.exe", {}, std::nullopt),
            "try { $p = Start-Process -FilePath 'C:\\Tools\\a.exe'" + tail);
  EXPECT_EQ(
      elevated_run_script("C:\\Tools\\a.exe", {"-x", "b'c"}, "C:\\Tools"),
      "try { $p = Start-Process -FilePath 'C:\\Tools\\a.exe' -ArgumentList @('-x','b''c') -WorkingDirectory "
      "'C:\\Tools'" +
          tail);
  // A typographic apostrophe in a library path cannot end the literal.
  EXPECT_EQ(elevated_run_script("D:\\Bob\xE2\x80\x99s Games\\x.exe", {}, std::nullopt),
            "try { $p = Start-Process -FilePath 'D:\\Bob\xE2\x80\x99\xE2\x80\x99s Games\\x.exe'" + tail);
}

// The first line that is not blank decides, after trimming, and later lines are ignored: a warning
// ahead of exit=0 makes the result an error. An exit code may carry one sign and must fit a signed
// 64-bit integer; one past the maximum turns the whole line into the error text. The error= prefix
// is removed from the message, which is cut to 200 characters.
TEST(ParseElevatedOutcome, Table) {
  using K = ElevatedOutcome::Kind;
  struct Case {
    std::string output;
    ElevatedOutcome outcome;
  };
  const Case cases[] = {
      {"exit=0", {K::Exit, 0, ""}},
      {"exit=+5\n", {K::Exit, 5, ""}},
      {"exit=-5\r\n", {K::Exit, -5, ""}},
      {"exit=9223372036854775807", {K::Exit, INT64_MAX, ""}},
      {"exit=-9223372036854775808", {K::Exit, INT64_MIN, ""}},
      {"exit=9223372036854775808", {K::Error, 0, "exit=9223372036854775808"}},
      {"  cancelled \t\r\n", {K::Cancelled, 0, ""}},
      {"\xE2\x80\x83"
       "cancelled\xC2\xA0",
       {K::Cancelled, 0, ""}},  // Unicode white space trimmed
      {"Cancelled", {K::Error, 0, "Cancelled"}},
      {"exit=", {K::Error, 0, "exit="}},
      {"exit=12x", {K::Error, 0, "exit=12x"}},
      {"exit=+-5", {K::Error, 0, "exit=+-5"}},
      {"exit=--5", {K::Error, 0, "exit=--5"}},
      {"exit= 5", {K::Error, 0, "exit= 5"}},
      {"error=Access is denied", {K::Error, 0, "Access is denied"}},
      {"error=", {K::Error, 0, ""}},
      {"WARNING: x\nexit=0\n", {K::Error, 0, "WARNING: x"}},
      {"\n\r\n  \nexit=3\nerror=later", {K::Exit, 3, ""}},
      {"", {K::Error, 0, "không có kết quả"}},
      {" \r\n\t\n", {K::Error, 0, "không có kết quả"}},
      {"error=" + std::string(300, 'x'), {K::Error, 0, std::string(200, 'x')}},
      // 200 characters, not bytes: "ệ" is three bytes.
      {"error=" +
           [] {
             // 250 characters of three bytes make 750 bytes. A cut at byte 200 would split the
             // 67th character, since 66 of them end at byte 198; the expected text keeps 200 whole
             // characters, or 600 bytes.
             std::string s;
             for (int i = 0; i < 250; ++i) s += "\xE1\xBB\x87";
             return s;
           }(),
       {K::Error, 0,
        [] {
          std::string s;
          for (int i = 0; i < 200; ++i) s += "\xE1\xBB\x87";
          return s;
        }()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_elevated_outcome(c.output), c.outcome) << c.output;
  }
}

// The text is encoded without a byte order mark or terminator: "a" becomes the bytes 61 00, hence
// YQA=. A character beyond the 16-bit range must become a surrogate pair.
TEST(EncodePowershellCommand, Utf16LeBase64) {
  EXPECT_EQ(encode_powershell_command("a"), "YQA=");
  EXPECT_EQ(encode_powershell_command(""), "");
  // "é😀": E9 00, then the pair 3D D8 00 DE.
  EXPECT_EQ(encode_powershell_command("\xC3\xA9\xF0\x9F\x98\x80"), "6QA92ADe");
  // The encoded script has to come last, directly after its flag. FakeHost checks the same order,
  // so a change here must be made there too.
  EXPECT_EQ(powershell_arguments("a"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-EncodedCommand", "YQA="}));
}

// A given system root replaces the C:\Windows default as a whole, drive included; the rest of the
// path is fixed.
TEST(PowershellPath, SystemRootOrTheWindowsFolder) {
  EXPECT_EQ(platform::powershell_path(std::nullopt),
            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(platform::powershell_path("D:\\WINNT"),
            "D:\\WINNT\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// A stand-in PowerShell host: checks the fixed arguments, decodes the
// -EncodedCommand text and runs it as a shell script.
class FakeHost {
 public:
  FakeHost() {
    // Wrong arguments print a message and exit with 9, so a mismatch shows up as unexpected
    // output. The final exec replaces the shell instead of starting a child, so the script keeps
    // the process id the runner knows, which the time limit test depends on.
    write_bytes(
        program_,
        "#!/bin/sh\n"
        "[ \"$1\" = -NoProfile ] && [ \"$2\" = -NonInteractive ] && [ \"$3\" = -ExecutionPolicy ] && "
        "[ \"$4\" = Bypass ] && [ \"$5\" = -EncodedCommand ] && [ $# -eq 6 ] || { echo \"bad arguments\"; "
        "exit 9; }\n"
        "script=$(printf '%s' \"$6\" | base64 -d | iconv -f UTF-16LE -t UTF-8) || exit 8\n"
        "exec sh -c \"$script\"\n");
    // The file needs its execute bit, or the runner could not start it.
    fs::permissions(program_, fs::perms::owner_all);
  }
  const fs::path& program() const { return program_; }
  fs::path file(const std::string& name) const { return root_ / name; }

 private:
  // Members are initialised in declaration order, so the folder must stay above the path built
  // from it.
  TempFolder root_{"zorvik-ps"};
  fs::path program_ = root_ / "fake-powershell";
};

TEST(RunPowershell, ReturnsTheScriptsOutputAsUtf8) {
  FakeHost host;
  auto runner = platform::make_system_script_runner();
  struct Case {
    std::string script;
    // Present but empty means the script ran and printed nothing; no value means there is no
    // usable output, as with the lone byte FF that is not UTF-8.
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"printf 'Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t\\r\\nexit=0\\n'",
       "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t\r\nexit=0\n"},
      {"true", ""},                         // nothing printed: empty text, present
      {"echo out; exit 3", "out\n"},        // the exit code is not looked at
      {"echo err >&2; echo out", "out\n"},  // standard error is discarded
      {"printf 'a\\377b'", std::nullopt},   // not UTF-8
      {"echo \"'q' \\$x\"", "'q' $x\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_powershell(*runner, host.program(), c.script, 20s), c.output) << c.script;
  }
}

TEST(RunPowershell, KillsAScriptThatRunsOverItsLimit) {
  FakeHost host;
  auto runner = platform::make_system_script_runner();
  // Both exec steps, in the host and before sleep, keep one process id, so the number in this file
  // belongs to the process the runner itself started.
  const fs::path pid_file = host.file("pid");
  // It prints first, then outlives its limit: no output at all. The limit
  // leaves a loaded machine time to start the shell and write the pid.
  const std::string script = "echo started; echo $$ > '" + pid_file.string() + "'; exec sleep 60";
  EXPECT_EQ(run_powershell(*runner, host.program(), script, 5s), std::nullopt);
  const std::string pid_text = read_bytes(pid_file);
  // An empty file would mean the script was stopped before writing its id, and the conversion
  // below would throw on it.
  ASSERT_FALSE(pid_text.empty());
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  // The process the runner started is gone (killed and reaped).
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(RunPowershell, AProgramThatCannotStartGivesNoOutput) {
  TempFolder root{"zorvik-ps"};
  auto runner = platform::make_system_script_runner();
  EXPECT_EQ(run_powershell(*runner, root / "no-such-powershell", "true", 5s), std::nullopt);
  write_bytes(root / "not-executable", "#!/bin/sh\necho x\n");
  // This replaces the whole mode. With no execute bit set at all, the system refuses to run the
  // file even for root, so the case holds under either account.
  fs::permissions(root / "not-executable", fs::perms::owner_read);
  EXPECT_EQ(run_powershell(*runner, root / "not-executable", "true", 5s), std::nullopt);
}

}  // namespace
}  // namespace zorvik
