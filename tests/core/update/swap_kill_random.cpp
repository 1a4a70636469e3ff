// A child installing an update is killed at random moments, hundreds of
// times; and the gap between the swap's two renames is measured. Long (about
// a minute: each install flushes its file to the disk), so it is a program of
// its own, outside the default suite: build/linux-debug/tests/core/update/update_swap_kill_random
#include <random>
#include <thread>

#include "tests/core/update/swap_kill_fixture.h"

namespace zorvik {
namespace {

TEST_F(SwapKill, KilledAtRandomMomentsAndTheGapBetweenTheRenames) {
  // Undisturbed runs first: how long a whole install takes and how long the
  // executable's path stays empty between the two renames.
  auto* times = static_cast<StepTimes*>(
      ::mmap(nullptr, sizeof(StepTimes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(times, MAP_FAILED);
  std::vector<double> gaps_us, totals_us;
  for (int run = 0; run < 50; ++run) {
    prepare();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_times = times;
      run_child();
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto us = [](const timespec& a, const timespec& b) {
      return (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3;
    };
    gaps_us.push_back(us(times->at[3], times->at[4]));
    totals_us.push_back(us(start, times->at[4]));
    EXPECT_EQ(inspect(), Left::New);
  }
  std::sort(gaps_us.begin(), gaps_us.end());
  std::sort(totals_us.begin(), totals_us.end());
  const double window_us = totals_us[totals_us.size() / 2] * 1.5;
  std::printf("swap: install median %.0f us; gap between the renames median %.1f us, max %.1f us\n",
              totals_us[totals_us.size() / 2], gaps_us[gaps_us.size() / 2], gaps_us.back());
  RecordProperty("gap_median_us", std::to_string(gaps_us[gaps_us.size() / 2]));
  ::munmap(times, sizeof(StepTimes));

  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> delay(0, window_us);
  int left[3] = {0, 0, 0};
  for (int trial = 0; trial < 300; ++trial) {
    prepare();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_child();
    std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ++left[static_cast<int>(inspect())];
  }
  std::printf("swap: 300 random kills left the old image %d times, the new %d, the gap %d\n", left[0], left[1],
              left[2]);
  EXPECT_GT(left[0], 0);
  EXPECT_GT(left[1], 0);
}

}  // namespace
}  // namespace zorvik
