// One connection to the X display of the test run, held from its first use
// until the program ends. Tests that open the display call it first.
//
// An X server started without -noreset (as xvfb-run starts Xvfb) resets once
// its last client has left, and a client that connects meanwhile is closed by
// the reset: the first XOpenDisplay of a test program that follows another
// one, or of a test right after the one before closed its clients, fails now
// and then, often on a busy machine. While this connection is held the server
// never resets under the program's tests. The holding connection itself is
// made again until the server has answered a request on it: one that the
// server took just before a reset is closed by the reset, one it answered
// afterwards is kept. (XCB reports a closed connection as an error; Xlib would
// end the program.)
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace zorvik::test {

// Empty once the display is held; otherwise why it could not be reached.
inline const std::string& hold_x11_display() {
  static const std::string outcome = [] {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr) return std::string("no X display is set (DISPLAY)");
    // A reset takes a moment; a server that is not there at all is given up
    // on after this.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      int screen = 0;
      xcb_connection_t* connection = xcb_connect(nullptr, &screen);
      int error = xcb_connection_has_error(connection);
      if (error == 0) {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        if (reply != nullptr) {
          std::free(reply);
          // Kept open until the program ends.
          static xcb_connection_t* const held = connection;
          (void)held;
          return std::string();
        }
        error = xcb_connection_has_error(connection);
      }
      xcb_disconnect(connection);
      const bool bad_name = error == XCB_CONN_CLOSED_PARSE_ERR || error == XCB_CONN_CLOSED_INVALID_SCREEN;
      if (bad_name || std::chrono::steady_clock::now() >= deadline)
        return "the X display " + std::string(name) + (bad_name ? " is not a display name" : " did not answer") +
               " (XCB connection error " + std::to_string(error) + ")";
      // Retried until the reset is over.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }();
  return outcome;
}

}  // namespace zorvik::test
