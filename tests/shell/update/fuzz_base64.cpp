// decode_base64 against a plain reading of the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/update/pieces.hpp"

namespace {

// Collects the six-bit values first and turns them into bytes afterwards. Returns nullopt only for
// a character outside the alphabet that comes before any "=".
std::optional<std::vector<std::uint8_t>> reference(std::string_view text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<int> values;
  for (char c : text) {
    // The first "=" ends the input, so whatever follows is ignored: "QQ==!!" still gives the
    // single byte 65.
    if (c == '=') break;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    auto at = alphabet.find(c);
    if (at == std::string::npos) return std::nullopt;
    values.push_back(static_cast<int>(at));
  }
  std::vector<std::uint8_t> bytes;
  std::size_t full = values.size() / 4;
  for (std::size_t g = 0; g < full; ++g) {
    int a = values[4 * g], b = values[4 * g + 1], c = values[4 * g + 2], d = values[4 * g + 3];
    // For "TWFu" the values are 19, 22, 5 and 46, giving the bytes 77, 97 and 110.
    bytes.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    bytes.push_back(static_cast<std::uint8_t>(((b & 15) << 4) | (c >> 2)));
    bytes.push_back(static_cast<std::uint8_t>(((c & 3) << 6) | d));
  }
  // Two values left over give one byte and three give two, with the spare low bits dropped. A
  // single one holds only six bits and is ignored without an error.
  std::size_t rest = values.size() % 4;
  std::size_t at = 4 * full;
  if (rest >= 2) bytes.push_back(static_cast<std::uint8_t>((values[at] << 2) | (values[at + 1] >> 4)));
  if (rest == 3)
    bytes.push_back(static_cast<std::uint8_t>(((values[at + 1] & 15) << 4) | (values[at + 2] >> 2)));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = tavro::shell::decode_base64(text);
  auto want = reference(text);
  // Agreement on success comes first, so that both sides hold a value when the bytes are compared.
  if (got.has_value() != want.has_value()) std::abort();
  if (got && *got != *want) std::abort();
  if (!got && got.error() != "bad base64") std::abort();
  return 0;
}
