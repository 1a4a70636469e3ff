#include "tests/support/update_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "zorvik/build_config.h"

namespace zorvik::test {

namespace {

void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
uint32_t align(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string PeImageBuilder::build(size_t truncate_by) const {
  const uint32_t p = header_offset;
  const uint16_t sections = static_cast<uint16_t>(2 + empty_sections);
  const uint32_t table = p + 24 + optional_size;
  const uint32_t headers_end = std::max<uint32_t>(table + 40u * sections, 64);
  const uint32_t text_raw = align(headers_end, 0x200);
  const uint32_t data_raw = text_raw + text_size;
  const uint32_t data_size = align(static_cast<uint32_t>(payload.size()) + 1, 0x200);
  const uint32_t data_va = align(0x1000 + text_size, 0x1000);
  std::string b(data_raw + data_size, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, p);
  b[p] = 'P';
  b[p + 1] = 'E';
  put16(b, p + 4, machine);
  put16(b, p + 6, sections);
  put16(b, p + 20, optional_size);
  put16(b, p + 22, characteristics);
  put16(b, p + 24, magic);
  put32(b, p + 40, entry);
  put32(b, p + 80, image_size.value_or(data_va + data_size));
  put16(b, p + 92, subsystem);
  put32(b, p + 132, rva_count);
  auto section = [&](uint32_t index, const char* name, uint32_t vsize, uint32_t va, uint32_t raw_size, uint32_t raw_ptr) {
    const size_t at = table + 40u * index;
    for (size_t i = 0; name[i] != '\0' && i < 8; ++i) b[at + i] = name[i];
    put32(b, at + 8, vsize);
    put32(b, at + 12, va);
    put32(b, at + 16, raw_size);
    put32(b, at + 20, raw_ptr);
  };
  section(0, ".text", text_size, 0x1000, text_size, text_raw);
  section(1, ".data", data_size, data_va, data_size, data_raw);
  for (uint16_t i = 0; i < empty_sections; ++i) section(2 + i, ".bss", 0x10, data_va + data_size + 0x1000u * i, 0, 0);
  b[text_raw] = static_cast<char>(0xC3);  // ret
  std::copy(payload.begin(), payload.end(), b.begin() + data_raw);
  b.resize(b.size() - std::min(truncate_by, b.size()));
  return b;
}

std::string leb128(uint64_t value) {
  std::string out;
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}

std::string zigzag(int64_t value) {
  return leb128((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

std::string patch_stream(const std::vector<PatchRecord>& records, uint32_t magic, uint32_t version) {
  std::string out(8, '\0');
  put32(out, 0, magic);
  put32(out, 4, version);
  for (const PatchRecord& r : records) {
    out += leb128(r.add.size()) + r.add + leb128(r.copy.size()) + r.copy + zigzag(r.seek);
  }
  return out;
}

std::string deflate_raw(std::string_view bytes, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string make_delta_stream(std::string_view old, std::string_view fresh) {
  PatchRecord r;
  const size_t common = std::min(old.size(), fresh.size());
  r.add.resize(common);
  for (size_t i = 0; i < common; ++i) r.add[i] = static_cast<char>(static_cast<uint8_t>(fresh[i]) - static_cast<uint8_t>(old[i]));
  r.copy = std::string(fresh.substr(common));
  return patch_stream({r});
}

std::string sign_update(const SigningKey& key, std::string_view version, std::string_view sha256) {
  return key.sign_base64(std::string(build::kUpdateSignPrefix) + ":" + std::string(version) + ":" + lower(sha256));
}

SignedDirective sign_directive(const SigningKey& key, std::string_view channel, uint64_t revision,
                               std::string_view target, std::string_view target_sha256, bool rollback) {
  SignedDirective d;
  d.directive = {{"channel", channel},
                 {"revision", revision},
                 {"target", target},
                 {"targetSha256", target_sha256},
                 {"rollback", rollback},
                 {"publishedAt", "2026-01-01T00:00:00Z"}};
  d.signature = key.sign_base64(std::string(build::kDirectiveSignPrefix) + ":" + std::string(channel) + ":" +
                                std::to_string(revision) + ":" + std::string(target) + ":" + lower(target_sha256) +
                                ":" + (rollback ? "1" : "0"));
  return d;
}

}  // namespace zorvik::test
