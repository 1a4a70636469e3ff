/*
 * Checks that a module list in the layout of /proc/modules yields driver names in file order, and
 * that a missing list yields none.
 */
#include "platform/drivers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zorvik::platform {
namespace {

TEST(LinuxDrivers, ReadsTheFirstFieldOfEveryModuleLineInOrder) {
  const auto file = std::filesystem::path(::testing::TempDir()) / "modules";
  // The temporary stream closes with this statement, so the reader finds the whole text. Four
  // lines give three names: the blank one must not add an empty name.
  std::ofstream(file) << "nvidia_uvm 1519616 0 - Live 0x0000000000000000 (POE)\n"
                         "snd_hda_codec_realtek 188416 1 - Live 0x0000000000000000\n"
                         "\n"
                         "ext4 1003520 2 - Live 0x0000000000000000\n";
  auto reader = new_module_list_reader(file);
  EXPECT_EQ(reader->list_loaded_drivers(),
            (std::vector<std::string>{"nvidia_uvm", "snd_hda_codec_realtek", "ext4"}));
}

TEST(LinuxDrivers, AnUnreadableListGivesNoDrivers) {
  auto reader = new_module_list_reader(std::filesystem::path(::testing::TempDir()) / "no-such-modules");
  EXPECT_TRUE(reader->list_loaded_drivers().empty());
}

}  // namespace
}  // namespace zorvik::platform
