// The AppImage reader on arbitrary images: never a crash or a read out of
// bounds; a digest is always 64 lower-case hex characters. Inputs whose first
// byte is odd are wrapped into a well-formed ELF header and section table
// whose signature and key sections take their offsets and sizes from the
// input, so that the bounds and overlap checks are reached at once; for those
// the wrapper knows what an accepted image must give: the SHA-256 of the image
// with both sections zeroed, and the signature section's text without its
// trailing NULs. A section that does not lie inside the image is refused.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/shell/update/verify/pieces.hpp"

namespace {

template <typename T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

std::uint32_t take32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t value = 0;
  std::size_t n = size < 4 ? size : 4;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

struct Placed {
  std::size_t offset = 0, size = 0;
  bool inside(std::size_t image_size) const { return offset <= image_size && size <= image_size - offset; }
};

std::vector<std::uint8_t> wrap_in_elf(const std::uint8_t* data, std::size_t size, Placed& sig, Placed& key) {
  std::uint32_t sig_offset = take32(data, size) % 4096, sig_size = take32(data, size) % 4096;
  std::uint32_t key_offset = take32(data, size) % 4096, key_size = take32(data, size) % 4096;
  sig = {sig_offset, sig_size};
  key = {key_offset, key_size};
  static constexpr char kNames[] = "\0.shstrtab\0.sha256_sig\0.sig_key";
  constexpr std::size_t kHeader = 64, kSection = 64, kSections = 4;
  const std::size_t names_at = kHeader + kSection * kSections;
  std::vector<std::uint8_t> image(names_at + sizeof kNames);
  std::memcpy(image.data(),
              "\x7f"
              "ELF\x02\x01\x01",
              7);
  put<std::uint16_t>(image, 16, 2);         // e_type: executable
  put<std::uint16_t>(image, 18, 62);        // e_machine: x86-64
  put<std::uint32_t>(image, 20, 1);         // e_version
  put<std::uint64_t>(image, 40, kHeader);   // e_shoff
  put<std::uint16_t>(image, 52, kHeader);   // e_ehsize
  put<std::uint16_t>(image, 58, kSection);  // e_shentsize
  put<std::uint16_t>(image, 60, kSections);
  put<std::uint16_t>(image, 62, 1);  // e_shstrndx
  struct Entry {
    std::uint32_t name, type;
    std::uint64_t offset, size;
  };
  const Entry entries[kSections] = {{0, 0, 0, 0},
                                    {1, 3, names_at, sizeof kNames},
                                    {11, 1, sig_offset, sig_size},
                                    {23, 1, key_offset, key_size}};
  for (std::size_t i = 0; i < kSections; ++i) {
    const std::size_t at = kHeader + kSection * i;
    put(image, at, entries[i].name);
    put(image, at + 4, entries[i].type);
    put(image, at + 24, entries[i].offset);
    put(image, at + 32, entries[i].size);
  }
  std::memcpy(image.data() + names_at, kNames, sizeof kNames);
  image.insert(image.end(), data, data + size);
  return image;
}

// The hex SHA-256 of the image with both sections overwritten by zeros.
std::string zeroed_digest_hex(std::vector<std::uint8_t> image, const Placed& sig, const Placed& key) {
  for (const Placed& section : {sig, key}) std::memset(image.data() + section.offset, 0, section.size);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(image.data(), image.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool wrapped = size > 0 && (data[0] & 1);
  Placed sig, key;
  std::vector<std::uint8_t> bytes;
  if (wrapped)
    bytes = wrap_in_elf(data + 1, size - 1, sig, key);
  else
    bytes.assign(data, data + size);
  // The reader works on a copy, so the checks below see the image as it was made.
  std::vector<std::uint8_t> read = bytes;
  auto signature =
      tavro::shell::verify::read_appimage_signature(std::span<std::uint8_t>(read.data(), read.size()));
  if (!signature) return 0;
  if (signature->digest_hex.size() != 64) std::abort();
  for (char c : signature->digest_hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
  if (signature->signature.empty()) std::abort();
  if (!wrapped) return 0;
  if (!sig.inside(bytes.size()) || !key.inside(bytes.size())) std::abort();
  if (signature->digest_hex != zeroed_digest_hex(bytes, sig, key)) std::abort();
  std::string text(reinterpret_cast<const char*>(bytes.data() + sig.offset), sig.size);
  text.erase(text.find_last_not_of('\0') + 1);
  if (signature->signature != text) std::abort();
  return 0;
}
