// The dispatcher: exact names, where each kind of command runs, one answer
// per call, and the argument conversion with its texts.
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/commands/community.h"
#include "app/commands/session.h"
#include "app/state.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

using nlohmann::json;

// Drives the dispatcher with the session and community commands in one table, on an App whose
// client talks to a loopback server. dispatch serves the tests that look at one answer at a time;
// it also counts answers, so a second one would fail the test. Tests about threads and waiting
// call dispatch_command directly with their own respond functions, guarded by a mutex where
// workers answer concurrently. HeldRoute keeps service calls pending, so that a test can act while
// they wait.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = new_api_client(server.base_url(), clock);
    ASSERT_TRUE(client.has_value());
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders},
                                with_device_id(*client, "dev-1"), "dev-1");
    register_session_commands(table);
    register_community_commands(table);
  }

  // Dispatches and waits for the one answer; nullopt when the name was not
  // handled.
  std::optional<CommandResult> dispatch(std::string name, json args = json::object()) {
    // Shared ownership, because respond may run on a worker after this function has given up
    // waiting and returned.
    auto answers = std::make_shared<std::vector<CommandResult>>();
    auto done = std::make_shared<std::promise<void>>();
    Call call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.window = "main";
    auto mutex = std::make_shared<std::mutex>();
    call.respond = [answers, done, mutex](CommandResult r) {
      std::lock_guard lock(*mutex);
      answers->push_back(std::move(r));
      // Only the first answer completes the promise, as a second set_value would throw. Further
      // answers are merely stored, for the count below to catch.
      if (answers->size() == 1) done->set_value();
    };
    if (!dispatch_command(*app, table, std::move(call))) {
      // A name that is not handled must not be answered either: the caller learns of it from the
      // return value alone.
      EXPECT_TRUE(answers->empty());
      return std::nullopt;
    }
    EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Lets background work finish before the answers are counted, so that a late second answer is
    // seen too.
    app->runtime.wait_detached_idle();
    std::lock_guard lock(*mutex);
    EXPECT_EQ(answers->size(), 1u);
    // The list can still be empty here when the wait above timed out, since that check does not
    // end the function.
    return answers->empty() ? std::nullopt : std::optional(answers->front());
  }

  test::HttpServer server;
  VirtualClock clock;
  test::RecordingEventSink events;
  test::FakeCredentialStore credentials;
  test::FakeLinkOpener links;
  test::TempFolder temp{"zorvik-dispatch"};
  test::FakeFolders folders{temp.path(), temp.path()};
  CommandTable table;
  // Declared last so that it is destroyed first, ahead of the table and the services it uses.
  std::unique_ptr<App> app;
};

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
  // Near misses of a registered name: other case, a space before or after, nothing at all, a
  // shorter or longer spelling. Matching neither trims nor folds case nor accepts prefixes.
  for (const char* name : {"Get_state", "GET_STATE", "get_state ", " get_state", "", "get", "get_stat",
                           "get_statex", "notify_get_settings_"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatch(name).has_value());
  }
  EXPECT_EQ(command_not_found_text("Get_state"), "Command Get_state not found");
  // The name is inserted unchanged, so an empty one leaves two spaces in a row.
  EXPECT_EQ(command_not_found_text(""), "Command  not found");
  EXPECT_EQ(command_not_found_text("get_state "), "Command get_state  not found");
  // The exact spelling works on the same table, which shows that the misses above come from the
  // names and not from the setup.
  auto state = dispatch("get_state");
  ASSERT_TRUE(state.has_value());
  ASSERT_TRUE(state->has_value()) << state->error();
  // Two layers to unwrap: the optional says the name was handled, the CommandResult inside it
  // holds the JSON or the error text.
  EXPECT_EQ((**state)["loggedIn"], false);
}

TEST_F(DispatchTest, CallsOfOneTaskCommandRunSideBySideAndEachAnswers) {
  std::mutex mutex;
  std::vector<CommandResult> answers;
  std::condition_variable all;
  // The second call is dispatched without waiting for the first to answer.
  for (int i = 0; i < 2; ++i) {
    Call call{.name = "get_state", .window = "main", .respond = [&](CommandResult r) {
                // The two answers may arrive on different workers at the same time, so the vector
                // is changed only under the mutex.
                std::lock_guard lock(mutex);
                answers.push_back(std::move(r));
                all.notify_all();
              }};
    ASSERT_TRUE(dispatch_command(*app, table, std::move(call)));
  }
  std::unique_lock lock(mutex);
  // The predicate is tested before sleeping, so answers that came in before this wait are counted
  // as well.
  ASSERT_TRUE(all.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == 2; }));
  for (const auto& a : answers) {
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)["selectedGame"], "scum");
  }
}

TEST_F(DispatchTest, AtOnceRunsOnTheCallingThreadAndTasksOnTheWorkers) {
  // A separate table with just the two commands below, which is why its size can be checked at the
  // end.
  CommandTable own;
  const auto caller = std::this_thread::get_id();
  // Atomic because one command adds to it on the test's thread and the other on a worker.
  std::atomic<int> ran{0};
  own.add("here", CommandKind::AtOnce, [&](App&, const Call&) -> CommandResult {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ++ran;
    return json("here");
  });
  own.add("there", CommandKind::Task, [&](App&, const Call& call) -> CommandResult {
    EXPECT_NE(std::this_thread::get_id(), caller);
    // The window name must travel with the call to the worker.
    EXPECT_EQ(call.window, "phone");
    ++ran;
    return std::unexpected(std::string("Trang không hợp lệ"));
  });
  // A plain bool is enough: an AtOnce command answers on this thread before dispatch_command
  // returns, so the value is checked without any waiting.
  bool answered_before_return = false;
  Call here{.name = "here", .window = "main", .respond = [&](CommandResult r) {
              answered_before_return = r.has_value() && *r == "here";
            }};
  ASSERT_TRUE(dispatch_command(*app, own, std::move(here)));
  EXPECT_TRUE(answered_before_return);

  std::promise<CommandResult> answer;
  Call there{.name = "there", .window = "phone", .respond = [&](CommandResult r) { answer.set_value(r); }};
  ASSERT_TRUE(dispatch_command(*app, own, std::move(there)));
  // The Task command answers from another thread, so here the test has to block until the promise
  // is filled.
  auto result = answer.get_future().get();
  // The error text of the command reaches the caller unchanged, with no prefix added.
  EXPECT_EQ(result, CommandResult(std::unexpected(std::string("Trang không hợp lệ"))));
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(own.size(), 2u);
  EXPECT_EQ(own.find("there")->kind, CommandKind::Task);
  EXPECT_EQ(own.find("There"), nullptr);
}

TEST_F(DispatchTest, ArgumentErrorsOfAcceptPrivacy) {
  const std::string prefix = "invalid args `version` for command `accept_privacy`: ";
  struct Case {
    json args;
    std::string error;
  };
  // "Invalid type" means the wrong kind of JSON value, "invalid value" an integer outside the
  // range. So 7.0 is refused by type although it is whole, while -1 and 4294967296, one above the
  // largest u32, are refused by value. The string "7" is not parsed. An array in place of an
  // object has no keys, so it reads as a missing version.
  const Case cases[] = {
      {{{"version", 7.0}, {"account", "42"}}, prefix + "invalid type: floating point `7.0`, expected u32"},
      {{{"version", -1}, {"account", "42"}}, prefix + "invalid value: integer `-1`, expected u32"},
      {{{"version", "7"}, {"account", "42"}}, prefix + "invalid type: string \"7\", expected u32"},
      {{{"version", 4294967296LL}, {"account", "42"}}, prefix + "invalid value: integer `4294967296`, expected u32"},
      {{{"account", "42"}}, prefix + "command accept_privacy missing required key version"},
      {{{"version", 7}},
       "invalid args `account` for command `accept_privacy`: command accept_privacy missing required key account"},
      {{{"version", 7}, {"account", 42}},
       "invalid args `account` for command `accept_privacy`: invalid type: integer `42`, expected a string"},
      // The first argument in the table's order is reported first.
      {{{"version", "x"}}, prefix + "invalid type: string \"x\", expected u32"},
      {json::array(), prefix + "command accept_privacy missing required key version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = dispatch("accept_privacy", c.args);
    // A call with bad arguments still counts as handled; the refusal arrives as its answer.
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), c.error);
  }
  // With the number 7 the command itself runs: without an account it refuses
  // with its own text; extra keys are ignored.
  auto runs = dispatch("accept_privacy", {{"version", 7}, {"account", "42"}, {"extra", {1, 2}}});
  // The first half shows that the name was handled, the second that the command refused. The text
  // below tells this refusal from a conversion error.
  ASSERT_TRUE(runs && !runs->has_value());
  EXPECT_EQ(runs->error(), kAccountNotLoaded);
}

// The converter on its own: optional arguments and the unsigned 64-bit kind.
TEST(TakeArg, OptionalAndUnsigned64) {
  // Never dispatched, so it needs no respond function. The name serves only for the error texts.
  Call call{.name = "isle_report"};
  call.args = {{"deathId", nullptr}, {"at", "2026-01-01"}, {"big", 18446744073709551615ULL}, {"neg", -5},
               {"frac", 1.5}, {"text", "12"}, {"flag", true}};
  // Two layers again: the outer result says whether the conversion worked, the inner optional
  // whether there was a value. A missing key and an explicit null both give success with an empty
  // optional.
  auto absent = take_arg<std::optional<uint64_t>>(call, "missing");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto null_value = take_arg<std::optional<uint64_t>>(call, "deathId");
  ASSERT_TRUE(null_value);
  EXPECT_FALSE(null_value->has_value());
  EXPECT_EQ(take_arg<std::optional<std::string>>(call, "at").value(), std::optional<std::string>("2026-01-01"));
  // The largest 64-bit unsigned number. A detour through a signed integer or a double would not
  // return it exactly.
  EXPECT_EQ(take_arg<uint64_t>(call, "big"), 18446744073709551615ULL);
  EXPECT_EQ(take_arg<std::optional<uint64_t>>(call, "big").value(), std::optional<uint64_t>(18446744073709551615ULL));
  EXPECT_EQ(take_arg<std::optional<bool>>(call, "flag").value(), std::optional<bool>(true));

  const std::string prefix = "invalid args `";
  struct Bad {
    std::string key;
    std::string reason;
  };
  // -5 is an integer out of range, so its value is at fault; the other three have the wrong type.
  // Neither the digits in "12" nor true is converted to a number.
  const Bad bad[] = {
      {"neg", "invalid value: integer `-5`, expected u64"},
      {"frac", "invalid type: floating point `1.5`, expected u64"},
      {"text", "invalid type: string \"12\", expected u64"},
      {"flag", "invalid type: boolean `true`, expected u64"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.key);
    auto required = take_arg<uint64_t>(call, b.key);
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(), prefix + b.key + "` for command `isle_report`: " + b.reason);
    // Optional excuses only an absent or null argument. A value that is present but unsuitable is
    // an error with the same text as for a required one, not an empty optional.
    auto optional = take_arg<std::optional<uint64_t>>(call, b.key);
    ASSERT_FALSE(optional);
    EXPECT_EQ(optional.error(), required.error());
  }
  auto missing = take_arg<uint64_t>(call, "deathId");  // null is not a value for a required key
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `deathId` for command `isle_report`: invalid type: null, expected u64");
  // A key that is absent gets the "missing required key" text, unlike the null above, which is
  // reported as a wrong type.
  auto absent_required = take_arg<std::string>(call, "target");
  ASSERT_FALSE(absent_required);
  EXPECT_EQ(absent_required.error(),
            "invalid args `target` for command `isle_report`: command isle_report missing required key target");
}

// A service route that holds every request until released (at the latest
// when it goes out of scope, so a failed test never leaves the server stuck).
struct HeldRoute {
  // The handler threads share the state: woken by `let_go`, they may still be
  // inside the wait on the condition when the test's route goes out of scope.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // Counts requests that have arrived. It is never lowered, so it stays at its peak after the
    // release.
    size_t waiting = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  // These references are bound through `state`, so `state` has to be declared before them: members
  // are initialised in the order of declaration.
  std::mutex& mutex = state->mutex;
  std::condition_variable& changed = state->changed;
  bool& release = state->release;
  size_t& waiting = state->waiting;

  HeldRoute(test::HttpServer& server, std::string path) {
    // The handler holds its own copy of the shared pointer and touches nothing of the HeldRoute
    // object itself.
    server.on("GET", std::move(path), [s = state](const test::Request&) {
      std::unique_lock lock(s->mutex);
      ++s->waiting;
      // Tells the test that one more request has reached the service.
      s->changed.notify_all();
      // Waiting gives up the mutex, so further handlers can come in and be counted while this one
      // is held.
      s->changed.wait(lock, [&] { return s->release; });
      return test::Reply::json("{}");
    });
  }
  ~HeldRoute() { let_go(); }
  void let_go() {
    // Takes the mutex, so it must not be called by a thread that already holds it. Setting the
    // flag under the lock means no handler can miss the wake-up between its check and its sleep.
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
};

// Slow service calls hold task threads; get_state, arriving after all of them,
// is still answered while every one of them waits for the service.
TEST_F(DispatchTest, GetStateAnswersWhileThirtyTwoSlowCallsWaitForTheService) {
  constexpr size_t kSlow = 32;
  HeldRoute route(server, "/launcher/server-status");
  // The test shares the route's mutex and condition, so a single wait can watch both arriving
  // requests and arriving answers.
  std::mutex& mutex = route.mutex;
  std::condition_variable& changed = route.changed;
  const size_t& waiting = route.waiting;
  size_t slow_answers = 0;
  // Empty until get_state has answered, which is what the wait below looks for.
  std::optional<CommandResult> state;
  auto answer = [&](bool slow) {
    // `slow` is captured by copy because the parameter is gone once the outer lambda returns; the
    // test's own variables are captured by reference.
    return [&, slow](CommandResult r) {
      std::lock_guard lock(mutex);
      if (slow)
        ++slow_answers;
      else
        state = std::move(r);
      changed.notify_all();
    };
  };
  for (size_t i = 0; i < kSlow; ++i)
    ASSERT_TRUE(dispatch_command(*app, table, Call{.name = "server_status", .window = "main", .respond = answer(true)}));
  {
    std::unique_lock lock(mutex);
    // Goes on only when all 32 requests are at the service, so get_state really arrives while
    // those calls are pending.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == kSlow; }));
  }
  // Dispatched with the mutex released, because the respond function needs it.
  ASSERT_TRUE(dispatch_command(*app, table, Call{.name = "get_state", .window = "main", .respond = answer(false)}));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return state.has_value(); }))
        << "get_state waited behind the slow calls";
    EXPECT_EQ(slow_answers, 0u);  // answered while every slow call still waited
    ASSERT_TRUE(state->has_value());
    EXPECT_EQ((**state)["selectedGame"], "scum");
    // Sets the flag directly instead of calling let_go, which would lock the mutex this thread
    // already holds.
    route.release = true;
    changed.notify_all();
    // The slow answers write to local variables of this test, so it waits for all of them before
    // those go out of scope.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return slow_answers == kSlow; }));
  }
  // The pool may have grown for the slow calls, but not beyond its own limit.
  EXPECT_LE(app->runtime.workers().threads(), app->runtime.workers().ceiling());
}

// The program's exit ends the calls that wait for the service at once, and
// each still gets its one answer.
TEST_F(DispatchTest, TheStopRequestEndsCallsThatWaitForTheService) {
  HeldRoute route(server, "/launcher/server-status");
  std::mutex& mutex = route.mutex;
  std::condition_variable& changed = route.changed;
  const bool& release = route.release;
  const size_t& waiting = route.waiting;
  std::vector<CommandResult> answers;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(dispatch_command(*app, table, Call{.name = "server_status", .window = "main", .respond = [&](CommandResult r) {
                                                     std::lock_guard lock(mutex);
                                                     answers.push_back(std::move(r));
                                                     changed.notify_all();
                                                   }}));
  std::unique_lock lock(mutex);
  // Makes sure the three calls are already waiting for the service, so the stop meets requests
  // under way and not calls yet to start.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == 3; }));
  // The mutex is still held here, so an answer can be recorded only once the next wait gives it
  // up.
  app->runtime.request_stop();
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == 3; }));
  // The route is still holding its requests, so the answers can only come from the stop. The
  // handlers are let go when `route` is destroyed.
  EXPECT_FALSE(release);  // the service never answered them
  for (const auto& a : answers) {
    ASSERT_FALSE(a.has_value());
    // Searches for a part of the text, leaving the wording around it open.
    EXPECT_NE(a.error().find("transfer stopped"), std::string::npos) << a.error();
  }
}

}  // namespace
}  // namespace zorvik
