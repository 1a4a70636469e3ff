// A JSON reader for the launcher's own small files that nlohmann's DOM parser
// cannot judge: it sees keys given twice, and keeps integers too large for 64
// bits as their digits.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/games/hash_cache.h"

namespace zorvik::strict_json {

// Decides, for a key met a second time in one object at the given depth (1 for
// the top-level object), whether the text is refused (true) or the last value
// kept (false).
using DuplicatePolicy = std::function<bool(std::size_t depth, std::string_view key)>;

// Parses exactly one JSON value with only space, tab, LF and CR around it
// (a byte-order mark before it, or a NUL byte anywhere, fails).
// A number that is neither a 64-bit signed nor an unsigned integer is held as
// a binary value carrying its text as written (so 1.5, 1e3 and
// 340282366920938463463374607431768211455 all arrive as their text).
std::optional<nlohmann::json> parse(std::string_view text, const DuplicatePolicy& refuse_duplicate);

// An unsigned integer value: a JSON unsigned (or non-negative) integer, or a
// binary-held number written as decimal digits only that fits 128 bits.
std::optional<FileTimeNs> read_u128(const nlohmann::json& value);
// An unsigned integer that fits 64 bits (no fraction, no exponent, no sign).
std::optional<uint64_t> read_u64(const nlohmann::json& value);

std::string u128_text(FileTimeNs value);

}  // namespace zorvik::strict_json
