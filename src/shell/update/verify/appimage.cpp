// An AppImage (type 2) carries a detached armored OpenPGP signature of the
// hex SHA-256 of the image in its section .sha256_sig; that section and
// .sig_key are read as zeros for the digest. The key in .sig_key is the
// signer's own claim and is never used: gpgv checks against the publisher's
// keyring.
#include <gelf.h>
#include <libelf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <tavro/handle.hpp>

#include "pieces.hpp"

namespace tavro::shell::verify {
namespace {

constexpr std::string_view kSignatureSection = ".sha256_sig";
constexpr std::string_view kKeySection = ".sig_key";

using ElfPtr = UniquePtr<elf_end>;
using EvpPtr = UniquePtr<EVP_MD_CTX_free>;

struct Range {
  std::size_t offset = 0;
  std::size_t size = 0;
};

bool libelf_ready() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

// The file range of a named section; none when it is absent. An error when
// the name occurs twice or the range lies outside the image.
std::expected<std::optional<Range>, std::string> find_section(Elf* elf, std::size_t names,
                                                              std::string_view wanted,
                                                              std::size_t image_size) {
  std::optional<Range> found;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr) return refuse(kDamaged);
    const char* name = elf_strptr(elf, names, header.sh_name);
    if (name == nullptr || wanted != name) continue;
    if (found || header.sh_type == SHT_NOBITS) return refuse(kDamaged);
    if (header.sh_offset > image_size || header.sh_size > image_size - header.sh_offset)
      return refuse(kDamaged);
    found = Range{static_cast<std::size_t>(header.sh_offset), static_cast<std::size_t>(header.sh_size)};
  }
  return found;
}

// SHA-256 over the image with the given ranges (sorted, disjoint) as zeros.
std::expected<std::string, std::string> digest_hex(std::span<const std::uint8_t> image,
                                                   std::vector<Range> zeros) {
  EvpPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return refuse(kUnavailable);
  static constexpr std::array<std::uint8_t, 4096> kZeros{};
  std::size_t at = 0;
  bool ok = true;
  for (const Range& range : zeros) {
    if (range.offset < at || range.offset > image.size() || range.size > image.size() - range.offset)
      return refuse(kDamaged);
    ok = ok && EVP_DigestUpdate(ctx.get(), image.data() + at, range.offset - at) == 1;
    for (std::size_t left = range.size; left > 0 && ok;) {
      std::size_t n = std::min(left, kZeros.size());
      ok = EVP_DigestUpdate(ctx.get(), kZeros.data(), n) == 1;
      left -= n;
    }
    at = range.offset + range.size;
  }
  ok = ok && EVP_DigestUpdate(ctx.get(), image.data() + at, image.size() - at) == 1;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return refuse(kUnavailable);
  return lower_hex(std::span(digest.data(), length));
}

}  // namespace

std::expected<AppImageSignature, std::string> read_appimage_signature(std::span<std::uint8_t> image) {
  if (!libelf_ready()) return refuse(kUnavailable);
  if (image.empty()) return refuse(kDamaged);
  ElfPtr elf(elf_memory(reinterpret_cast<char*>(image.data()), image.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) return refuse(kDamaged);
  std::size_t names = 0;
  if (elf_getshdrstrndx(elf.get(), &names) != 0) return refuse(kDamaged);
  auto signature_range = find_section(elf.get(), names, kSignatureSection, image.size());
  if (!signature_range) return std::unexpected(signature_range.error());
  auto key_range = find_section(elf.get(), names, kKeySection, image.size());
  if (!key_range) return std::unexpected(key_range.error());
  if (!*signature_range) return refuse(kNotSigned);

  std::vector<Range> zeros{**signature_range};
  if (*key_range) {
    const Range& sig = **signature_range;
    const Range& key = **key_range;
    if (key.offset < sig.offset + sig.size && sig.offset < key.offset + key.size) return refuse(kDamaged);
    zeros.push_back(key);
  }
  // In file order; an empty section hides nothing (and could sit inside the other).
  std::erase_if(zeros, [](const Range& range) { return range.size == 0; });
  std::sort(zeros.begin(), zeros.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
  AppImageSignature result;
  const Range& sig = **signature_range;
  result.signature.assign(reinterpret_cast<const char*>(image.data() + sig.offset), sig.size);
  result.signature.erase(result.signature.find_last_not_of('\0') + 1);
  if (result.signature.empty()) return refuse(kNotSigned);
  auto digest = digest_hex(image, std::move(zeros));
  if (!digest) return std::unexpected(digest.error());
  result.digest_hex = std::move(*digest);
  return result;
}

std::expected<void, std::string> verify_appimage(int fd, const config::PublisherIdentity& publisher) {
  auto file = MappedFile::map(fd);
  if (!file) return std::unexpected(file.error());
  auto signed_image = read_appimage_signature(file->bytes());
  if (!signed_image) return std::unexpected(signed_image.error());
  bool sent = false;
  InputSource digest = [&]() -> std::expected<std::span<const char>, std::string> {
    if (std::exchange(sent, true)) return std::span<const char>();
    return std::span<const char>(signed_image->digest_hex);
  };
  return gpgv_verify(publisher, signed_image->signature, digest);
}

}  // namespace tavro::shell::verify
