// A child process that installs an update (the swap, then the state file) and
// is killed with SIGKILL, and what a kill may leave: a readable state file,
// and at the executable's path the old or the new image, except inside the
// one gap between the two renames, where the old image is at ".old" and the
// new one at ".new".
#pragma once
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/update/state.h"
#include "core/update/verify.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_fixtures.h"

namespace zorvik {

namespace fs = std::filesystem;

inline std::optional<std::string> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the child's hook does: stop at a step (tell the parent through a pipe
// and wait to be killed), or note the time of each step in shared memory.
inline int g_stop_step = 0;
inline int g_pipe = -1;
struct StepTimes {
  timespec at[5];
};
inline StepTimes* g_times = nullptr;

inline void child_hook(int step) {
  if (g_times != nullptr) clock_gettime(CLOCK_MONOTONIC, &g_times->at[step]);
  if (step == g_stop_step) {
    char c = 's';
    (void)!::write(g_pipe, &c, 1);
    while (true) ::pause();
  }
}

class SwapKill : public ::testing::Test {
 protected:
  SwapKill() {
    test::PeImageBuilder b;
    b.payload = std::string(200000, 'o');
    old_image = b.build();
    b.payload = std::string(260000, 'n');
    new_image = b.build();
    initial.active = "0.28.0";
    initial.lastKnownGood = "0.28.0";
    staged = initial;
    staged.pending = "0.29.0";
    staged.pendingSha256 = std::string(64, 'a');
  }

  void prepare() {
    fs::remove(exe.string() + ".new");
    fs::remove(exe.string() + ".old");
    test::write_bytes(exe, old_image);
    ASSERT_TRUE(save_update_state(state_path, initial).has_value());
  }

  // The child: the swap, then the state records the staged version.
  [[noreturn]] void run_child() {
    set_swap_step_hook(child_hook);
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(new_image.data()), new_image.size());
    if (!install_update_image(exe, bytes)) ::_exit(2);
    if (!save_update_state(state_path, staged)) ::_exit(3);
    ::_exit(0);
  }

  // Kinds of what a kill left.
  enum class Left { Old, New, Gap };
  Left inspect() {
    auto state_text = read(state_path);
    EXPECT_TRUE(state_text.has_value());
    auto state = deserialize_update_state(state_text.value_or(""));
    EXPECT_TRUE(state.has_value()) << "unreadable state: " << state_text.value_or("<none>");
    if (state) {
      EXPECT_TRUE(*state == initial || *state == staged);
    }
    auto at_exe = read(exe);
    if (at_exe) {
      EXPECT_TRUE(*at_exe == old_image || *at_exe == new_image) << "a half image at the executable's path";
      if (*at_exe == new_image) {
        EXPECT_EQ(read(exe.string() + ".old"), old_image);
      }
      return *at_exe == new_image ? Left::New : Left::Old;
    }
    EXPECT_EQ(read(exe.string() + ".old"), old_image);
    EXPECT_EQ(read(exe.string() + ".new"), new_image);
    return Left::Gap;
  }

  test::TempFolder temp;
  fs::path exe = temp / "zorvik-launcher.exe";
  fs::path state_path = temp / "update-state.json";
  std::string old_image, new_image;
  UpdateState initial, staged;
};

}  // namespace zorvik
