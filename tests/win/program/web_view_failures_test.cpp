// The real zorvik-launcher.exe when its web views fail: a view that cannot be
// made, a runtime that never answers, processes of the runtime that end, the
// end of the program with every web view object let go of in time, and the
// words the member reads when the web views cannot start at all. The
// stand-in WebView2 loader beside the program plays the runtime.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/http_server.h"
#include "tests/win/program/standin_harness.h"

namespace zorvik {
namespace {

using nlohmann::json;
using standin::event;
using standin::ProgramFolder;
using standin::RunOptions;
using standin::StandinRun;

constexpr char kFatalText[] = "error while running the launcher: ";
constexpr char kUnpackAdvice[] =
    "Thiếu file đi kèm launcher: hãy giải nén toàn bộ file zip vào cùng một thư mục rồi mở "
    "zorvik-launcher.exe trong thư mục đó.";
constexpr char kRuntimeAdvice[] =
    "Máy bạn chưa có Microsoft Edge WebView2 Runtime: hãy tải bản cài của Microsoft tại "
    "developer.microsoft.com/microsoft-edge/webview2, cài xong rồi mở lại launcher.";

constexpr int hresult(unsigned long value) { return static_cast<int>(value); }
constexpr int kFail = hresult(0x80004005);          // E_FAIL
constexpr int kInvalidState = hresult(0x8007139F);  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
constexpr int kFileNotFound = hresult(0x80070002);  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)

// The one line the program wrote to standard error, without its line end.
std::string error_line(const StandinRun& run) {
  std::string text = run.error_output();
  if (text.ends_with("\n")) text.pop_back();
  if (text.ends_with("\r")) text.pop_back();
  return text;
}

// What a stopped program showed and said.
struct FatalStop {
  std::vector<std::string> box;  // the box's texts
  std::string error;             // standard error's line
  std::optional<DWORD> code;
};

FatalStop wait_for_fatal_stop(const StandinRun& run) {
  FatalStop stop;
  HWND box = run.wait_for_box();
  if (box == nullptr) return stop;
  stop.box = standin::box_texts(box);
  stop.code = run.close_box_and_wait(box);
  stop.error = error_line(run);
  return stop;
}

// Nothing of the stand-in is held once the program has ended, and nothing
// was let go of after the UI thread's COM apartment had ended.
void expect_everything_released(const StandinRun& run) {
  const auto unload = run.last("unload");
  ASSERT_TRUE(unload.has_value()) << "the stand-in logged no unload";
  EXPECT_EQ(unload->value("liveObjects", -1), 0) << unload->dump();
  EXPECT_EQ(unload->value("outstandingRefs", -1), 0) << unload->dump();
  EXPECT_EQ(unload->value("releasedAfterUninit", -1), 0) << unload->dump();
  // No call on a view after its close, nor on a window that is gone.
  EXPECT_TRUE(run.all("closed-call").empty());
  EXPECT_TRUE(run.all("controller-refused").empty());
}

// Every one of the five views has loaded its page in environment `environment`.
bool all_navigated(const StandinRun& run, int environment) {
  for (int view = 0; view < 5; ++view) {
    auto found = run.wait_for(event("navigated").view(view).where([environment](const json& e) {
      return e.value("environment", 0) == environment;
    }));
    if (!found) return false;
  }
  return true;
}

// While a stopped program shows why, a new start is a first start: its pages
// load and it ends as closing `main` ends it.
void expect_a_new_start_to_be_a_first_start() {
  ProgramFolder other;
  StandinRun second(other);
  ASSERT_TRUE(second.started()) << GetLastError();
  EXPECT_TRUE(all_navigated(second, 0)) << "the second start loaded no pages; standard error: "
                                        << second.error_output();
  ASSERT_TRUE(second.close_main());
  EXPECT_EQ(second.wait_exit(), std::optional<DWORD>(0u)) << second.error_output();
}

// The program's pauses before it makes its web views again, short: the
// counts the tests look at stay the program's own.
const std::pair<std::wstring, std::wstring> kShortPauses{L"ZORVIK_TEST_WEB_VIEW_PAUSE_MS", L"20"};

// --- a view that cannot be made -----------------------------------------------

struct ControllerCase {
  const char* name;
  int view;         // the window whose controller fails
  int failures;     // how many calls fail
  int hr;           // with this result
  int calls;        // the calls the program makes for that window, each in a new environment
  bool stops;       // whether the program makes its fatal stop
};

void PrintTo(const ControllerCase& c, std::ostream* out) { *out << c.name; }

class ControllerFailure : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(ControllerFailure, IsTriedAgainAndThenStopsTheProgramWithItsText) {
  const ControllerCase& c = GetParam();
  ProgramFolder folder;
  json script = {{"controllers", {{std::to_string(c.view), {{"fail", c.failures}, {"hr", c.hr}}}}}};
  StandinRun run(folder, {.script = script, .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  const std::string label = standin::kLabels[c.view];

  if (c.stops) {
    const FatalStop stop = wait_for_fatal_stop(run);
    ASSERT_FALSE(stop.box.empty()) << "no message box; standard error: " << run.error_output();
    EXPECT_EQ(stop.code, std::optional<DWORD>(101u));
    ASSERT_TRUE(stop.error.starts_with(kFatalText)) << stop.error;
    EXPECT_NE(stop.error.find("window " + label), std::string::npos) << stop.error;
    ASSERT_EQ(stop.box.size(), 1u);
    EXPECT_EQ(stop.box[0], stop.error);
  } else {
    ASSERT_TRUE(all_navigated(run, c.calls - 1)) << "not every page loaded";
    ASSERT_TRUE(run.close_main());
    EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  }
  const auto calls = run.all(event("controller").view(c.view));
  EXPECT_EQ(static_cast<int>(calls.size()), c.calls);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].value("result", ""), static_cast<int>(i) < c.failures ? "fail" : "ok") << calls[i].dump();
    // Each try from a new environment (the runtime's advice).
    EXPECT_EQ(calls[i].value("environment", -1), static_cast<int>(i)) << calls[i].dump();
  }
  EXPECT_EQ(static_cast<int>(run.all("environment").size()), c.calls);
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerFailure,
    ::testing::Values(
        // Three calls for `main`, then the stop.
        ControllerCase{"MainAlwaysFails", 0, 1000, kFail, 3, true},
        // The folder is held by a browser process with other arguments: it
        // is waited for, twelve tries in all.
        ControllerCase{"MainInvalidState", 0, 1000, kInvalidState, 12, true},
        ControllerCase{"MainInvalidStateTwice", 0, 2, kInvalidState, 3, false},
        // A hidden overlay's view counts as much as `main`'s.
        ControllerCase{"NotifyAlwaysFails", 3, 1000, kFail, 3, true},
        // A failure that passes: the third call makes the view.
        ControllerCase{"MainFailsTwice", 0, 2, kFail, 3, false}),
    [](const ::testing::TestParamInfo<ControllerCase>& info) { return std::string(info.param.name); });

// --- a runtime that never answers ---------------------------------------------

struct SilenceCase {
  const char* name;
  json script;
  const char* text;  // what standard error says after the fixed text
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class RuntimeSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(RuntimeSilence, StopsWithinItsBoundAndAStartMeanwhileIsAFirstStart) {
  const SilenceCase& c = GetParam();
  ProgramFolder folder;
  StandinRun run(folder, {.script = c.script, .environment = {{L"ZORVIK_TEST_WEB_VIEW_LIMIT_MS", L"1500"}}});
  ASSERT_TRUE(run.started()) << GetLastError();
  HWND box = run.wait_for_box();
  ASSERT_NE(box, nullptr) << "no message box; standard error: " << run.error_output();
  const std::vector<std::string> texts = standin::box_texts(box);

  expect_a_new_start_to_be_a_first_start();

  EXPECT_EQ(run.close_box_and_wait(box), std::optional<DWORD>(101u));
  const std::string error = error_line(run);
  EXPECT_EQ(error, std::string(kFatalText) + c.text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], error);
  EXPECT_EQ(run.last("unload").value_or(json::object()).value("releasedAfterUninit", -1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeSilence,
    ::testing::Values(SilenceCase{"Environment", json{{"environment", "never"}},
                                  "the web views' environment did not answer"},
                      SilenceCase{"MainsView", json{{"controllers", {{"0", "never"}}}},
                                  "the web view of the window main did not answer"},
                      SilenceCase{"IslehudsView", json{{"controllers", {{"4", "never"}}}},
                                  "the web view of the window islehud did not answer"}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.name); });

// --- a window that goes before its view came ---------------------------------

class ClosedBeforeItsView : public ::testing::TestWithParam<int> {};

TEST_P(ClosedBeforeItsView, TheCreationIsGivenUpAndTheProgramEndsAsClosingMainEndsIt) {
  const int view = GetParam();
  ProgramFolder folder;
  StandinRun run(folder, {.script = json{{"controllers", {{std::to_string(view), "never"}}}}});
  ASSERT_TRUE(run.started()) << GetLastError();
  // Every view asked for; that one's never comes.
  ASSERT_EQ(run.wait_for_count(event("controller"), 5).size(), 5u);
  ASSERT_TRUE(run.close_main());
  // The runtime answers E_ABORT as its window goes: no fatal stop for it.
  HWND box = run.wait_for_box();
  if (box != nullptr) {
    ADD_FAILURE() << "a message box: " << testing::PrintToString(standin::box_texts(box));
    run.close_box_and_wait(box);
  }
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  EXPECT_EQ(run.all(event("controller-aborted").view(view)).size(), 1u);
  // Not asked for again on a window that is gone.
  EXPECT_EQ(run.all(event("controller").view(view)).size(), 1u);
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedBeforeItsView, ::testing::Values(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(standin::kLabels[info.param]);
                         });

// --- the end of the program ---------------------------------------------------

TEST(WebViewEnd, ClosingMainLetsGoOfEveryWebViewObjectBeforeTheApartmentEnds) {
  ProgramFolder folder;
  StandinRun run(folder, {.script = json::object()});
  ASSERT_TRUE(run.started()) << GetLastError();
  ASSERT_TRUE(all_navigated(run, 0));
  // The pages have fetched their files through the host.
  EXPECT_FALSE(run.all(event("fetch").has("intercepted", true)).empty());
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

// --- processes of the runtime that end -----------------------------------------

struct ProcessCase {
  const char* name;
  const char* kind;
  int view;
  bool reloads;  // the page loads again at once
};

void PrintTo(const ProcessCase& c, std::ostream* out) { *out << c.name; }

class ProcessFailure : public ::testing::TestWithParam<ProcessCase> {};

// A page's action: the bridge call `id` ("get_state"), ended by its answer.
json awaited_call(int view, std::uint64_t id, int environment = 0) {
  return {{"id", "call-" + std::to_string(id)},
          {"view", view},
          {"environment", environment},
          {"do", "message"},
          {"text", standin::invoke_message(id, "get_state")},
          {"await", true}};
}

json report(int view, const char* kind, int times = 1) {
  return {{"view", view}, {"do", "process-failed"}, {"kind", kind}, {"times", times}};
}

TEST_P(ProcessFailure, APageWhoseRendererEndedIsLoadedAgainAtOnceAndOneThatHangsOnceIsNot) {
  const ProcessCase& c = GetParam();
  ProgramFolder folder;
  // The report, then a call of the page (of its new document where it loads
  // again): once it is answered the program has dealt with the report.
  json actions = json::array({report(c.view, c.kind)});
  if (c.reloads) actions.push_back({{"view", c.view}, {"do", "await-loads"}, {"loads", 2}});
  actions.push_back(awaited_call(c.view, 11));
  json script = {{"actions", actions}};
  StandinRun run(folder, {.script = script});
  ASSERT_TRUE(run.started()) << GetLastError();
  ASSERT_TRUE(run.wait_for(event("process-failed").view(c.view))) << "the failure was not raised";
  ASSERT_TRUE(run.wait_for(standin::answer_to(c.view, 11))) << "the page's call was not answered";
  if (c.reloads) {
    ASSERT_TRUE(run.wait_for(event("reload").view(c.view))) << "the page was not loaded again";
    // Its page loads a second time; no other page is touched.
    EXPECT_EQ(run.wait_for_count(event("navigated").view(c.view), 2).size(), 2u);
    EXPECT_EQ(run.all("reload").size(), 1u);
  } else {
    // Only busy: the page and its state stay.
    EXPECT_TRUE(run.all("reload").empty());
    EXPECT_EQ(run.all(event("navigated").view(c.view)).size(), 1u);
  }
  // The environment stays the one it was.
  EXPECT_EQ(run.all("environment").size(), 1u);
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessFailure,
                         ::testing::Values(ProcessCase{"MainsRendererExited", "render-exited", 0, true},
                                           ProcessCase{"PhonesRendererExited", "render-exited", 2, true},
                                           ProcessCase{"PhonesRendererHangsOnce", "render-unresponsive", 2, false}),
                         [](const ::testing::TestParamInfo<ProcessCase>& info) { return std::string(info.param.name); });

// How many events matching `before` the log holds ahead of the first one
// matching `mark` (all of them when none does).
std::size_t count_before(const StandinRun& run, const standin::EventMatch& before, const standin::EventMatch& mark) {
  std::size_t n = 0;
  for (const json& e : run.events()) {
    if (mark(e)) break;
    if (before(e)) ++n;
  }
  return n;
}

TEST(WebViewProcesses, AHangingRendererIsLoadedAgainAfterFiveReportsWithoutASignOfLife) {
  ProgramFolder folder;
  const int phone = standin::view_of("phone");
  // Four reports, a call of the page (it lives), four reports, a call, then
  // five reports in a row: only those load it again (the last call is the
  // new document's).
  json script = {{"actions", json::array({report(phone, "render-unresponsive", 4), awaited_call(phone, 21),
                                          report(phone, "render-unresponsive", 4), awaited_call(phone, 22),
                                          report(phone, "render-unresponsive", 5),
                                          {{"view", phone}, {"do", "await-loads"}, {"loads", 2}},
                                          awaited_call(phone, 23)})}};
  // The reports' span is the policy's test; here the count decides.
  StandinRun run(folder, {.script = script, .environment = {{L"ZORVIK_TEST_UNRESPONSIVE_SPAN_MS", L"0"}}});
  ASSERT_TRUE(run.started()) << GetLastError();
  ASSERT_TRUE(run.wait_for(event("reload").view(phone))) << "the page was not loaded again";
  ASSERT_TRUE(run.wait_for(standin::answer_to(phone, 23)));
  EXPECT_EQ(count_before(run, event("process-failed").view(phone), event("reload")), 13u);
  EXPECT_EQ(run.all("reload").size(), 1u);
  EXPECT_EQ(run.wait_for_count(event("navigated").view(phone), 2).size(), 2u);
  EXPECT_EQ(run.all("environment").size(), 1u);
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

TEST(WebViewProcesses, AViewThatCannotReloadIsMadeAgainWithTheOthers) {
  ProgramFolder folder;
  const int phone = standin::view_of("phone");
  json script = {{"reloads", {{std::to_string(phone), {{"fail", 1}, {"hr", kFail}}}}},
                 {"actions", json::array({report(phone, "render-exited")})}};
  StandinRun run(folder, {.script = script, .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  ASSERT_TRUE(run.wait_for(event("reload").view(phone).has("result", "fail")));
  ASSERT_TRUE(all_navigated(run, 1)) << "the views were not made again";
  EXPECT_EQ(run.all("environment").size(), 2u);
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

TEST(WebViewProcesses, AfterTheBrowserProcessEndedTheFiveViewsAreMadeAgainAndTheBridgeAnswers) {
  ProgramFolder folder;
  json script = {
      {"processFailed", json::array({{{"after", "all-navigated"}, {"kind", "browser-exited"}, {"view", 0}}})},
      // In the new environment, `main`'s page asks for the state.
      {"actions", json::array({{{"id", "state"},
                                {"view", 0},
                                {"environment", 1},
                                {"after", "navigated"},
                                {"do", "message"},
                                {"text", standin::invoke_message(7, "get_state")},
                                {"source", std::string(standin::kOrigin) + "/index.html"}}})},
  };
  StandinRun run(folder, {.script = script});
  ASSERT_TRUE(run.started()) << GetLastError();
  ASSERT_TRUE(run.wait_for(event("process-failed").has("kind", "browser-exited")));
  ASSERT_TRUE(all_navigated(run, 1)) << "the views were not made again";
  const auto environments = run.all("environment");
  ASSERT_EQ(environments.size(), 2u);
  // The same user data folder and arguments as the first time.
  EXPECT_EQ(environments[1].value("userDataFolder", ""), environments[0].value("userDataFolder", "?"));
  EXPECT_EQ(environments[1].value("browserArguments", ""), environments[0].value("browserArguments", "?"));
  // (Only `main`'s new page asks with that id.)
  const auto answer = run.wait_for(standin::answer_to(0, 7));
  ASSERT_TRUE(answer) << "the bridge did not answer in the new environment";
  const json reply = answer->value("json", json()).value("reply", json());
  EXPECT_TRUE(reply.is_object() && reply.contains("ok")) << answer->dump();
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

// --- a browser process that keeps ending ---------------------------------------

struct BrowserCase {
  const char* name;
  // When each environment's browser process ends: "all-navigated" or
  // "loading" (while the pages load); one entry per environment from 0 on.
  std::vector<const char*> ends;
  int environments;  // made in all
  bool stops;        // the program's fatal stop
};

void PrintTo(const BrowserCase& c, std::ostream* out) { *out << c.name; }

class BrowserEnds : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserEnds, AreFollowedByANewEnvironmentUntilTheFourthEndStopsTheProgram) {
  const BrowserCase& c = GetParam();
  ProgramFolder folder;
  json ends = json::array();
  for (std::size_t e = 0; e < c.ends.size(); ++e)
    ends.push_back({{"after", c.ends[e]}, {"kind", "browser-exited"}, {"view", 2}, {"environment", e}});
  const int last = c.environments - 1;
  json script = {{"processFailed", ends},
                 // The last environment's `main` asks for the state.
                 {"actions", json::array({awaited_call(0, 31, last)})}};
  StandinRun run(folder, {.script = script, .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  if (c.stops) {
    HWND box = run.wait_for_box();
    ASSERT_NE(box, nullptr) << "no message box; standard error: " << run.error_output();
    const std::vector<std::string> texts = standin::box_texts(box);
    // The guard went first: a start while the box shows is a first start.
    expect_a_new_start_to_be_a_first_start();
    EXPECT_EQ(run.close_box_and_wait(box), std::optional<DWORD>(101u));
    const std::string error = error_line(run);
    EXPECT_EQ(error, std::string(kFatalText) + "the web views' browser process ended 4 times within 120 s");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], error);
  } else {
    ASSERT_TRUE(all_navigated(run, last)) << "the views were not made again";
    ASSERT_TRUE(run.wait_for(standin::answer_to(0, 31))) << "the bridge did not answer in the last environment";
    ASSERT_TRUE(run.close_main());
    EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  }
  // Five views asked for in each environment, none after the last.
  EXPECT_EQ(static_cast<int>(run.all("environment").size()), c.environments);
  EXPECT_EQ(static_cast<int>(run.all("controller").size()), 5 * c.environments);
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserEnds,
    ::testing::Values(
        // Ends while the pages load and again after a recovery.
        BrowserCase{"WhileLoadingThenAfterTheRecovery", {"loading", "all-navigated"}, 3, false},
        BrowserCase{"ThreeTimes", {"all-navigated", "loading", "all-navigated"}, 4, false},
        // Eight in a row: four environments, then the stop.
        BrowserCase{"EightInARow",
                    {"all-navigated", "all-navigated", "loading", "all-navigated", "all-navigated", "all-navigated",
                     "all-navigated", "all-navigated"},
                    4, true}),
    [](const ::testing::TestParamInfo<BrowserCase>& info) { return std::string(info.param.name); });

// --- answers of calls under way when the page loads again ------------------------

// A service whose rules of one game are held until the test lets them go; the
// rules of every other game are answered at once. Each answer names its game.
class HeldRules {
 public:
  explicit HeldRules(std::string held_game) : held_game_(std::move(held_game)) {
    server_.on("GET", "/launcher/rules", [this](const test::Request& r) {
      const std::string game = r.query.starts_with("game=") ? r.query.substr(5) : r.query;
      if (game == held_game_) {
        std::unique_lock lock(mutex_);
        ++held_asked_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
      return test::Reply::json(json{{"game", game}}.dump());
    });
  }
  HeldRules(const HeldRules&) = delete;
  HeldRules& operator=(const HeldRules&) = delete;
  // Its handler returns before the server stops.
  ~HeldRules() { release(); }

  std::wstring base() const { return platform::win::to_wide(server_.base_url()).value(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Whether the held game's rules were asked for (within the guard).
  bool wait_asked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, standin::kGiveUp, [this] { return held_asked_ > 0; });
  }

 private:
  std::string held_game_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int held_asked_ = 0;
  test::HttpServer server_;  // last: it stops before the members its handler reads go
};

struct ReloadCase {
  const char* name;
  json loaded_again;        // the first document's last action: how its page goes
  int environment;          // of the document after it
  int document;             // its ordinal in its view
  bool unresponsive_count;  // the hang's reports counted without their span
};

void PrintTo(const ReloadCase& c, std::ostream* out) { *out << c.name; }

class AnswersAfterALoadAgain : public ::testing::TestWithParam<ReloadCase> {};

// The bridge's call `id` of `rules_get` for `game`, from the document the
// bridge named `doc`.
std::string rules_call(std::uint64_t id, const std::string& doc, const std::string& game) {
  return standin::bridge_message(id, doc, json{{"kind", "invoke"}, {"name", "rules_get"}, {"args", {{"game", game}}}});
}

TEST_P(AnswersAfterALoadAgain, EachCallIsSettledWithItsOwnAnswerOrNone) {
  const ReloadCase& c = GetParam();
  ProgramFolder folder;
  HeldRules service("scum");
  // `main`'s first document asks for SCUM's rules (held) and its page goes;
  // the next document asks for The Isle's with the same call number.
  json first = {{"id", "scum"}, {"view", 0}, {"do", "message"}, {"text", rules_call(1, "first", "scum")}};
  json going = c.loaded_again;
  going["view"] = 0;
  json second = {{"id", "isle"},
                 {"view", 0},
                 {"environment", c.environment},
                 {"do", "message"},
                 {"text", rules_call(1, "second", "isle")},
                 {"await", true}};
  json actions = json::array({first, going});
  if (c.environment == 0)
    actions.push_back({{"view", 0}, {"do", "await-loads"}, {"loads", 2}});
  else
    second["after"] = "navigated";
  actions.push_back(second);
  const standin::fs::path trace = folder.root / L"trace.txt";
  std::vector<std::pair<std::wstring, std::wstring>> environment = {
      kShortPauses, {L"ZORVIK_TEST_TRACE", trace.wstring()}, {L"ZORVIK_TEST_API_BASE", service.base()}};
  if (c.unresponsive_count) environment.emplace_back(L"ZORVIK_TEST_UNRESPONSIVE_SPAN_MS", L"0");
  StandinRun run(folder, {.script = json{{"actions", actions}}, .environment = environment});
  ASSERT_TRUE(run.started()) << GetLastError();

  const auto answers = [&] {
    return run.all(standin::answer_to(0, 1));
  };
  // The new document's call is answered with its own game's rules.
  const auto own = run.wait_for(standin::answer_to(0, 1));
  ASSERT_TRUE(own) << "the new document's call was not answered; standard error: " << run.error_output();
  EXPECT_EQ(own->value("environment", -1), c.environment) << own->dump();
  EXPECT_EQ(own->value("document", json()), json(c.document)) << own->dump();
  EXPECT_EQ(own->value("json", json()),
            (json{{"kind", "answer"}, {"id", 1}, {"doc", "second"}, {"reply", {{"ok", true}, {"value", {{"game", "isle"}}}}}}));
  // Then SCUM's rules come: the program drops their answer, or (the fault)
  // hands it to the new document as a second answer of its call 1.
  ASSERT_TRUE(service.wait_asked()) << "the first document's call never reached the service";
  service.release();
  const auto until = std::chrono::steady_clock::now() + standin::kGiveUp;
  const std::string dropped = "answer-dropped:main 1 ";
  while (standin::read_bytes(trace).find(dropped) == std::string::npos && answers().size() < 2 &&
         std::chrono::steady_clock::now() < until && run.running())
    WaitForSingleObject(run.process(), 20);
  const auto all = answers();
  ASSERT_EQ(all.size(), 1u) << all.back().dump();
  EXPECT_NE(standin::read_bytes(trace).find(dropped), std::string::npos) << "the first document's answer never came";
  // No answer reached any document before the new one either.
  for (const json& e : run.all(event("host-message").view(0)))
    if (e.value("json", json()).value("kind", "") == "answer") {
      EXPECT_EQ(e.value("document", json()), json(c.document)) << e.dump();
    }
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswersAfterALoadAgain,
    ::testing::Values(
        ReloadCase{"RendererEnded", {{"do", "process-failed"}, {"kind", "render-exited"}}, 0, 2, false},
        ReloadCase{"HungFiveReports", {{"do", "process-failed"}, {"kind", "render-unresponsive"}, {"times", 5}}, 0, 2,
                   true},
        ReloadCase{"BrowserEnded", {{"do", "process-failed"}, {"kind", "browser-exited"}}, 1, 1, false}),
    [](const ::testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

// --- a page loaded again learns its window's state ----------------------------------

struct StateCase {
  const char* name;
  json ending;      // how a page goes (the fields of a "process-failed" action and a
                    // "processFailed" entry; "view" is added)
  int environment;  // of the documents after it
  int document;     // their ordinal in their views
  bool unresponsive_count;  // the hang's reports counted without their span
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class StateAfterALoadAgain : public ::testing::TestWithParam<StateCase> {};

// The events the program sent to document `document` of view `view` (of
// environment `environment`), each with the parent window as it was then.
std::vector<json> events_to(const StandinRun& run, int view, int environment, int document) {
  std::vector<json> out;
  for (const json& e : run.all(event("host-message").view(view))) {
    const json& m = e.value("json", json());
    if (e.value("environment", -1) == environment && e.value("document", json()) == json(document) && m.is_object() &&
        m.value("kind", "") == "event")
      out.push_back(json{{"event", m.value("event", "")}, {"payload", m.value("payload", json())},
                         {"window", e.value("window", json())}});
  }
  return out;
}

// The program's windows are put in a state each (main's page turns the island
// overlay's edit mode on, the map's page shows the map, the toast window's
// page has a test toast shown), then their pages go and load again. Each new
// document is told the state its window is in, by the time its load has
// completed; the overlay in edit mode lets clicks through while it has no page
// and until its new page has been told, and takes them again after. The toast
// window, whose toast has gone with its page, hides.
TEST_P(StateAfterALoadAgain, EachPageLearnsItsWindowsStateAsItLoads) {
  const StateCase& c = GetParam();
  ProgramFolder folder;
  // Every switch on (the map's among them), as a policy would have left them.
  const standin::fs::path app_folder = folder.roaming_app_data / L"com.zorvik.launcher";
  standin::fs::create_directories(app_folder);
  standin::write_bytes(app_folder / L"settings.json", R"({"features":{}})");
  const auto state_call = [](int view, std::uint64_t id, const std::string& name, const json& args) {
    return json{{"view", view}, {"do", "message"}, {"text", standin::invoke_message(id, name, args)}, {"await", true}};
  };
  const auto going = [&c](int view) {
    json e = c.ending;
    e["view"] = view;
    return e;
  };
  const bool browser = c.environment > 0;
  json actions = json::array();
  json failures = json::array();
  // Each page's state is set once, before that page goes; no later change
  // tells the new document anything.
  const std::vector<std::pair<int, json>> calls = {{0, state_call(0, 1, "isle_hud_edit", {{"on", true}})},
                                                   {1, state_call(1, 2, "map_toggle", json::object())},
                                                   {3, state_call(3, 3, "notify_test", {{"game", "scum"}})}};
  for (const auto& [view, call] : calls) {
    actions.push_back(call);
    if (browser) continue;
    json end = going(view);
    end["do"] = "process-failed";
    actions.push_back(end);
    actions.push_back({{"view", view}, {"do", "await-loads"}, {"loads", 2}});
  }
  // The overlay's page goes once every action has ended (the edit mode is
  // on); the browser process with every page, likewise.
  json last = going(browser ? 0 : 4);
  last["after"] = "all-navigated";
  failures.push_back(last);
  std::vector<std::pair<std::wstring, std::wstring>> environment = {kShortPauses};
  if (c.unresponsive_count) environment.emplace_back(L"ZORVIK_TEST_UNRESPONSIVE_SPAN_MS", L"0");
  StandinRun run(folder, {.script = json{{"actions", actions}, {"processFailed", failures}}, .environment = environment});
  ASSERT_TRUE(run.started()) << GetLastError();

  // The load that completed each view's new document, logged once the
  // program's handlers of it have returned: what it was told came before.
  const auto loaded_again = [&](int view) {
    const auto loads = run.wait_for_count(
        event("navigated").view(view).has("success", true).has("environment", c.environment), browser ? 1 : 2);
    return loads.size() == (browser ? 1u : 2u) ? std::optional<json>(loads.back()) : std::nullopt;
  };
  const json edit_on = {{"event", "hud-edit"}, {"payload", true}};
  const auto told = [&](int view, const json& wanted) {
    for (const json& e : events_to(run, view, c.environment, c.document))
      if (e["event"] == wanted["event"] && e["payload"] == wanted["payload"]) return std::optional<json>(e);
    return std::optional<json>();
  };
  {
    SCOPED_TRACE("main");
    ASSERT_TRUE(loaded_again(0)) << "main's page did not load again; standard error: " << run.error_output();
    EXPECT_TRUE(told(0, edit_on)) << "main's new page was not told of the edit mode";
  }
  {
    SCOPED_TRACE("map");
    const auto loaded = loaded_again(1);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(told(1, {{"event", "map-shown"}, {"payload", nullptr}})) << "the map's new page was not told it shows";
    EXPECT_EQ(loaded->value("window", json()).value("visible", false), true);
  }
  {
    SCOPED_TRACE("notify");
    const auto loaded = loaded_again(3);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->value("window", json()).value("visible", true), false)
        << "the toast window shows without its toast";
  }
  {
    SCOPED_TRACE("islehud");
    const auto loaded = loaded_again(4);
    ASSERT_TRUE(loaded);
    const auto edit = told(4, edit_on);
    ASSERT_TRUE(edit) << "the overlay's new page was not told of the edit mode";
    EXPECT_EQ(edit->value("window", json()).value("clickThrough", false), true)
        << "the overlay took clicks before its page knew of the edit mode";
    EXPECT_EQ(loaded->value("window", json()).value("clickThrough", true), false)
        << "the overlay in edit mode lets clicks through once its page is there";
    EXPECT_EQ(loaded->value("window", json()).value("visible", false), true);
    if (!browser) {
      const auto reload = run.last("reload");
      ASSERT_TRUE(reload);
      EXPECT_EQ(reload->value("view", -1), 4);
      EXPECT_EQ(reload->value("window", json()).value("clickThrough", false), true)
          << "the overlay in edit mode took clicks without its page";
    }
  }
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateAfterALoadAgain,
    ::testing::Values(StateCase{"RendererEnded", {{"kind", "render-exited"}}, 0, 2, false},
                      StateCase{"HungFiveReports", {{"kind", "render-unresponsive"}, {"each", 5}}, 0, 2, true},
                      StateCase{"BrowserEnded", {{"kind", "browser-exited"}}, 1, 1, false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// --- the screen's clicks while an overlay's page cannot answer ------------------

// Every switch on (the map's among them), as a policy would have left them.
void switch_everything_on(const ProgramFolder& folder) {
  const standin::fs::path app_folder = folder.roaming_app_data / L"com.zorvik.launcher";
  standin::fs::create_directories(app_folder);
  standin::write_bytes(app_folder / L"settings.json", R"({"features":{}})");
}

json call_action(int view, std::uint64_t id, const std::string& name, const json& args, const std::string& tag = "") {
  json action = {{"view", view}, {"do", "message"}, {"text", standin::invoke_message(id, name, args)}, {"await", true}};
  if (!tag.empty()) action["id"] = tag;
  return action;
}

// The window state a log event carried (see standin.h: visible,
// clickThrough, hit).
std::string window_of(const json& e) { return e.value("window", json()).dump(); }
const json kTakesClicks = {{"visible", true}, {"clickThrough", false}, {"hit", true}};
const json kLetsClicksThrough = {{"visible", true}, {"clickThrough", true}, {"hit", false}};

struct HungOverlayCase {
  const char* name;
  const char* label;
  const char* call;  // the page's call that shows its window taking clicks
  json args;
};

void PrintTo(const HungOverlayCase& c, std::ostream* out) { *out << c.name; }

class HungOverlay : public ::testing::TestWithParam<HungOverlayCase> {};

// A maximized, topmost overlay that takes clicks (the island overlay in its
// edit mode, the map shown) lets every click through from its creation
// until its page has loaded, and from the runtime's first report that its
// renderer does not answer until its page shows it is alive (a message);
// then it takes them again. One report is far from the reports' span, so
// the page is not loaded again meanwhile.
TEST_P(HungOverlay, LetsTheClicksThroughFromTheFirstReportUntilItsPageAnswers) {
  const HungOverlayCase& c = GetParam();
  const int view = standin::view_of(c.label);
  ProgramFolder folder;
  switch_everything_on(folder);
  const json actions = json::array({
      call_action(view, 1, c.call, c.args, "shown"),
      {{"view", view}, {"do", "process-failed"}, {"kind", "render-unresponsive"}},
      call_action(view, 2, "notify_get_settings", json::object(), "alive"),
  });
  StandinRun run(folder, {.script = json{{"actions", actions}}, .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  const auto alive = run.wait_for(event("page-message").view(view).has("id", "alive"));
  ASSERT_TRUE(alive) << "the page's last message was not handled; standard error: " << run.error_output();

  // Made: every overlay lets clicks through before it has a page; `main`
  // takes them.
  for (int v = 0; v < 5; ++v) {
    const auto made = run.wait_for(event("controller").view(v));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->value("window", json()).value("clickThrough", v == 0), v != 0)
        << standin::kLabels[v] << " as its view was asked for: " << window_of(*made);
  }
  // Loaded and shown: it takes clicks.
  const auto shown = run.wait_for(event("page-message").view(view).has("id", "shown"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->value("window", json()), kTakesClicks) << "once shown by its page";
  // Reported unresponsive: the clicks go through it.
  const auto hung = run.wait_for(event("process-failed-handled").view(view).has("kind", "render-unresponsive"));
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->value("window", json()), kLetsClicksThrough) << "after the first unresponsive report";
  // Its page's next message: it takes them again.
  EXPECT_EQ(alive->value("window", json()), kTakesClicks) << "once its page answered again";
  EXPECT_TRUE(run.all(event("reload").view(view)).empty()) << "one report reloaded the page";

  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HungOverlay,
    ::testing::Values(HungOverlayCase{"IsleOverlayInEditMode", "islehud", "isle_hud_edit", {{"on", true}}},
                      HungOverlayCase{"MapShown", "map", "map_toggle", json::object()}),
    [](const ::testing::TestParamInfo<HungOverlayCase>& info) { return std::string(info.param.name); });

// The map's key pressed before the map's page has begun to load (here its
// view never comes), or main's page asking for the map then: the map shows,
// maximized and topmost, and every click goes through it to what lies under
// it.
struct MapKeyCase {
  const char* name;
  bool by_key;  // Alt+M through the system's input; else main's page calls map_toggle
};

void PrintTo(const MapKeyCase& c, std::ostream* out) { *out << c.name; }

class MapWithoutItsPage : public ::testing::TestWithParam<MapKeyCase> {};

TEST_P(MapWithoutItsPage, ShowsLettingEveryClickThrough) {
  const MapKeyCase& c = GetParam();
  ProgramFolder folder;
  switch_everything_on(folder);
  const int map = standin::view_of("map");
  json actions = json::array();
  if (!c.by_key) {
    json toggle = call_action(0, 1, "map_toggle", json::object(), "map-key");
    toggle["after"] = "navigated";
    actions.push_back(toggle);
  }
  const json script = {{"controllers", {{std::to_string(map), "never"}}}, {"actions", actions}};
  StandinRun run(folder, {.script = script, .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  // main's page has loaded: the program's setup (its hotkeys) is done.
  ASSERT_TRUE(run.wait_for(event("navigated").view(0))) << "standard error: " << run.error_output();
  HWND found = nullptr;
  for (HWND w : standin::process_windows(run.pid(), L"zorvik-overlay"))
    if (standin::window_text(w) == L"Thalvoren · Bản đồ clan") found = w;
  ASSERT_NE(found, nullptr);
  if (c.by_key) {
    INPUT keys[4] = {};
    const WORD codes[4] = {VK_MENU, 'M', 'M', VK_MENU};
    for (int i = 0; i < 4; ++i) {
      keys[i].type = INPUT_KEYBOARD;
      keys[i].ki.wVk = codes[i];
      keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    ASSERT_EQ(SendInput(4, keys, sizeof(INPUT)), 4u) << GetLastError();
  } else {
    ASSERT_TRUE(run.wait_for(event("page-message").view(0).has("id", "map-key")))
        << "main's page did not call; standard error: " << run.error_output();
  }
  // Shown (the key's press reaches the program through its loop).
  const auto until = std::chrono::steady_clock::now() + standin::kGiveUp;
  while (!IsWindowVisible(found) && run.running() && std::chrono::steady_clock::now() < until)
    WaitForSingleObject(run.process(), 20);
  EXPECT_TRUE(run.all(event("navigation").view(map)).empty());
  // The map's window, as the system finds it for a click at its centre.
  const json state = standin::window_state(found);
  EXPECT_EQ(state.value("visible", false), true) << "the map did not show";
  EXPECT_EQ(state.value("clickThrough", false), true) << state.dump();
  EXPECT_EQ(state.value("hit", true), false) << "a click on the screen went to the map, which draws nothing";
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapWithoutItsPage,
                         ::testing::Values(MapKeyCase{"TheMapsKey", true}, MapKeyCase{"MainsPageCall", false}),
                         [](const ::testing::TestParamInfo<MapKeyCase>& info) { return std::string(info.param.name); });

// A toast that comes while the toast window's page loads again (its renderer
// ended) reaches the new page once it has loaded, and the window stays
// shown for it.
TEST(ToastWhileItsPageLoads, IsShownOnceThePageHasLoaded) {
  ProgramFolder folder;
  switch_everything_on(folder);
  const int notify = standin::view_of("notify");
  const json actions = json::array({
      {{"view", notify}, {"do", "process-failed"}, {"kind", "render-exited"}},
      {{"view", 0}, {"do", "await-held-reload"}, {"of", notify}},
      call_action(0, 1, "notify_test", {{"game", "scum"}}, "toast"),
      {{"view", 0}, {"do", "release-held-reload"}, {"of", notify}},
  });
  const json script = {{"actions", actions}, {"reloads", {{std::to_string(notify), {{"hold", 1}}}}}};
  StandinRun run(folder, {.script = script, .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  const auto loads = run.wait_for_count(event("navigated").view(notify).has("success", true), 2);
  ASSERT_EQ(loads.size(), 2u) << "the toast window's page did not load again; standard error: "
                              << run.error_output();
  const auto released = run.last("reload-released");
  ASSERT_TRUE(released);
  EXPECT_EQ(released->value("held", false), true) << "the toast came after the reload, not during it";
  // The toast's event, to whatever document it reached.
  std::vector<json> toasts;
  for (const json& e : run.all(event("host-message").view(notify))) {
    const json& m = e.value("json", json());
    if (m.is_object() && m.value("kind", "") == "event" && m.value("event", "") == "notify") toasts.push_back(e);
  }
  ASSERT_EQ(toasts.size(), 1u) << "the toast was not given once";
  EXPECT_EQ(toasts[0].value("document", json()), json(2)) << "the toast reached no page";
  EXPECT_EQ(toasts[0].value("window", json()).value("visible", false), true);
  EXPECT_EQ(loads[1].value("window", json()).value("visible", false), true)
      << "the toast window hid with the toast that came while its page loaded";
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

// --- a renderer that ends on every load ------------------------------------------

struct RendererCase {
  const char* name;
  int view;
  int ends;      // the renderer ends after each of the view's first `ends` loads
  int reloads;   // the program's reloads of that page
  bool stops;    // the program's fatal stop
};

void PrintTo(const RendererCase& c, std::ostream* out) { *out << c.name; }

class RendererEnds : public ::testing::TestWithParam<RendererCase> {};

TEST_P(RendererEnds, AreFollowedByReloadsUntilTheFifthEndStopsTheProgram) {
  const RendererCase& c = GetParam();
  ProgramFolder folder;
  json script = {{"processFailed", json::array({{{"after", "every-load"},
                                                 {"kind", "render-exited"},
                                                 {"view", c.view},
                                                 {"times", c.ends}}})}};
  const standin::fs::path trace = folder.root / L"trace.txt";
  StandinRun run(folder, {.script = script, .environment = {kShortPauses, {L"ZORVIK_TEST_TRACE", trace.wstring()}}});
  ASSERT_TRUE(run.started()) << GetLastError();
  const std::string label = standin::kLabels[c.view];
  if (c.stops) {
    HWND box = run.wait_for_box();
    ASSERT_NE(box, nullptr) << "no message box; standard error: " << run.error_output();
    const std::vector<std::string> texts = standin::box_texts(box);
    // The guard went first: a start while the box shows is a first start.
    expect_a_new_start_to_be_a_first_start();
    EXPECT_EQ(run.close_box_and_wait(box), std::optional<DWORD>(101u));
    const std::string error = error_line(run);
    // With what the runtime said of the last end (the stand-in's default
    // for an end: a crash, STATUS_ACCESS_VIOLATION).
    EXPECT_EQ(error, std::string(kFatalText) + "the renderer process of the window " + label +
                         "'s page ended 5 times within 120 s (the last: crashed, exit code 0xC0000005)");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], error);
  } else {
    // The last reload's page stays.
    ASSERT_EQ(run.wait_for_count(event("navigated").view(c.view), c.ends + 1).size(),
              static_cast<std::size_t>(c.ends + 1));
    ASSERT_TRUE(run.close_main());
    EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  }
  // Each end but the one that stopped it was followed by a reload.
  EXPECT_EQ(static_cast<int>(run.all(event("process-failed").view(c.view)).size()), c.reloads + (c.stops ? 1 : 0));
  EXPECT_EQ(static_cast<int>(run.all(event("reload").view(c.view)).size()), c.reloads);
  // The first reload at once, each later one after a pause (the program's
  // own marks; the pauses are shortened).
  std::istringstream marks(standin::read_bytes(trace));
  int paused = 0;
  for (std::string line; std::getline(marks, line);)
    if (line.starts_with("reload-paused:" + label + " ")) ++paused;
  EXPECT_EQ(paused, c.reloads - 1);
  // No other page is loaded again, and the environment stays.
  EXPECT_EQ(run.all("reload").size(), run.all(event("reload").view(c.view)).size());
  EXPECT_EQ(run.all("environment").size(), 1u);
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RendererEnds,
    ::testing::Values(
        // On every load (the stand-in stops after 30): four reloads, then the
        // stop at the fifth end.
        RendererCase{"MainsOnEveryLoad", 0, 30, 4, true},
        RendererCase{"MapsOnEveryLoad", 1, 30, 4, true},
        // Four ends: each followed by a reload, and the fifth load stays.
        RendererCase{"PhonesFourTimes", 2, 4, 4, false}),
    [](const ::testing::TestParamInfo<RendererCase>& info) { return std::string(info.param.name); });

// --- a renderer that ends or hangs while its page is loaded again ----------------

// The program's stop: what standard error said (the box said the same), and
// that a start meanwhile was a first start; "" when no box came.
std::string stop_text(const StandinRun& run) {
  HWND box = run.wait_for_box();
  if (box == nullptr) return "";
  const std::vector<std::string> texts = standin::box_texts(box);
  expect_a_new_start_to_be_a_first_start();
  EXPECT_EQ(run.close_box_and_wait(box), std::optional<DWORD>(101u));
  const std::string error = error_line(run);
  EXPECT_EQ(texts, std::vector<std::string>{error});
  EXPECT_TRUE(error.starts_with(kFatalText)) << error;
  return error.substr(std::min(error.size(), std::strlen(kFatalText)));
}

// `kind` raised `each` times in a row on `view` as each of its first `times`
// reloads has started loading (before its NavigationCompleted).
json while_reloading(int view, const char* kind, int times, int each = 1) {
  return {{"after", "reloading"}, {"kind", kind}, {"view", view}, {"times", times}, {"each", each}};
}
json after_load(int view, const char* kind, int times, int each = 1) {
  return {{"after", "every-load"}, {"kind", kind}, {"view", view}, {"times", times}, {"each", each}};
}

struct ReloadEndCase {
  const char* name;
  int view;
  int during;          // the renderer ends during each of the first `during` reloads
  json end;            // the reason and exit code the runtime gives (none: the stand-in's)
  int args = 2;        // the event arguments' newest interface
  int reloads;         // the program's reloads of that page
  const char* stop;    // the stop's text ("": the last reload's page stays)
};

void PrintTo(const ReloadEndCase& c, std::ostream* out) { *out << c.name; }

class EndsWhileReloading : public ::testing::TestWithParam<ReloadEndCase> {};

TEST_P(EndsWhileReloading, CountTowardTheBoundAndAreFollowedByTheNextReloadOrTheStop) {
  const ReloadEndCase& c = GetParam();
  ProgramFolder folder;
  // The renderer ends after the first load, then as each reload starts to
  // load (a renderer killed as it starts).
  json first = after_load(c.view, "render-exited", 1);
  json during = while_reloading(c.view, "render-exited", c.during);
  for (auto& [k, v] : c.end.items()) first[k] = during[k] = v;
  json script = {{"processFailed", json::array({first, during})}, {"processFailedArgs", c.args}};
  StandinRun run(folder, {.script = script, .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  const std::string stop(c.stop);
  if (!stop.empty()) {
    EXPECT_EQ(stop_text(run), stop) << "standard error: " << run.error_output();
  } else {
    // The reload after the last end loads the page.
    const auto loaded = event("navigated").view(c.view).has("success", true);
    ASSERT_EQ(run.wait_for_count(loaded, 2).size(), 2u) << run.error_output();
    ASSERT_TRUE(run.close_main());
    EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  }
  // Each end but the first came while a reload's navigation was under way,
  // and ended it.
  // (A stop comes at the fifth end.)
  const int during_ends = stop.empty() ? c.during : 4;
  const auto ends = run.all(event("process-failed").view(c.view));
  ASSERT_EQ(static_cast<int>(ends.size()), 1 + during_ends);
  EXPECT_TRUE(ends[0].at("during").is_null()) << ends[0].dump();
  for (std::size_t i = 1; i < ends.size(); ++i) EXPECT_FALSE(ends[i].at("during").is_null()) << ends[i].dump();
  EXPECT_EQ(static_cast<int>(run.all(event("navigated").view(c.view).has("success", false)).size()), during_ends);
  EXPECT_EQ(static_cast<int>(run.all(event("reload").view(c.view)).size()), c.reloads);
  // No other page is loaded again, and the environment stays.
  EXPECT_EQ(run.all("reload").size(), run.all(event("reload").view(c.view)).size());
  EXPECT_EQ(run.all("environment").size(), 1u);
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndsWhileReloading,
    ::testing::Values(
        // Two ends during reloads: the third reload's page stays.
        ReloadEndCase{"MainsTwice", 0, 2, json::object(), 2, 3, ""},
        // On every reload: four reloads, the fifth end stops the program
        // with what the runtime said of it.
        ReloadEndCase{"MainsOnEveryReload", 0, 30, json::object(), 2, 4,
                      "the renderer process of the window main's page ended 5 times within 120 s (the last: "
                      "crashed, exit code 0xC0000005)"},
        ReloadEndCase{"PhonesOutOfMemory", 2, 30, json{{"reason", "out-of-memory"}, {"exitCode", 1}}, 2, 4,
                      "the renderer process of the window phone's page ended 5 times within 120 s (the last: "
                      "out of memory, exit code 1)"},
        ReloadEndCase{"MapsBlockedModule", 1, 30, json{{"reason", "integrity-failure"}, {"exitCode", -1073740760}},
                      2, 4,
                      "the renderer process of the window map's page ended 5 times within 120 s (the last: "
                      "code integrity failure, exit code 0xC0000428)"},
        // An older runtime gives neither: the text says what is known.
        ReloadEndCase{"NotifysOnAnOlderRuntime", 3, 30, json::object(), 1, 4,
                      "the renderer process of the window notify's page ended 5 times within 120 s"}),
    [](const ::testing::TestParamInfo<ReloadEndCase>& info) { return std::string(info.param.name); });

struct HungReloadCase {
  const char* name;
  const char* kind;  // what the renderer does while the reload hangs
  int each;          // how often in a row
};

void PrintTo(const HungReloadCase& c, std::ostream* out) { *out << c.name; }

class HungReload : public ::testing::TestWithParam<HungReloadCase> {};

TEST_P(HungReload, DoesNotShutOutTheNextReport) {
  const HungReloadCase& c = GetParam();
  ProgramFolder folder;
  const int phone = standin::view_of("phone");
  // The renderer ends after the first load; the reload that follows never
  // completes, and meanwhile the renderer ends again or stops answering.
  json script = {{"processFailed", json::array({after_load(phone, "render-exited", 1),
                                                while_reloading(phone, c.kind, 1, c.each)})},
                 {"reloads", {{std::to_string(phone), {{"hang", 1}}}}}};
  // The reports' span is the policy's test; here the count decides.
  StandinRun run(folder, {.script = script,
                          .environment = {kShortPauses, {L"ZORVIK_TEST_UNRESPONSIVE_SPAN_MS", L"0"}}});
  ASSERT_TRUE(run.started()) << GetLastError();
  // A second reload, and its page loads.
  const auto reloads = run.wait_for_count(event("reload").view(phone), 2);
  ASSERT_EQ(reloads.size(), 2u) << "the report during the hung reload was not acted on; standard error: "
                                << run.error_output();
  EXPECT_EQ(reloads[0].value("result", ""), "hang");
  EXPECT_EQ(reloads[1].value("result", ""), "ok");
  const auto loaded = event("navigated").view(phone).has("success", true);
  ASSERT_EQ(run.wait_for_count(loaded, 2).size(), 2u) << run.error_output();
  EXPECT_EQ(static_cast<int>(run.all(event("process-failed").view(phone)).size()), 1 + c.each);
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  EXPECT_EQ(run.all(event("reload").view(phone)).size(), 2u);
  EXPECT_EQ(run.all("environment").size(), 1u);
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, HungReload,
                         ::testing::Values(HungReloadCase{"ThenTheRendererEnds", "render-exited", 1},
                                           HungReloadCase{"ThenItStopsAnswering", "render-unresponsive", 5}),
                         [](const ::testing::TestParamInfo<HungReloadCase>& info) {
                           return std::string(info.param.name);
                         });

struct HangCase {
  const char* name;
  const char* first;  // what the renderer does after the first load
  int each;           // how often in a row
  const char* stop;
};

void PrintTo(const HangCase& c, std::ostream* out) { *out << c.name; }

class HangsOnEveryLoad : public ::testing::TestWithParam<HangCase> {};

TEST_P(HangsOnEveryLoad, ItsReloadsCountWithItsEndsUntilTheStop) {
  const HangCase& c = GetParam();
  ProgramFolder folder;
  const int phone = standin::view_of("phone");
  // After the first load the renderer ends or stops answering; every reload
  // then hangs as it loads, reported unresponsive five times in a row.
  json script = {{"processFailed", json::array({after_load(phone, c.first, 1, c.each),
                                                while_reloading(phone, "render-unresponsive", 30, 5)})},
                 {"reloads", {{std::to_string(phone), {{"hang", 30}}}}}};
  StandinRun run(folder, {.script = script,
                          .environment = {kShortPauses, {L"ZORVIK_TEST_UNRESPONSIVE_SPAN_MS", L"0"}}});
  ASSERT_TRUE(run.started()) << GetLastError();
  EXPECT_EQ(stop_text(run), c.stop) << "standard error: " << run.error_output();
  // Four reloads, each hung; the fifth time stops the program.
  const auto reloads = run.all(event("reload").view(phone));
  EXPECT_EQ(reloads.size(), 4u);
  for (const json& r : reloads) EXPECT_EQ(r.value("result", ""), "hang") << r.dump();
  EXPECT_EQ(run.all(event("process-failed").view(phone)).size(), static_cast<std::size_t>(c.each + 4 * 5));
  EXPECT_EQ(run.all("reload").size(), 4u);
  EXPECT_EQ(run.all("environment").size(), 1u);
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HangsOnEveryLoad,
    ::testing::Values(HangCase{"FromTheFirstLoad", "render-unresponsive", 5,
                               "the renderer process of the window phone's page stopped answering 5 times within 300 s"},
                      HangCase{"AfterAnEnd", "render-exited", 1,
                               "the renderer process of the window phone's page ended 1 time and stopped answering 4 "
                               "times within 300 s"}),
    [](const ::testing::TestParamInfo<HangCase>& info) { return std::string(info.param.name); });

// --- an environment that cannot be made again ----------------------------------

struct RemakeCase {
  const char* name;
  int failures;      // environments that fail after the first one (-1: all)
  int hr;
  int environments;  // asked for in all
  bool stops;
  const char* advice;  // the box's line after the text (stops only)
};

void PrintTo(const RemakeCase& c, std::ostream* out) { *out << c.name; }

class EnvironmentAgain : public ::testing::TestWithParam<RemakeCase> {};

TEST_P(EnvironmentAgain, IsTriedThreeTimesAfterTheBrowserProcessEnded) {
  const RemakeCase& c = GetParam();
  ProgramFolder folder;
  json script = {
      {"processFailed", json::array({{{"after", "all-navigated"}, {"kind", "browser-exited"}, {"view", 0}}})},
      {"environment", {{"fail", c.hr}, {"first", 1}, {"count", c.failures}}}};
  StandinRun run(folder, {.script = script, .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  if (c.stops) {
    const FatalStop stop = wait_for_fatal_stop(run);
    ASSERT_FALSE(stop.box.empty()) << "no message box; standard error: " << run.error_output();
    EXPECT_EQ(stop.code, std::optional<DWORD>(101u));
    EXPECT_TRUE(stop.error.starts_with(std::string(kFatalText) + "the web views' environment could not be made again: "))
        << stop.error;
    char code[16];
    std::snprintf(code, sizeof code, "(0x%08X)", static_cast<unsigned>(c.hr));
    EXPECT_TRUE(stop.error.ends_with(code)) << stop.error;
    ASSERT_EQ(stop.box.size(), 1u);
    const std::string advice = c.advice;
    EXPECT_EQ(stop.box[0], advice.empty() ? stop.error : stop.error + "\n\n" + advice);
  } else {
    ASSERT_TRUE(all_navigated(run, c.environments - 1)) << "the views were not made again";
    ASSERT_TRUE(run.close_main());
    EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  }
  const auto environments = run.all("environment");
  EXPECT_EQ(static_cast<int>(environments.size()), c.environments);
  for (std::size_t i = 1; i < environments.size(); ++i) {
    const bool fails = c.failures < 0 || static_cast<int>(i) <= c.failures;
    EXPECT_EQ(environments[i].value("result", ""), fails ? "fail" : "answer") << environments[i].dump();
  }
  // The views of the first environment, and of the last one when it came.
  EXPECT_EQ(static_cast<int>(run.all("controller").size()), c.stops ? 5 : 10);
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentAgain,
    ::testing::Values(RemakeCase{"FailsOnce", 1, kFail, 3, false, ""},
                      RemakeCase{"FailsTwice", 2, kFail, 4, false, ""},
                      // Three tries, then the stop with the runtime's text.
                      RemakeCase{"FailsForGood", -1, kFail, 4, true, ""},
                      // The runtime went meanwhile: the box says what to do.
                      RemakeCase{"RuntimeRemoved", -1, kFileNotFound, 4, true, kRuntimeAdvice}),
    [](const ::testing::TestParamInfo<RemakeCase>& info) { return std::string(info.param.name); });

// --- a user data folder another browser process holds ---------------------------

// The lock file of the run's user data folder, held by this process as a
// browser process started with `arguments` holds its folder, until ended.
class FolderHolder {
 public:
  FolderHolder(const ProgramFolder& folder, const std::string& arguments) {
    const auto data = folder.local_app_data / L"com.zorvik.launcher" / L"webview";
    std::filesystem::create_directories(data);
    file_ = CreateFileW((data / L"standin-browser.lock").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file_ != INVALID_HANDLE_VALUE)
      WriteFile(file_, arguments.data(), static_cast<DWORD>(arguments.size()), &written, nullptr);
  }
  FolderHolder(const FolderHolder&) = delete;
  FolderHolder& operator=(const FolderHolder&) = delete;
  ~FolderHolder() { end(); }
  bool holds() const { return file_ != INVALID_HANDLE_VALUE; }
  void end() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST(WebViewFolder, HeldByABrowserWithOtherArgumentsIsWaitedForUntilItsHolderEnds) {
  ProgramFolder folder;
  FolderHolder holder(folder, "--lang=vi");
  ASSERT_TRUE(holder.holds()) << GetLastError();
  StandinRun run(folder, {.script = json::object(), .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  // Refused twice, each time from a new environment; then the holder ends.
  auto refused = event("controller").view(0).has("folderInUse", true);
  ASSERT_EQ(run.wait_for_count(refused, 2).size(), 2u) << run.error_output();
  holder.end();
  auto made = run.wait_for(event("controller").view(0).has("result", "ok"));
  ASSERT_TRUE(made) << run.error_output();
  const int environment = made->value("environment", -1);
  ASSERT_TRUE(all_navigated(run, environment));
  // Every try of `main` but the last was refused, each in an environment of
  // its own.
  const auto calls = run.all(event("controller").view(0));
  ASSERT_EQ(static_cast<int>(calls.size()), environment + 1);
  for (int i = 0; i < environment; ++i) {
    EXPECT_EQ(calls[i].value("hr", 0), kInvalidState) << calls[i].dump();
    EXPECT_EQ(calls[i].value("environment", -1), i) << calls[i].dump();
  }
  EXPECT_LT(environment, 12);
  EXPECT_EQ(static_cast<int>(run.all("environment").size()), environment + 1);
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

TEST(WebViewFolder, HeldForGoodStopsTheProgramAfterTwelveTries) {
  ProgramFolder folder;
  FolderHolder holder(folder, "--lang=vi");
  ASSERT_TRUE(holder.holds()) << GetLastError();
  StandinRun run(folder, {.script = json::object(), .environment = {kShortPauses}});
  ASSERT_TRUE(run.started()) << GetLastError();
  const FatalStop stop = wait_for_fatal_stop(run);
  ASSERT_FALSE(stop.box.empty()) << "no message box; standard error: " << run.error_output();
  EXPECT_EQ(stop.code, std::optional<DWORD>(101u));
  EXPECT_TRUE(stop.error.starts_with(std::string(kFatalText) + "the web view of the window main could not be created"))
      << stop.error;
  EXPECT_NE(stop.error.find("user data folder is in use"), std::string::npos) << stop.error;
  EXPECT_TRUE(stop.error.ends_with("(0x8007139F)")) << stop.error;
  ASSERT_EQ(stop.box.size(), 1u);
  EXPECT_EQ(stop.box[0], stop.error);
  EXPECT_EQ(run.all(event("controller").view(0)).size(), 12u);
  EXPECT_EQ(run.all("environment").size(), 12u);
  expect_everything_released(run);
}

// --- the words when the web views cannot start ---------------------------------

struct StartCase {
  const char* name;
  bool loader;      // the stand-in beside the program
  json script;
  const char* starts;  // the start of standard error's line after the fixed text
  const char* ends;    // and its end
  const char* advice;  // the box's line after it (none: "")
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartFailure : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartFailure, TheBoxSaysWhatStandardErrorSaysAndWhatToDo) {
  const StartCase& c = GetParam();
  ProgramFolder folder(standin::built_launcher(), c.loader ? standin::built_standin() : standin::fs::path());
  StandinRun run(folder, {.script = c.script});
  ASSERT_TRUE(run.started()) << GetLastError();
  const FatalStop stop = wait_for_fatal_stop(run);
  ASSERT_FALSE(stop.box.empty()) << "no message box; standard error: " << run.error_output();
  EXPECT_EQ(stop.code, std::optional<DWORD>(101u));
  ASSERT_TRUE(stop.error.starts_with(std::string(kFatalText) + c.starts)) << stop.error;
  EXPECT_TRUE(stop.error.ends_with(c.ends)) << stop.error;
  EXPECT_EQ(stop.error.find('\n'), std::string::npos) << stop.error;
  ASSERT_EQ(stop.box.size(), 1u);
  const std::string advice = c.advice;
  EXPECT_EQ(stop.box[0], advice.empty() ? stop.error : stop.error + "\n\n" + advice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    ::testing::Values(StartCase{"NoLoader", false, json::object(), "cannot load WebView2Loader.dll: ", "(0x8007007E)",
                                kUnpackAdvice},
                      StartCase{"NoRuntime", true, json{{"environment", {{"fail", kFileNotFound}}}}, "",
                                "(0x80070002)", kRuntimeAdvice},
                      StartCase{"OtherFailure", true, json{{"environment", {{"fail", kFail}}}}, "", "(0x80004005)",
                                ""}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvik
