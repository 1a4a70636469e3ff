#include "platform/instance_channel.h"

#include <windows.h>
#include <sddl.h>
#include <aclapi.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "win/win_text.h"

namespace zorvik::platform {

namespace {

// The pipe instances of a channel: as many senders served at once. All are
// made when the channel opens, so nobody else can add one of its own.
constexpr DWORD kPipeInstances = 8;

struct Owned {
  HANDLE handle = nullptr;
  Owned() = default;
  explicit Owned(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
  ~Owned() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

std::optional<DWORD> own_session() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  return session;
}

// The pipe of `name` in this session (the name is checked by the caller).
std::wstring pipe_path(std::string_view name) {
  const DWORD session = own_session().value_or(0);
  return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()) + L".session-" + std::to_wstring(session);
}

// What this process's token says of `what` (TokenUser, TokenGroups).
std::expected<std::vector<unsigned char>, std::string> token_information(TOKEN_INFORMATION_CLASS what) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::unexpected(win::describe_error(GetLastError()));
  Owned token(raw);
  DWORD size = 0;
  GetTokenInformation(token.handle, what, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.handle, what, buffer.data(), size, &size))
    return std::unexpected(win::describe_error(GetLastError()));
  return buffer;
}

// The token's TOKEN_USER of the user this process runs as.
std::expected<std::vector<unsigned char>, std::string> token_user() { return token_information(TokenUser); }

// The SID of the user this process runs as, in its string form.
std::expected<std::wstring, std::string> user_sid_text() {
  auto user = token_user();
  if (!user) return std::unexpected(user.error());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid, &text))
    return std::unexpected(win::describe_error(GetLastError()));
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// The rule of instance_security_descriptor(), with `more` entries in its
// DACL after the user's own.
std::expected<std::vector<unsigned char>, std::string> user_only_descriptor(const std::wstring& more) {
  auto sid = user_sid_text();
  if (!sid) return std::unexpected(sid.error());
  // Owner and trustee the user; the label: medium, no write up.
  const std::wstring sddl = L"O:" + *sid + L"D:P(A;;GA;;;" + *sid + L")" + more + L"S:(ML;;NW;;;ME)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return std::unexpected(win::describe_error(GetLastError()));
  const auto* bytes = static_cast<const unsigned char*>(descriptor);
  std::vector<unsigned char> out(bytes, bytes + GetSecurityDescriptorLength(descriptor));
  LocalFree(descriptor);
  return out;
}

// SECURITY_ATTRIBUTES carrying `made`, which `bytes` keeps.
std::expected<SECURITY_ATTRIBUTES, std::string> attributes_of(std::expected<std::vector<unsigned char>, std::string> made,
                                                              std::vector<unsigned char>& bytes) {
  if (!made) return std::unexpected(made.error());
  bytes = std::move(*made);
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), bytes.data(), FALSE};
}

std::wstring name_path(std::string_view name) { return L"Local\\" + std::wstring(name.begin(), name.end()); }

class HeldName final : public InstanceName {
 public:
  explicit HeldName(HANDLE mutex) : mutex_(mutex) {}

 private:
  Owned mutex_;
};

enum class Io { Done, Failed, Stopped, TimedOut };

// Waits for an overlapped operation that `started` began (its result as the
// call gave it), for `stop` (may be null) or for `ms`; a pending operation
// that is given up is cancelled before this returns.
Io finish(HANDLE file, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD ms, DWORD& bytes) {
  bytes = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return Io::Failed;
  HANDLE waits[2] = {ov.hEvent, stop};
  const DWORD woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, ms);
  if (woke != WAIT_OBJECT_0) {
    CancelIoEx(file, &ov);
    GetOverlappedResult(file, &ov, &bytes, TRUE);
    return woke == WAIT_OBJECT_0 + 1 ? Io::Stopped : Io::TimedOut;
  }
  return GetOverlappedResult(file, &ov, &bytes, FALSE) ? Io::Done : Io::Failed;
}

struct Overlapped {
  OVERLAPPED ov{};
  Owned event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED& reset() {
    ov = OVERLAPPED{};
    ov.hEvent = event.handle;
    ResetEvent(event.handle);
    return ov;
  }
};

// Reads exactly `n` bytes before `deadline` (GetTickCount64).
Io read_exact(HANDLE pipe, Overlapped& io, char* out, std::size_t n, HANDLE stop, ULONGLONG deadline) {
  std::size_t got = 0;
  while (got < n) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return Io::TimedOut;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - got, 1 << 16));
    DWORD bytes = 0;
    OVERLAPPED& ov = io.reset();
    const Io r = finish(pipe, ov, ReadFile(pipe, out + got, chunk, nullptr, &ov), stop,
                        static_cast<DWORD>(deadline - now), bytes);
    if (r != Io::Done) return r;
    if (bytes == 0) return Io::Failed;
    got += bytes;
  }
  return Io::Done;
}

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

class PipeChannel final : public InstanceChannel {
 public:
  PipeChannel(std::vector<Owned> pipes, InstanceChannelLimits limits,
              std::function<InstanceVerdict(const InstanceMessage&)> on_message)
      : pipes_(std::move(pipes)), limits_(limits), on_message_(std::move(on_message)) {
    for (Owned& pipe : pipes_) threads_.emplace_back([this, handle = pipe.handle] { serve(handle); });
  }
  ~PipeChannel() override {
    SetEvent(stop_.handle);
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  // One pipe instance: its senders one after another.
  void serve(HANDLE pipe) {
    Overlapped io;
    const std::optional<DWORD> session = own_session();
    for (;;) {
      DWORD bytes = 0;
      OVERLAPPED& ov = io.reset();
      BOOL connected = ConnectNamedPipe(pipe, &ov);
      Io r;
      if (!connected && GetLastError() == ERROR_PIPE_CONNECTED)
        r = Io::Done;
      else
        r = finish(pipe, ov, connected, stop_.handle, INFINITE, bytes);
      if (r == Io::Stopped) return;
      if (r == Io::Done) answer_one(pipe, io, session);
      DisconnectNamedPipe(pipe);
      if (r != Io::Done && WaitForSingleObject(stop_.handle, 20) == WAIT_OBJECT_0) return;
    }
  }

  // One connected sender: its message, the answer, then its end of the pipe
  // closing (a disconnect would throw away an answer not yet read).
  void answer_one(HANDLE pipe, Overlapped& io, std::optional<DWORD> session) {
    const DWORD peer_ms = static_cast<DWORD>(std::clamp<int64_t>(limits_.peer_limit.count(), 1, 0x7fffffff));
    const ULONGLONG deadline = GetTickCount64() + peer_ms;
    ULONG pid = 0, sender_session = 0;
    // The session as the pipe knows it: asking about the sender's process
    // needs a right that a program does not get on an elevated one.
    bool ok = GetNamedPipeClientProcessId(pipe, &pid) && pid != 0 && session &&
              GetNamedPipeClientSessionId(pipe, &sender_session) && sender_session == *session;
    unsigned char head[8];
    ok = ok && read_exact(pipe, io, reinterpret_cast<char*>(head), sizeof head, stop_.handle, deadline) == Io::Done;
    InstanceMessage message;
    message.sender_pid = pid;
    ok = ok && le32(head) == limits_.tag && le32(head + 4) <= limits_.max_bytes;
    if (ok) {
      message.bytes.resize(le32(head + 4));
      ok = read_exact(pipe, io, message.bytes.data(), message.bytes.size(), stop_.handle, deadline) == Io::Done;
    }
    InstanceVerdict verdict = InstanceVerdict::Refused;
    if (ok) {
      std::lock_guard lock(handler_mutex_);
      verdict = on_message_(message);
    }
    const char answer = verdict == InstanceVerdict::Taken ? 1 : verdict == InstanceVerdict::Later ? 2 : 0;
    DWORD bytes = 0;
    OVERLAPPED& ov = io.reset();
    if (finish(pipe, ov, WriteFile(pipe, &answer, 1, nullptr, &ov), stop_.handle, peer_ms, bytes) != Io::Done) return;
    char rest[256];
    const ULONGLONG closing = GetTickCount64() + peer_ms;
    for (;;) {  // anything more it sends is not looked at
      const ULONGLONG now = GetTickCount64();
      if (now >= closing) return;
      OVERLAPPED& next = io.reset();
      if (finish(pipe, next, ReadFile(pipe, rest, sizeof rest, nullptr, &next), stop_.handle,
                 static_cast<DWORD>(closing - now), bytes) != Io::Done)
        return;
    }
  }

  std::vector<Owned> pipes_;
  Owned stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  InstanceChannelLimits limits_;
  std::mutex handler_mutex_;  // the handler sees one message at a time
  std::function<InstanceVerdict(const InstanceMessage&)> on_message_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::expected<std::vector<unsigned char>, std::string> instance_security_descriptor() {
  return user_only_descriptor(L"");
}

std::expected<std::vector<unsigned char>, std::string> instance_name_security_descriptor() {
  // Reading the rule tells whose the name is; it opens nothing else.
  return user_only_descriptor(L"(A;;RC;;;AU)");
}

std::expected<std::unique_ptr<InstanceName>, std::string> take_instance_name(std::string_view name) {
  if (!valid_name(name)) return std::unexpected(std::string("invalid name"));
  std::vector<unsigned char> rule;
  auto attributes = attributes_of(instance_name_security_descriptor(), rule);
  if (!attributes) return std::unexpected("cannot make the name's access rule: " + attributes.error());
  const std::wstring path = name_path(name);
  // Only the right to wait on it: all a start needs of a name that another
  // start holds, and all that the access rule of an older (or another)
  // program's name may grant.
  HANDLE mutex = CreateMutexExW(&*attributes, path.c_str(), 0, SYNCHRONIZE);
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    // The name exists, and this process may not even wait on it.
    if (error == ERROR_ACCESS_DENIED) return nullptr;
    return std::unexpected(win::describe_error(error));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  return std::make_unique<HeldName>(mutex);
}

InstanceHolder instance_name_holder(std::string_view name) {
  if (!valid_name(name)) return InstanceHolder::Unknown;
  Owned mutex(OpenMutexW(READ_CONTROL, FALSE, name_path(name).c_str()));
  if (mutex.handle == nullptr) return InstanceHolder::Unknown;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(mutex.handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return InstanceHolder::Unknown;
  auto user = token_user();
  auto groups = token_information(TokenGroups);
  InstanceHolder holder = InstanceHolder::Unknown;
  if (owner != nullptr && user && groups) {
    holder = InstanceHolder::OtherAccount;
    if (EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid)) holder = InstanceHolder::ThisAccount;
    // Owned by a group this user belongs to (the system's default owner of
    // what an elevated administrator makes, such as an older launcher's
    // name): not this launcher's rule, and no word on whose it is.
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups->data());
    for (DWORD i = 0; holder == InstanceHolder::OtherAccount && i < list->GroupCount; ++i)
      if (EqualSid(owner, list->Groups[i].Sid)) holder = InstanceHolder::Unknown;
  }
  LocalFree(descriptor);
  return holder;
}

std::expected<std::unique_ptr<InstanceChannel>, std::string> open_instance_channel(
    std::string_view name, InstanceChannelLimits limits, std::function<InstanceVerdict(const InstanceMessage&)> on_message) {
  if (!valid_name(name)) return std::unexpected(std::string("invalid channel name"));
  std::vector<unsigned char> rule;
  auto attributes = attributes_of(instance_security_descriptor(), rule);
  if (!attributes) return std::unexpected("cannot make the channel's access rule: " + attributes.error());
  const std::wstring path = pipe_path(name);
  std::vector<Owned> pipes;
  for (DWORD i = 0; i < kPipeInstances; ++i) {
    // The first instance: when another process holds the name, this one
    // does not get it.
    const DWORD first = i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   kPipeInstances, 4096, 4096, 0, &*attributes);
    if (pipe == INVALID_HANDLE_VALUE)
      return std::unexpected("cannot open the channel: " + win::describe_error(GetLastError()));
    pipes.emplace_back(pipe);
  }
  return std::make_unique<PipeChannel>(std::move(pipes), limits, std::move(on_message));
}

InstanceAnswer send_instance_message(std::string_view name, uint32_t tag, std::string_view bytes,
                                     std::chrono::milliseconds limit) {
  if (!valid_name(name) || bytes.size() > 0xffffffffu) return InstanceAnswer::NoReceiver;
  const std::wstring path = pipe_path(name);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<int64_t>(limit.count(), 0));
  auto left = [&]() -> DWORD {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  };
  // Identification only: a receiver may learn who sends, never act as it.
  const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  HANDLE opened = INVALID_HANDLE_VALUE;
  for (;;) {
    opened = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    if (opened != INVALID_HANDLE_VALUE) break;
    // Another sender is being answered: wait for the receiver's next turn.
    if (GetLastError() != ERROR_PIPE_BUSY || left() == 0 || !WaitNamedPipeW(path.c_str(), left()))
      return InstanceAnswer::NoReceiver;
  }
  Owned pipe(opened);
  ULONG receiver = 0;
  if (GetNamedPipeServerProcessId(pipe.handle, &receiver) && receiver != 0)
    AllowSetForegroundWindow(receiver);  // so that it may give its window the focus

  std::string message(8, '\0');
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) {
    message[i] = static_cast<char>((tag >> (8 * i)) & 0xff);
    message[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  }
  message.append(bytes);
  // The write and the read of the answer run at once: a receiver that
  // refuses a message unread answers while the write still waits.
  Overlapped writing, reading;
  OVERLAPPED& wov = writing.reset();
  const BOOL wrote = WriteFile(pipe.handle, message.data(), static_cast<DWORD>(message.size()), nullptr, &wov);
  const bool write_pending = wrote || GetLastError() == ERROR_IO_PENDING;
  char answer = 0;
  DWORD got = 0;
  OVERLAPPED& rov = reading.reset();
  const Io r = write_pending ? finish(pipe.handle, rov, ReadFile(pipe.handle, &answer, 1, nullptr, &rov), nullptr,
                                      left(), got)
                             : Io::Failed;
  DWORD written = 0;
  if (!HasOverlappedIoCompleted(&wov)) CancelIoEx(pipe.handle, &wov);
  if (write_pending) GetOverlappedResult(pipe.handle, &wov, &written, TRUE);
  if (r != Io::Done || got != 1) return InstanceAnswer::NoReceiver;
  return answer == 1 ? InstanceAnswer::Taken : answer == 2 ? InstanceAnswer::Later : InstanceAnswer::Refused;
}

}  // namespace zorvik::platform
