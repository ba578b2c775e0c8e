// The AppImage reader on arbitrary ELF-like images: never a crash or a read
// out of bounds; a digest is always 64 lower-case hex characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "verify_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  auto signature =
      tavro::shell::verify::read_appimage_signature(std::span<std::uint8_t>(bytes.data(), bytes.size()));
  if (!signature) return 0;
  if (signature->digest_hex.size() != 64) std::abort();
  for (char c : signature->digest_hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
  return 0;
}
