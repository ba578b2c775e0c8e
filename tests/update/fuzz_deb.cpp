// The .deb reader on arbitrary archives: never a crash or a read out of
// bounds, and the signed-data stream always ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "verify_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that any over-read is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  std::span<const std::uint8_t> archive(bytes.data(), bytes.size());
  (void)tavro::shell::verify::read_deb_origin_signature(archive);
  auto source = tavro::shell::verify::deb_signed_data(archive);
  for (std::size_t pieces = 0;; ++pieces) {
    auto piece = source();
    if (!piece || piece->empty()) break;
    if (pieces > (1u << 20)) std::abort();
  }
  return 0;
}
