// Any bytes as a stored record: never a crash; whatever is accepted is a valid
// record whose written form reads back equal, and is strict JSON.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tavro/shared_signin/record.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavro::shared_signin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = parse_shared_record(text);
  if (!record) return 0;
  if (!is_valid_record(*record)) std::abort();
  const std::string written = record->to_json();
  if (parse_shared_record(written) != record) std::abort();
  if (!nlohmann::json::accept(text)) std::abort();
  return 0;
}
