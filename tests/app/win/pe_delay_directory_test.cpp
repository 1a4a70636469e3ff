// The delay-import directory tool's reading of a program file, on a small
// PE32+ program made here in memory (two sections, a symbol table naming two
// delay-import descriptors and the table's zero record): the result on the
// sound program, a table of malformed ones, each refused with its reason, and
// a seeded loop of mutations of the sound one, each refused or read soundly
// (under the linux-asan preset a read past the buffer stops the test). The
// tool itself is run on some of them as the build runs it.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/win/pe_delay_table.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace zorvik::pe {
namespace {

using Image = std::vector<unsigned char>;

void put16(Image& image, std::size_t at, uint16_t v) {
  image[at] = static_cast<unsigned char>(v);
  image[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(Image& image, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get32(const Image& image, std::size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(image[at + i]) << (8 * i);
  return v;
}

// Where the made program's fields lie.
constexpr std::size_t kPe = 0x40;
constexpr std::size_t kCoff = kPe + 4;
constexpr std::size_t kOptional = kCoff + 20;
constexpr std::size_t kOptionalSize = 240;  // 112 bytes and 16 data directories
constexpr std::size_t kChecksum = kOptional + 64;
constexpr std::size_t kDirectory = kOptional + 112 + 8 * 13;
constexpr std::size_t kSections = kOptional + kOptionalSize;
constexpr std::size_t kSection1 = kSections, kSection2 = kSections + 40;  // .text, .rdata
constexpr std::size_t kText = 0x200, kRdata = 0x400, kRawSize = 0x200;
constexpr uint32_t kTextVa = 0x1000, kRdataVa = 0x2000;
constexpr uint32_t kTableInText = 0x40;  // the descriptors' offset in .text
constexpr std::size_t kTable = kText + kTableInText;
constexpr std::size_t kSymbols = 0x600;
constexpr uint32_t kSymbolCount = 6;
constexpr std::size_t kStrings = kSymbols + kSymbolCount * 18;
constexpr uint32_t kFirstDescriptor = kTextVa + kTableInText;
constexpr uint32_t kTableSize = 3 * 32;  // two descriptors and the zero record

std::size_t symbol_at(uint32_t index) { return kSymbols + index * 18u; }

// The sound program: VERSION.dll's and dwmapi.dll's descriptors one after
// another in .text, the zero record after them, the names in .rdata; among
// the symbols a section symbol with an auxiliary record and a short name.
Image sound_program() {
  Image image(kSymbols, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, kPe);
  std::memcpy(&image[kPe], "PE\0\0", 4);
  put16(image, kCoff, 0x8664);
  put16(image, kCoff + 2, 2);
  put32(image, kCoff + 8, kSymbols);
  put32(image, kCoff + 12, kSymbolCount);
  put16(image, kCoff + 16, kOptionalSize);
  put16(image, kOptional, 0x20B);
  put32(image, kChecksum, 1);  // a checksum to keep up to date
  put32(image, kOptional + 108, 16);
  auto section = [&](std::size_t at, const char* name, uint32_t va, uint32_t raw) {
    std::memcpy(&image[at], name, std::strlen(name));
    put32(image, at + 8, kRawSize);
    put32(image, at + 12, va);
    put32(image, at + 16, kRawSize);
    put32(image, at + 20, raw);
  };
  section(kSection1, ".text", kTextVa, kText);
  section(kSection2, ".rdata", kRdataVa, kRdata);
  // The descriptors: attributes 1 (the RVA form), then the name's address.
  put32(image, kTable, 1);
  put32(image, kTable + 4, kRdataVa);
  put32(image, kTable + 32, 1);
  put32(image, kTable + 36, kRdataVa + 0x10);
  std::memcpy(&image[kRdata], "VERSION.dll", 12);
  std::memcpy(&image[kRdata + 0x10], "dwmapi.dll", 11);

  // The symbols and the string table of their long names.
  image.resize(kStrings + 4, 0);
  std::string strings;
  auto symbol = [&](uint32_t index, const std::string& name, uint32_t value, int16_t section_number,
                    uint8_t aux = 0) {
    const std::size_t at = symbol_at(index);
    if (name.size() <= 8) {
      std::memcpy(&image[at], name.data(), name.size());
    } else {
      put32(image, at + 4, static_cast<uint32_t>(4 + strings.size()));
      strings += name + '\0';
    }
    put32(image, at + 8, value);
    put16(image, at + 12, static_cast<uint16_t>(section_number));
    image[at + 17] = aux;
  };
  symbol(0, "__DELAY_IMPORT_DESCRIPTOR_VERSION", kTableInText, 1);
  symbol(1, ".text", 0, 1, 1);
  // Symbol 2 is .text's auxiliary record: bytes that read as a descriptor's
  // name were it taken for a symbol.
  std::memcpy(&image[symbol_at(2)], "__DELAY_", 8);
  symbol(3, "__DELAY_IMPORT_DESCRIPTOR_dwmapi", kTableInText + 32, 1);
  symbol(4, "zorvik_delay_import_table_end", kTableInText + 64, 1);
  symbol(5, "main", 0x100, 1);
  put32(image, kStrings, static_cast<uint32_t>(4 + strings.size()));
  image.insert(image.end(), strings.begin(), strings.end());
  return image;
}

const std::set<std::string> kLibraries{"VERSION.dll", "dwmapi.dll"};

Image patched(Image image, const DelayDirectoryPlan& plan) {
  for (const HeaderWrite& w : plan.writes) put32(image, w.offset, w.value);
  return image;
}

TEST(PeDelayDirectory, TheSoundProgramsTableIsFoundAndItsDirectoryAndChecksumPlanned) {
  const Image image = sound_program();
  const auto plan = plan_delay_directory(image, kLibraries);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->table_rva, kFirstDescriptor);
  EXPECT_EQ(plan->table_size, kTableSize);
  ASSERT_EQ(plan->writes.size(), 3u);
  EXPECT_EQ(plan->writes[0].offset, kDirectory);
  EXPECT_EQ(plan->writes[0].value, kFirstDescriptor);
  EXPECT_EQ(plan->writes[1].offset, kDirectory + 4);
  EXPECT_EQ(plan->writes[1].value, kTableSize);
  EXPECT_EQ(plan->writes[2].offset, kChecksum);
  const Image after = patched(image, *plan);
  EXPECT_EQ(plan->writes[2].value, pe_checksum(after, kChecksum));
  EXPECT_NE(plan->writes[2].value, pe_checksum(image, kChecksum));

  // Once written, nothing is left to write; names are compared without case.
  const auto again = plan_delay_directory(after, {"version.DLL", "DWMAPI.dll"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->writes.empty());

  // Without a checksum none is written.
  Image unsummed = image;
  put32(unsummed, kChecksum, 0);
  const auto plain = plan_delay_directory(unsummed, kLibraries);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->writes.size(), 2u);
}

struct Malformed {
  const char* name;
  std::function<void(Image&)> damage;
  const char* said;  // part of the reason given
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

const Malformed kMalformed[] = {
    {"a file shorter than its MZ header", [](Image& i) { i.resize(0x30); }, "no MZ header"},
    {"a PE header past the file's end", [](Image& i) { put32(i, 0x3C, 0xFFFFFFF0); }, "no PE header"},
    {"a PE32 (not PE32+) program", [](Image& i) { put16(i, kOptional, 0x10B); }, "not a PE32+ program"},
    {"an optional header longer than the file",
     [](Image& i) {
       put16(i, kCoff + 16, 0xFFFF);
     },
     "not a PE32+ program"},
    {"too few data directories", [](Image& i) { put32(i, kOptional + 108, 13); }, "no delay-import directory"},
    {"a section table cut short", [](Image& i) { put16(i, kCoff + 2, 0xFFFF); }, "section table is cut short"},
    // Its raw data would run 0x1F0 bytes past the end of the file.
    {"a section that starts 16 bytes before the file's end",
     [](Image& i) { put32(i, kSection2 + 20, static_cast<uint32_t>(i.size() - 16)); },
     "raw data of section 2 lies outside the file"},
    // The names' section far past the file: the room left for a name's
    // length, the file's size less the name's offset, would be negative.
    {"a section whose data lies past the file's end",
     [](Image& i) { put32(i, kSection2 + 20, 0x7FFFFF00); },
     "raw data of section 2 lies outside the file"},
    {"a section whose size runs past 4 GiB", [](Image& i) { put32(i, kSection1 + 16, 0xFFFFFFF0); },
     "raw data of section 1 lies outside the file"},
    // The section's address plus the symbol's value wraps to 0x1040, where
    // the table is: 32-bit arithmetic would take the descriptor for found.
    {"a section address plus a symbol value that wraps in 32 bits",
     [](Image& i) {
       put32(i, kSection2 + 12, 0xFFFFF000);
       put16(i, symbol_at(0) + 12, 2);
       put32(i, symbol_at(0) + 8, 0x1000 + kFirstDescriptor);
     },
     "lies outside the program's address space"},
    {"a library name that runs to the end of its section",
     [](Image& i) {
       put32(i, kTable + 36, kRdataVa + kRawSize - 4);
       std::memcpy(&i[kRdata + kRawSize - 4], "dwma", 4);
     },
     "runs past its section"},
    {"a library name outside every section", [](Image& i) { put32(i, kTable + 4, 0x9000); },
     "library name lies outside the file"},
    {"no symbol table (stripped)", [](Image& i) { put32(i, kCoff + 8, 0); }, "no symbol table"},
    {"a symbol table past the file's end", [](Image& i) { put32(i, kCoff + 12, 0x10000000); }, "no symbol table"},
    {"a string table longer than the file", [](Image& i) { put32(i, kStrings, 0x7FFFFFFF); },
     "string table is cut short"},
    {"a string table too short for its own size", [](Image& i) { put32(i, kStrings, 2); },
     "string table is cut short"},
    {"a symbol name outside the string table", [](Image& i) { put32(i, symbol_at(0) + 4, 0xFFFFFFFF); },
     "outside the string table"},
    {"descriptors placed apart", [](Image& i) { put32(i, symbol_at(3) + 8, kTableInText + 48); },
     "do not lie one after another"},
    {"no zero record after the last descriptor", [](Image& i) { put32(i, symbol_at(4) + 8, kTableInText + 96); },
     "does not follow the last"},
    {"a zero record that is not zero", [](Image& i) { i[kTable + 64 + 7] = 1; }, "is not zero"},
    {"a table that runs past its section",
     [](Image& i) {
       put32(i, symbol_at(0) + 8, kRawSize - 64);
       put32(i, symbol_at(3) + 8, kRawSize - 32);
       put32(i, symbol_at(4) + 8, kRawSize);
     },
     "lies outside the file's sections"},
    {"a descriptor not of the RVA form", [](Image& i) { put32(i, kTable + 32, 0); }, "not of the RVA form"},
    {"another library than those given", [](Image& i) { std::memcpy(&i[kRdata + 0x10], "dwmapx", 6); },
     "name dwmapx.dll version.dll, not the libraries given"},
    {"a directory set to another table", [](Image& i) { put32(i, kDirectory, 0x3000); }, "set to another table"},
};

class MalformedProgram : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedProgram, IsRefusedWithItsReason) {
  Image image = sound_program();
  GetParam().damage(image);
  const auto plan = plan_delay_directory(image, kLibraries);
  ASSERT_FALSE(plan) << "read as a table at " << plan->table_rva;
  EXPECT_NE(plan.error().find(GetParam().said), std::string::npos) << plan.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedProgram, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& info) {
                           std::string name;
                           bool word = true;
                           for (char c : std::string(info.param.name)) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               word = true;
                               continue;
                             }
                             name += word ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                             word = false;
                           }
                           return name;
                         });

// A result is sound when every field it writes lies in the file, its table is
// one of whole descriptors with the zero record, and the file it makes reads
// back as done.
void expect_sound(const Image& image, const DelayDirectoryPlan& plan) {
  for (const HeaderWrite& w : plan.writes) ASSERT_LE(w.offset + 4, image.size());
  EXPECT_EQ(plan.table_size % 32, 0u);
  EXPECT_GE(plan.table_size, 64u);
  const auto again = plan_delay_directory(patched(image, plan), kLibraries);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->writes.empty());
}

// Mutations of the sound program: bytes and whole fields set to values that
// lie at or across the edges (the file's length and around it, the top of
// 32 bits), fields of the headers and tables chosen more often than others,
// and the file cut short. Deterministic: the same seed every run.
TEST(PeDelayDirectory, MutatedProgramsAreRefusedOrReadSoundly) {
  const Image sound = sound_program();
  std::mt19937 random(20240607);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::size_t> fields = {
      0x3C,          kCoff + 2,          kCoff + 8,          kCoff + 12,         kCoff + 16,
      kOptional,     kOptional + 108,    kDirectory,         kDirectory + 4,     kChecksum,
      kSection1 + 12, kSection1 + 16,    kSection1 + 20,     kSection2 + 12,     kSection2 + 16,
      kSection2 + 20, kTable,            kTable + 4,         kTable + 36,        kStrings,
      symbol_at(0) + 4, symbol_at(0) + 8, symbol_at(0) + 12, symbol_at(1) + 16, symbol_at(3) + 8,
      symbol_at(3) + 12, symbol_at(4) + 4, symbol_at(4) + 8, symbol_at(5) + 8};
  int accepted = 0, refused = 0;
  for (int round = 0; round < 4000; ++round) {
    Image image = sound;
    const int changes = 1 + static_cast<int>(below(4));
    for (int c = 0; c < changes; ++c) {
      const uint32_t size = static_cast<uint32_t>(image.size());
      const std::array<uint32_t, 12> edges = {0,         1,          4,          size - 16, size - 1,  size,
                                              size + 16, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF,
                                              static_cast<uint32_t>(random())};
      switch (below(5)) {
        case 0:
          image[below(image.size())] = static_cast<unsigned char>(random());
          break;
        case 1: {
          const std::size_t at = fields[below(fields.size())];
          if (at + 4 <= image.size()) put32(image, at, edges[below(edges.size())]);
          break;
        }
        case 2: {
          const std::size_t at = fields[below(fields.size())];
          if (at + 4 <= image.size()) put32(image, at, get32(image, at) + static_cast<uint32_t>(below(64)) - 32);
          break;
        }
        case 3: {
          const std::size_t at = below(image.size() - 3);
          put32(image, at, edges[below(edges.size())]);
          break;
        }
        default:
          image.resize(below(image.size()) + 4);
          break;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const auto plan = plan_delay_directory(image, kLibraries);
    if (plan) {
      ++accepted;
      expect_sound(image, *plan);
    } else {
      ++refused;
      EXPECT_FALSE(plan.error().empty());
    }
    if (HasFatalFailure()) return;
  }
  // Both ways were taken, so the loop reached the table as well as the headers.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  RecordProperty("accepted", accepted);
  RecordProperty("refused", refused);
}

// The tool as the build runs it: a sound program's header written in place,
// a malformed one refused with its reason, exit code 1, the file untouched.
struct ToolRun {
  std::optional<int> code;
  std::string output;
};

ToolRun run_tool(const std::filesystem::path& program, const test::TempFolder& folder) {
  const auto log = folder / "tool.log";
  std::filesystem::remove(log);
  const pid_t pid = test::spawn({ZORVIK_PE_DELAY_TOOL, program.string(), "VERSION.dll", "dwmapi.dll"}, {}, log);
  if (pid < 0) return {};
  ToolRun run;
  run.code = test::wait_exit(pid, std::chrono::seconds(60));
  run.output = test::read_file(log);
  return run;
}

std::string text_of(const Image& image) { return std::string(image.begin(), image.end()); }

TEST(PeDelayDirectoryTool, WritesTheSoundProgramsDirectoryInPlace) {
  test::TempFolder folder("pe-delay");
  const auto program = folder / "program.exe";
  const Image image = sound_program();
  test::write_file(program, text_of(image));
  std::filesystem::permissions(program, std::filesystem::perms(0750));
  const ToolRun run = run_tool(program, folder);
  EXPECT_EQ(run.code, std::optional<int>(0)) << run.output;
  const auto plan = plan_delay_directory(image, kLibraries);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(test::read_file(program), text_of(patched(image, *plan)));
  EXPECT_EQ(std::filesystem::status(program).permissions(), std::filesystem::perms(0750));
  // A second run finds it done.
  const ToolRun again = run_tool(program, folder);
  EXPECT_EQ(again.code, std::optional<int>(0)) << again.output;
  EXPECT_EQ(test::read_file(program), text_of(patched(image, *plan)));
}

TEST(PeDelayDirectoryTool, RefusesEachMalformedProgramWithItsReason) {
  test::TempFolder folder("pe-delay");
  for (const Malformed& c : kMalformed) {
    SCOPED_TRACE(c.name);
    Image image = sound_program();
    c.damage(image);
    const auto program = folder / "program.exe";
    test::write_file(program, text_of(image));
    const ToolRun run = run_tool(program, folder);
    EXPECT_EQ(run.code, std::optional<int>(1)) << run.output;
    EXPECT_NE(run.output.find("zorvik-pe-delay-directory: " + program.string() + ": "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_EQ(test::read_file(program), text_of(image));
  }
}

}  // namespace
}  // namespace zorvik::pe
