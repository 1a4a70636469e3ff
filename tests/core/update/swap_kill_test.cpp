// A child installing an update is killed at each step of the swap.
#include "tests/core/update/swap_kill_fixture.h"

namespace zorvik {
namespace {

TEST_F(SwapKill, KilledAtEachStep) {
  // Steps: 1 ".new" written, 2 ".old" deleted, 3 ".old" holds the old
  // executable beside it, 4 ".new" moved over the executable's path. The
  // path never goes empty: a kill at 3 finds the old executable in place.
  const Left expected[] = {Left::Old, Left::Old, Left::Old, Left::Old, Left::New};
  for (int step = 1; step <= 4; ++step) {
    for (int trial = 0; trial < 5; ++trial) {
      prepare();
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(fds[0]);
        g_pipe = fds[1];
        g_stop_step = step;
        run_child();
      }
      ::close(fds[1]);
      char c;
      ASSERT_EQ(::read(fds[0], &c, 1), 1) << "the child did not reach step " << step;
      ::close(fds[0]);
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(inspect(), expected[step]) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace zorvik
