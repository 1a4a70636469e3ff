// zorvik-fake-service [--host 127.0.0.1] [--port 24780] [--data DIR]
//                     [--sessions FILE] [--update-image FILE --update-version V]
// zorvik-fake-service --help
// Serves the fake community service until it is stopped, on the port given
// (1-65535; 0 for one the system picks), which it takes alone: when another
// program holds it, it says so and ends with 1. With a sessions
// file, the sessions handed out are kept there across restarts (otherwise in
// memory only). With an update image, the update check offers that file as
// launcher version V.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/fake_service/fake_service.h"
#ifndef _WIN32
#include "tests/support/fake_service/server.h"
#endif

namespace {

void print_usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [--host H] [--port P] [--data DIR] [--sessions FILE] [--update-image F --update-version V]\n"
               "       %s --help\n"
               "P is a port from 1 to 65535 (%d unless given), or 0 for any free one.\n",
               program, program, zorvik::fake::kDevelopmentPort);
}

// A port number as written: digits only, 0 to 65535.
std::optional<int> port_of(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int port = std::stoi(text);
  if (port > 65535) return std::nullopt;
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string port_text = std::to_string(zorvik::fake::kDevelopmentPort);
  std::string data = ZORVIK_FAKE_SERVICE_DATA;
  std::string update_image;
  std::string update_version;
  std::string sessions;
  const std::map<std::string, std::string*> options = {
      {"--host", &host},         {"--port", &port_text},          {"--data", &data},
      {"--sessions", &sessions}, {"--update-image", &update_image}, {"--update-version", &update_version},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      print_usage(stdout, argv[0]);
      return 0;
    }
    auto it = options.find(option);
    if (it == options.end()) {
      print_usage(stderr, argv[0]);
      return 2;
    }
    if (i + 1 == argc) {
      std::fprintf(stderr, "zorvik-fake-service: %s needs a value\n", option.c_str());
      return 2;
    }
    *it->second = argv[++i];
  }
  const std::optional<int> port_given = port_of(port_text);
  if (!port_given) {
    std::fprintf(stderr, "zorvik-fake-service: --port takes a number from 1 to 65535 (0: any free port), not \"%s\"\n",
                 port_text.c_str());
    print_usage(stderr, argv[0]);
    return 2;
  }
  int port = *port_given;
  zorvik::fake::ServiceState state(data);
  if (!sessions.empty()) {
    std::string problem;
    // Said before the line that it listens, which scripts/run waits for and
    // then shows the lines before it that begin with the program's name.
    if (!state.keep_sessions_in(sessions, &problem)) {
      std::fprintf(stderr, "zorvik-fake-service: sessions not kept from %s; starting without them\n", problem.c_str());
      std::fflush(stderr);
    }
  }
  if (!update_image.empty()) {
    std::ifstream in(update_image, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in || update_version.empty()) {
      std::fprintf(stderr, "zorvik-fake-service: --update-image needs a readable file and --update-version\n");
      return 2;
    }
    state.update_release = zorvik::fake::ServiceState::UpdateRelease{update_version, bytes.str()};
  }
#ifndef _WIN32
  zorvik::fake::Server server;
#else
  httplib::Server server;  // built there, run on Linux
#endif
  zorvik::fake::install_all(server, state);
  errno = 0;
  if (port == 0) port = server.bind_to_any_port(host);
  else if (!server.bind_to_port(host, port)) port = -1;
  if (port <= 0) {
    const int error = errno;
    std::fprintf(stderr, "zorvik-fake-service: cannot listen on %s:%s%s%s\n", host.c_str(), port_text.c_str(),
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    return 1;
  }
  state.base_url = "http://" + host + ":" + std::to_string(port);
  std::printf("zorvik-fake-service listening on %s\n", state.base_url.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
