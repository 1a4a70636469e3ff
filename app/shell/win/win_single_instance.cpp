// The single-instance rule per Windows session: the platform's instance name
// (a named mutex in the session's Local\ namespace), named after the
// application id. The program that takes it opens the session's instance
// channel; a start that finds it taken hands its arguments over through that
// channel (win_hand_over.cpp) and ends. A running program that is still
// starting (its web views not all there yet) answers "later": the start waits
// and asks again, and once the running program has given up its name, it
// takes the name itself. A name held by another Windows account of the
// session can be neither waited on nor asked: the start looks again until
// that account's launcher has given it up (it was ending) or the wait set in
// the options has passed, and then stops saying so.
#include "app/shell/win/win_shell_impl.h"

#include <algorithm>
#include <optional>

namespace zorvik {

using namespace win_shell;

namespace {

// How long a start goes on asking a running program that says it is still
// starting: longer than that program's own limits on its web views.
constexpr ULONGLONG kStartingHoldMs = 5 * 60 * 1000;
// How long a start goes on asking when nobody answers at all.
constexpr ULONGLONG kNoAnswerMs = 30000;

}  // namespace

std::string WinShell::Impl::guard_name() const { return options.application_id + ".instance"; }

std::string WinShell::Impl::channel_name() const { return options.application_id + ".instance"; }

std::expected<bool, std::string> WinShell::Impl::take_instance(const std::vector<std::string>& args) {
  const std::string name = guard_name();
  const std::string text = hand_over_text(args);
  const ULONGLONG started_at = GetTickCount64();
  ULONGLONG deadline = started_at + kNoAnswerMs;
  const auto other_account_ms = static_cast<ULONGLONG>(std::max<int64_t>(options.other_account_wait.count(), 0));
  std::optional<ULONGLONG> other_account_since;
  for (;;) {
    auto taken = platform::take_instance_name(name);
    if (!taken) return std::unexpected("cannot take the single-instance name: " + taken.error());
    if (*taken != nullptr) {
      // The program that held the name before may still be closing its
      // channel (a restart after an update starts this one first).
      for (;;) {
        auto opened = platform::open_instance_channel(channel_name(), {kHandOverTag, kHandOverLimit},
                                                      [this](const platform::InstanceMessage& m) { return on_hand_over(m); });
        if (opened) {
          std::lock_guard lock(guard_mutex);
          instance_name = std::move(*taken);
          channel = std::move(*opened);
          return true;
        }
        if (GetTickCount64() > deadline)
          return std::unexpected("cannot open the single-instance channel: " + opened.error());
        Sleep(20);
      }
    }
    // Another Windows account's launcher: this start may neither wait on its
    // name nor reach its channel, and a launcher of that account is no
    // launcher of this one's member to hand over to. One that is ending
    // gives its name up a moment later: looked at again until then. Said
    // when it stays.
    if (platform::instance_name_holder(name) == platform::InstanceHolder::OtherAccount) {
      const ULONGLONG now = GetTickCount64();
      if (!other_account_since) {
        other_account_since = now;
        mark("instance-other-account");
      }
      if (now - *other_account_since >= other_account_ms)
        return std::unexpected(
            std::string("the launcher already runs in this Windows session under another Windows account"));
      // The time without an answer counts from when the name is no longer
      // that account's.
      deadline = now + kNoAnswerMs;
      Sleep(20);
      continue;
    }
    // Another instance runs (or is starting, or ending): hand over to it once
    // it takes the start.
    switch (hand_over_to(text)) {
      case platform::InstanceAnswer::Taken:
        return false;
      case platform::InstanceAnswer::Later:
        // It is alive and still starting: this start waits for it, and is
        // a first start of its own if it gives up.
        if (GetTickCount64() - started_at > kStartingHoldMs)
          return std::unexpected(std::string("another instance of the launcher has not finished starting"));
        deadline = GetTickCount64() + kNoAnswerMs;
        Sleep(50);
        continue;
      case platform::InstanceAnswer::Refused:
      case platform::InstanceAnswer::NoReceiver:
        break;
    }
    if (GetTickCount64() > deadline)
      return std::unexpected(std::string("another instance of the launcher holds the single-instance name but does not answer"));
    // The other instance is between taking the name and opening its channel,
    // or between giving them up: look again shortly.
    Sleep(20);
  }
}

void WinShell::Impl::release_instance() {
  released = true;
  std::unique_ptr<platform::InstanceName> name;
  std::unique_ptr<platform::InstanceChannel> closing;
  {
    std::lock_guard lock(guard_mutex);
    name = std::move(instance_name);
    closing = std::move(channel);
  }
  name.reset();
  // Closed outside the lock: a message being answered finishes first.
  closing.reset();
}

bool WinShell::handed_over() const { return impl_->handed_over; }

void WinShell::release_single_instance() { impl_->release_instance(); }

}  // namespace zorvik
