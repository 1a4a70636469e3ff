// The window in front on X11: the root window's _NET_ACTIVE_WINDOW as the
// window manager keeps it, the process of its _NET_WM_PID, and its geometry
// translated to root coordinates. A window whose _NET_WM_STATE holds
// _NET_WM_STATE_HIDDEN counts as minimised.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/foreground_window.h"

namespace zorvik::platform {
namespace {

// Keeps one X connection for the object's lifetime and reuses it between calls. The root window
// and the atoms are valid only with the connection they came from, so connect() sets them
// together.
class X11Foreground final : public ForegroundWindows {
 public:
  ~X11Foreground() override {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }

  std::optional<ForegroundWindow> foreground_window_rect() override {
    // Held for the whole query, since connect() may close and replace the connection that the
    // later requests use.
    std::lock_guard lock(mutex_);
    if (!connect()) return std::nullopt;
    auto active = window_property(root_, active_, XCB_ATOM_WINDOW);
    // A window id of 0 is X11's None: the property exists, but no window is active.
    if (!active || *active == 0) return std::nullopt;
    const xcb_window_t window = *active;
    if (is_hidden(window)) return std::nullopt;
    auto pid = window_property(window, pid_, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    // The reply's x and y are relative to the parent, often a window manager's frame, so only the
    // size is taken from it.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
    if (geometry == nullptr) return std::nullopt;
    const int32_t width = geometry->width, height = geometry->height;
    free(geometry);
    // Maps the window's own corner (0, 0) to the root. With a frame at (100, 50) and the window at
    // (4, 24) inside it, this gives (104, 74).
    xcb_translate_coordinates_reply_t* point =
        xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr);
    if (point == nullptr) return std::nullopt;
    ForegroundWindow out{*pid, point->dst_x, point->dst_y, width, height};
    free(point);
    return out;
  }

 private:
  // An xcb connection never recovers from an error, so a broken one is dropped and a new one
  // opened on the next call.
  bool connect() {
    if (conn_ != nullptr && xcb_connection_has_error(conn_) == 0) return true;
    if (conn_ != nullptr) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
    }
    if (std::getenv("DISPLAY") == nullptr) return false;
    int screen_number = 0;
    conn_ = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even when it fails, so the failure shows only here and the
    // object still has to be released.
    if (xcb_connection_has_error(conn_) != 0) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    // With DISPLAY ":0.1" the screen number is 1, so the iterator advances once, to the second
    // screen.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    active_ = atom("_NET_ACTIVE_WINDOW");
    pid_ = atom("_NET_WM_PID");
    state_ = atom("_NET_WM_STATE");
    hidden_ = atom("_NET_WM_STATE_HIDDEN");
    return true;
  }

  xcb_atom_t atom(std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t out = reply->atom;
    free(reply);
    return out;
  }

  // The first 32-bit value of a property of the given type.
  std::optional<uint32_t> window_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    // The length is counted in 32-bit units, so 1 asks for four bytes. A missing property or one
    // of another type comes back with no value bytes, which leaves the result empty.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, property, type, 0, 1), nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<uint32_t> out;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
      uint32_t value = 0;
      std::memcpy(&value, xcb_get_property_value(reply), 4);
      out = value;
    }
    free(reply);
    return out;
  }

  // A window without the property, or a failed request, counts as not hidden. Up to 64 states are
  // read.
  bool is_hidden(xcb_window_t window) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, state_, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (reply == nullptr) return false;
    bool hidden = false;
    if (reply->format == 32) {
      const int n = xcb_get_property_value_length(reply) / 4;
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      for (int i = 0; i < n; ++i) hidden = hidden || atoms[i] == hidden_;
    }
    free(reply);
    return hidden;
  }

  std::mutex mutex_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t active_ = 0, pid_ = 0, state_ = 0, hidden_ = 0;
};

}  // namespace

std::unique_ptr<ForegroundWindows> make_system_foreground_windows() { return std::make_unique<X11Foreground>(); }

}  // namespace zorvik::platform
