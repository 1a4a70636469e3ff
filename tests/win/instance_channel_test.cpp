#include "platform/instance_channel.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "tests/win/foreign_owner.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace zorvik::platform {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kTag = 0x7a72766b;

// Started as "<this program> --channel-child <name> <text>" the test program
// sends <text> (UTF-8) under kTag to the channel and exits with 10 when it
// was taken, 11 refused, 12 when nobody answered, 13 told to ask later.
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
    ExitProcess(answer == InstanceAnswer::Taken     ? 10
                : answer == InstanceAnswer::Refused ? 11
                : answer == InstanceAnswer::Later   ? 13
                                                    : 12);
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
  InstanceVerdict answer = InstanceVerdict::Taken;
  std::function<InstanceVerdict(const InstanceMessage&)> handler() {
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

// A child the test started, waited for (a minute at most) and its handles
// closed: its exit code, none when it did not end.
std::optional<DWORD> exit_code_of(PROCESS_INFORMATION& child) {
  std::optional<DWORD> code;
  DWORD exit_code = 0;
  if (WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(child.hProcess, &exit_code))
    code = exit_code;
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return code;
}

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
  const std::optional<DWORD> code = exit_code_of(child);
  ASSERT_TRUE(code) << "the child did not end";
  EXPECT_EQ(*code, 10u);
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
    InstanceVerdict handler_says;
    InstanceAnswer expected;
    std::size_t handed_after;  // messages the handler has seen afterwards
  };
  const Case cases[] = {
      {"taken", kTag, "hello", InstanceVerdict::Taken, InstanceAnswer::Taken, 1},
      {"empty text", kTag, "", InstanceVerdict::Taken, InstanceAnswer::Taken, 2},
      {"at the limit", kTag, std::string(16, 'x'), InstanceVerdict::Taken, InstanceAnswer::Taken, 3},
      {"refused by the handler", kTag, "no", InstanceVerdict::Refused, InstanceAnswer::Refused, 4},
      {"later, says the handler", kTag, "wait", InstanceVerdict::Later, InstanceAnswer::Later, 5},
      {"another tag, unread", kTag + 1, "hello", InstanceVerdict::Taken, InstanceAnswer::Refused, 5},
      {"past the limit, unread", kTag, std::string(17, 'x'), InstanceVerdict::Taken, InstanceAnswer::Refused, 5},
      {"far past the limit, unread", kTag, std::string(3 << 20, 'x'), InstanceVerdict::Taken, InstanceAnswer::Refused,
       5},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(received.mutex);
      received.answer = c.handler_says;
    }
    EXPECT_EQ(send_instance_message(name, c.tag, c.bytes, 30s), c.expected) << c.what;
    EXPECT_EQ(received.count(), c.handed_after) << c.what;
  }
  ASSERT_EQ(received.count(), 5u);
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

// --- the access rule ------------------------------------------------------------

std::vector<unsigned char> user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring out(text);
  LocalFree(text);
  return out;
}

// The rule as read back with the system's own calls: the user owns it, the
// DACL is protected and grants the user full access and nobody anything
// else (with `readable`, every signed-in account the right to read the rule
// and nothing more), and the SACL holds one label, medium integrity, no
// write up.
void expect_user_only_rule(PSECURITY_DESCRIPTOR descriptor, DWORD full, const char* what, bool readable = false) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));
  std::vector<unsigned char> user = user_sid();

  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(EqualSid(owner, user.data()));

  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);  // a null DACL would let everybody in
  ASSERT_EQ(dacl->AceCount, readable ? 2 : 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  // Full access: as given, or mapped to the object type's own rights.
  EXPECT_TRUE(allowed->Mask == GENERIC_ALL || allowed->Mask == full) << std::hex << allowed->Mask;
  EXPECT_TRUE(EqualSid(&allowed->SidStart, user.data()));
  if (readable) {
    ASSERT_TRUE(GetAce(dacl, 1, &ace));
    auto* reader = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(reader->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(reader->Mask, static_cast<DWORD>(READ_CONTROL)) << std::hex << reader->Mask;
    PSID signed_in = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-11", &signed_in));  // Authenticated Users
    EXPECT_TRUE(EqualSid(&reader->SidStart, signed_in)) << sid_text(&reader->SidStart).c_str();
    LocalFree(signed_in);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);  // nothing inherited from the namespace

  PACL sacl = nullptr;
  present = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted));
  ASSERT_TRUE(present) << "no mandatory label";
  ASSERT_NE(sacl, nullptr);
  ASSERT_EQ(sacl->AceCount, 1);
  ASSERT_TRUE(GetAce(sacl, 0, &ace));
  auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
  EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(label->Mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
  PSID medium = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-16-8192", &medium));  // medium integrity
  EXPECT_TRUE(EqualSid(&label->SidStart, medium));
  LocalFree(medium);
}

constexpr SECURITY_INFORMATION kRuleParts =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;

TEST(InstanceChannel, TheNameAndTheChannelLetInTheUserAloneAtMediumIntegrityAndAbove) {
  auto rule = instance_security_descriptor();
  ASSERT_TRUE(rule) << rule.error();
  expect_user_only_rule(rule->data(), GENERIC_ALL, "the rule as made");
  auto name_rule = instance_name_security_descriptor();
  ASSERT_TRUE(name_rule) << name_rule.error();
  expect_user_only_rule(name_rule->data(), GENERIC_ALL, "the name's rule as made", true);

  // The objects carry it, as the system gives it back.
  const std::string name = unique_name("rule");
  auto held = take_instance_name(name);
  ASSERT_TRUE(held) << held.error();
  ASSERT_NE(*held, nullptr);
  const std::wstring mutex_name = L"Local\\" + std::wstring(name.begin(), name.end());
  HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, mutex_name.c_str());
  ASSERT_NE(mutex, nullptr) << GetLastError();
  PSECURITY_DESCRIPTOR got = nullptr;
  ASSERT_EQ(GetSecurityInfo(mutex, SE_KERNEL_OBJECT, kRuleParts, nullptr, nullptr, nullptr, nullptr, &got),
            ERROR_SUCCESS);
  expect_user_only_rule(got, MUTEX_ALL_ACCESS, "the name", true);
  LocalFree(got);
  CloseHandle(mutex);

  Received received;
  auto channel = open_instance_channel(name, {kTag, 64}, received.handler());
  ASSERT_TRUE(channel) << channel.error();
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring pipe =
      L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()) + L".session-" + std::to_wstring(session);
  HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  got = nullptr;
  ASSERT_EQ(GetSecurityInfo(client, SE_KERNEL_OBJECT, kRuleParts, nullptr, nullptr, nullptr, nullptr, &got),
            ERROR_SUCCESS);
  expect_user_only_rule(got, FILE_ALL_ACCESS, "the channel");
  LocalFree(got);
  CloseHandle(client);
}

// A name that another start holds is opened with the right to wait on it
// only: what an elevated start's name grants a normal one, or an older
// launcher's name nothing at all, is "held", never an error.
TEST(InstanceChannel, ANameHeldElsewhereIsFoundWithOnlyTheRightToWaitOnIt) {
  const std::wstring user = sid_text(user_sid().data());
  struct Case {
    const char* what;
    std::wstring sddl;  // of the name as another program made it
  };
  const Case cases[] = {
      {"it may only be waited on", L"D:P(A;;0x100000;;;" + user + L")"},
      {"it grants nothing", L"D:P"},
      {"the system's default rule", L""},
  };
  std::string left_out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = unique_name("held");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!c.sddl.empty()) {
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring mutex_name = L"Local\\" + std::wstring(name.begin(), name.end());
    HANDLE other = CreateMutexExW(descriptor ? &attributes : nullptr, mutex_name.c_str(), 0, SYNCHRONIZE);
    ASSERT_NE(other, nullptr) << GetLastError();
    auto taken = take_instance_name(name);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(*taken, nullptr);
    // Once the other has given it up, the name is this one's.
    CloseHandle(other);
    if (descriptor) LocalFree(descriptor);
    auto free = take_instance_name(name);
    ASSERT_TRUE(free) << free.error();
    ASSERT_NE(*free, nullptr);
    auto again = take_instance_name(name);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, nullptr);
  }
  EXPECT_FALSE(take_instance_name("a\\b"));
}

// Whose a held name is: its owner as its rule gives it, against this
// process's user. Another account's name (made here with that account as its
// owner, as its launcher makes it) is told apart from this account's, also
// from one this account may not wait on; where the rule cannot be read, or
// its owner is a group of this account's (under wine the test process's
// default owner is one), it is not known. On Windows the names owned by
// another account, or by Administrators, are made only where this process
// may choose their owner (foreign_owner.h); the cases it may not are left
// out and the test says so.
TEST(InstanceChannel, ANameOfAnotherAccountIsToldApartByItsOwner) {
  const std::wstring user = sid_text(user_sid().data());
  const std::wstring other = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  struct Case {
    const char* what;
    std::wstring sddl;  // of the name as another program made it ("": taken by this process)
    InstanceHolder holder;
  };
  const Case cases[] = {
      {"taken by this process", L"", InstanceHolder::ThisAccount},
      {"another account's launcher",
       L"O:" + other + L"D:P(A;;GA;;;" + other + L")(A;;RC;;;AU)S:(ML;;NW;;;ME)", InstanceHolder::OtherAccount},
      // Its owner reads its rule whatever the rule grants.
      {"this account's, which it may only wait on", L"O:" + user + L"D:P(A;;0x100000;;;" + user + L")",
       InstanceHolder::ThisAccount},
      {"this account's, granting nothing", L"O:" + user + L"D:P", InstanceHolder::ThisAccount},
      {"another account's that nobody may read", L"O:" + other + L"D:P(A;;GA;;;" + other + L")",
       InstanceHolder::Unknown},
      // Owned by a group of this account's: an elevated start's default
      // owner (Administrators), or the one the system gives by default.
      {"owned by Administrators", L"O:BAD:P(A;;0x100000;;;" + user + L")(A;;RC;;;AU)", InstanceHolder::Unknown},
      {"owned by the default owner", L"D:P(A;;0x100000;;;" + user + L")", InstanceHolder::Unknown},
  };
  std::string left_out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = unique_name("owner");
    const std::wstring mutex_name = L"Local\\" + std::wstring(name.begin(), name.end());
    std::unique_ptr<InstanceName> mine;
    HANDLE held = nullptr;
    if (c.sddl.empty()) {
      auto taken = take_instance_name(name);
      ASSERT_TRUE(taken) << taken.error();
      mine = std::move(*taken);
      ASSERT_NE(mine, nullptr);
    } else {
      const test::MadeMutex made = test::make_mutex_with_rule(mutex_name, c.sddl);
      if (made.owner_refused) {
        left_out += std::string(left_out.empty() ? "" : ", ") + c.what;
        continue;
      }
      held = made.handle;
      ASSERT_NE(held, nullptr) << made.error;
      // Held, whoever holds it.
      auto taken = take_instance_name(name);
      ASSERT_TRUE(taken) << taken.error();
      EXPECT_EQ(*taken, nullptr);
    }
    EXPECT_EQ(instance_name_holder(name), c.holder);
    mine.reset();
    if (held != nullptr) CloseHandle(held);
    // Gone, nobody's.
    EXPECT_EQ(instance_name_holder(name), InstanceHolder::Unknown);
  }
  EXPECT_EQ(instance_name_holder("a\\b"), InstanceHolder::Unknown);
  if (!left_out.empty())
    GTEST_SKIP() << "the other cases passed; left out here (" << left_out << "): " << test::kForeignOwnerRefused;
}

// A receiver may not open the process of an elevated sender; the sender's
// session comes from the pipe, so its message is taken all the same. The
// child runs with a process rule that grants nobody anything.
TEST(InstanceChannel, TheSendersSessionComesFromThePipeEvenWhenItsProcessCannotBeOpened) {
  const std::string name = unique_name("closed");
  Received received;
  auto channel = open_instance_channel(name, {kTag, 1 << 20}, received.handler());
  ASSERT_TRUE(channel) << channel.error();

  PSECURITY_DESCRIPTOR closed = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &closed, nullptr));
  SECURITY_ATTRIBUTES process_rule{sizeof process_rule, closed, FALSE};
  std::wstring command = L"\"" + this_program() + L"\" --channel-child " + std::wstring(name.begin(), name.end()) +
                         L" from-a-closed-process";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), &process_rule, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &startup, &child));
  LocalFree(closed);
  // As for the receiver on Windows: the sender's process does not open.
  HANDLE asked = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.dwProcessId);
  EXPECT_EQ(asked, nullptr);
  if (asked != nullptr) CloseHandle(asked);
  ResumeThread(child.hThread);
  const std::optional<DWORD> code = exit_code_of(child);
  ASSERT_TRUE(code) << "the child did not end";
  EXPECT_EQ(*code, 10u);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.messages[0].bytes, "from-a-closed-process");
  EXPECT_EQ(received.messages[0].sender_pid, child.dwProcessId);
}

// --- senders at once -------------------------------------------------------------

// Connects to the channel `name` and sends nothing.
HANDLE connect_silently(const std::string& name) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring pipe =
      L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()) + L".session-" + std::to_wstring(session);
  return CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Still connected, and nothing answered yet.
bool connected_unanswered(HANDLE pipe) {
  DWORD available = 99;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available == 0;
}

TEST(InstanceChannel, SendersThatSendNothingHoldNoOtherSenderUp) {
  const std::string name = unique_name("silent");
  Received received;
  // The silent ones are never cut off during the test: a sender that gets
  // through does so beside them, not after them.
  auto channel = open_instance_channel(name, {kTag, 64, std::chrono::minutes(10)}, received.handler());
  ASSERT_TRUE(channel) << channel.error();
  std::vector<HANDLE> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(connect_silently(name));
    ASSERT_NE(silent.back(), INVALID_HANDLE_VALUE) << GetLastError();
  }
  EXPECT_EQ(send_instance_message(name, kTag, "real", 30s), InstanceAnswer::Taken);
  EXPECT_EQ(send_instance_message(name, kTag, "again", 30s), InstanceAnswer::Taken);
  ASSERT_EQ(received.count(), 2u);
  EXPECT_EQ(received.messages[0].bytes, "real");
  for (HANDLE h : silent) {
    EXPECT_TRUE(connected_unanswered(h)) << GetLastError();
    CloseHandle(h);
  }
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
