#include "core/update/patch.h"

#include <zlib.h>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace zorvik {

namespace {

constexpr size_t kMaxVarintBytes = 10;

IoFailure fill_failure() { return IoFailure::of(IoKind::UnexpectedEof, "failed to fill whole buffer"); }
IoFailure eof_failure() { return IoFailure::of(IoKind::UnexpectedEof, "Reached EOF"); }
IoFailure stopped_failure() { return IoFailure::of(IoKind::Interrupted, "the patch was stopped"); }
IoFailure records_failure() {
  return IoFailure::of(IoKind::InvalidData, "patch has more records than its image allows");
}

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

// At least n bytes at hand from the read position; fewer only where the
// patch ends. A reader that decompresses as it goes keeps the bytes not yet
// read, moved to the front of its window, and fills the rest of the window.
std::expected<void, IoFailure> fill(PatchReader& r, size_t n) {
  if (r.more == nullptr || r.stream.size() - r.pos >= n) return {};
  // Each window of the patch is work: a stop is heard before the next.
  if (r.stop.stop_requested()) return std::unexpected(stopped_failure());
  const size_t kept = r.stream.size() - r.pos;
  if (kept != 0) std::memmove(r.window.data(), r.stream.data() + r.pos, kept);
  size_t have = kept;
  while (have < n) {
    auto got = r.more->read(std::span(r.window).subspan(have));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) {
      r.more = nullptr;  // the whole patch has arrived
      break;
    }
    have += *got;
  }
  r.stream = std::span<const uint8_t>(r.window.data(), have);
  r.pos = 0;
  return {};
}

// A LEB128 field needs at most 10 bytes; the 11th tells an unterminated one
// from one cut by the end of the patch.
constexpr size_t kVarintLookahead = kMaxVarintBytes + 1;

// A length or seek inside a record: the end of the data is "Reached EOF".
std::expected<uint64_t, IoFailure> read_field(PatchReader& r) {
  if (auto ready = fill(r, kVarintLookahead); !ready) return std::unexpected(std::move(ready.error()));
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

namespace {

// The header at the start of the decompressed bytes: none when it is sound.
std::optional<PatchHeaderError> header_error(std::span<const uint8_t> stream) {
  if (stream.size() < 4) return PatchHeaderError{PatchHeaderErrorKind::CutShort, 0};
  const uint32_t magic = read_u32(stream, 0);
  if (magic != kPatchMagic) return PatchHeaderError{PatchHeaderErrorKind::WrongMagic, magic};
  if (stream.size() < 8) return PatchHeaderError{PatchHeaderErrorKind::CutShort, 0};
  const uint32_t version = read_u32(stream, 4);
  if (version != kPatchVersion) return PatchHeaderError{PatchHeaderErrorKind::WrongVersion, version};
  return std::nullopt;
}

constexpr size_t kPatchHeaderSize = 8;

}  // namespace

std::expected<PatchReader, PatchHeaderError> read_patch_header(std::span<const uint8_t> stream,
                                                               std::span<const uint8_t> old) {
  if (auto error = header_error(stream)) return std::unexpected(*error);
  PatchReader reader;
  reader.stream = stream;
  reader.pos = kPatchHeaderSize;
  reader.old = old;
  return reader;
}

std::expected<size_t, IoFailure> apply_patch_records(PatchReader& r, std::span<uint8_t> out) {
  size_t produced = 0;
  while (produced < out.size()) {
    switch (r.phase) {
      case PatchReader::Phase::Finished: return produced;
      case PatchReader::Phase::AddLength: {
        if (auto ready = fill(r, kVarintLookahead); !ready) return std::unexpected(std::move(ready.error()));
        Varint v = read_varint(r.stream, r.pos);
        if (v.end == VarintEnd::Incomplete) {
          r.phase = PatchReader::Phase::Finished;
          return produced;
        }
        if (v.end == VarintEnd::Unterminated)
          return std::unexpected(IoFailure::of(IoKind::InvalidData, "Unterminated varint"));
        // A record begins: records that produce nothing count as well.
        if (r.records_left == 0) return std::unexpected(records_failure());
        --r.records_left;
        r.phase = PatchReader::Phase::Add;
        r.left = v.value;
        break;
      }
      case PatchReader::Phase::Add: {
        if (r.left != 0) {
          if (auto ready = fill(r, 1); !ready) return std::unexpected(std::move(ready.error()));
          // As many bytes as the add, the output and the bytes at hand allow.
          const size_t k = static_cast<size_t>(
              std::min<uint64_t>({r.left, out.size() - produced, std::max<size_t>(r.stream.size() - r.pos, 1)}));
          const uint64_t old_left = r.old_pos < r.old.size() ? r.old.size() - r.old_pos : 0;
          if (old_left < k) {
            r.old_pos = r.old.size();
            return std::unexpected(fill_failure());
          }
          if (r.stream.size() - r.pos < k) {
            r.pos = r.stream.size();
            return std::unexpected(fill_failure());
          }
          const uint8_t* __restrict from_old = r.old.data() + r.old_pos;
          const uint8_t* __restrict from_patch = r.stream.data() + r.pos;
          uint8_t* __restrict dest = out.data() + produced;
          for (size_t i = 0; i < k; ++i) dest[i] = static_cast<uint8_t>(from_old[i] + from_patch[i]);
          r.old_pos += k;
          r.pos += k;
          produced += k;
          r.left -= k;
        }
        if (r.left == 0) {
          auto copy = read_field(r);
          if (!copy) return std::unexpected(copy.error());
          r.phase = PatchReader::Phase::Copy;
          r.left = *copy;
        }
        break;
      }
      case PatchReader::Phase::Copy: {
        if (r.left != 0) {
          if (auto ready = fill(r, 1); !ready) return std::unexpected(std::move(ready.error()));
          const size_t at_hand = r.stream.size() - r.pos;
          if (at_hand == 0) return std::unexpected(fill_failure());
          const size_t k = static_cast<size_t>(std::min<uint64_t>({r.left, out.size() - produced, at_hand}));
          std::memcpy(out.data() + produced, r.stream.data() + r.pos, k);
          r.pos += k;
          produced += k;
          r.left -= k;
        }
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

#ifdef __linux__

namespace {

// Room is asked for in whole pages of the mapping.
size_t whole_pages(size_t n) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return n > SIZE_MAX - (page - 1) ? 0 : (n + page - 1) / page * page;
}

// A large image is written once from start to end: in pages of 2 MiB where
// the system offers them on request, the first writes cost a few hundred
// faults instead of one for every 4 KiB. The advice covers the whole mapping:
// advice on a part of it would cut the mapping in pieces, which mremap
// cannot move as one.
void advise_huge_pages(uint8_t* data, size_t size) {
  constexpr size_t kHuge = size_t{2} << 20;
  if (size >= 2 * kHuge) (void)::madvise(data, size, MADV_HUGEPAGE);
}

}  // namespace

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

bool ByteBuffer::reserve_more(size_t n) {
  if (capacity_ - size_ >= n) return true;
  if (n > SIZE_MAX / 2 - size_) return false;
  const size_t wanted = whole_pages(std::max(size_ + n, std::max<size_t>(capacity_ * 2, 1 << 16)));
  if (wanted == 0) return false;
  void* grown = data_ == nullptr
                    ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = wanted;
  advise_huge_pages(data_, capacity_);
  return true;
}

#else

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() { std::free(data_); }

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

#endif

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

namespace {

IoFailure out_of_memory() { return IoFailure::of(IoKind::OutOfMemory, "out of memory"); }

}  // namespace

struct RawInflater::State {
  z_stream z{};
  bool initialised = false;
  std::span<const uint8_t> compressed;
  size_t fed = 0;  // bytes of `compressed` handed to the decoder
  uint64_t out = 0;  // decompressed bytes given out
  bool ended = false;
  std::optional<IoFailure> failure;
};

RawInflater::RawInflater(std::span<const uint8_t> compressed) : state_(std::make_unique<State>()) {
  state_->compressed = compressed;
  state_->initialised = inflateInit2(&state_->z, -15) == Z_OK;
  if (!state_->initialised) state_->failure = out_of_memory();
}

RawInflater::~RawInflater() {
  if (state_->initialised) inflateEnd(&state_->z);
}

std::expected<size_t, IoFailure> RawInflater::read(std::span<uint8_t> out) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.ended || out.empty()) return 0;
  size_t produced = 0;
  while (produced < out.size()) {
    if (s.z.avail_in == 0 && s.fed < s.compressed.size()) {
      const size_t piece = std::min(kInflateInputPiece, s.compressed.size() - s.fed);
      s.z.next_in = const_cast<Bytef*>(s.compressed.data() + s.fed);
      s.z.avail_in = static_cast<uInt>(piece);
      s.fed += piece;
    }
    const size_t offered = std::min<size_t>(out.size() - produced, 1u << 30);
    s.z.next_out = out.data() + produced;
    s.z.avail_out = static_cast<uInt>(offered);
    const int status = inflate(&s.z, Z_NO_FLUSH);
    produced += offered - s.z.avail_out;
    s.out += offered - s.z.avail_out;
    if (status == Z_STREAM_END) {
      s.ended = true;
      break;
    }
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR)
      s.failure = IoFailure::of(IoKind::InvalidInput, "corrupt deflate stream");
    else if (status == Z_MEM_ERROR)
      s.failure = out_of_memory();
    // Z_OK or Z_BUF_ERROR: without more input and with room left, the
    // stream is cut short.
    else if (s.z.avail_in == 0 && s.fed == s.compressed.size() && s.z.avail_out != 0)
      s.failure = IoFailure::of(IoKind::UnexpectedEof, "incomplete deflate stream");
    if (s.failure) return std::unexpected(*s.failure);
  }
  return produced;
}

uint64_t RawInflater::total_out() const { return state_->out; }

std::expected<void, IoFailure> RawInflater::drain(uint64_t limit, const std::stop_token& stop) {
  std::vector<uint8_t> sink(kPatchWindowSize);
  while (state_->out < limit && !stop.stop_requested()) {
    const uint64_t piece = std::min<uint64_t>(sink.size(), limit - state_->out);
    auto got = read(std::span(sink).first(static_cast<size_t>(piece)));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return {};
  }
  return {};
}

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// The decompressed bytes of a patch within the bounds: the header, the add
// and copy bytes (no more than the image) and each record's three fields.
uint64_t patch_stream_allowed(uint64_t max_image) {
  return saturating_add(saturating_add(kPatchHeaderSize, max_image),
                        saturating_mul(patch_records_allowed(max_image), 3 * kMaxVarintBytes));
}

}  // namespace

uint64_t patch_records_allowed(uint64_t max_image) { return saturating_add(max_image, 1); }

std::expected<ByteBuffer, UpdateError> apply_update_patch(std::span<const uint8_t> old, std::span<const uint8_t> patch,
                                                          uint64_t max_image, const std::stop_token& stop) {
  RawInflater inflater(patch);
  // A failure of the patch's own content gives way to a failure of the
  // decoder further on, which decompressing the whole patch first would have
  // found first; the search goes no further than a patch within the bounds
  // could reach.
  auto decoder_first = [&](UpdateError failure) {
    // A stop, or the bound of the records as the image's bound, ends it there.
    if (failure.kind == UpdateErrorKind::Io &&
        (failure.io_kind == IoKind::Interrupted || failure.text == records_failure().text))
      return failure;
    if (auto rest = inflater.drain(patch_stream_allowed(max_image), stop); !rest)
      return UpdateError::io_failure(std::move(rest.error()));
    return failure;
  };

  PatchReader reader;
  reader.window.resize(kPatchWindowSize);
  reader.more = &inflater;
  reader.old = old;
  reader.records_left = patch_records_allowed(max_image);
  reader.stop = stop;
  if (auto ready = fill(reader, kPatchHeaderSize); !ready)
    return std::unexpected(UpdateError::io_failure(std::move(ready.error())));
  if (auto error = header_error(reader.stream))
    return std::unexpected(decoder_first(UpdateError::patch(describe_patch_header_error(*error))));
  reader.pos = kPatchHeaderSize;

  ByteBuffer image;
  // Room for about the old image's size at first (room not written is not
  // resident), then more as the image grows, never beyond the bound.
  const uint64_t first_room = std::min<uint64_t>(max_image, old.size() + old.size() / 4 + (1u << 20));
  if (first_room != 0 && !image.reserve_more(static_cast<size_t>(first_room)))
    return std::unexpected(UpdateError::io_failure(out_of_memory()));
  constexpr size_t kPiece = 1 << 20;
  while (true) {
    const uint64_t allowed = max_image - image.size();
    if (allowed == 0) {
      // The image has reached the bound: any further byte passes it.
      uint8_t beyond = 0;
      auto more = apply_patch_records(reader, std::span(&beyond, 1));
      if (!more) return std::unexpected(decoder_first(UpdateError::io_failure(std::move(more.error()))));
      if (*more == 0) break;
      return std::unexpected(UpdateError::io_failure(IoFailure::of(
          IoKind::InvalidData, fmt::format("patched image is larger than announced ({} bytes max)", max_image))));
    }
    if (image.room().empty() && !image.reserve_more(static_cast<size_t>(std::min<uint64_t>(allowed, kPiece))))
      return std::unexpected(UpdateError::io_failure(out_of_memory()));
    auto room = image.room();
    auto produced = apply_patch_records(reader, room.first(static_cast<size_t>(std::min<uint64_t>(room.size(), allowed))));
    if (!produced) return std::unexpected(decoder_first(UpdateError::io_failure(std::move(produced.error()))));
    image.grow_by(*produced);
    if (*produced == 0) break;
  }
  return image;
}

}  // namespace zorvik
