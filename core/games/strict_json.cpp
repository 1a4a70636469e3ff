#include "core/games/strict_json.h"

#include <vector>

#include "core/util/json_record.h"

namespace zorvik::strict_json {

namespace {

using json = nlohmann::json;

class Builder {
 public:
  explicit Builder(const DuplicatePolicy& policy) : policy_(policy) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t, const json::string_t& raw) {
    return put(json::binary(json::binary_t::container_type(raw.begin(), raw.end())));
  }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (!put(json::object())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool key(json::string_t& k) {
    json& object = *stack_.back();
    if (object.contains(k)) {
      if (policy_ && policy_(stack_.size(), k)) return false;
      object.erase(k);  // the last value wins
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!put(json::array())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json root;

 private:
  bool put(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      last_ = &root;
      return true;
    }
    if (stack_.size() > 64) return false;
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      last_ = &parent.back();
    } else {
      last_ = &(parent[key_] = std::move(value));
    }
    return true;
  }

  const DuplicatePolicy& policy_;
  std::vector<json*> stack_;
  json* last_ = nullptr;
  std::string key_;
};

}  // namespace

std::optional<json> parse(std::string_view text, const DuplicatePolicy& refuse_duplicate) {
  // The parser itself would step over a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Nor would it see anything after a NUL byte.
  if (rec::find_nul_byte(text)) return std::nullopt;
  Builder builder(refuse_duplicate);
  if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true)) {
    return std::nullopt;
  }
  return std::move(builder.root);
}

std::optional<uint64_t> read_u64(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0)
    return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::optional<FileTimeNs> read_u128(const json& value) {
  if (auto small = read_u64(value)) return static_cast<FileTimeNs>(*small);
  if (!value.is_binary()) return std::nullopt;
  const auto& digits = value.get_binary();
  if (digits.empty() || digits.size() > 39) return std::nullopt;
  FileTimeNs result = 0;
  const FileTimeNs max = ~FileTimeNs{0};
  for (auto c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (result > (max - d) / 10) return std::nullopt;
    result = result * 10 + d;
  }
  return result;
}

std::string u128_text(FileTimeNs value) {
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

}  // namespace zorvik::strict_json
