// Global shortcuts on X11: a passive key grab on the root window for every
// registered shortcut, on a connection of the service's own, and a thread
// that reads its key events. Each shortcut is grabbed four times, with and
// without Caps Lock and Num Lock, so that the lock keys do not hide it.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/global_shortcuts.h"

namespace zorvik::platform {
namespace {

constexpr uint16_t kLockMask = XCB_MOD_MASK_LOCK;
constexpr uint16_t kNumLockMask = XCB_MOD_MASK_2;
constexpr uint16_t kLockVariants[] = {0, kLockMask, kNumLockMask, kLockMask | kNumLockMask};
constexpr uint16_t kModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

uint16_t x_modifiers(uint32_t modifiers) {
  uint16_t mask = 0;
  if (modifiers & kModShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kModControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kModAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & kModSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

std::string describe(const Shortcut& s) {
  std::string text;
  if (s.modifiers & kModControl) text += "Control+";
  if (s.modifiers & kModAlt) text += "Alt+";
  if (s.modifiers & kModShift) text += "Shift+";
  if (s.modifiers & kModSuper) text += "Super+";
  return text + std::string(s.key_info().code);
}

class X11Shortcuts final : public GlobalShortcuts {
 public:
  explicit X11Shortcuts(Handler handler) : handler_(std::move(handler)) {
    if (std::getenv("DISPLAY") == nullptr) return;
    int screen_number = 0;
    conn_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(conn_) != 0) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
      return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reader_ = std::thread([this] { read_events(); });
  }

  ~X11Shortcuts() override {
    if (conn_ == nullptr) return;
    stop_ = true;
    poke();
    if (reader_.joinable()) reader_.join();
    close(wake_);
    xcb_disconnect(conn_);
  }

  std::expected<void, std::string> unregister_all() override {
    std::lock_guard lock(mutex_);
    if (conn_ == nullptr) return {};
    for (const auto& [id, grab] : grabs_) ungrab(grab);
    grabs_.clear();
    settle();
    return {};
  }

  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    if (conn_ == nullptr) return std::unexpected(std::string("global shortcuts need an X11 display"));
    if (grabs_.contains(shortcut.id)) return std::unexpected("HotKey already registered: " + describe(shortcut));
    const std::optional<xcb_keycode_t> keycode = keycode_of(shortcut.key_info().keysym);
    if (!keycode) return std::unexpected("no key of this keyboard gives " + std::string(shortcut.key_info().code));
    Grab grab{*keycode, x_modifiers(shortcut.modifiers)};
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t variant : kLockVariants)
      cookies.push_back(xcb_grab_key_checked(conn_, 1, root_, static_cast<uint16_t>(grab.modifiers | variant),
                                             grab.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool failed = false;
    for (auto cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
        failed = true;
        free(error);
      }
    }
    if (failed) {
      ungrab(grab);  // the variants this client did get
      settle();
      return std::unexpected("HotKey already registered: " + describe(shortcut));
    }
    grabs_.emplace(shortcut.id, grab);
    poke();
    return {};
  }

  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    if (conn_ == nullptr) return {};
    auto it = grabs_.find(shortcut.id);
    if (it == grabs_.end()) return {};
    ungrab(it->second);
    grabs_.erase(it);
    settle();
    return {};
  }

 private:
  struct Grab {
    xcb_keycode_t keycode;
    uint16_t modifiers;
  };

  // A round trip on another thread may have queued events the reader's
  // poll does not see: it drains the queue again.
  void poke() {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
  }

  // Waits until the server has handled every request sent so far. The server
  // takes each client's requests in turn, so a flushed ungrab may still be
  // pending when another client (a second launcher, another program) asks for
  // the same key: freeing a key returns only once it is free.
  void settle() {
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    poke();
  }

  void ungrab(const Grab& grab) {
    for (uint16_t variant : kLockVariants)
      xcb_ungrab_key(conn_, grab.keycode, root_, static_cast<uint16_t>(grab.modifiers | variant));
  }

  std::optional<xcb_keycode_t> keycode_of(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const uint8_t first = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, first, count), nullptr);
    if (reply == nullptr) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    std::optional<xcb_keycode_t> found;
    for (int k = 0; k < count && !found; ++k)
      for (int j = 0; j < per; ++j)
        if (syms[k * per + j] == keysym) {
          found = static_cast<xcb_keycode_t>(first + k);
          break;
        }
    free(reply);
    return found;
  }

  // The shortcut a key event belongs to: a press by key and modifiers, a
  // release by the key that was pressed (the modifiers may be let go first).
  std::optional<uint32_t> match_press(xcb_keycode_t keycode, uint16_t state) {
    std::lock_guard lock(mutex_);
    const uint16_t mods = state & kModifierMask;
    for (const auto& [id, grab] : grabs_)
      if (grab.keycode == keycode && grab.modifiers == mods) return id;
    return std::nullopt;
  }

  void read_events() {
    const int fd = xcb_get_file_descriptor(conn_);
    std::map<xcb_keycode_t, uint32_t> held;
    while (true) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
          auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
          if (auto id = match_press(key->detail, key->state)) {
            held[key->detail] = *id;
            if (handler_) handler_(*id, true);
          }
        } else if (type == XCB_KEY_RELEASE) {
          auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
          if (auto it = held.find(key->detail); it != held.end()) {
            const uint32_t id = it->second;
            held.erase(it);
            if (handler_) handler_(id, false);
          }
        }
        free(event);
      }
      if (xcb_connection_has_error(conn_) != 0) return;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto got = read(wake_, &count, sizeof count);
      }
      if (stop_) return;
    }
  }

  Handler handler_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<uint32_t, Grab> grabs_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_system_global_shortcuts(GlobalShortcuts::Handler handler) {
  return std::make_unique<X11Shortcuts>(std::move(handler));
}

}  // namespace zorvik::platform
