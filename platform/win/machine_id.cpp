#include "platform/machine_id.h"

#include <vector>

#include "win/registry_text.h"

namespace zorvik::platform {
namespace win {

std::expected<std::string, MachineIdError> read_machine_text(HKEY root, const std::wstring& subkey,
                                                             const std::wstring& value) {
  auto failure = [](LSTATUS status) {
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return MachineIdError::Missing;
    return MachineIdError::Unreadable;
  };
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (status != ERROR_SUCCESS) return std::unexpected(failure(status));

  std::vector<BYTE> data(128);
  DWORD type = 0;
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(key, value.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      data.resize(size);
      continue;
    }
    data.resize(size);
    break;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(failure(status));
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::unexpected(MachineIdError::WrongType);
  if (data.size() % 2 != 0) return std::unexpected(MachineIdError::InvalidText);

  std::u16string units(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return machine_text_from_utf16(units);
}

}  // namespace win

namespace {

class WinMachineId final : public MachineId {
 public:
  std::expected<std::string, MachineIdError> read_machine_id() const override {
    return win::read_machine_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid");
  }
};

}  // namespace

std::unique_ptr<MachineId> make_system_machine_id() { return std::make_unique<WinMachineId>(); }

}  // namespace zorvik::platform
