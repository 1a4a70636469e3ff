// The Windows window shell with its WebView2 host against the stand-in
// loader (copied beside this program as WebView2Loader.dll): a page request
// that the page handler still answers when the shell ends. The page worker's
// answer comes after the shell has gone; it must not reach the freed shell.
//
// While the shell goes and until its page handler has been let go of, this
// program keeps every block it frees, filled with a pattern, instead of
// handing it back: a use of the freed shell then reads the pattern and faults
// at once rather than reading stale memory that happens to still look valid.
// An exception nobody catches ends the program with code 3 and a line saying
// so.
#include <windows.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/config.h"
#include "app/shell/win/win_shell.h"
#include "win/win_text.h"

namespace {

std::atomic<bool> g_keep_freed{false};

void release(void* block) noexcept {
  if (block == nullptr) return;
  if (g_keep_freed.load(std::memory_order_acquire)) {
    std::memset(block, 0xDB, _msize(block));
    return;
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace zorvik {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kGiveUp = 120000;  // ms; only ends a wait that would last for ever

LONG WINAPI on_uncaught(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "uncaught exception 0x%08lx at %p: the page job touched freed memory\n",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
               info->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

bool signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Runs the thread's messages until `event` is set or the guard gives up.
bool pump_until_set(HANDLE event) {
  const ULONGLONG until = GetTickCount64() + kGiveUp;
  while (!signalled(event)) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return signalled(event);
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (GetTickCount64() >= until) return false;
    MsgWaitForMultipleObjects(1, &event, FALSE, 50, QS_ALLINPUT);
  }
  return true;
}

struct Event {
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Event() { CloseHandle(handle); }
};

// Sets `event` when the last copy of what holds it goes.
std::shared_ptr<void> set_when_gone(HANDLE event) {
  return std::shared_ptr<void>(nullptr, [event](void*) { SetEvent(event); });
}

TEST(WinShellEnd, APageRequestStillBeingAnsweredAtTheEndNeverReachesTheFreedShell) {
  SetUnhandledExceptionFilter(on_uncaught);
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  Event asked, let_go, handler_gone;
  const fs::path data = fs::temp_directory_path() / (L"zorvik-shell-end-" + std::to_wstring(GetCurrentProcessId()));

  std::unique_ptr<WinShell> shell;
  {
    ShellHandlers handlers;
    // The first request (main's page) is held until the test lets it go.
    handlers.pages = [gone = set_when_gone(handler_gone.handle), held = std::make_shared<std::atomic<bool>>(false),
                      asked = asked.handle, let_go = let_go.handle](std::string_view) -> std::optional<PageResponse> {
      if (!held->exchange(true)) {
        SetEvent(asked);
        WaitForSingleObject(let_go, kGiveUp);
      }
      return PageResponse{"<!doctype html><title>page</title>", "text/html", {}};
    };
    handlers.setup = [&shell, asked = asked.handle] {
      // A page worker is inside the handler: the program ends now.
      EXPECT_TRUE(pump_until_set(asked));
      shell->exit(0);
    };
    WinShell::Options options;
    options.application_id = "com.zorvik.launcher.shellend." + std::to_string(GetCurrentProcessId());
    options.data_dir = platform::win::to_utf8(data.wstring()).value_or("");
    options.held_pages_limit = std::chrono::minutes(10);
    options.web_view_limit = std::chrono::minutes(2);
    shell = std::make_unique<WinShell>(options, std::move(handlers));
  }
  auto code = shell->run(*config, {"shell_end_tests"});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(signalled(asked.handle));
  EXPECT_FALSE(signalled(handler_gone.handle));  // the worker holds the request

  g_keep_freed.store(true, std::memory_order_release);
  shell.reset();
  // The handler answers; its worker tries to hand the answer to the shell.
  SetEvent(let_go.handle);
  EXPECT_EQ(WaitForSingleObject(handler_gone.handle, kGiveUp), WAIT_OBJECT_0);
  g_keep_freed.store(false, std::memory_order_release);

  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace zorvik
