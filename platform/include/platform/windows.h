// The top-level windows of the desktop, as the scan looks at them. An
// enumeration hands each window to a visitor on the caller's thread; every
// property is read from the system only when the visitor asks for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zorvik::platform {

// Screen coordinates, frame included.
struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Width and height of the primary screen as the system reports them.
struct ScreenSize {
  int32_t width = 0;
  int32_t height = 0;
};

// One top-level window, valid only during the visitor's call.
class Window {
 public:
  virtual ~Window() = default;
  virtual bool is_visible() const = 0;
  virtual bool is_iconic() const = 0;
  // The title read into a buffer of 256 UTF-16 units (at most 255 characters)
  // as UTF-8, unpaired surrogates replaced by U+FFFD; empty when unreadable.
  virtual std::string title() const = 0;
  // The class name read into a buffer of 128 UTF-16 units, decoded likewise.
  virtual std::string class_name() const = 0;
  // None when the rectangle cannot be read.
  virtual std::optional<WindowRect> rect() const = 0;
  // The extended window style bits.
  virtual uint64_t ex_style() const = 0;
  // None when the query fails.
  virtual std::optional<uint32_t> display_affinity() const = 0;
  // Id of the process that owns the window.
  virtual uint32_t owner_pid() const = 0;
};

// Extended styles and display affinity values as the system defines them.
inline constexpr uint64_t kExStyleTopmost = 0x8;
inline constexpr uint64_t kExStyleTransparent = 0x20;
inline constexpr uint64_t kExStyleLayered = 0x80000;
inline constexpr uint32_t kAffinityExcludeFromCapture = 0x11;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Visits every top-level window in the system's order, on this thread,
  // before returning; stops early when visit returns false.
  virtual void enum_windows(const std::function<bool(const Window&)>& visit) = 0;
  virtual ScreenSize primary_screen() const = 0;
};

// The desktop's windows. On a system without such windows the enumeration
// visits none and the screen reads 0 by 0.
WindowSystem& system_windows();

}  // namespace zorvik::platform
