// What the Windows shell does when its web views fail: when a page is loaded
// again, when the environment and its five views are made again, how long it
// pauses first, and when it gives up. Only decisions: the caller tells it
// what happened and when (its own clock), and acts on the answer, so the
// rules are tested with times the test chooses.
//
// - The browser process ended: a new environment after a pause that grows
//   with each end (0.5 s, 2 s, 8 s); the fourth end within two minutes stops
//   the program.
// - A view cannot be made, or an environment made again (after the browser
//   process ended, or for a view's new try) cannot be made: the environment
//   and every view are made again from a new environment after a short pause
//   (1 s), three tries in all (a runtime updated meanwhile has removed the
//   version the old environment ran; a new one finds the new version). When the
//   user data folder is held by a browser process started with other
//   arguments (the previous launcher's, while it ends), the same after a
//   pause that grows from 0.25 s to at most 2 s, twelve tries in all (about
//   18 s of waiting).
// - A renderer reported unresponsive: its page is loaded again only once the
//   reports have gone on for 20 s and at least five have come, with no sign of
//   life from the page between them (a message, a finished navigation) and
//   no gap of more than 15 s between two reports.
// - A page's renderer process ended: its page is loaded again at once the
//   first time, then after a pause that grows with each end of that page's
//   renderer (1 s, 4 s, 16 s); the fifth end of one page's renderer within
//   two minutes stops the program (a renderer that ends on every load: a
//   program injected into the runtime, a driver's fault, no memory left).
//   Every end counts, also one that comes while a reload of its page is
//   loading or waiting for its pause (a renderer killed as it starts).
// - The reloads for an unresponsive renderer count with the page's ends,
//   within five minutes (each comes at least 20 s after the one before, so
//   a page that never answers reaches the bound there): the fifth of them
//   and the page's ends stops the program.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

struct WebViewRecoveryLimits {
  using ms = std::chrono::milliseconds;
  // The browser process: this many ends within `browser_window` stop the
  // program; the pause before a new environment starts at `browser_pause`
  // and is `browser_growth` times the one before, at most `browser_pause_max`.
  int browser_ends = 4;
  ms browser_window{120000};
  ms browser_pause{500};
  int browser_growth = 4;
  ms browser_pause_max{8000};
  // A view that cannot be made: tries in all (the first included), and the
  // pause before each new one.
  int view_tries = 3;
  ms view_pause{1000};
  // The user data folder held by another browser process: tries in all, the
  // first pause, doubled each time up to the last.
  int folder_tries = 12;
  ms folder_pause{250};
  ms folder_pause_max{2000};
  // An unresponsive renderer: at least `unresponsive_reports` reports over
  // at least `unresponsive_span`; a gap longer than `report_gap` between two
  // reports starts the count again (the runtime repeats the report every few
  // seconds while the renderer stays busy).
  int unresponsive_reports = 5;
  ms unresponsive_span{20000};
  ms report_gap{15000};
  // A page's renderer process that ended: this many ends of one page's
  // renderer within `page_window` stop the program; the first end loads the
  // page again at once, the next after `page_pause`, each later one after
  // `page_growth` times the pause before, at most `page_pause_max`.
  int page_ends = 5;
  ms page_window{120000};
  // How long a reload for an unresponsive renderer counts with the ends.
  ms page_hang_window{300000};
  ms page_pause{1000};
  int page_growth = 4;
  ms page_pause_max{16000};
};

class WebViewRecovery {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using ms = std::chrono::milliseconds;

  explicit WebViewRecovery(WebViewRecoveryLimits limits = {}) : limits_(limits) {}

  const WebViewRecoveryLimits& limits() const { return limits_; }

  // The browser process ended at `now`: the pause before its environment and
  // views are made again; none when the program gives up.
  std::optional<ms> browser_ended(Time now);
  // The text of the stop after browser_ended() gave up.
  std::string browser_gave_up() const;

  // A view could not be made (`folder_in_use`: its user data folder is held
  // by a browser process started with other arguments): the pause before the
  // environment and the views are made again; none when the program gives up.
  std::optional<ms> view_failed(bool folder_in_use);
  // An environment asked for after a pause of browser_ended() or
  // view_failed() could not be made: the pause before the next try, counted
  // with the views' tries; none when the program gives up.
  std::optional<ms> environment_failed();
  // Every view of an environment was made: a later failure has its tries
  // again.
  void views_made();

  // The renderer process of page `label` ended at `now` (`detail`: what
  // the runtime said of it, "" when nothing), whatever reload of the page
  // is under way: the pause before its page is loaded again (zero: at
  // once; it takes the place of a reload still waiting); none when the
  // program gives up.
  std::optional<ms> page_ended(const std::string& label, Time now, std::string detail = {});
  // page_unresponsive() asked at `now` for page `label` to be loaded again:
  // true when it is, at once; false when the program gives up (the reload
  // counts with the page's ends).
  bool page_hung(const std::string& label, Time now);
  // The text of the stop after page_ended() or page_hung() gave up on page
  // `label`: how often, and what the runtime said of the end that stopped
  // it.
  std::string page_gave_up(const std::string& label) const;

  // The renderer of page `label` was reported unresponsive at `now`: true
  // when its page is to be loaded again now, through page_hung() (the count
  // of reports then starts again).
  bool page_unresponsive(const std::string& label, Time now);
  // The page `label` showed it is alive (it posted a message, a navigation
  // ended), or it was loaded again: its reports count from nothing.
  void page_alive(const std::string& label);
  // Every view was made again: no page's reports count any more.
  void pages_replaced();

 private:
  struct Reports {
    int count = 0;
    Time first{};
    Time last{};
  };

  WebViewRecoveryLimits limits_;
  std::vector<Time> browser_ends_;  // within the window, oldest first
  int view_tries_ = 0;              // failed tries since the views were last made
  int folder_tries_ = 0;
  std::map<std::string, Reports> pages_;
  // A page's renderer that ended (or was loaded again for not answering).
  struct PageFailure {
    Time at{};
    bool hung = false;
  };
  struct PageFailures {
    std::vector<PageFailure> counted;  // within their windows, oldest first
    std::string detail;                // what the runtime said of the last end
  };
  // Adds the failure at `now` to the page's, forgetting those out of their
  // windows: the pause before the reload, or none for the stop.
  std::optional<ms> page_failed(const std::string& label, Time now, bool hung);
  std::map<std::string, PageFailures> page_ends_;
};

}  // namespace zorvik
