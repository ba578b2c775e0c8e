/*
 * Turns the payload of a page command into typed arguments, or into an error text that names the
 * command and the key. A reader finds its value through find_key, directly or by way of another
 * reader, and then deals in turn with a bytes payload, an absent key and a wrong JSON kind. The
 * optional readers treat null like an absent key, while the required ones report it as a wrong
 * type. No state is kept between calls.
 */
#include <cmath>
#include <limits>
#include <tavro/shell/args.hpp>

namespace tavro::shell {
namespace {

using webview::Json;

// Where the argument stands in the payload: a JSON value, or why there is none.
enum class Lookup { Found, Absent, Bytes };

// The pointer refers into the payload, so a Found must not be used after the payload is changed or
// destroyed.
struct Found {
  Lookup lookup = Lookup::Absent;
  const Json* value = nullptr;  // Found only
};

Found find_key(const Payload& payload, std::string_view key) {
  // Bytes must be ruled out first, because std::get throws when the variant holds the other
  // alternative. The separate result also lets the error name the bytes payload as the cause
  // instead of a missing key.
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload)) return {Lookup::Bytes};
  const Json& json = std::get<Json>(payload);
  // A payload that is not an object has no keys.
  if (!json.is_object()) return {Lookup::Absent};
  auto it = json.find(key);
  if (it == json.end()) return {Lookup::Absent};
  return {Lookup::Found, &*it};
}

// How the mismatch is described: the JSON kind and, for scalars, the value.
std::string describe(const Json& value) {
  // Scalars are printed with dump, so a string keeps its JSON quotes and escapes and the text "5"
  // can be told from the number 5. Arrays and objects are named by kind only, which keeps a large
  // payload out of the error text.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string: {
      // Lossy on bad UTF-8 rather than throwing.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Supplies only the detail after the prefix: a null where arg_string needs text gives "invalid
// type: null, expected a string".
std::string wrong_type(std::string_view command, std::string_view key, const Json& value,
                       std::string_view expected) {
  return invalid_args_text(command, key,
                           "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

std::string bytes_text(std::string_view command, std::string_view key) {
  return invalid_args_text(command, key,
                           "command " + std::string(command) + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload");
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return text;
}

std::expected<std::string_view, std::string> arg_string_view(const Payload& payload, std::string_view command,
                                                             std::string_view key) {
  // A key whose value is null counts as Found, so it passes the absent check and fails the string
  // check below.
  Found found = find_key(payload, key);
  if (found.lookup == Lookup::Bytes) return std::unexpected(bytes_text(command, key));
  if (found.lookup == Lookup::Absent)
    return std::unexpected(invalid_args_text(
        command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  if (!found.value->is_string()) return std::unexpected(wrong_type(command, key, *found.value, "a string"));
  // get_ref gives a reference to the string inside the payload. A plain get would return a
  // temporary, and the view would dangle.
  return std::string_view(found.value->get_ref<const std::string&>());
}

std::expected<std::string, std::string> arg_string(const Payload& payload, std::string_view command,
                                                   std::string_view key) {
  // Shares the checks and error texts of arg_string_view, then copies, so the result no longer
  // depends on the payload.
  auto text = arg_string_view(payload, command, key);
  if (!text) return std::unexpected(std::move(text).error());
  return std::string(*text);
}

std::expected<std::optional<std::string>, std::string> arg_optional_string(const Payload& payload,
                                                                           std::string_view command,
                                                                           std::string_view key) {
  Found found = find_key(payload, key);
  if (found.lookup == Lookup::Bytes) return std::unexpected(bytes_text(command, key));
  // The order of the two tests matters: value is a null pointer unless the lookup is Found, and
  // the short circuit keeps it from being dereferenced.
  if (found.lookup == Lookup::Absent || found.value->is_null()) return std::nullopt;
  if (!found.value->is_string()) return std::unexpected(wrong_type(command, key, *found.value, "a string"));
  return found.value->get_ref<const std::string&>();
}

std::expected<std::optional<double>, std::string> arg_optional_number(const Payload& payload,
                                                                      std::string_view command,
                                                                      std::string_view key) {
  Found found = find_key(payload, key);
  if (found.lookup == Lookup::Bytes) return std::unexpected(bytes_text(command, key));
  if (found.lookup == Lookup::Absent || found.value->is_null()) return std::nullopt;
  if (!found.value->is_number()) return std::unexpected(wrong_type(command, key, *found.value, "a number"));
  // Integers are accepted too, so 2 gives 2.0. Beyond 2^53 a double cannot hold every integer, and
  // such a value may be rounded.
  return found.value->get<double>();
}

std::expected<std::optional<float>, std::string> arg_optional_float(const Payload& payload,
                                                                    std::string_view command,
                                                                    std::string_view key) {
  auto number = arg_optional_number(payload, command, key);
  if (!number) return std::unexpected(number.error());
  // The result is nested: number holds the error or an optional, *number is that optional and
  // **number the double. An absent argument is a success without a value, not an error.
  if (!*number) return std::nullopt;
  double value = **number;
  // Beyond the float range the nearest float is the infinity of that sign;
  // the conversion itself would be undefined there.
  constexpr double kLargest = std::numeric_limits<float>::max();
  // The largest float is about 3.4e38, so 1e39 gives infinity and -1e39 negative infinity, while
  // 1.5 passes through to the cast.
  if (value > kLargest) return std::numeric_limits<float>::infinity();
  if (value < -kLargest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::expected<std::optional<std::uint64_t>, std::string> arg_optional_unsigned(const Payload& payload,
                                                                               std::string_view command,
                                                                               std::string_view key) {
  Found found = find_key(payload, key);
  if (found.lookup == Lookup::Bytes) return std::unexpected(bytes_text(command, key));
  if (found.lookup == Lookup::Absent || found.value->is_null()) return std::nullopt;
  const Json& value = *found.value;
  // Must come before the is_number_integer test, which is also true for unsigned values. Read as
  // int64, a value above 2^63-1 would not fit.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // A non-negative value that the reader kept as signed is still in range.
    auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
    // Reached only by negative integers, such as -1. They have the right JSON kind but the wrong
    // range, hence "invalid value" and not "invalid type".
    return std::unexpected(
        invalid_args_text(command, key, "invalid value: integer `" + value.dump() + "`, expected u64"));
  }
  // Floating-point numbers end here even when they are whole: 3.0 is rejected, not converted to 3.
  return std::unexpected(wrong_type(command, key, value, "u64"));
}

}  // namespace tavro::shell
