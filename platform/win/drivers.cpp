// Loaded kernel drivers through EnumDeviceDrivers.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include "platform/drivers.h"

#include <windows.h>
#include <psapi.h>

#include <optional>

#include "utf16_lossy.h"

namespace zorvik::platform {
namespace {

// Capacity of the address array, in entries rather than bytes.
constexpr DWORD kSlots = 1024;

// Gives nullopt when Windows has no name for the address; the lister then leaves that driver out,
// so its result can be shorter than the number of addresses.
std::optional<std::string> driver_base_name(LPVOID address) {
  wchar_t buffer[260] = {};
  DWORD n = GetDeviceDriverBaseNameW(address, buffer, 260);
  if (n == 0) return std::nullopt;
  return detail::utf8_from_utf16_lossy(buffer, n < 260 ? n : 260);
}

class WinDriverLister final : public DriverLister {
 public:
  std::vector<std::string> list_loaded_drivers() override {
    std::vector<LPVOID> addresses(kSlots, nullptr);
    DWORD needed = 0;
    // EnumDeviceDrivers takes and reports sizes in bytes. With 8-byte pointers the array is 8192
    // bytes: a needed of 1600 means 200 drivers, while 9000 is capped at 1024 entries.
    const DWORD bytes = kSlots * sizeof(LPVOID);
    // A failed enumeration looks the same to the caller as an empty list.
    if (!EnumDeviceDrivers(addresses.data(), bytes, &needed)) return {};
    // Drivers beyond the first 1,024 are not seen.
    const DWORD count = needed < bytes ? needed / sizeof(LPVOID) : kSlots;
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) {
      if (auto name = driver_base_name(addresses[i])) names.push_back(std::move(*name));
    }
    return names;
  }
};

}  // namespace

DriverLister& system_drivers() {
  static WinDriverLister lister;
  return lister;
}

}  // namespace zorvik::platform
