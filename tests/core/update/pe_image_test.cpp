// The executable-header checks, one spoiled field of a built image per row.
#include "core/update/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/update_fixtures.h"

namespace zorvik {
namespace {

using test::bytes_of;

// Gives std::nullopt for an accepted image and the formatted finding for a refused one, so both
// kinds of test compare with the same EXPECT_EQ and a wrong refusal prints its reason.
std::optional<std::string> finding(const std::string& image) {
  auto r = validate_pe_image(bytes_of(image));
  if (r) return std::nullopt;
  return format_pe_image_error(r.error());
}

// Overwrites four bytes in place, lowest byte first, as PE fields are stored: 0x1100 becomes 00 11
// 00 00. Nothing checks the range, so at + 3 must lie inside the string.
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

TEST(ValidatePeImage, BuiltImageIsAccepted) {
  test::PeImageBuilder builder;
  EXPECT_EQ(finding(builder.build()), std::nullopt);
  // This is the upper limit: the table below sets 95 and expects the section count to be refused.
  builder.empty_sections = 94;  // 96 sections in all
  EXPECT_EQ(finding(builder.build()), std::nullopt);
}

TEST(ValidatePeImage, FindingTable) {
  using B = test::PeImageBuilder;
  struct Row {
    std::string name;
    std::function<std::string()> image;
    std::string text;
  };
  // Copies the change and the truncation into a closure that builds the image when its row runs.
  // Each run starts from a fresh builder, so a field spoiled by one row cannot reach the next.
  auto with = [](std::function<void(B&)> change, size_t truncate = 0) {
    return [change, truncate] {
      B b;
      change(b);
      return b.build(truncate);
    };
  };
  const Row rows[] = {
      {"1 byte", [] { return std::string("M"); }, "not a Windows executable (no MZ header)"},
      {"no MZ",
       [] {
         std::string s = B().build();
         s[1] = 'Y';
         return s;
       },
       "not a Windows executable (no MZ header)"},
      {"MZ and 60 bytes", [] { return "MZ" + std::string(60, '\0'); }, "PE header offset outside the file"},
      {"header offset past the end",
       [] {
         std::string s = B().build();
         // A header at size - 23 has 23 bytes left, one fewer than the 4-byte signature and the
         // 20-byte file header need together.
         put32(s, 0x3C, static_cast<uint32_t>(s.size() - 23));
         return s;
       },
       "PE header offset outside the file"},
      {"no PE signature",
       [] {
         std::string s = B().build();
         s[0x40] = 'X';
         return s;
       },
       "no PE signature"},
      {"32-bit machine", with([](B& b) { b.machine = 0x014C; }), "not an x64 executable (machine 0x014c)"},
      {"97 sections", with([](B& b) { b.empty_sections = 95; }), "malformed headers: section count"},
      {"optional header too small", with([](B& b) { b.optional_size = 111; }), "malformed headers: optional header too small"},
      {"optional header outside the file",
       [] {
         B b;
         b.optional_size = 0xFFF0;
         return b.build().substr(0, 0x1000);
       },
       "malformed headers: optional header outside the file"},
      {"32-bit optional header", with([](B& b) { b.magic = 0x10B; }), "not a 64-bit image (optional header magic 0x010b)"},
      {"a DLL", with([](B& b) { b.characteristics = 0x2022; }),
       "a DLL or non-executable image (characteristics 0x2022)"},
      {"not executable", with([](B& b) { b.characteristics = 0x0020; }),
       "a DLL or non-executable image (characteristics 0x0020)"},
      {"console subsystem", with([](B& b) { b.subsystem = 3; }), "not a GUI program (subsystem 3)"},
      {"data directories overflow", with([](B& b) { b.rva_count = 17; }),
       "malformed headers: data directories overflow the optional header"},
      {"entry point 0", with([](B& b) { b.entry = 0; }), "entry point outside the image"},
      {"entry point at SizeOfImage", with([](B& b) { b.entry = 0x3000; b.image_size = 0x3000; }),
       "entry point outside the image"},
      {"entry point at the end of its section", with([](B& b) { b.entry = 0x1000 + b.text_size; }),
       "entry point outside the image"},
      {"section table outside the file",
       [] {
         B b;
         // The header now announces 92 sections, but the cut keeps ten entries of 40 bytes. It
         // falls behind the optional header, so the earlier checks still pass.
         b.empty_sections = 90;
         std::string s = b.build();
         return s.substr(0, 0x40 + B::kSectionTableFromHeader + 40 * 10);
       },
       "malformed headers: section table outside the file"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(finding(row.image()), row.text) << row.name;
  }
}

TEST(ValidatePeImage, TruncatedLastSectionNamesTheDataEndAndTheSize) {
  test::PeImageBuilder builder;
  const std::string whole = builder.build();
  // One missing byte is enough, because the last section's data ends exactly where the whole file
  // does.
  const std::string cut = builder.build(1);
  EXPECT_EQ(finding(cut), "truncated: section data ends at " + std::to_string(whole.size()) +
                              " bytes but the file has " + std::to_string(cut.size()));
}

TEST(ValidatePeImage, EntryPointChecksComeBeforeTheSectionTable) {
  // An entry point equal to SizeOfImage is refused even when the section table
  // lies outside the file.
  test::PeImageBuilder b;
  b.empty_sections = 90;
  // Addresses inside the image end at SizeOfImage - 1, so equality is already outside. The cut
  // below keeps a single section entry, which would give the section-table finding if that check
  // ran first.
  b.entry = 0x2000;
  b.image_size = 0x2000;
  std::string s = b.build().substr(0, 0x40 + test::PeImageBuilder::kSectionTableFromHeader + 40);
  EXPECT_EQ(finding(s), "entry point outside the image");
}

TEST(ValidatePeImage, EntryPointInALaterSectionWhoseRawDataIsLarger) {
  // The section's extent is the larger of its virtual and raw sizes.
  test::PeImageBuilder b;
  std::string s = b.build();
  const size_t text_entry = 0x40 + test::PeImageBuilder::kSectionTableFromHeader;
  put32(s, text_entry + 8, 0x10);  // VirtualSize smaller than SizeOfRawData (0x200)
  put32(s, 0x40 + 40, 0x1100);     // entry inside the raw extent only
  EXPECT_EQ(finding(s), std::nullopt);
  // The section begins at 0x1000 and holds 0x200 raw bytes, so 0x11FF is its last address and
  // 0x1200 the first one outside. The 0x1100 above was accepted although the virtual size ends at
  // 0x1010.
  put32(s, 0x40 + 40, 0x1200);
  EXPECT_EQ(finding(s), "entry point outside the image");
}

}  // namespace
}  // namespace zorvik
