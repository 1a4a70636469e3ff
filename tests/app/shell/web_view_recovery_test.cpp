// The rules of the Windows shell when its web views fail, on times the test
// chooses: the pauses before the web views are made again and when the run
// gives up, and when a page whose renderer does not answer is loaded again.
#include "app/shell/win/web_view_recovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zorvik {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Time = WebViewRecovery::Time;

const Time kStart = Time() + std::chrono::hours(1);

TEST(WebViewRecovery, TheBrowsersPauseGrowsAndItsFourthEndWithinTwoMinutesStopsTheRun) {
  WebViewRecovery recovery;
  EXPECT_EQ(recovery.browser_ended(kStart), milliseconds(500));
  EXPECT_EQ(recovery.browser_ended(kStart + seconds(10)), milliseconds(2000));
  EXPECT_EQ(recovery.browser_ended(kStart + seconds(20)), milliseconds(8000));
  EXPECT_EQ(recovery.browser_ended(kStart + seconds(119)), std::nullopt);
  EXPECT_EQ(recovery.browser_gave_up(), "the web views' browser process ended 4 times within 120 s");
}

TEST(WebViewRecovery, EndsOlderThanTheWindowNoLongerCount) {
  struct Case {
    const char* name;
    std::vector<int> ends;  // seconds after the start
    std::vector<std::optional<int>> pauses;  // milliseconds; none: the stop
  };
  const Case cases[] = {
      // One end now and then, long apart: always the first pause.
      {"rare", {0, 200, 400, 600, 800}, {500, 500, 500, 500, 500}},
      // The first end has left the window when the fourth comes.
      {"first-left", {0, 60, 100, 121}, {500, 2000, 8000, 8000}},
      {"fourth-inside", {0, 60, 100, 119}, {500, 2000, 8000, std::nullopt}},
      // Every 50 s: three ends always within the window, the longest
      // pause and never the stop.
      {"steady", {0, 50, 100, 150, 200, 250}, {500, 2000, 8000, 8000, 8000, 8000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebViewRecovery recovery;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      const auto pause = recovery.browser_ended(kStart + seconds(c.ends[i]));
      if (c.pauses[i])
        EXPECT_EQ(pause, milliseconds(*c.pauses[i])) << "end " << i;
      else
        EXPECT_EQ(pause, std::nullopt) << "end " << i;
    }
  }
}

TEST(WebViewRecovery, AViewIsTriedThreeTimesAndAFolderInUseTwelveWithGrowingPauses) {
  WebViewRecovery recovery;
  EXPECT_EQ(recovery.view_failed(false), milliseconds(1000));
  EXPECT_EQ(recovery.view_failed(false), milliseconds(1000));
  EXPECT_EQ(recovery.view_failed(false), std::nullopt);

  WebViewRecovery waiting;
  const int expected[] = {250, 500, 1000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000};
  for (int pause : expected) EXPECT_EQ(waiting.view_failed(true), milliseconds(pause));
  EXPECT_EQ(waiting.view_failed(true), std::nullopt);
}

TEST(WebViewRecovery, ViewsMadeGiveALaterFailureItsTriesAgain) {
  WebViewRecovery recovery;
  EXPECT_TRUE(recovery.view_failed(false));
  EXPECT_TRUE(recovery.view_failed(false));
  recovery.views_made();
  EXPECT_TRUE(recovery.view_failed(false));
  EXPECT_TRUE(recovery.view_failed(false));
  EXPECT_FALSE(recovery.view_failed(false));
  recovery.views_made();
  EXPECT_EQ(recovery.view_failed(true), milliseconds(250));
}

TEST(WebViewRecovery, AnEnvironmentThatCannotBeMadeAgainIsTriedThreeTimesWithTheViews) {
  // After the browser process ended: three tries in all, the pause of a
  // view's try before each new one.
  WebViewRecovery recovery;
  ASSERT_EQ(recovery.browser_ended(kStart), milliseconds(500));
  EXPECT_EQ(recovery.environment_failed(), milliseconds(1000));
  EXPECT_EQ(recovery.environment_failed(), milliseconds(1000));
  EXPECT_EQ(recovery.environment_failed(), std::nullopt);

  // Its failures and the views' count together; views made give them all
  // back.
  WebViewRecovery mixed;
  EXPECT_EQ(mixed.view_failed(false), milliseconds(1000));
  EXPECT_EQ(mixed.environment_failed(), milliseconds(1000));
  EXPECT_EQ(mixed.view_failed(false), std::nullopt);
  mixed.views_made();
  EXPECT_EQ(mixed.environment_failed(), milliseconds(1000));
  EXPECT_EQ(mixed.environment_failed(), milliseconds(1000));
  EXPECT_EQ(mixed.environment_failed(), std::nullopt);
}

TEST(WebViewRecovery, APagesRendererIsReloadedAtOnceThenAfterGrowingPausesAndItsFifthEndStopsTheRun) {
  WebViewRecovery recovery;
  EXPECT_EQ(recovery.page_ended("phone", kStart), milliseconds(0));
  EXPECT_EQ(recovery.page_ended("phone", kStart + seconds(2)), milliseconds(1000));
  EXPECT_EQ(recovery.page_ended("phone", kStart + seconds(4)), milliseconds(4000));
  EXPECT_EQ(recovery.page_ended("phone", kStart + seconds(9)), milliseconds(16000));
  EXPECT_EQ(recovery.page_ended("phone", kStart + seconds(26)), std::nullopt);
  EXPECT_EQ(recovery.page_gave_up("phone"), "the renderer process of the window phone's page ended 5 times within 120 s");
}

TEST(WebViewRecovery, RendererEndsCountForTheirOwnPageWithinTwoMinutes) {
  struct End {
    const char* page;
    int at;                    // seconds after the start
    std::optional<int> pause;  // milliseconds; none: the stop
  };
  struct Case {
    const char* name;
    std::vector<End> ends;
    bool replaced_between = false;  // every view made again after the first end
  };
  const Case cases[] = {
      // One end now and then, long apart: always at once.
      {"rare", {{"main", 0, 0}, {"main", 130, 0}, {"main", 260, 0}, {"main", 390, 0}, {"main", 520, 0}}},
      // The first end has left the window when the fifth comes.
      {"first-left",
       {{"main", 0, 0}, {"main", 30, 1000}, {"main", 60, 4000}, {"main", 90, 16000}, {"main", 120, 16000}}},
      {"fifth-inside",
       {{"main", 0, 0}, {"main", 30, 1000}, {"main", 60, 4000}, {"main", 90, 16000}, {"main", 119, std::nullopt}}},
      // Every 25 s: four ends always within the window, the longest pause
      // and never the stop.
      {"steady",
       {{"map", 0, 0}, {"map", 25, 1000}, {"map", 50, 4000}, {"map", 75, 16000}, {"map", 125, 16000},
        {"map", 150, 16000}}},
      // Another page's ends are its own.
      {"two-pages",
       {{"main", 0, 0}, {"phone", 1, 0}, {"main", 2, 1000}, {"phone", 3, 1000}, {"main", 4, 4000},
        {"main", 5, 16000}, {"phone", 6, 4000}, {"main", 7, std::nullopt}}},
      // New views do not forget how often a page's renderer ended.
      {"views-made-again",
       {{"notify", 0, 0}, {"notify", 2, 1000}, {"notify", 4, 4000}, {"notify", 6, 16000}, {"notify", 8, std::nullopt}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebViewRecovery recovery;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      const End& e = c.ends[i];
      const auto pause = recovery.page_ended(e.page, kStart + seconds(e.at));
      if (e.pause)
        EXPECT_EQ(pause, milliseconds(*e.pause)) << "end " << i;
      else
        EXPECT_EQ(pause, std::nullopt) << "end " << i;
      if (c.replaced_between) {
        recovery.pages_replaced();
        recovery.views_made();
      }
    }
  }
}

TEST(WebViewRecovery, ReloadsForAPageThatHungCountWithItsEnds) {
  struct Failure {
    int at;                    // seconds after the start
    bool hung;                 // a reload for not answering (else an end)
    std::optional<int> pause;  // milliseconds; none: the stop
  };
  struct Case {
    const char* name;
    std::vector<Failure> failures;
    const char* stop;  // the stop's text ("": none)
  };
  const Case cases[] = {
      // A page that never answers, loaded again each time its reports have
      // gone on for 20 s: the fifth time stops the run.
      {"hangs-every-25s",
       {{20, true, 0}, {45, true, 0}, {70, true, 0}, {95, true, 0}, {120, true, std::nullopt}},
       "the renderer process of the window phone's page stopped answering 5 times within 300 s"},
      {"hangs-every-70s",
       {{70, true, 0}, {140, true, 0}, {210, true, 0}, {280, true, 0}, {350, true, std::nullopt}},
       "the renderer process of the window phone's page stopped answering 5 times within 300 s"},
      // Far enough apart, the first has left the window when the fifth comes.
      {"hangs-every-80s", {{80, true, 0}, {160, true, 0}, {240, true, 0}, {320, true, 0}, {400, true, 0}}, ""},
      // An end, then a page that hangs on every load.
      {"end-then-hangs",
       {{0, false, 0}, {25, true, 0}, {50, true, 0}, {75, true, 0}, {100, true, std::nullopt}},
       "the renderer process of the window phone's page ended 1 time and stopped answering 4 times within 300 s"},
      // A hang counts for the pauses of the ends after it; the end that
      // stops the run says what the runtime said of it.
      {"hang-then-ends",
       {{0, true, 0}, {5, false, 1000}, {10, false, 4000}, {15, false, 16000}, {20, false, std::nullopt}},
       "the renderer process of the window phone's page ended 4 times and stopped answering 1 time within 300 s "
       "(the last: crashed, exit code 0xC0000005)"},
      // Ends leave after two minutes, hangs after five.
      {"ends-leave-first",
       {{0, false, 0}, {1, false, 1000}, {130, true, 0}, {155, true, 0}, {180, true, 0}, {205, true, 0},
        {230, true, std::nullopt}},
       "the renderer process of the window phone's page stopped answering 5 times within 300 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebViewRecovery recovery;
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      const Failure& f = c.failures[i];
      const Time now = kStart + seconds(f.at);
      if (f.hung) {
        EXPECT_EQ(recovery.page_hung("phone", now), f.pause.has_value()) << "failure " << i;
      } else {
        EXPECT_EQ(recovery.page_ended("phone", now, "crashed, exit code 0xC0000005"),
                  f.pause ? std::optional<milliseconds>(*f.pause) : std::nullopt)
            << "failure " << i;
      }
    }
    if (*c.stop != '\0') {
      EXPECT_EQ(recovery.page_gave_up("phone"), c.stop);
    }
  }
}

TEST(WebViewRecovery, TheStopSaysWhatTheRuntimeSaidOfTheEndThatStoppedIt) {
  WebViewRecovery recovery;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(recovery.page_ended("map", kStart + seconds(i), "crashed, exit code 1"));
  EXPECT_EQ(recovery.page_ended("map", kStart + seconds(4), "out of memory, exit code 0xE0000008"), std::nullopt);
  EXPECT_EQ(recovery.page_gave_up("map"),
            "the renderer process of the window map's page ended 5 times within 120 s (the last: out of memory, exit "
            "code 0xE0000008)");
  // A runtime that said nothing: nothing is added.
  WebViewRecovery older;
  for (int i = 0; i < 5; ++i) (void)older.page_ended("map", kStart + seconds(i));
  EXPECT_EQ(older.page_gave_up("map"), "the renderer process of the window map's page ended 5 times within 120 s");
}

// Reports of one page every `every` from `from` on, `count` of them: the
// index of the one that loads the page again (-1: none).
int reload_at(WebViewRecovery& recovery, Time from, milliseconds every, int count) {
  for (int i = 0; i < count; ++i)
    if (recovery.page_unresponsive("phone", from + i * every)) return i;
  return -1;
}

TEST(WebViewRecovery, AnUnresponsivePageIsReloadedAfterFiveReportsOverTwentySeconds) {
  struct Case {
    const char* name;
    milliseconds every;
    int count;
    int reload;  // the report that loads it again (-1: none)
  };
  const Case cases[] = {
      // Every 5 s: the fifth report is at 20 s.
      {"every-5s", milliseconds(5000), 8, 4},
      // Every 2 s: five come within 8 s; the one at 20 s is the eleventh.
      {"every-2s", milliseconds(2000), 12, 10},
      // Only four reports in 20 s: not yet; the fifth (at 28 s) loads it.
      {"every-7s", milliseconds(7000), 5, 4},
      // The busy page answers again before 20 s.
      {"short-busy", milliseconds(3000), 6, -1},
      // Gaps longer than 15 s: each report is the first of its run.
      {"far-apart", milliseconds(16000), 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebViewRecovery recovery;
    EXPECT_EQ(reload_at(recovery, kStart, c.every, c.count), c.reload);
  }
}

TEST(WebViewRecovery, ASignOfLifeOrAReloadStartsThePagesCountAgain) {
  WebViewRecovery recovery;
  // Four reports over 15 s, a message, then four more: no run of five.
  EXPECT_EQ(reload_at(recovery, kStart, milliseconds(5000), 4), -1);
  recovery.page_alive("phone");
  EXPECT_EQ(reload_at(recovery, kStart + seconds(20), milliseconds(5000), 4), -1);
  // Without one, the fifth loads it.
  EXPECT_TRUE(recovery.page_unresponsive("phone", kStart + seconds(40)));
  // The reload starts the count again.
  EXPECT_EQ(reload_at(recovery, kStart + seconds(45), milliseconds(5000), 4), -1);
  // Another page counts on its own.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(recovery.page_unresponsive("main", kStart + seconds(5 * i)));
  recovery.pages_replaced();
  EXPECT_FALSE(recovery.page_unresponsive("main", kStart + seconds(25)));
  EXPECT_FALSE(recovery.page_unresponsive("phone", kStart + seconds(65)));
}

}  // namespace
}  // namespace zorvik
