// The single-instance rule per Windows session: a named mutex in the
// session's Local\ namespace, named after the application id. A start that
// finds it taken hands its arguments over to the running program
// (win_hand_over.cpp) and ends.
#include "app/shell/win/win_shell_impl.h"

namespace zorvik {

using namespace win_shell;

std::wstring WinShell::Impl::guard_name() const { return L"Local\\" + wide(options.application_id) + L".instance"; }

std::expected<bool, std::string> WinShell::Impl::take_instance(const std::vector<std::string>& args) {
  const std::wstring name = guard_name();
  const std::wstring window_name = wide(options.application_id);
  const std::string text = hand_over_text(args);
  // The sender's own window, by which the first instance knows it.
  HWND sender = CreateWindowExW(0, kLoopClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  for (;;) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
      const DWORD error = GetLastError();
      if (sender) DestroyWindow(sender);
      return std::unexpected("cannot take the single-instance name: " + system_text(error));
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      std::lock_guard lock(guard_mutex);
      instance_mutex = mutex;
      if (sender) DestroyWindow(sender);
      return true;
    }
    // Another instance runs (or is starting, or ending): hand over to its
    // window once it answers.
    HWND first = FindWindowExW(HWND_MESSAGE, nullptr, kInstanceClass, window_name.c_str());
    if (first != nullptr && hand_over_to(first, sender, text)) {
      CloseHandle(mutex);
      if (sender) DestroyWindow(sender);
      return false;
    }
    CloseHandle(mutex);
    if (GetTickCount64() > deadline) {
      if (sender) DestroyWindow(sender);
      return std::unexpected(std::string("another instance of the launcher holds the single-instance name but does not answer"));
    }
    // The other instance is between taking the name and opening its window,
    // or between giving them up: look again shortly.
    Sleep(20);
  }
}

void WinShell::Impl::release_instance() {
  released = true;
  std::lock_guard lock(guard_mutex);
  if (instance_mutex != nullptr) CloseHandle(instance_mutex);
  instance_mutex = nullptr;
}

bool WinShell::handed_over() const { return impl_->handed_over; }

void WinShell::release_single_instance() { impl_->release_instance(); }

}  // namespace zorvik
