// The .deb reader on arbitrary archives: never a crash or a read out of
// bounds, and the signed-data stream always ends. Inputs whose first byte is
// odd are wrapped into a well-formed ar archive whose members' names come
// from the .deb's own (and a few others) and whose contents come from the
// input, so that the member-order rules are reached at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "verify_internal.hpp"

namespace {

std::vector<std::uint8_t> wrap_in_ar(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"debian-binary", "control.tar.gz", "data.tar.xz", "_gpgorigin",
                                       "control.tar",   "data.tar.zst",   "extra",       "data.tar.bz"};
  std::string archive = "!<arch>\n";
  std::size_t at = 0;
  while (at < size) {
    const char* name = kNames[data[at] & 7];
    std::size_t length = at + 1 < size ? data[at + 1] : 0;
    at += 2;
    if (length > size - std::min(at, size)) length = size - std::min(at, size);
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name, "0", "0", "0", "100644",
                  length);
    archive.append(header, 60);
    archive.append(reinterpret_cast<const char*>(data) + std::min(at, size), length);
    if (length % 2) archive.push_back('\n');
    at += length;
  }
  return std::vector<std::uint8_t>(archive.begin(), archive.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the archive's bytes, so that any over-read is caught.
  std::vector<std::uint8_t> bytes;
  if (size > 0 && (data[0] & 1))
    bytes = wrap_in_ar(data + 1, size - 1);
  else
    bytes.assign(data, data + size);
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
