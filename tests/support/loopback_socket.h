// A bare TCP listener on 127.0.0.1 for the tests that need a service which
// misbehaves below HTTP (never answers, keeps what arrived byte for byte),
// on POSIX sockets and on Winsock alike.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string_view>

namespace zorvik::test {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

inline void close_socket(SocketHandle s) {
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

// Bytes received, 0 at the end of the stream, negative on an error.
inline long receive(SocketHandle s, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(s, buffer, static_cast<int>(size), 0));
}

inline void send_all(SocketHandle s, std::string_view bytes) {
#ifdef _WIN32
  constexpr int flags = 0;
#else
  constexpr int flags = MSG_NOSIGNAL;
#endif
  while (!bytes.empty()) {
    const auto sent = ::send(s, bytes.data(), static_cast<int>(bytes.size()), flags);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16) {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ok_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(socket_, backlog) == 0;
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (socket_ != kNoSocket) close_socket(socket_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool listening() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // The next connection, or kNoSocket once stop() was called.
  SocketHandle accept() { return ::accept(socket_, nullptr, nullptr); }
  // Makes an accept() blocked in another thread return. POSIX wakes it with
  // a shutdown (closing the socket would not); Winsock only by closing it.
  void stop() {
#ifdef _WIN32
    close_socket(socket_);
    socket_ = kNoSocket;
#else
    ::shutdown(socket_, SHUT_RDWR);
#endif
  }

 private:
  SocketHandle socket_ = kNoSocket;
  std::uint16_t port_ = 0;
  bool ok_ = false;
};

}  // namespace zorvik::test
