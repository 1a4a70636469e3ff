// The Linux build has no system-wide list of other programs' top-level
// windows to look at: the enumeration visits none.
#include "platform/windows.h"

namespace zorvik::platform {
namespace {

class NoWindows final : public WindowSystem {
 public:
  void enum_windows(const std::function<bool(const Window&)>&) override {}
  ScreenSize primary_screen() const override { return {}; }
};

}  // namespace

WindowSystem& system_windows() {
  static NoWindows system;
  return system;
}

}  // namespace zorvik::platform
