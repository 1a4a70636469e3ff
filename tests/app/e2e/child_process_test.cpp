// The end-to-end tests' process helpers while other processes start and end
// around them, as on a busy machine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "tests/support/child_process.h"

namespace zorvik::test {
namespace {

// Children that start and end processes without a pause until stopped: ten
// at a time, ended and reaped together, so that a scan often meets some of
// them as they go.
class Churn {
 public:
  explicit Churn(int loops) {
    for (int i = 0; i < loops; ++i)
      pids_.push_back(spawn({"/bin/sh", "-c", "while :; do for i in 1 2 3 4 5 6 7 8 9 10; do /bin/true & done; wait; done"},
                            {}, "/dev/null"));
  }
  ~Churn() {
    for (pid_t pid : pids_) stop(pid);
  }
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  std::vector<pid_t> pids_;
};

TEST(DescendantsNamed, ScansWhileProcessesStartAndEnd) {
  const pid_t sleeper = spawn({"/bin/sleep", "600"}, {}, "/dev/null");
  ASSERT_GT(sleeper, 0);
  {
    Churn churn(2);
    for (pid_t pid : churn.pids()) ASSERT_GT(pid, 0);
    // The loops run (each shell starts and ends its children until stopped;
    // a child just forked carries the shell's name too).
    ASSERT_TRUE(wait_until([&] { return descendants_named(::getpid(), "sh").size() >= 2; }, std::chrono::seconds(60)));
    // A process that ends between the listing of /proc and the reading of
    // its stat file is left out; every scan still finds the one that lives.
    for (int scan = 0; scan < 2000; ++scan) {
      const std::vector<pid_t> found = descendants_named(::getpid(), "sleep");
      ASSERT_EQ(found, std::vector<pid_t>{sleeper}) << "scan " << scan;
    }
    // They ran all along.
    for (pid_t pid : churn.pids()) EXPECT_TRUE(running(pid));
  }
  stop(sleeper);
  EXPECT_TRUE(descendants_named(::getpid(), "sleep").empty());
}

TEST(ReadProcFile, ReadsALiveProcessAndNothingOfOneGone) {
  const pid_t child = spawn({"/bin/sleep", "600"}, {}, "/dev/null");
  ASSERT_GT(child, 0);
  const std::string stat = "/proc/" + std::to_string(child) + "/stat";
  const std::optional<std::string> live = read_proc_file(stat);
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(live->starts_with(std::to_string(child) + " (sleep) ")) << *live;
  stop(child);
  EXPECT_FALSE(read_proc_file(stat).has_value());
  EXPECT_FALSE(read_proc_file("/proc/self/no-such-file").has_value());
}

}  // namespace
}  // namespace zorvik::test
