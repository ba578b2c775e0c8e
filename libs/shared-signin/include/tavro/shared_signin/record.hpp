// The shared sign-in record: its stored text (a format shared with the
// sibling shells), its validation and the clock that stamps it.
// Pure functions and plain values: any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::shared_signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  // A valid record with v 1 and updated_at now, or nothing when either text
  // breaks the record's rules.
  static std::optional<SharedRecord> new_(std::string_view user_id, std::string_view refresh_token);

  // The compact written form: {"v":1,"user_id":..,"refresh_token":..,"updated_at":..}.
  std::string to_json() const;

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// Reads a stored text by the accepted form and validates it; nothing for an
// unparsable text or an invalid record.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

// Whether a parsed record passes the rules (v 1, id and token length and alphabet).
bool is_valid_record(const SharedRecord& record);

// Every byte is one of A-Z a-z 0-9 + - . / = _ ~.
bool check_token_charset(std::string_view bytes);
// Every byte is one of A-Z a-z 0-9 _ -.
bool check_id_charset(std::string_view bytes);

// Unix time in milliseconds, truncated; 0 before 1970.
std::int64_t unix_millis_now();
std::int64_t unix_millis_at(std::chrono::system_clock::time_point when);

}  // namespace tavro::shared_signin
