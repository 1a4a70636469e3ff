// How often the process that runs the pages may end before the program gives
// up, and how long it pauses before each new load of the pages. Only the
// decision: the caller says when an end came (its own clock) and acts on the
// answer, so the rule is tested with times the test chooses.
//
// Each end counts, whatever load is under way: the first loads the pages
// again at once, the next after a pause (1 s), each later one after four
// times the pause before (4 s, 16 s); the fifth end within two minutes stops
// the program (a process that ends on every load: a driver's fault, no memory
// left, a damaged install). An end that came while a paused load still waits
// counts too, and its own pause replaces the waiting one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// Adds the end at `now` to `ends` (oldest first), forgetting those `window`
// or more before it: how many are left.
int count_end(std::vector<std::chrono::steady_clock::time_point>& ends, std::chrono::steady_clock::time_point now,
              std::chrono::milliseconds window);
// `first`, multiplied by `growth` for each of the `steps`, at most `most`.
std::chrono::milliseconds grown_pause(std::chrono::milliseconds first, int growth, int steps,
                                      std::chrono::milliseconds most);

struct ProcessEndLimits {
  using ms = std::chrono::milliseconds;
  // This many ends within `window` stop the program.
  int ends = 5;
  ms window{120000};
  // The pause before the second end's load, `growth` times the one before
  // for each later end, at most `pause_max`.
  ms pause{1000};
  int growth = 4;
  ms pause_max{16000};
};

class ProcessEnds {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using ms = std::chrono::milliseconds;

  explicit ProcessEnds(ProcessEndLimits limits = {}) : limits_(limits) {}

  const ProcessEndLimits& limits() const { return limits_; }

  // The process ended at `now`: the pause before the pages load again (zero:
  // at once); none when the program gives up.
  std::optional<ms> ended(Time now);
  // The ends counted within the window at the last call of ended().
  int count() const { return static_cast<int>(ends_.size()); }
  // The stop's text after ended() gave up: `what` names the process ("the
  // web process of the windows' pages"), `reason` is how it ended the last
  // time ("it crashed"; empty when not known).
  std::string gave_up(const std::string& what, const std::string& reason) const;

 private:
  ProcessEndLimits limits_;
  std::vector<Time> ends_;  // within the window, oldest first
};

}  // namespace zorvik
