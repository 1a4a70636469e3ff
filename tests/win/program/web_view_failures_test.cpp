// The real zorvik-launcher.exe when its web views fail: a view that cannot be
// made, a runtime that never answers, processes of the runtime that end, the
// end of the program with every web view object let go of in time, and the
// words the member reads when the web views cannot start at all. The
// stand-in WebView2 loader beside the program plays the runtime.
#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// --- a view that cannot be made -----------------------------------------------

struct ControllerCase {
  const char* name;
  int view;         // the window whose controller fails
  int failures;     // how many calls fail
  int hr;           // with this result
  int calls;        // the calls the program makes for that window
  bool stops;       // whether the program makes its fatal stop
};

void PrintTo(const ControllerCase& c, std::ostream* out) { *out << c.name; }

class ControllerFailure : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(ControllerFailure, IsTriedAgainAndThenStopsTheProgramWithItsText) {
  const ControllerCase& c = GetParam();
  ProgramFolder folder;
  json script = {{"controllers", {{std::to_string(c.view), {{"fail", c.failures}, {"hr", c.hr}}}}}};
  StandinRun run(folder, {.script = script});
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
    ASSERT_TRUE(all_navigated(run, 0)) << "not every page loaded";
    ASSERT_TRUE(run.close_main());
    EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  }
  const auto calls = run.all(event("controller").view(c.view));
  EXPECT_EQ(static_cast<int>(calls.size()), c.calls);
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].value("result", ""), static_cast<int>(i) < c.failures ? "fail" : "ok") << calls[i].dump();
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerFailure,
    ::testing::Values(
        // Three calls for `main`, then the stop.
        ControllerCase{"MainAlwaysFails", 0, 1000, kFail, 3, true},
        // The runtime says no call can succeed: no second one.
        ControllerCase{"MainInvalidState", 0, 1000, kInvalidState, 1, true},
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

  // While the stopped program shows why, a new start is a first start: its
  // pages load and it ends as closing `main` ends it.
  {
    ProgramFolder other;
    StandinRun second(other);
    ASSERT_TRUE(second.started()) << GetLastError();
    EXPECT_TRUE(all_navigated(second, 0)) << "the second start loaded no pages; standard error: "
                                          << second.error_output();
    ASSERT_TRUE(second.close_main());
    EXPECT_EQ(second.wait_exit(), std::optional<DWORD>(0u)) << second.error_output();
  }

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
};

void PrintTo(const ProcessCase& c, std::ostream* out) { *out << c.name; }

class ProcessFailure : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessFailure, APageWhoseRendererEndedOrHangsIsLoadedAgain) {
  const ProcessCase& c = GetParam();
  ProgramFolder folder;
  json script = {{"processFailed", json::array({{{"after", "all-navigated"}, {"kind", c.kind}, {"view", c.view}}})}};
  StandinRun run(folder, {.script = script});
  ASSERT_TRUE(run.started()) << GetLastError();
  ASSERT_TRUE(run.wait_for(event("process-failed").view(c.view))) << "the failure was not raised";
  ASSERT_TRUE(run.wait_for(event("reload").view(c.view))) << "the page was not loaded again";
  // Its page loads a second time; no other page is touched, and the
  // environment stays the one it was.
  EXPECT_EQ(run.wait_for_count(event("navigated").view(c.view), 2).size(), 2u);
  EXPECT_EQ(run.all("reload").size(), 1u);
  EXPECT_EQ(run.all("environment").size(), 1u);
  ASSERT_TRUE(run.close_main());
  EXPECT_EQ(run.wait_exit(), std::optional<DWORD>(0u)) << run.error_output();
  expect_everything_released(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessFailure,
                         ::testing::Values(ProcessCase{"MainsRendererExited", "render-exited", 0},
                                           ProcessCase{"PhonesRendererHangs", "render-unresponsive", 2}),
                         [](const ::testing::TestParamInfo<ProcessCase>& info) { return std::string(info.param.name); });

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
