#include "platform/instance_channel.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace zorvik::platform {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kTag = 0x7a72766b;

// Started as "<this program> --channel-child <name> <text>" the test program
// sends <text> (UTF-8) under kTag to the channel and exits with 10 when it
// was taken, 11 refused, 12 when nobody answered.
struct ChannelChild {
  ChannelChild() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4 || std::wstring(argv[1]) != L"--channel-child") {
      if (argv != nullptr) LocalFree(argv);
      return;
    }
    const std::wstring name_w = argv[2], text_w = argv[3];
    LocalFree(argv);
    const std::string name(name_w.begin(), name_w.end());
    const std::string text(text_w.begin(), text_w.end());
    const InstanceAnswer answer = send_instance_message(name, kTag, text, 30s);
    ExitProcess(answer == InstanceAnswer::Taken ? 10 : answer == InstanceAnswer::Refused ? 11 : 12);
  }
};
const ChannelChild channel_child;

std::wstring this_program() {
  std::wstring path(MAX_PATH * 4, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::string unique_name(const char* what) {
  return std::string("zorvik.channeltest.") + what + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(GetTickCount64());
}

// What the receiver was handed, waited for on a condition.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InstanceMessage> messages;
  bool answer = true;
  std::function<bool(const InstanceMessage&)> handler() {
    return [this](const InstanceMessage& m) {
      std::lock_guard lock(mutex);
      messages.push_back(m);
      changed.notify_all();
      return answer;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
};

TEST(InstanceChannel, TheReceiverLearnsTheSendersProcessFromTheSystem) {
  const std::string name = unique_name("pid");
  Received received;
  auto channel = open_instance_channel(name, {kTag, 1 << 20}, received.handler());
  ASSERT_TRUE(channel) << channel.error();

  std::wstring command = L"\"" + this_program() + L"\" --channel-child " + std::wstring(name.begin(), name.end()) +
                         L" from-the-child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  EXPECT_EQ(code, 10u);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.messages[0].bytes, "from-the-child");
  // The child's process, not the receiver's, whatever the message says.
  EXPECT_EQ(received.messages[0].sender_pid, child.dwProcessId);
  EXPECT_NE(received.messages[0].sender_pid, GetCurrentProcessId());
}

TEST(InstanceChannel, AnswersTakenOrRefusedAndKeepsItsBounds) {
  const std::string name = unique_name("bounds");
  Received received;
  auto channel = open_instance_channel(name, {kTag, 16}, received.handler());
  ASSERT_TRUE(channel) << channel.error();

  struct Case {
    const char* what;
    uint32_t tag;
    std::string bytes;
    bool handler_says;
    InstanceAnswer expected;
    std::size_t handed_after;  // messages the handler has seen afterwards
  };
  const Case cases[] = {
      {"taken", kTag, "hello", true, InstanceAnswer::Taken, 1},
      {"empty text", kTag, "", true, InstanceAnswer::Taken, 2},
      {"at the limit", kTag, std::string(16, 'x'), true, InstanceAnswer::Taken, 3},
      {"refused by the handler", kTag, "no", false, InstanceAnswer::Refused, 4},
      {"another tag, unread", kTag + 1, "hello", true, InstanceAnswer::Refused, 4},
      {"past the limit, unread", kTag, std::string(17, 'x'), true, InstanceAnswer::Refused, 4},
      {"far past the limit, unread", kTag, std::string(3 << 20, 'x'), true, InstanceAnswer::Refused, 4},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(received.mutex);
      received.answer = c.handler_says;
    }
    EXPECT_EQ(send_instance_message(name, c.tag, c.bytes, 30s), c.expected) << c.what;
    EXPECT_EQ(received.count(), c.handed_after) << c.what;
  }
  ASSERT_EQ(received.count(), 4u);
  EXPECT_EQ(received.messages[1].bytes, "");
  EXPECT_EQ(received.messages[2].bytes, std::string(16, 'x'));
}

TEST(InstanceChannel, OneHolderOfANameAtATime) {
  const std::string name = unique_name("holder");
  Received first, second;
  EXPECT_EQ(send_instance_message(name, kTag, "x", 5s), InstanceAnswer::NoReceiver);
  auto channel = open_instance_channel(name, {kTag, 64}, first.handler());
  ASSERT_TRUE(channel) << channel.error();
  // Nobody else takes the name while it is held, so no message goes astray.
  auto other = open_instance_channel(name, {kTag, 64}, second.handler());
  EXPECT_FALSE(other);
  EXPECT_EQ(send_instance_message(name, kTag, "x", 30s), InstanceAnswer::Taken);
  EXPECT_EQ(first.count(), 1u);
  // Closed, the name is free again for the next holder.
  channel->reset();
  EXPECT_EQ(send_instance_message(name, kTag, "x", 5s), InstanceAnswer::NoReceiver);
  auto next = open_instance_channel(name, {kTag, 64}, second.handler());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(send_instance_message(name, kTag, "y", 30s), InstanceAnswer::Taken);
  EXPECT_EQ(second.count(), 1u);
  EXPECT_EQ(first.count(), 1u);
}

TEST(InstanceChannel, NamesOutsideTheAllowedLettersAreRefused) {
  Received received;
  for (const char* name : {"", "a\\b", "a/b", "with space", "ä"}) {
    EXPECT_FALSE(open_instance_channel(name, {kTag, 64}, received.handler())) << name;
    EXPECT_EQ(send_instance_message(name, kTag, "x", 1s), InstanceAnswer::NoReceiver) << name;
  }
}

}  // namespace
}  // namespace zorvik::platform
