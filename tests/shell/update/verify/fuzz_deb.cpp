// The .deb reader on arbitrary archives: never a crash or a read out of
// bounds, and the signed-data stream always ends. Inputs whose first byte is
// odd are wrapped into a well-formed ar archive whose members' names come
// from the .deb's own (and a few others) and whose contents come from the
// input, so that the member-order rules are reached at once; for those the
// wrapper knows the verdict: the signature is the _gpgorigin member's bytes,
// the signed data the first three members' bytes in order, and any other
// order is refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/shell/update/verify/pieces.hpp"

namespace {

namespace verify = tavro::shell::verify;

// Where a name may stand among the members; none for names that are no
// .deb member ("data.tar.bz" is no compression the format knows).
constexpr int kNowhere = -1;
struct Name {
  const char* text;
  int place;
};
constexpr Name kNames[] = {{"debian-binary", 0}, {"control.tar.gz", 1},    {"data.tar.xz", 2},
                           {"_gpgorigin", 3},    {"control.tar", 1},       {"data.tar.zst", 2},
                           {"extra", kNowhere},  {"data.tar.bz", kNowhere}};

struct Member {
  int place;
  std::string data;
};

std::vector<std::uint8_t> wrap_in_ar(const std::uint8_t* data, std::size_t size,
                                     std::vector<Member>& members) {
  std::string archive = "!<arch>\n";
  std::size_t at = 0;
  while (at < size) {
    const Name& name = kNames[data[at] & 7];
    std::size_t length = at + 1 < size ? data[at + 1] : 0;
    at += 2;
    if (length > size - std::min(at, size)) length = size - std::min(at, size);
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.text, "0", "0", "0",
                  "100644", length);
    archive.append(header, 60);
    const char* content = reinterpret_cast<const char*>(data) + std::min(at, size);
    archive.append(content, length);
    if (length % 2) archive.push_back('\n');
    members.push_back({name.place, std::string(content, length)});
    at += length;
  }
  return std::vector<std::uint8_t>(archive.begin(), archive.end());
}

// Everything the signed-data stream gives, or nullopt when it ends in an error.
std::optional<std::string> signed_data(std::span<const std::uint8_t> archive) {
  auto source = verify::deb_signed_data(archive);
  std::string all;
  for (std::size_t pieces = 0;; ++pieces) {
    auto piece = source();
    if (!piece) return std::nullopt;
    if (piece->empty()) return all;
    all.append(piece->data(), piece->size());
    if (pieces > (1u << 20)) std::abort();
  }
}

// What the wrapper wrote must come out of the reader.
void check_verdict(const std::vector<Member>& members, std::span<const std::uint8_t> archive) {
  auto signature = verify::read_deb_origin_signature(archive);
  auto data = signed_data(archive);
  const bool in_order =
      members.size() >= 3 && members[0].place == 0 && members[1].place == 1 && members[2].place == 2;
  if (!in_order) {
    if (signature || signature.error() != verify::kDamaged || data) std::abort();
    return;
  }
  if (data != members[0].data + members[1].data + members[2].data) std::abort();
  if (members.size() == 3) {
    if (signature || signature.error() != verify::kNotSigned) std::abort();
  } else if (members[3].place != 3) {
    if (signature || signature.error() != verify::kDamaged) std::abort();
  } else if (members[3].data.empty()) {
    // Empty and followed by more: either answer refuses it.
    if (signature || (members.size() == 4 && signature.error() != verify::kNotSigned)) std::abort();
  } else if (members.size() > 4) {
    if (signature || signature.error() != verify::kDamaged) std::abort();
  } else if (!signature || *signature != members[3].data) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the archive's bytes, so that any over-read is caught.
  if (size > 0 && (data[0] & 1)) {
    std::vector<Member> members;
    auto bytes = wrap_in_ar(data + 1, size - 1, members);
    check_verdict(members, std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    return 0;
  }
  std::vector<std::uint8_t> bytes(data, data + size);
  std::span<const std::uint8_t> archive(bytes.data(), bytes.size());
  (void)verify::read_deb_origin_signature(archive);
  (void)signed_data(archive);
  return 0;
}
