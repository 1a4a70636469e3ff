/*
 * Plans the header edits that make a PE32+ program's delay-import directory cover its descriptor
 * table, and computes the file checksum to go with them. Control runs one way through the planner:
 * headers, sections, symbols, descriptor addresses, then the records themselves, each stage
 * relying on ranges the earlier ones checked. The first failed check returns its reason, so no
 * partial plan comes out. The input bytes are never modified; the caller gets offsets and values
 * and does the writing.
 */
#include "app/win/pe_delay_table.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace zorvik::pe {

namespace {

constexpr std::string_view kDescriptorPrefix = "__DELAY_IMPORT_DESCRIPTOR_";
constexpr std::string_view kTableEnd = "zorvik_delay_import_table_end";
constexpr uint64_t kDescriptorSize = 32;
constexpr uint64_t kDelayImportDirectory = 13;
constexpr uint64_t kSymbolSize = 18;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kAddressSpace = 0x1'0000'0000ull;  // relative addresses are 32-bit

struct Section {
  uint64_t virtual_address, raw_size, raw_offset;
};

// Where an address's bytes lie in the file, and how many of the section's
// raw bytes follow from there.
struct Located {
  uint64_t offset, available;
};

// The file's bytes; every read is of a range has() has checked.
class Bytes {
 public:
  explicit Bytes(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  // Subtracts instead of adding at + n, which could wrap around for large values. With 100 bytes,
  // (96, 4) passes, (96, 5) does not, and (100, 0) passes as an empty range at the end.
  bool has(uint64_t at, uint64_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
  uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }
  uint32_t u32(uint64_t at) const {
    // The casts come before the shifts because a byte is promoted to a signed int, where a high
    // byte of 0x80 or more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(bytes_[at]) | static_cast<uint32_t>(bytes_[at + 1]) << 8 |
           static_cast<uint32_t>(bytes_[at + 2]) << 16 | static_cast<uint32_t>(bytes_[at + 3]) << 24;
  }
  const unsigned char* at(uint64_t offset) const { return bytes_.data() + offset; }
  uint64_t size() const { return bytes_.size(); }

 private:
  // A view, not a copy: the caller's buffer must outlive this object and the pointers at() hands
  // out.
  std::span<const unsigned char> bytes_;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

std::unexpected<std::string> refuse(std::string why) { return std::unexpected(std::move(why)); }

}  // namespace

uint32_t pe_checksum(std::span<const unsigned char> bytes, std::size_t checksum_at) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i == checksum_at || i == checksum_at + 2) continue;
    // In a file of odd length the last byte stands as the low half of a word whose high half is
    // zero.
    uint32_t word = bytes[i];
    if (i + 1 < bytes.size()) word |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    sum += word;
    // Folds the carry back in, so the sum stays within 16 bits after each word: 0xFFFF + 0x0002 =
    // 0x10001 becomes 0x0001 + 1 = 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + bytes.size());
}

std::expected<DelayDirectoryPlan, std::string> plan_delay_directory(std::span<const unsigned char> bytes,
                                                                    const std::set<std::string>& libraries) {
  const Bytes image(bytes);
  std::set<std::string> wanted;
  for (const auto& name : libraries) wanted.insert(lower(name));

  // The headers.
  if (!image.has(0, 0x40) || image.u16(0) != 0x5A4D) return refuse("not a program file (no MZ header)");
  const uint64_t pe = image.u32(0x3C);
  if (!image.has(pe, 24) || std::memcmp(image.at(pe), "PE\0\0", 4) != 0) return refuse("no PE header");
  const uint64_t section_count = image.u16(pe + 6);
  const uint64_t symbol_table = image.u32(pe + 12);
  const uint64_t symbol_count = image.u32(pe + 16);
  const uint64_t optional_size = image.u16(pe + 20);
  // The signature takes 4 bytes and the COFF header 20. With pe at 0x80 the optional header starts
  // at 0x98, its checksum field lies at 0xD8 and directory entry 13 at 0x170.
  const uint64_t optional = pe + 24;
  if (optional_size < 112 || !image.has(optional, optional_size) || image.u16(optional) != 0x20B)
    return refuse("not a PE32+ program");
  const uint64_t directory_count = image.u32(optional + 108);
  // Entry 13 needs 14 entries of 8 bytes after the 112 fixed ones, 224 bytes in all. Both the
  // declared count and the header's size must cover it; the later reads of the directory and the
  // checksum rest on this.
  if (directory_count <= kDelayImportDirectory || optional_size < 112 + 8 * (kDelayImportDirectory + 1))
    return refuse("its header has no delay-import directory");
  const uint64_t directory = optional + 112 + 8 * kDelayImportDirectory;
  const uint64_t checksum_at = optional + 64;

  // The sections, each one's raw data inside the file.
  const uint64_t section_table = optional + optional_size;
  if (!image.has(section_table, section_count * kSectionHeaderSize)) return refuse("its section table is cut short");
  std::vector<Section> sections;
  for (uint64_t i = 0; i < section_count; ++i) {
    const uint64_t s = section_table + i * kSectionHeaderSize;
    const Section section{image.u32(s + 12), image.u32(s + 16), image.u32(s + 20)};
    // A section without raw data, such as zero-initialised memory, may carry any offset; locate()
    // never matches it, since no position is below a raw size of 0.
    if (section.raw_size != 0 && !image.has(section.raw_offset, section.raw_size))
      return refuse("the raw data of section " + std::to_string(i + 1) + " lies outside the file");
    sections.push_back(section);
  }
  // The bytes of [rva, rva + length) in the file, when one section holds
  // them all as raw data.
  auto locate = [&](uint64_t rva, uint64_t length) -> std::optional<Located> {
    for (const Section& s : sections) {
      // Keeps the unsigned subtraction below from wrapping.
      if (rva < s.virtual_address) continue;
      const uint64_t into = rva - s.virtual_address;
      // For a section at 0x1000 with 0x200 raw bytes, address 0x11E0 and length 32 give into =
      // 0x1E0 and exactly fit the 0x20 bytes left; length 33 would not.
      if (into < s.raw_size && length <= s.raw_size - into) return Located{s.raw_offset + into, s.raw_size - into};
    }
    return std::nullopt;
  };

  // The symbols: 18-byte records, then the string table of the long names,
  // its 4-byte size first.
  if (symbol_table == 0 || !image.has(symbol_table, symbol_count * kSymbolSize + 4))
    return refuse("it has no symbol table (a stripped program: run this before stripping)");
  const uint64_t strings = symbol_table + symbol_count * kSymbolSize;
  const uint64_t strings_size = image.u32(strings);
  // The size counts its own 4 bytes, so 4 means an empty table and a name offset below 4 would
  // point into the size field.
  if (strings_size < 4 || !image.has(strings, strings_size)) return refuse("its string table is cut short");
  std::vector<uint64_t> descriptors;
  std::optional<uint64_t> table_end;
  for (uint64_t i = 0; i < symbol_count; ++i) {
    const uint64_t sym = symbol_table + i * kSymbolSize;
    std::string name;
    // Four zero bytes mark a long name, whose string table offset follows. Otherwise the name sits
    // in the record's 8 bytes, with no terminator when it fills them, hence the bounded strnlen.
    if (image.u32(sym) == 0) {
      const uint64_t at = image.u32(sym + 4);
      if (at < 4 || at >= strings_size) return refuse("a symbol's name lies outside the string table");
      const char* text = reinterpret_cast<const char*>(image.at(strings + at));
      name.assign(text, strnlen(text, strings_size - at));
    } else {
      const char* text = reinterpret_cast<const char*>(image.at(sym));
      name.assign(text, strnlen(text, 8));
    }
    // Section numbers are signed and count from 1; zero and negative ones mark undefined, absolute
    // or debugging symbols, which have no section address to add to.
    const int16_t section = static_cast<int16_t>(image.u16(sym + 12));
    const uint8_t aux = *image.at(sym + 17);
    const bool descriptor = name.starts_with(kDescriptorPrefix), end = name == kTableEnd;
    if ((descriptor || end) && section > 0 && static_cast<uint64_t>(section) <= section_count) {
      const uint64_t rva = sections[static_cast<std::size_t>(section - 1)].virtual_address + image.u32(sym + 8);
      if (rva >= kAddressSpace) return refuse("the symbol " + name + " lies outside the program's address space");
      if (descriptor) descriptors.push_back(rva);
      if (end) table_end = rva;
    }
    // Auxiliary records follow their symbol in the same table and would be misread as symbols.
    // With aux = 1 at index 5, the next symbol read is index 7.
    i += aux;
  }
  if (descriptors.empty()) return refuse("no delay-import descriptor (__DELAY_IMPORT_DESCRIPTOR_*) found");
  if (!table_end) return refuse(std::string("the table's zero record (") + std::string(kTableEnd) + ") is missing");
  // Symbol order need not be address order, and two symbols at one address must count once, or the
  // 32-byte spacing check would see a gap of 0.
  std::sort(descriptors.begin(), descriptors.end());
  descriptors.erase(std::unique(descriptors.begin(), descriptors.end()), descriptors.end());

  // One table: each descriptor right after the one before, the zero record
  // right after the last, all in one section's raw data.
  for (std::size_t i = 1; i < descriptors.size(); ++i)
    if (descriptors[i] != descriptors[i - 1] + kDescriptorSize)
      return refuse("the delay-import descriptors do not lie one after another (the linker placed them apart)");
  if (*table_end != descriptors.back() + kDescriptorSize)
    return refuse("the table's zero record does not follow the last delay-import descriptor");
  const uint64_t first = descriptors.front();
  // Two descriptors at 0x2000 and 0x2020 put the zero record at 0x2040 and give a size of 3 * 32 =
  // 96.
  const uint64_t table_size = (descriptors.size() + 1) * kDescriptorSize;
  // Also makes the later narrowing of the address and size to 32 bits lossless.
  if (first + table_size > kAddressSpace) return refuse("the delay-import table runs past the program's address space");
  const auto table = locate(first, table_size);
  if (!table) return refuse("the delay-import table lies outside the file's sections");
  const unsigned char* zero = image.at(table->offset + descriptors.size() * kDescriptorSize);
  if (std::any_of(zero, zero + kDescriptorSize, [](unsigned char b) { return b != 0; }))
    return refuse("the table's zero record is not zero");

  std::set<std::string> named;
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    const uint64_t d = table->offset + i * kDescriptorSize;
    if (image.u32(d) != 1) return refuse("a delay-import descriptor is not of the RVA form");
    // Only the first byte is required here, as the name's length is still unknown; the available
    // count then bounds the search for its terminator.
    const auto name = locate(image.u32(d + 4), 1);
    if (!name) return refuse("a delay-import descriptor's library name lies outside the file");
    const char* text = reinterpret_cast<const char*>(image.at(name->offset));
    const std::size_t length = strnlen(text, name->available);
    if (length == name->available) return refuse("a delay-import descriptor's library name runs past its section");
    named.insert(lower(std::string(text, length)));
  }
  // Equality works both ways: a library missing from the table is refused just as an unexpected
  // one is. Descriptors sharing a name count once.
  if (named != wanted) {
    std::string found;
    for (const auto& n : named) found += " " + n;
    return refuse("the delay-import descriptors name" + found + ", not the libraries given");
  }

  DelayDirectoryPlan plan{static_cast<uint32_t>(first), static_cast<uint32_t>(table_size), {}};
  const uint32_t present_rva = image.u32(directory), present_size = image.u32(directory + 4);
  // A second run on a finished program ends here with no writes, leaving the checksum alone too.
  if (present_rva == plan.table_rva && present_size == plan.table_size) return plan;
  if (present_rva != 0 || present_size != 0) return refuse("its delay-import directory is set to another table");
  plan.writes.push_back({static_cast<std::size_t>(directory), plan.table_rva});
  plan.writes.push_back({static_cast<std::size_t>(directory + 4), plan.table_size});
  // A zero checksum means the program carries none, so none is introduced. Otherwise it must be
  // computed over a copy that already holds the new directory fields, which is why its own write
  // is added last.
  if (image.u32(checksum_at) != 0) {
    std::vector<unsigned char> patched(bytes.begin(), bytes.end());
    for (const HeaderWrite& w : plan.writes)
      for (int b = 0; b < 4; ++b) patched[w.offset + b] = static_cast<unsigned char>(w.value >> (8 * b));
    plan.writes.push_back({static_cast<std::size_t>(checksum_at), pe_checksum(patched, checksum_at)});
  }
  return plan;
}

}  // namespace zorvik::pe
