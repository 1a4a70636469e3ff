#include "platform/instance_channel.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "win/win_text.h"

namespace zorvik::platform {

namespace {

// How long a connected sender may take to send its message and to take the
// answer; one that dawdles is cut off, so it holds the channel no longer.
constexpr DWORD kPeerLimitMs = 5000;

struct Owned {
  HANDLE handle = nullptr;
  Owned() = default;
  explicit Owned(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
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

std::optional<DWORD> session_of(DWORD pid) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
  return session;
}

// The pipe of `name` in this session (the name is checked by the caller).
std::wstring pipe_path(std::string_view name) {
  const DWORD session = session_of(GetCurrentProcessId()).value_or(0);
  return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()) + L".session-" + std::to_wstring(session);
}

// Full access for the user this process runs as, nobody else.
std::expected<std::wstring, std::string> user_only_sddl() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::unexpected(win::describe_error(GetLastError()));
  Owned token(raw);
  DWORD size = 0;
  GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.handle, TokenUser, buffer.data(), size, &size))
    return std::unexpected(win::describe_error(GetLastError()));
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return std::unexpected(win::describe_error(GetLastError()));
  std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(text) + L")";
  LocalFree(text);
  return sddl;
}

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
  PipeChannel(HANDLE pipe, InstanceChannelLimits limits, std::function<bool(const InstanceMessage&)> on_message)
      : pipe_(pipe), limits_(limits), on_message_(std::move(on_message)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~PipeChannel() override {
    SetEvent(stop_.handle);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve() {
    Overlapped io;
    const std::optional<DWORD> own_session = session_of(GetCurrentProcessId());
    for (;;) {
      DWORD bytes = 0;
      OVERLAPPED& ov = io.reset();
      BOOL connected = ConnectNamedPipe(pipe_.handle, &ov);
      Io r;
      if (!connected && GetLastError() == ERROR_PIPE_CONNECTED)
        r = Io::Done;
      else
        r = finish(pipe_.handle, ov, connected, stop_.handle, INFINITE, bytes);
      if (r == Io::Stopped) return;
      if (r == Io::Done) answer_one(io, own_session);
      DisconnectNamedPipe(pipe_.handle);
      if (r != Io::Done && WaitForSingleObject(stop_.handle, 20) == WAIT_OBJECT_0) return;
    }
  }

  // One connected sender: its message, the answer, then its end of the pipe
  // closing (a disconnect would throw away an answer not yet read).
  void answer_one(Overlapped& io, std::optional<DWORD> own_session) {
    const ULONGLONG deadline = GetTickCount64() + kPeerLimitMs;
    ULONG pid = 0;
    bool ok = GetNamedPipeClientProcessId(pipe_.handle, &pid) && pid != 0 && own_session &&
              session_of(pid) == own_session;
    unsigned char head[8];
    ok = ok && read_exact(pipe_.handle, io, reinterpret_cast<char*>(head), sizeof head, stop_.handle, deadline) == Io::Done;
    InstanceMessage message;
    message.sender_pid = pid;
    ok = ok && le32(head) == limits_.tag && le32(head + 4) <= limits_.max_bytes;
    if (ok) {
      message.bytes.resize(le32(head + 4));
      ok = read_exact(pipe_.handle, io, message.bytes.data(), message.bytes.size(), stop_.handle, deadline) == Io::Done;
    }
    const bool taken = ok && on_message_(message);
    const char answer = taken ? 1 : 0;
    DWORD bytes = 0;
    OVERLAPPED& ov = io.reset();
    if (finish(pipe_.handle, ov, WriteFile(pipe_.handle, &answer, 1, nullptr, &ov), stop_.handle, kPeerLimitMs,
               bytes) != Io::Done)
      return;
    char rest[256];
    const ULONGLONG closing = GetTickCount64() + kPeerLimitMs;
    for (;;) {  // anything more it sends is not looked at
      const ULONGLONG now = GetTickCount64();
      if (now >= closing) return;
      OVERLAPPED& next = io.reset();
      if (finish(pipe_.handle, next, ReadFile(pipe_.handle, rest, sizeof rest, nullptr, &next), stop_.handle,
                 static_cast<DWORD>(closing - now), bytes) != Io::Done)
        return;
    }
  }

  Owned pipe_;
  Owned stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  InstanceChannelLimits limits_;
  std::function<bool(const InstanceMessage&)> on_message_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<InstanceChannel>, std::string> open_instance_channel(
    std::string_view name, InstanceChannelLimits limits, std::function<bool(const InstanceMessage&)> on_message) {
  if (!valid_name(name)) return std::unexpected(std::string("invalid channel name"));
  auto sddl = user_only_sddl();
  if (!sddl) return std::unexpected("cannot make the channel's access rule: " + sddl.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return std::unexpected("cannot make the channel's access rule: " + win::describe_error(GetLastError()));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // The first and only instance: when another process holds the name, this
  // one does not get it.
  HANDLE pipe = CreateNamedPipeW(pipe_path(name).c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 4096, 4096, 0, &attributes);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) return std::unexpected("cannot open the channel: " + win::describe_error(error));
  return std::make_unique<PipeChannel>(pipe, limits, std::move(on_message));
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
  return answer == 1 ? InstanceAnswer::Taken : InstanceAnswer::Refused;
}

}  // namespace zorvik::platform
