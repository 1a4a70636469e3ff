// The real zorvik-launcher.exe and the session's single instance: starts that
// differ in what they may open of each other (as an elevated and a normal
// start do, or two Windows accounts' starts), and a start made while the
// running launcher still waits for its web views. The stand-in WebView2 loader beside the program plays the
// runtime.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/instance_channel.h"
#include "tests/win/foreign_owner.h"
#include "tests/win/program/standin_harness.h"

namespace zorvik {
namespace {

using nlohmann::json;
using standin::event;
using standin::ProgramFolder;
using standin::RunOptions;
using standin::StandinRun;
namespace fs = std::filesystem;

// The launcher's single-instance name and channel, and its message's tag.
constexpr char kInstanceName[] = "com.zorvik.launcher.instance";
constexpr uint32_t kHandOverTag = 0x7a72766b;

std::wstring user_sid_text() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  std::wstring out = text ? text : L"";
  if (text) LocalFree(text);
  return out;
}

// The marks the program's test trace holds, in order.
std::vector<std::string> trace_marks(const fs::path& trace) {
  std::vector<std::string> marks;
  std::istringstream lines(standin::read_bytes(trace));
  std::string line;
  while (std::getline(lines, line)) marks.push_back(line.substr(0, line.find(' ')));
  return marks;
}

bool has_mark(const fs::path& trace, const std::string& mark) {
  const auto marks = trace_marks(trace);
  return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

// Every one of the five views has loaded its page in the first environment.
bool all_navigated(const StandinRun& run) {
  for (int view = 0; view < 5; ++view)
    if (!run.wait_for(event("navigated").view(view))) return false;
  return true;
}

// --- starts that may not open each other's objects ------------------------------

// An elevated launcher's name, seen from a normal start: it may wait on it and
// do nothing else. The test holds such a name and the channel behind it.
TEST(LauncherInstance, AStartHandsOverToALauncherWhoseNameItMayOnlyWaitOn) {
  const std::wstring rule = L"D:P(A;;0x100000;;;" + user_sid_text() + L")";  // SYNCHRONIZE only
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(rule.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE name = CreateMutexExW(&attributes, L"Local\\com.zorvik.launcher.instance", 0, SYNCHRONIZE);
  LocalFree(descriptor);
  ASSERT_NE(name, nullptr) << GetLastError();
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "a launcher runs already";

  std::mutex mutex;
  std::vector<std::string> received;
  auto channel = platform::open_instance_channel(kInstanceName, {kHandOverTag, 1 << 20},
                                                 [&](const platform::InstanceMessage& m) {
                                                   std::lock_guard lock(mutex);
                                                   received.push_back(m.bytes);
                                                   return platform::InstanceVerdict::Taken;
                                                 });
  ASSERT_TRUE(channel) << channel.error();

  ProgramFolder folder;
  StandinRun run(folder, {.script = json::object(), .arguments = {L"--from-the-test"}});
  ASSERT_TRUE(run.started()) << GetLastError();
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  channel->reset();
  CloseHandle(name);
  ASSERT_EQ(received.size(), 1u) << run.error_output();
  const json message = json::parse(received[0], nullptr, false);
  ASSERT_TRUE(message.is_object()) << received[0];
  ASSERT_FALSE(message["args"].empty());
  EXPECT_EQ(message["args"].back(), "--from-the-test");
  // It made no web views of its own.
  EXPECT_TRUE(run.all("environment").empty());
}

// Another Windows account's launcher in the same session: its name (owned by
// that account, readable by every signed-in one, as the launcher makes it)
// may neither be waited on nor opened by this account's start. Made here
// where Windows lets this process give a name another owner
// (foreign_owner.h); null, the test skipped, where it does not.
HANDLE hold_another_accounts_name() {
  const std::wstring other = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  const std::wstring rule = L"O:" + other + L"D:P(A;;GA;;;" + other + L")(A;;RC;;;AU)S:(ML;;NW;;;ME)";
  const test::MadeMutex made = test::make_mutex_with_rule(L"Local\\com.zorvik.launcher.instance", rule);
  if (made.owner_refused) return nullptr;
  EXPECT_NE(made.handle, nullptr) << made.error;
  EXPECT_NE(made.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "a launcher runs already";
  return made.handle;
}

// Waits, while the run goes on, until its trace holds `mark`.
bool wait_for_mark(const StandinRun& run, const fs::path& trace, const std::string& mark) {
  const auto until = std::chrono::steady_clock::now() + standin::kGiveUp;
  while (!has_mark(trace, mark) && run.running() && std::chrono::steady_clock::now() < until)
    WaitForSingleObject(run.process(), 20);
  return has_mark(trace, mark);
}

// A name that stays: the start looks again for as long as it may (shortened
// here), then stops with its own text instead of asking a channel it cannot
// reach.
TEST(LauncherInstance, AStartMeetingAnotherAccountsLauncherThatStaysStopsSayingSo) {
  HANDLE name = hold_another_accounts_name();
  if (HasFailure()) return;
  if (name == nullptr) GTEST_SKIP() << test::kForeignOwnerRefused;

  ProgramFolder folder;
  const fs::path trace = folder.root / L"trace.txt";
  StandinRun run(folder, {.script = json::object(),
                          .environment = {{L"ZORVIK_TEST_TRACE", trace.wstring()},
                                          {L"ZORVIK_TEST_OTHER_ACCOUNT_WAIT_MS", L"200"}}});
  ASSERT_TRUE(run.started()) << GetLastError();
  HWND box = run.wait_for_box();
  ASSERT_NE(box, nullptr) << "no message box; standard error: " << run.error_output();
  const std::vector<std::string> texts = standin::box_texts(box);
  EXPECT_EQ(run.close_box_and_wait(box), std::optional<DWORD>(101u));
  CloseHandle(name);
  std::string error = run.error_output();
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  EXPECT_EQ(error,
            "error while running the launcher: the launcher already runs in this Windows session under another "
            "Windows account");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], error);
  // It knew whose the name was; neither handed over nor a launcher of its own.
  EXPECT_TRUE(has_mark(trace, "instance-other-account")) << standin::read_bytes(trace);
  EXPECT_FALSE(has_mark(trace, "handed-over"));
  EXPECT_TRUE(run.all("environment").empty());
}

// That account's launcher was ending: its name goes while the start waits
// (for as long as the test holds it, the wait made longer than any test),
// and the start is a first start of its own, with its own web views and
// pages.
TEST(LauncherInstance, AStartMeetingAnotherAccountsLauncherThatIsEndingStartsOnceTheNameGoes) {
  HANDLE name = hold_another_accounts_name();
  if (HasFailure()) return;
  if (name == nullptr) GTEST_SKIP() << test::kForeignOwnerRefused;

  ProgramFolder folder;
  const fs::path trace = folder.root / L"trace.txt";
  StandinRun run(folder, {.script = json::object(),
                          .environment = {{L"ZORVIK_TEST_TRACE", trace.wstring()},
                                          {L"ZORVIK_TEST_OTHER_ACCOUNT_WAIT_MS", L"3600000"}}});
  ASSERT_TRUE(run.started()) << GetLastError();
  const bool met = wait_for_mark(run, trace, "instance-other-account");
  // The other account's launcher has ended.
  CloseHandle(name);
  ASSERT_TRUE(met) << "the start did not find the other account's name; standard error: " << run.error_output()
                   << "; its trace: " << standin::read_bytes(trace);
  EXPECT_TRUE(all_navigated(run)) << "the start loaded no pages; standard error: " << run.error_output();
  EXPECT_EQ(run.all("environment").size(), 1u);
  EXPECT_FALSE(has_mark(trace, "handed-over"));
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
}

// A normal launcher cannot open an elevated second start's process; it takes
// its hand-over all the same. The second start runs with a process rule that
// lets no other process open it.
TEST(LauncherInstance, ARunningLauncherTakesTheStartOfOneWhoseProcessItCannotOpen) {
  ProgramFolder first_folder;
  StandinRun first(first_folder, {.script = json::object()});
  ASSERT_TRUE(first.started()) << GetLastError();
  ASSERT_TRUE(all_navigated(first)) << first.error_output();

  ProgramFolder second_folder;
  const fs::path trace = second_folder.root / L"trace.txt";
  StandinRun second(second_folder, {.script = json::object(),
                                    .environment = {{L"ZORVIK_TEST_TRACE", trace.wstring()}},
                                    .process_rule = L"D:P"});
  ASSERT_TRUE(second.started()) << GetLastError();
  EXPECT_EQ(second.wait_exit(), std::optional<DWORD>(0u)) << second.error_output();
  EXPECT_TRUE(has_mark(trace, "handed-over")) << standin::read_bytes(trace);
  EXPECT_TRUE(second.all("environment").empty());

  EXPECT_TRUE(first.running());
  ASSERT_TRUE(first.close_main());
  EXPECT_EQ(first.wait_exit(), std::optional<DWORD>(0u)) << first.error_output();
}

// --- a start while the running launcher waits for its web views -----------------

// The first start's view of `main` never comes. A second start made meanwhile
// is not handed over (and so not lost) while the first may still fail: it
// waits, and once the first has ended it is a first start of its own, with
// its own web views and pages.
struct WaitCase {
  const char* name;
  // How the first start ends: its fatal stop when its limit on the web views
  // has passed, or the member closing `main`.
  bool fatal;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class StartDuringTheWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(StartDuringTheWait, IsHeldAndThenAFirstStartOfItsOwn) {
  const WaitCase& c = GetParam();
  ProgramFolder first_folder;
  const fs::path first_trace = first_folder.root / L"trace.txt";
  // The fatal case stops by itself once its limit has passed; the other one
  // waits until the test closes it.
  StandinRun first(first_folder, {.script = json{{"controllers", {{"0", "never"}}}},
                                  .environment = {{L"ZORVIK_TEST_TRACE", first_trace.wstring()},
                                                  {L"ZORVIK_TEST_WEB_VIEW_LIMIT_MS", c.fatal ? L"15000" : L"600000"}}});
  ASSERT_TRUE(first.started()) << GetLastError();
  // The first start is waiting for `main`'s view.
  ASSERT_TRUE(first.wait_for(event("controller").view(0).has("result", "never"))) << first.error_output();

  ProgramFolder second_folder;
  const fs::path second_trace = second_folder.root / L"trace.txt";
  StandinRun second(second_folder,
                    {.script = json::object(), .environment = {{L"ZORVIK_TEST_TRACE", second_trace.wstring()}}});
  ASSERT_TRUE(second.started()) << GetLastError();

  HWND box = nullptr;
  if (c.fatal) {
    box = first.wait_for_box();
    ASSERT_NE(box, nullptr) << "no message box; standard error: " << first.error_output();
  } else {
    // Told to ask again while the first waits, it is still there.
    const auto until = std::chrono::steady_clock::now() + standin::kGiveUp;
    while (!has_mark(first_trace, "hand-over-later") && second.running() &&
           std::chrono::steady_clock::now() < until)
      WaitForSingleObject(second.process(), 20);
    ASSERT_TRUE(has_mark(first_trace, "hand-over-later")) << standin::read_bytes(first_trace);
    ASSERT_TRUE(first.close_main());
    EXPECT_EQ(first.wait_exit(), std::optional<DWORD>(0u)) << first.error_output();
  }
  // Not ended with 0 while the first could still fail: it was not handed
  // over to it.
  ASSERT_TRUE(second.running()) << "the second start ended with " << second.wait_exit().value_or(999)
                                << "; its trace: " << standin::read_bytes(second_trace);
  RecordProperty("told-to-ask-again", has_mark(first_trace, "hand-over-later") ? "yes" : "no");

  // Now a first start: its own environment, views and pages.
  EXPECT_TRUE(all_navigated(second)) << "the second start loaded no pages; standard error: "
                                     << second.error_output();
  EXPECT_EQ(second.all("environment").size(), 1u);
  EXPECT_FALSE(has_mark(second_trace, "handed-over"));
  ASSERT_TRUE(second.close_main());
  EXPECT_EQ(second.wait_exit(), std::optional<DWORD>(0u)) << second.error_output();
  if (box != nullptr) {
    EXPECT_EQ(first.close_box_and_wait(box), std::optional<DWORD>(101u));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartDuringTheWait,
                         ::testing::Values(WaitCase{"FirstStopsWithItsFatalBox", true},
                                           WaitCase{"FirstIsClosed", false}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvik
