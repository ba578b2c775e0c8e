// Command argument decoding against arbitrary payloads: the first byte picks
// a JSON payload (the rest parsed as JSON text) or a raw-bytes payload (the
// rest as bytes); every argument kind is then read under several keys and its
// answer checked against what the payload holds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <tavro/shell/args.hpp>
#include <vector>

namespace {

using tavro::shell::Payload;
using tavro::webview::Json;

constexpr std::string_view kCommand = "cmd";
constexpr std::string_view kKeys[] = {"text", "rate", "total", "lang", "width", ""};

void require(bool condition) {
  if (!condition) std::abort();
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Every rejection is an "invalid args" text for this key and command, and
// the page must be able to receive it as a JSON string.
void check_error(const std::string& error, std::string_view key) {
  require(starts_with(error, tavro::shell::invalid_args_text(kCommand, key, "")));
  (void)Json(error).dump();  // throws (and the fuzzer reports it) on ill-formed UTF-8
}

const Json* lookup(const Payload& payload, std::string_view key) {
  const Json* json = std::get_if<Json>(&payload);
  if (!json || !json->is_object()) return nullptr;
  auto it = json->find(key);
  return it == json->end() ? nullptr : &*it;
}

void check_key(const Payload& payload, std::string_view key) {
  const bool bytes = std::holds_alternative<std::vector<std::uint8_t>>(payload);
  const Json* value = lookup(payload, key);
  const bool not_given = !bytes && (value == nullptr || value->is_null());

  auto text = tavro::shell::arg_string(payload, kCommand, key);
  if (text) {
    require(value && value->is_string() && value->get_ref<const std::string&>() == *text);
  } else {
    check_error(text.error(), key);
    require(bytes || !value || !value->is_string());
  }

  auto optional_text = tavro::shell::arg_optional_string(payload, kCommand, key);
  if (optional_text) {
    require(!bytes);
    if (*optional_text) {
      require(value && value->is_string() && **optional_text == value->get_ref<const std::string&>());
    } else {
      require(not_given);
    }
  } else {
    check_error(optional_text.error(), key);
    require(bytes || (value && !value->is_null() && !value->is_string()));
  }

  auto number = tavro::shell::arg_optional_number(payload, kCommand, key);
  if (number) {
    require(!bytes);
    if (*number) {
      require(value && value->is_number() && value->get<double>() == **number);
    } else {
      require(not_given);
    }
  } else {
    check_error(number.error(), key);
    require(bytes || (value && !value->is_null() && !value->is_number()));
  }

  auto single = tavro::shell::arg_optional_float(payload, kCommand, key);
  require(single.has_value() == number.has_value());
  if (single && *single) {
    const double wide = **number;
    const float nearest = **single;
    if (std::isinf(nearest)) {
      require(std::fabs(wide) > std::numeric_limits<float>::max());
    } else {
      // The nearest float: no float lies strictly closer to the double.
      const double error = std::fabs(static_cast<double>(nearest) - wide);
      require(error <= std::fabs(static_cast<double>(std::nextafter(nearest, INFINITY)) - wide));
      require(error <= std::fabs(static_cast<double>(std::nextafter(nearest, -INFINITY)) - wide));
    }
  }

  auto whole = tavro::shell::arg_optional_unsigned(payload, kCommand, key);
  if (whole) {
    require(!bytes);
    if (*whole) {
      require(value && (value->is_number_unsigned() || value->is_number_integer()));
      require(value->dump() == std::to_string(**whole));
    } else {
      require(not_given);
    }
  } else {
    check_error(whole.error(), key);
    const bool integer = value && (value->is_number_unsigned() ||
                                   (value->is_number_integer() && value->get<std::int64_t>() >= 0));
    require(bytes || (value && !value->is_null() && !integer));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t rest_size = size - 1;
  Payload payload;
  if (data[0] & 1) {
    payload = std::vector<std::uint8_t>(rest, rest + rest_size);
  } else {
    Json json = Json::parse(rest, rest + rest_size, nullptr, false);
    if (json.is_discarded()) return 0;
    payload = std::move(json);
  }
  for (std::string_view key : kKeys) check_key(payload, key);
  return 0;
}
