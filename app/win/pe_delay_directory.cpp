// zorvik-pe-delay-directory PROGRAM.exe DLL...
//
// Points a linked PE32+ program's delay-import directory (data directory 13)
// at its table of delay-import descriptors, so that tools listing a program's
// imports find the libraries it loads on first use. binutils 2.40's linker
// fills no such directory: dlltool's delay-import libraries give each library
// a descriptor (the symbol __DELAY_IMPORT_DESCRIPTOR_<library>, in a section
// .text$2 that the linker sorts among the .text$ sections) and the program's
// helper (system_imports.cpp) ends them with a zero record of its own
// (zorvik_delay_import_table_end, in .text$3). This tool reads those symbols
// from the program's symbol table, checks that the descriptors lie one after
// another up to that zero record and that they name exactly the DLLs given,
// and writes the directory: the first descriptor's address and the size of
// the table with its zero record, as a linker that makes the table writes it.
// Run on the build machine after every link of the program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kDescriptorPrefix = "__DELAY_IMPORT_DESCRIPTOR_";
constexpr std::string_view kTableEnd = "zorvik_delay_import_table_end";
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kDelayImportDirectory = 13;

struct Section {
  uint32_t virtual_address, virtual_size, raw_size, raw_offset;
};

class Image {
 public:
  explicit Image(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  bool has(std::size_t at, std::size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
  uint16_t u16(std::size_t at) const { return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }
  uint32_t u32(std::size_t at) const {
    return static_cast<uint32_t>(bytes_[at]) | static_cast<uint32_t>(bytes_[at + 1]) << 8 |
           static_cast<uint32_t>(bytes_[at + 2]) << 16 | static_cast<uint32_t>(bytes_[at + 3]) << 24;
  }
  void put32(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  const unsigned char* at(std::size_t offset) const { return bytes_.data() + offset; }
  std::size_t size() const { return bytes_.size(); }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

int fail(const std::string& program, const std::string& why) {
  std::fprintf(stderr, "zorvik-pe-delay-directory: %s: %s\n", program.c_str(), why.c_str());
  return 1;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// The PE checksum (the image's 16-bit words summed with carry, the checksum
// field itself left out, plus the file's length).
uint32_t pe_checksum(const std::vector<unsigned char>& bytes, std::size_t checksum_at) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i == checksum_at || i == checksum_at + 2) continue;
    uint32_t word = bytes[i];
    if (i + 1 < bytes.size()) word |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zorvik-pe-delay-directory PROGRAM.exe DLL...\n");
    return 2;
  }
  const std::string path = argv[1];
  std::set<std::string> wanted;
  for (int i = 2; i < argc; ++i) wanted.insert(lower(argv[i]));

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path, "cannot be read");
  Image image(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
  in.close();

  if (!image.has(0, 0x40) || image.u16(0) != 0x5A4D) return fail(path, "not a program file (no MZ header)");
  const uint32_t pe = image.u32(0x3C);
  if (!image.has(pe, 24) || std::memcmp(image.at(pe), "PE\0\0", 4) != 0) return fail(path, "no PE header");
  const uint16_t section_count = image.u16(pe + 6);
  const uint32_t symbol_table = image.u32(pe + 12);
  const uint32_t symbol_count = image.u32(pe + 16);
  const uint16_t optional_size = image.u16(pe + 20);
  const std::size_t optional = pe + 24;
  if (!image.has(optional, optional_size) || optional_size < 112 || image.u16(optional) != 0x20B)
    return fail(path, "not a PE32+ program");
  const uint32_t directory_count = image.u32(optional + 108);
  if (directory_count <= kDelayImportDirectory || optional_size < 112 + 8 * (kDelayImportDirectory + 1))
    return fail(path, "its header has no delay-import directory");
  const std::size_t directory = optional + 112 + 8 * kDelayImportDirectory;

  std::vector<Section> sections;
  const std::size_t section_table = optional + optional_size;
  if (!image.has(section_table, section_count * 40u)) return fail(path, "its section table is cut short");
  for (uint16_t i = 0; i < section_count; ++i) {
    const std::size_t s = section_table + i * 40u;
    sections.push_back({image.u32(s + 12), image.u32(s + 8), image.u32(s + 16), image.u32(s + 20)});
  }
  auto offset_of = [&](uint32_t rva, uint32_t length) -> std::optional<std::size_t> {
    for (const Section& s : sections)
      if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size &&
          length <= s.raw_size - (rva - s.virtual_address))
        return s.raw_offset + (rva - s.virtual_address);
    return std::nullopt;
  };

  // The symbols: 18-byte records, then the string table of the long names.
  if (symbol_table == 0 || !image.has(symbol_table, symbol_count * 18ull + 4))
    return fail(path, "it has no symbol table (a stripped program: run this before stripping)");
  const std::size_t strings = symbol_table + symbol_count * 18ull;
  const uint32_t strings_size = image.u32(strings);
  if (!image.has(strings, strings_size)) return fail(path, "its string table is cut short");
  std::vector<uint32_t> descriptors;
  std::optional<uint32_t> table_end;
  for (uint32_t i = 0; i < symbol_count; ++i) {
    const std::size_t sym = symbol_table + i * 18ull;
    std::string name;
    if (image.u32(sym) == 0) {
      const uint32_t at = image.u32(sym + 4);
      if (at < 4 || at >= strings_size) return fail(path, "a symbol's name lies outside the string table");
      const char* text = reinterpret_cast<const char*>(image.at(strings + at));
      name.assign(text, strnlen(text, strings_size - at));
    } else {
      const char* text = reinterpret_cast<const char*>(image.at(sym));
      name.assign(text, strnlen(text, 8));
    }
    const int16_t section = static_cast<int16_t>(image.u16(sym + 12));
    const uint8_t aux = image.at(sym)[17];
    if (section > 0 && section <= section_count) {
      const uint32_t rva = sections[section - 1].virtual_address + image.u32(sym + 8);
      if (name.starts_with(kDescriptorPrefix)) descriptors.push_back(rva);
      if (name == kTableEnd) table_end = rva;
    }
    i += aux;
  }
  if (descriptors.empty()) return fail(path, "no delay-import descriptor (__DELAY_IMPORT_DESCRIPTOR_*) found");
  if (!table_end) return fail(path, std::string("the table's zero record (") + std::string(kTableEnd) + ") is missing");
  std::sort(descriptors.begin(), descriptors.end());
  descriptors.erase(std::unique(descriptors.begin(), descriptors.end()), descriptors.end());

  // One table: each descriptor right after the one before, the zero record
  // right after the last.
  for (std::size_t i = 1; i < descriptors.size(); ++i)
    if (descriptors[i] != descriptors[i - 1] + kDescriptorSize)
      return fail(path, "the delay-import descriptors do not lie one after another (the linker placed them apart)");
  if (*table_end != descriptors.back() + kDescriptorSize)
    return fail(path, "the table's zero record does not follow the last delay-import descriptor");
  const uint32_t first = descriptors.front();
  const uint32_t table_size = static_cast<uint32_t>((descriptors.size() + 1) * kDescriptorSize);
  const auto table = offset_of(first, table_size);
  if (!table) return fail(path, "the delay-import table lies outside the file's sections");
  for (uint32_t b = 0; b < kDescriptorSize; ++b)
    if (image.at(*table + descriptors.size() * kDescriptorSize)[b] != 0)
      return fail(path, "the table's zero record is not zero");

  std::set<std::string> named;
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    const std::size_t d = *table + i * kDescriptorSize;
    if (image.u32(d) != 1) return fail(path, "a delay-import descriptor is not of the RVA form");
    const auto name_at = offset_of(image.u32(d + 4), 1);
    if (!name_at) return fail(path, "a delay-import descriptor's library name lies outside the file");
    const char* text = reinterpret_cast<const char*>(image.at(*name_at));
    named.insert(lower(std::string(text, strnlen(text, image.size() - *name_at))));
  }
  if (named != wanted) {
    std::string found;
    for (const auto& n : named) found += " " + n;
    return fail(path, "the delay-import descriptors name" + found + ", not the libraries given");
  }

  const uint32_t present_rva = image.u32(directory), present_size = image.u32(directory + 4);
  if (present_rva == first && present_size == table_size) return 0;
  if (present_rva != 0 || present_size != 0) return fail(path, "its delay-import directory is set to another table");
  Image patched = image;
  patched.put32(directory, first);
  patched.put32(directory + 4, table_size);
  const std::size_t checksum_at = optional + 64;
  if (patched.u32(checksum_at) != 0) patched.put32(checksum_at, pe_checksum(patched.bytes(), checksum_at));

  // The header's few bytes written in place (the file keeps its mode).
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  for (std::size_t at : {directory, directory + 4, checksum_at}) {
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(patched.at(at)), 4);
  }
  out.close();
  if (!out) return fail(path, "cannot write its header");
  return 0;
}
