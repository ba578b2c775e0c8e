// Any bytes as the sign-out marker's text: never a crash; an accepted value
// written back in decimal reads back as the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tavro/shared_signin/vault_dir.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavro::shared_signin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = parse_signed_out_at(text);
  if (!value) return 0;
  if (parse_signed_out_at(std::to_string(*value) + "\n") != value) std::abort();
  bool has_digit = false;
  for (const char ch : text) has_digit = has_digit || (ch >= '0' && ch <= '9');
  if (!has_digit) std::abort();
  return 0;
}
