// zorvik-asset-server: serves the embedded page table over HTTP on loopback,
// answering each GET as the window shell answers the web views, so the pages
// can be opened in a browser.
//   zorvik-asset-server [--port N] [--stop-on-stdin-eof]
// Prints "listening on http://127.0.0.1:PORT" once the socket is bound. Port 0
// (the default) takes a free port.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "app/assets/asset_table.h"

int main(int argc, char** argv) {
  int port = 0;
  bool stop_on_eof = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else if (arg == "--stop-on-stdin-eof") {
      stop_on_eof = true;
    } else {
      std::fprintf(stderr, "usage: zorvik-asset-server [--port N] [--stop-on-stdin-eof]\n");
      return 2;
    }
  }

  httplib::Server server;
  // Each connection holds one worker for as long as it stays open. The
  // browser keeps at most a handful open to one origin, so 64 workers never
  // run out, however long idle connections are kept.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // The keep-alive timeout is also how long a new connection may wait for its
  // first request. On a loaded machine the browser may connect and send the
  // request seconds later, and a request that finds a connection it has just
  // opened closed is failed, not sent again. So the server never gives up on
  // a slow browser: it waits, reads and writes for up to fifteen minutes,
  // longer than any wait of the page tests, and an idle connection ends when
  // the browser closes it (at the latest with the browser).
  constexpr time_t kPatienceSeconds = 900;
  server.set_keep_alive_timeout(kPatienceSeconds);
  server.set_read_timeout(kPatienceSeconds, 0);
  server.set_write_timeout(kPatienceSeconds, 0);
  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    // The raw target keeps its percent escapes: decoding is the table's job.
    std::string path = req.target.empty() ? req.path : req.target;
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    auto answer = zorvik::assets::lookup_asset(path);
    if (!answer) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    for (const auto& [name, value] : answer->headers) res.set_header(name.c_str(), value);
    // The table never changes while the server runs, and each run has a port
    // (an origin) of its own: the browser may keep what it fetched.
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(std::move(answer->body), answer->content_type.c_str());
  });

  const char* host = "127.0.0.1";
  int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "zorvik-asset-server: cannot listen on %s:%d\n", host, port);
    return 1;
  }
  std::printf("listening on http://%s:%d\n", host, bound);
  std::fflush(stdout);

  std::jthread watcher;
  if (stop_on_eof) {
    watcher = std::jthread([&server] {
      for (char c; std::cin.get(c);) {
      }
      server.stop();
    });
  }
  server.listen_after_bind();
  return 0;
}
