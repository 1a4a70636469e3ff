// Scripted top-level windows.
#pragma once

#include <vector>

#include "platform/windows.h"

namespace zorvik::test {

struct FakeWindow final : platform::Window {
  bool visible = true;
  bool iconic = false;
  std::string title_text;
  std::string class_text;
  // Returned as it stands, so a test sets it to nullopt to script a window whose rectangle can't
  // be had. `affinity` works the same way.
  std::optional<platform::WindowRect> window_rect = platform::WindowRect{0, 0, 100, 100};
  uint64_t style = 0;
  std::optional<uint32_t> affinity = 0;
  uint32_t pid = 0;

  bool is_visible() const override { return visible; }
  bool is_iconic() const override { return iconic; }
  std::string title() const override { return title_text; }
  std::string class_name() const override { return class_text; }
  std::optional<platform::WindowRect> rect() const override { return window_rect; }
  uint64_t ex_style() const override { return style; }
  std::optional<uint32_t> display_affinity() const override { return affinity; }
  uint32_t owner_pid() const override { return pid; }
};

class FakeWindowSystem final : public platform::WindowSystem {
 public:
  // Visits the windows in vector order until the callback returns false. The callback gets
  // references into `windows`, so it must not add or remove entries. The call is counted even when
  // the list is empty or the visit ends early.
  void enum_windows(const std::function<bool(const platform::Window&)>& visit) override {
    ++enumerations;
    for (const auto& w : windows) {
      if (!visit(w)) break;
    }
  }
  platform::ScreenSize primary_screen() const override { return screen; }

  std::vector<FakeWindow> windows;
  platform::ScreenSize screen{1000, 1000};
  int enumerations = 0;
};

}  // namespace zorvik::test
