/*
 * Builds, writes and reads the stored sign-in record. Reading runs in two stages: a SAX reader
 * checks the shape and collects the fields while the JSON library walks the text, then the
 * validity check tests version, lengths and characters. New records pass the same length and
 * character checks before they get the current time. A failed read or creation gives an empty
 * optional without a reason. The reader's callbacks share depth, index and seen flags that are not
 * reset, so one reader serves one parse.
 */
#include "tavro/shared_signin/record.hpp"

#include <nlohmann/json.hpp>

#include "json_text.hpp"

namespace tavro::shared_signin {
namespace {

constexpr std::size_t kMinIdBytes = 1;
constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMinTokenBytes = 16;
constexpr std::size_t kMaxTokenBytes = 4096;

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool id_ok(std::string_view id) {
  return id.size() >= kMinIdBytes && id.size() <= kMaxIdBytes && check_id_charset(id);
}

// Both length limits are inclusive: 16 and 4096 bytes pass, 15 and 4097 do not.
bool token_ok(std::string_view token) {
  return token.size() >= kMinTokenBytes && token.size() <= kMaxTokenBytes && check_token_charset(token);
}

// A strict reader of the stored text: an object with the known keys (others
// skipped, a known key twice refused) or an array of 3 or 4 elements in field
// order; integers without fraction or exponent, in range. Anything else stops
// the parse, so the text counts as unparsable.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum class Shape { None, Object, Array };

  bool null() override { return scalar(Kind::Other, 0, {}); }
  bool boolean(bool) override { return scalar(Kind::Other, 0, {}); }
  // The library reports 7 as unsigned and -7 as signed, and an integer too large for 64 bits as a
  // float, which counts as Other.
  bool number_integer(number_integer_t value) override { return scalar(Kind::Signed, value, {}); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Kind::Unsigned, 0, value); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, 0, {}); }
  bool binary(binary_t&) override { return scalar(Kind::Other, 0, {}); }
  bool string(string_t& value) override {
    if (m_depth != 1 || skipping()) return true;
    // Taken before the index moves on, since in an array the index names the field being filled.
    const Field field = current_field();
    if (m_shape == Shape::Array) ++m_index;
    if (field == Field::UserId && !m_seen_user_id) {
      m_record.user_id = value;
      m_seen_user_id = true;
      return true;
    }
    if (field == Field::RefreshToken && !m_seen_token) {
      m_record.refresh_token = value;
      m_seen_token = true;
      return true;
    }
    // A string is ignored under an unknown key; in place of `v` or `updated_at`, or as a fifth
    // element, it stops the parse.
    return field == Field::Unknown;
  }

  bool start_object(std::size_t) override { return open(Shape::Object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Shape::Array); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Keys inside a skipped container do not count, so {"v":1,"x":{"v":2}} holds no duplicate.
    if (m_depth != 1 || skipping()) return true;
    m_key = name;
    Field field = current_field();
    // A known key given twice makes the text unparsable, even with equal values.
    if ((field == Field::V && m_seen_v) || (field == Field::UserId && m_seen_user_id) ||
        (field == Field::RefreshToken && m_seen_token) || (field == Field::UpdatedAt && m_seen_updated_at)) {
      return false;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // A depth of 0 with a shape set means the outer value was closed again. Only `updated_at` may be
  // missing, and it then reads as 0.
  std::optional<SharedRecord> result() const {
    if (m_shape == Shape::None || m_depth != 0) return std::nullopt;
    if (!m_seen_v || !m_seen_user_id || !m_seen_token) return std::nullopt;
    if (m_shape == Shape::Array && (m_index < 3 || m_index > 4)) return std::nullopt;
    SharedRecord record = m_record;
    if (!m_seen_updated_at) record.updated_at = 0;
    return record;
  }

 private:
  enum class Kind { Signed, Unsigned, Other };
  enum class Field { V, UserId, RefreshToken, UpdatedAt, Unknown, Excess };

  bool skipping() const { return m_skip_depth != 0; }

  // The field the next value at depth 1 fills.
  Field current_field() const {
    if (m_shape == Shape::Array) {
      switch (m_index) {
        case 0:
          return Field::V;
        case 1:
          return Field::UserId;
        case 2:
          return Field::RefreshToken;
        case 3:
          return Field::UpdatedAt;
        default:
          return Field::Excess;
      }
    }
    if (m_key == "v") return Field::V;
    if (m_key == "user_id") return Field::UserId;
    if (m_key == "refresh_token") return Field::RefreshToken;
    if (m_key == "updated_at") return Field::UpdatedAt;
    return Field::Unknown;
  }

  // A value at depth 1 that is not a string, or any value deeper down.
  bool scalar(Kind kind, std::int64_t signed_value, std::uint64_t unsigned_value) {
    if (m_depth == 0) return false;  // a bare scalar is not a record
    if (m_depth != 1 || skipping()) return true;
    const Field field = current_field();
    if (m_shape == Shape::Array) ++m_index;
    if (field == Field::Unknown) return true;
    if (field == Field::V) {
      std::uint64_t v = 0;
      if (kind == Kind::Unsigned) {
        v = unsigned_value;
      } else if (kind == Kind::Signed && signed_value >= 0) {
        v = static_cast<std::uint64_t>(signed_value);
      } else {
        return false;
      }
      // Must come before the narrowing: 257 cast to eight bits would become 1 and pass as a valid
      // version.
      if (v > 255) return false;
      m_record.v = static_cast<std::uint8_t>(v);
      m_seen_v = true;
      return true;
    }
    if (field == Field::UpdatedAt) {
      if (kind == Kind::Signed) {
        m_record.updated_at = signed_value;
      } else if (kind == Kind::Unsigned && unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
        // The bound in the condition keeps this cast in range: 9223372036854775807 is accepted,
        // one more is refused.
        m_record.updated_at = static_cast<std::int64_t>(unsigned_value);
      } else {
        return false;
      }
      m_seen_updated_at = true;
      return true;
    }
    return false;  // a non-string where a text belongs, or a fifth element
  }

  // The first container sets the shape; one under an unknown key starts a skip that counts its own
  // nesting. For {"x":{"a":[1]}} the depth goes 1, 2, 3 and the skip depth 0, 1, 2. The matching
  // closes bring the skip depth back to 0 at depth 1, where the next key is read again.
  bool open(Shape shape) {
    if (m_depth == 0) {
      m_shape = shape;
      m_depth = 1;
      return true;
    }
    if (m_depth == 1 && !skipping()) {
      // Only an unknown key's value may be a container; it is skipped whole.
      if (m_shape == Shape::Array || current_field() != Field::Unknown) return false;
      m_skip_depth = 1;
    } else if (skipping()) {
      ++m_skip_depth;
    }
    ++m_depth;
    return true;
  }

  // Lowers both counters while skipping, so they stay in step with open(); the outermost close
  // leaves the depth at 0, which result() requires.
  bool close() {
    if (skipping()) --m_skip_depth;
    --m_depth;
    return true;
  }

  Shape m_shape = Shape::None;
  int m_depth = 0;
  int m_skip_depth = 0;
  std::size_t m_index = 0;
  std::string m_key;
  SharedRecord m_record{};
  bool m_seen_v = false;
  bool m_seen_user_id = false;
  bool m_seen_token = false;
  bool m_seen_updated_at = false;
};

std::optional<SharedRecord> read_record_text(std::string_view text) {
  // The JSON library skips a leading UTF-8 byte-order mark; the stored form
  // allows only space, tab, line feed and carriage return around the value,
  // and the sibling shells read such a text as no record.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RecordReader reader;
  try {
    // The last argument makes the parse strict: anything but whitespace after the value fails it.
    const bool complete = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                                    nlohmann::json::input_format_t::json, true);
    if (!complete) return std::nullopt;
  } catch (...) {
    // A throw during the parse, such as a failed allocation, also counts as no record.
    return std::nullopt;
  }
  return reader.result();
}

}  // namespace

std::optional<SharedRecord> SharedRecord::new_(std::string_view user_id, std::string_view refresh_token) {
  if (!id_ok(user_id)) return std::nullopt;
  if (!token_ok(refresh_token)) return std::nullopt;
  SharedRecord record;
  record.v = 1;
  record.user_id = std::string(user_id);
  record.refresh_token = std::string(refresh_token);
  record.updated_at = unix_millis_now();
  return record;
}

// Writes the members in the same order the reader expects of an array, without validating them.
// For a valid record the escaping changes nothing, as neither permitted character set contains a
// quote, backslash or control byte.
std::string SharedRecord::to_json() const {
  std::string out;
  out.reserve(64 + user_id.size() + refresh_token.size());
  out += "{\"v\":";
  out += std::to_string(v);
  out += ",\"user_id\":";
  detail::append_json_string(out, user_id);
  out += ",\"refresh_token\":";
  detail::append_json_string(out, refresh_token);
  out += ",\"updated_at\":";
  out += std::to_string(updated_at);
  out += '}';
  return out;
}

// The reader accepts any version from 0 to 255 and strings of any length, so a well-formed text
// with "v":2 is refused only by the validity check here.
std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  std::optional<SharedRecord> record = read_record_text(text);
  if (!record || !is_valid_record(*record)) return std::nullopt;
  return record;
}

bool is_valid_record(const SharedRecord& record) {
  return record.v == 1 && id_ok(record.user_id) && token_ok(record.refresh_token);
}

// An empty text passes, so length has to be tested separately, as token_ok does.
bool check_token_charset(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '+':
      case '-':
      case '.':
      case '/':
      case '=':
      case '_':
      case '~':
        // Continues the loop over the bytes, not the switch.
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool check_id_charset(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Times before the epoch give 0. Later ones are cut to whole milliseconds, so 1.9 ms gives 1.
std::int64_t unix_millis_at(std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::int64_t unix_millis_now() {
  return unix_millis_at(std::chrono::system_clock::now());
}

}  // namespace tavro::shared_signin
