// The single-instance rule per Windows session: a named mutex in the
// session's Local\ namespace, named after the application id. The program
// that takes it opens the session's instance channel; a start that finds it
// taken hands its arguments over through that channel (win_hand_over.cpp)
// and ends.
#include "app/shell/win/win_shell_impl.h"

namespace zorvik {

using namespace win_shell;

std::wstring WinShell::Impl::guard_name() const { return L"Local\\" + wide(options.application_id) + L".instance"; }

std::string WinShell::Impl::channel_name() const { return options.application_id + ".instance"; }

std::expected<bool, std::string> WinShell::Impl::take_instance(const std::vector<std::string>& args) {
  const std::wstring name = guard_name();
  const std::string text = hand_over_text(args);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  for (;;) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return std::unexpected("cannot take the single-instance name: " + system_text(GetLastError()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // The program that held the name before may still be closing its
      // channel (a restart after an update starts this one first).
      for (;;) {
        auto opened = platform::open_instance_channel(channel_name(), {kHandOverTag, kHandOverLimit},
                                                      [this](const platform::InstanceMessage& m) { return on_hand_over(m); });
        if (opened) {
          std::lock_guard lock(guard_mutex);
          instance_mutex = mutex;
          channel = std::move(*opened);
          return true;
        }
        if (GetTickCount64() > deadline) {
          CloseHandle(mutex);
          return std::unexpected("cannot open the single-instance channel: " + opened.error());
        }
        Sleep(20);
      }
    }
    // Another instance runs (or is starting, or ending): hand over to it once
    // it answers.
    if (hand_over_to(text)) {
      CloseHandle(mutex);
      return false;
    }
    CloseHandle(mutex);
    if (GetTickCount64() > deadline)
      return std::unexpected(std::string("another instance of the launcher holds the single-instance name but does not answer"));
    // The other instance is between taking the name and opening its channel,
    // or between giving them up: look again shortly.
    Sleep(20);
  }
}

void WinShell::Impl::release_instance() {
  released = true;
  std::unique_ptr<platform::InstanceChannel> closing;
  {
    std::lock_guard lock(guard_mutex);
    if (instance_mutex != nullptr) CloseHandle(instance_mutex);
    instance_mutex = nullptr;
    closing = std::move(channel);
  }
  // Closed outside the lock: a message being answered finishes first.
  closing.reset();
}

bool WinShell::handed_over() const { return impl_->handed_over; }

void WinShell::release_single_instance() { impl_->release_instance(); }

}  // namespace zorvik
