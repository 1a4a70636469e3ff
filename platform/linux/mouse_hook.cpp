// The mouse hook on X11: XInput2 raw button events of every master device,
// selected on the root window of a connection of the hook's own. A raw event
// cannot be kept from other programs, so the decision is only reported.
// Buttons: 2 middle, 8 and 9 the side buttons, 4 and 5 the wheel.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/mouse_hook.h"

namespace zorvik::platform {
namespace {

struct XiDisplay {
  Display* display = nullptr;
  int opcode = 0;
  ~XiDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

std::expected<void, std::string> open_raw_buttons(XiDisplay& out) {
  if (std::getenv("DISPLAY") == nullptr) return std::unexpected(std::string("the mouse hook needs an X11 display"));
  out.display = XOpenDisplay(nullptr);
  if (out.display == nullptr) return std::unexpected(std::string("cannot open the X11 display"));
  int event = 0, error = 0;
  if (!XQueryExtension(out.display, "XInputExtension", &out.opcode, &event, &error))
    return std::unexpected(std::string("the X server has no XInput extension"));
  // Raw events reach an XInput 2.0 client only while no other client grabs
  // the pointer (a game, a menu, any window between a press and its
  // release); from 2.1 on they reach the root window whatever grabs it.
  int major = 2, minor = 2;
  if (XIQueryVersion(out.display, &major, &minor) != Success)
    return std::unexpected(std::string("the X server has no XInput 2"));
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XISelectEvents(out.display, DefaultRootWindow(out.display), &mask, 1);
  XSync(out.display, False);
  return {};
}

bool alt_held(Display* display) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int state = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &state);
  return (state & Mod1Mask) != 0;
}

void run_mouse_hook(MouseHook& hook) {
  XiDisplay x;
  if (!open_raw_buttons(x)) return;
  hook.mark_running();
  while (true) {
    XEvent event;
    XNextEvent(x.display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != x.opcode || !XGetEventData(x.display, cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    const bool press = cookie->evtype == XI_RawButtonPress;
    uint32_t message = 0, data = 0;
    switch (raw->detail) {
      case 2: message = press ? kMouseMiddleDown : kMouseMiddleUp; break;
      case 8: message = press ? kMouseSideDown : kMouseSideUp; data = 1u << 16; break;
      case 9: message = press ? kMouseSideDown : kMouseSideUp; data = 2u << 16; break;
      case 4:
      case 5:
        if (press) {
          message = kMouseWheel;
          const int16_t delta = raw->detail == 4 ? kWheelNotch : -kWheelNotch;
          data = static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16;
        }
        break;
      default: break;
    }
    XFreeEventData(x.display, cookie);
    if (message != 0) (void)hook.decide(message, data, [&x] { return alt_held(x.display); });
  }
}

}  // namespace

void start_system_mouse_hook(MouseHook& hook) {
  // One hook per process, as on Windows: its thread and X connection last as
  // long as the process, so a later start (of this hook or another) starts
  // nothing rather than leave another pair behind for good.
  static std::atomic<MouseHook*> started{nullptr};
  MouseHook* expected = nullptr;
  if (!started.compare_exchange_strong(expected, &hook)) return;
  std::thread([&hook] { run_mouse_hook(hook); }).detach();
}

std::expected<void, std::string> check_system_mouse_hook() {
  XiDisplay x;
  return open_raw_buttons(x);
}

}  // namespace zorvik::platform
