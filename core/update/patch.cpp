#include "core/update/patch.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <new>
#include <utility>

#include <fmt/format.h>

namespace zorvik {

namespace {

constexpr size_t kMaxVarintBytes = 10;

IoFailure fill_failure() { return IoFailure::of(IoKind::UnexpectedEof, "failed to fill whole buffer"); }
IoFailure eof_failure() { return IoFailure::of(IoKind::UnexpectedEof, "Reached EOF"); }

enum class VarintEnd { None, Incomplete, Unterminated };
struct Varint {
  uint64_t value = 0;
  VarintEnd end = VarintEnd::None;  // None: value read
  size_t bytes = 0;                 // bytes taken (for Incomplete: all up to the end)
};

// One unsigned LEB128 of at most 10 bytes; the tenth gives only bit 63.
Varint read_varint(std::span<const uint8_t> data, size_t& pos) {
  Varint v;
  while (true) {
    if (pos >= data.size()) {
      v.end = VarintEnd::Incomplete;
      return v;
    }
    if (v.bytes == kMaxVarintBytes) {
      v.end = VarintEnd::Unterminated;
      return v;
    }
    const uint8_t byte = data[pos++];
    if (v.bytes < 9)
      v.value |= static_cast<uint64_t>(byte & 0x7f) << (7 * v.bytes);
    else
      v.value |= static_cast<uint64_t>(byte & 0x01) << 63;
    ++v.bytes;
    if ((byte & 0x80) == 0) return v;
  }
}

// A length or seek inside a record: the end of the data is "Reached EOF".
std::expected<uint64_t, IoFailure> read_field(PatchReader& r) {
  Varint v = read_varint(r.stream, r.pos);
  if (v.end == VarintEnd::Incomplete) return std::unexpected(eof_failure());
  if (v.end == VarintEnd::Unterminated) return std::unexpected(IoFailure::of(IoKind::InvalidData, "Unterminated varint"));
  return v.value;
}

std::expected<void, IoFailure> apply_seek(PatchReader& r) {
  auto raw = read_field(r);
  if (!raw) return std::unexpected(raw.error());
  const uint64_t n = *raw;
  const uint64_t magnitude_or_value = n >> 1;
  bool ok = true;
  if ((n & 1) == 0) {
    // Non-negative seek of n >> 1.
    ok = r.old_pos <= UINT64_MAX - magnitude_or_value;
    if (ok) r.old_pos += magnitude_or_value;
  } else {
    // Negative seek of -((n >> 1) + 1).
    const uint64_t back = magnitude_or_value + 1;
    ok = back <= r.old_pos;
    if (ok) r.old_pos -= back;
  }
  if (!ok)
    return std::unexpected(IoFailure::of(IoKind::InvalidInput, "invalid seek to a negative or overflowing position"));
  return {};
}

uint32_t read_u32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

std::string describe_patch_header_error(const PatchHeaderError& e) {
  switch (e.kind) {
    case PatchHeaderErrorKind::CutShort: return "failed to fill whole buffer";
    case PatchHeaderErrorKind::WrongMagic: return fmt::format("wrong patch magic {} (0x{:08x})", e.value, e.value);
    case PatchHeaderErrorKind::WrongVersion: return fmt::format("wrong patch version {} (0x{:08x})", e.value, e.value);
  }
  return {};
}

std::expected<PatchReader, PatchHeaderError> read_patch_header(std::span<const uint8_t> stream,
                                                               std::span<const uint8_t> old) {
  if (stream.size() < 4) return std::unexpected(PatchHeaderError{PatchHeaderErrorKind::CutShort, 0});
  const uint32_t magic = read_u32(stream, 0);
  if (magic != kPatchMagic) return std::unexpected(PatchHeaderError{PatchHeaderErrorKind::WrongMagic, magic});
  if (stream.size() < 8) return std::unexpected(PatchHeaderError{PatchHeaderErrorKind::CutShort, 0});
  const uint32_t version = read_u32(stream, 4);
  if (version != kPatchVersion) return std::unexpected(PatchHeaderError{PatchHeaderErrorKind::WrongVersion, version});
  PatchReader reader;
  reader.stream = stream;
  reader.pos = 8;
  reader.old = old;
  return reader;
}

std::expected<size_t, IoFailure> apply_patch_records(PatchReader& r, std::span<uint8_t> out) {
  size_t produced = 0;
  while (produced < out.size()) {
    switch (r.phase) {
      case PatchReader::Phase::Finished: return produced;
      case PatchReader::Phase::AddLength: {
        Varint v = read_varint(r.stream, r.pos);
        if (v.end == VarintEnd::Incomplete) {
          r.phase = PatchReader::Phase::Finished;
          return produced;
        }
        if (v.end == VarintEnd::Unterminated)
          return std::unexpected(IoFailure::of(IoKind::InvalidData, "Unterminated varint"));
        r.phase = PatchReader::Phase::Add;
        r.left = v.value;
        break;
      }
      case PatchReader::Phase::Add: {
        const size_t k = static_cast<size_t>(std::min<uint64_t>({r.left, out.size() - produced, kPatchScratchSize}));
        const uint64_t old_left = r.old_pos < r.old.size() ? r.old.size() - r.old_pos : 0;
        if (old_left < k) {
          r.old_pos = r.old.size();
          return std::unexpected(fill_failure());
        }
        uint8_t* dest = out.data() + produced;
        std::memcpy(dest, r.old.data() + r.old_pos, k);
        r.old_pos += k;
        if (r.stream.size() - r.pos < k) {
          r.pos = r.stream.size();
          return std::unexpected(fill_failure());
        }
        std::memcpy(r.scratch.data(), r.stream.data() + r.pos, k);
        r.pos += k;
        for (size_t i = 0; i < k; ++i) dest[i] = static_cast<uint8_t>(dest[i] + r.scratch[i]);
        produced += k;
        r.left -= k;
        if (r.left == 0) {
          auto copy = read_field(r);
          if (!copy) return std::unexpected(copy.error());
          r.phase = PatchReader::Phase::Copy;
          r.left = *copy;
        }
        break;
      }
      case PatchReader::Phase::Copy: {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(r.left, out.size() - produced));
        if (r.stream.size() - r.pos < k) {
          r.pos = r.stream.size();
          return std::unexpected(fill_failure());
        }
        std::memcpy(out.data() + produced, r.stream.data() + r.pos, k);
        r.pos += k;
        produced += k;
        r.left -= k;
        if (r.left == 0) {
          if (auto seek = apply_seek(r); !seek) return std::unexpected(seek.error());
          r.phase = PatchReader::Phase::AddLength;
        }
        break;
      }
    }
  }
  return produced;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool ByteBuffer::reserve_more(size_t n) {
  if (capacity_ - size_ >= n) return true;
  if (n > SIZE_MAX / 2 - size_) return false;
  const size_t wanted = std::max(size_ + n, std::max<size_t>(capacity_ * 2, 1 << 16));
  auto* grown = static_cast<uint8_t*>(std::realloc(data_, wanted));
  if (grown == nullptr) return false;
  data_ = grown;
  capacity_ = wanted;
  return true;
}

std::expected<ByteBuffer, IoFailure> inflate_raw(std::span<const uint8_t> compressed) {
  const IoFailure out_of_memory = IoFailure::of(IoKind::OutOfMemory, "out of memory");
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::unexpected(out_of_memory);
  ByteBuffer out;
  size_t fed = 0;
  while (true) {
    if (z.avail_in == 0 && fed < compressed.size()) {
      const size_t piece = std::min(kInflateInputPiece, compressed.size() - fed);
      z.next_in = const_cast<Bytef*>(compressed.data() + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    if (!out.reserve_more(1 << 16)) {
      inflateEnd(&z);
      return std::unexpected(out_of_memory);
    }
    auto room = out.room();
    const size_t offered = std::min<size_t>(room.size(), 1u << 30);
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(offered);
    const int status = inflate(&z, Z_NO_FLUSH);
    out.grow_by(offered - z.avail_out);
    if (status == Z_STREAM_END) break;
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
      inflateEnd(&z);
      return std::unexpected(IoFailure::of(IoKind::InvalidInput, "corrupt deflate stream"));
    }
    if (status == Z_MEM_ERROR) {
      inflateEnd(&z);
      return std::unexpected(out_of_memory);
    }
    // Z_OK or Z_BUF_ERROR: more room is made above; without more input the
    // stream is cut short.
    if (z.avail_in == 0 && fed == compressed.size() && z.avail_out != 0) {
      inflateEnd(&z);
      return std::unexpected(IoFailure::of(IoKind::UnexpectedEof, "incomplete deflate stream"));
    }
  }
  inflateEnd(&z);
  return out;
}

std::expected<ByteBuffer, UpdateError> apply_update_patch(std::span<const uint8_t> old,
                                                          std::span<const uint8_t> patch) {
  auto stream = inflate_raw(patch);
  if (!stream) return std::unexpected(UpdateError::io_failure(std::move(stream.error())));
  auto reader = read_patch_header(stream->bytes(), old);
  if (!reader) return std::unexpected(UpdateError::patch(describe_patch_header_error(reader.error())));
  ByteBuffer image;
  constexpr size_t kPiece = 1 << 20;
  while (true) {
    if (!image.reserve_more(kPiece))
      return std::unexpected(UpdateError::io_failure(IoFailure::of(IoKind::OutOfMemory, "out of memory")));
    auto room = image.room();
    auto produced = apply_patch_records(*reader, room.first(std::min(room.size(), kPiece * 64)));
    if (!produced) return std::unexpected(UpdateError::io_failure(std::move(produced.error())));
    image.grow_by(*produced);
    if (*produced == 0) break;
  }
  return image;
}

}  // namespace zorvik
