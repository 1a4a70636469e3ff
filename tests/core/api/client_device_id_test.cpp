// The device identifier derived from the machine identifier.
#include <gtest/gtest.h>

#include <string>

#include "core/api/device_id.h"
#include "tests/support/fake_machine_id.h"
#include "zorvik/build_config.h"

namespace zorvik {
namespace {

using platform::MachineIdError;
using test::FakeMachineId;

// Pins the identifier computed from a machine's text: 64 lowercase hexadecimal characters, the
// same on every call, sensitive to letter case. The fake machine yields either a text or a read
// error, and the results are compared with device_id_for_machine_text, so the normal and the
// failing path are held to one derivation.
bool is_lower_hex_64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DeviceIdTest, DigestOfThePrefixAndTheMachineText) {
  FakeMachineId machine(std::string("8f14e45f-ceea-467f-a0e6-1b2f3c4d5e6f"));
  std::string id = compute_device_id(machine);
  EXPECT_TRUE(is_lower_hex_64(id));
  EXPECT_EQ(compute_device_id(machine), id) << "the same machine gives the same identifier";
  // The literal digest belongs to this one prefix. A build configured with another prefix skips it
  // and still runs the comparisons around it.
  if (std::string(build::kDevicePrefix) == "zorvik:") {
    EXPECT_EQ(id, "d433980d8eb464e48b83db53ade948517eef4c2535362069b13c68ef74be386d");
  }
  EXPECT_EQ(id, device_id_for_machine_text("8f14e45f-ceea-467f-a0e6-1b2f3c4d5e6f"));
}

TEST(DeviceIdTest, LetterCaseOfTheMachineTextMatters) {
  FakeMachineId lower(std::string("8f14e45f-ceea-467f-a0e6-1b2f3c4d5e6f"));
  FakeMachineId upper(std::string("8F14E45F-CEEA-467F-A0E6-1B2F3C4D5E6F"));
  EXPECT_NE(compute_device_id(lower), compute_device_id(upper));
}

TEST(DeviceIdTest, EveryReadFailureFallsBackToTheSameIdentifier) {
  const std::string fallback = device_id_for_machine_text("unknown-machine");
  if (std::string(build::kDevicePrefix) == "zorvik:") {
    EXPECT_EQ(fallback, "8b0c01c061b05752e7798fd9a72cda42cc668095de6a7ffc8c85dc9da240993b");
  }
  for (auto error : {MachineIdError::Missing, MachineIdError::Unreadable, MachineIdError::WrongType,
                     MachineIdError::InvalidText}) {
    FakeMachineId machine{std::unexpected(error)};
    EXPECT_EQ(compute_device_id(machine), fallback);
    // The fake is new in each pass, so a count of 1 shows that a failed read is not retried.
    EXPECT_EQ(machine.reads, 1);
  }
}

}  // namespace
}  // namespace zorvik
