// The HTTP server the service answers on: cpp-httplib's routing and replies,
// with the connections read by the service itself, so that
// - its port is its own: the listening socket gets SO_REUSEADDR only (a
//   restart may take the port while the last run's connections linger), never
//   SO_REUSEPORT, which Debian's cpp-httplib sets by default and with which a
//   second service listens beside the first and the kernel splits the
//   connections between them;
// - a request arrives whole, from its first byte to its last, within
//   kRequestTime, or it is answered 408 and its connection closed: a client
//   that sends a byte now and then gives its connection up;
// - a body larger than kMaxBodyBytes, declared or chunked, is read and
//   dropped as it comes, never kept, and answered 413 once it has ended (an
//   answer before would reset the connection under a client still sending);
// - each connection has a thread of its own, up to kMaxConnections at once,
//   so a connection that is slow to send holds up no other.
// The request, read whole, goes to cpp-httplib as a chunked body's decoded
// bytes with their length, so every route sees what it saw before.
// Linux only: the development service and its tests run there.
#pragma once

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace zorvik::fake {

inline constexpr std::chrono::seconds kRequestTime{5};
// A request's line and headers together; cpp-httplib's own limits (8 KiB for
// the address, 414 beyond, and for each header) stay within it.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr size_t kMaxConnections = 128;

class Server : public httplib::Server {
 public:
  Server();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace zorvik::fake
