// Authenticode (.exe, .msi) through osslsigncode. Its verify accepts a file
// when any one of its signatures verifies, nested ones included, so a foreign
// primary signature could ride on a trusted nested one. The signature is
// therefore extracted first and must be a single signature whose signer is a
// pinned leaf; only then does osslsigncode check it against the publisher's
// roots with that pin.
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <tavro/handle.hpp>

#include "pieces.hpp"

namespace tavro::shell::verify {
namespace {

constexpr std::string_view kOsslsigncode = "/usr/bin/osslsigncode";
// SPC_NESTED_SIGNATURE_OBJID: an unsigned attribute holding further signatures.
constexpr const char* kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";
constexpr std::size_t kMaxSignatureBytes = 1u << 20;

using Pkcs7Ptr = UniquePtr<PKCS7_free>;
using Asn1ObjectPtr = UniquePtr<ASN1_OBJECT_free>;

bool has_nested_signature(PKCS7_SIGNER_INFO* signer) {
  Asn1ObjectPtr nested(OBJ_txt2obj(kNestedSignatureOid, 1));
  if (!nested) return true;  // cannot tell: assume the worst
  STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(attributes, i)), nested.get()) == 0)
      return true;
  }
  return false;
}

// The SHA-256 (hex) of the certificate that matches the signer's issuer and serial.
std::optional<std::string> signer_certificate_hash(PKCS7* pkcs7, PKCS7_SIGNER_INFO* signer) {
  STACK_OF(X509)* certificates = pkcs7->d.sign->cert;
  PKCS7_ISSUER_AND_SERIAL* id = signer->issuer_and_serial;
  if (id == nullptr) return std::nullopt;
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    X509* certificate = sk_X509_value(certificates, i);
    if (X509_NAME_cmp(X509_get_issuer_name(certificate), id->issuer) != 0 ||
        ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate), id->serial) != 0)
      continue;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return std::nullopt;
    return lower_hex(std::span(digest, length));
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse(kNotSigned);
  std::string bytes;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxSignatureBytes) return refuse(kDamaged);
  }
  return bytes;
}

}  // namespace

std::expected<std::string, std::string> single_signature_pin(std::span<const std::uint8_t> der,
                                                             const std::vector<std::string>& pins) {
  if (der.empty() || der.size() > kMaxSignatureBytes) return refuse(kNotSigned);
  const unsigned char* cursor = der.data();
  Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  if (!pkcs7 || !PKCS7_type_is_signed(pkcs7.get()) || pkcs7.get()->d.sign == nullptr) return refuse(kInvalid);
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7.get());
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) return refuse(kForeign);
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  if (has_nested_signature(signer)) return refuse(kForeign);
  auto hash = signer_certificate_hash(pkcs7.get(), signer);
  if (!hash) return refuse(kInvalid);
  if (std::find(pins.begin(), pins.end(), *hash) == pins.end()) return refuse(kForeign);
  return *hash;
}

std::expected<void, std::string> verify_authenticode(int fd, const config::PublisherIdentity& publisher) {
  if (publisher.authenticode_ca_file.empty() || publisher.timestamp_ca_file.empty() ||
      publisher.leaf_sha256_pins.empty())
    return refuse(kUnavailable);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return refuse(kDamaged);
  auto scratch = ScratchDir::create();
  if (!scratch) return std::unexpected(scratch.error());
  // Both runs read the one open file, whatever its name has come to mean.
  const std::string file(kToolFile);
  const std::filesystem::path signature = scratch->path() / "signature.der";

  // Without a signature, extraction fails (and leaves no output).
  auto extracted =
      run_tool(std::string(kOsslsigncode), {"extract-signature", "-in", file, "-out", signature.string()},
               scratch->path(), nullptr, fd);
  if (!extracted) return std::unexpected(extracted.error());
  if (extracted->exit_status != 0) return refuse(kNotSigned);
  auto der = read_small_file(signature);
  if (!der) return std::unexpected(der.error());
  auto pin = single_signature_pin(std::span(reinterpret_cast<const std::uint8_t*>(der->data()), der->size()),
                                  publisher.leaf_sha256_pins);
  if (!pin) return std::unexpected(pin.error());

  auto verified =
      run_tool(std::string(kOsslsigncode),
               {"verify", "-CAfile", std::filesystem::absolute(publisher.authenticode_ca_file).string(),
                "-TSA-CAfile", std::filesystem::absolute(publisher.timestamp_ca_file).string(),
                "-require-leaf-hash", "sha256:" + *pin, "-in", file},
               scratch->path(), nullptr, fd);
  if (!verified) return std::unexpected(verified.error());
  if (verified->exit_status != 0) return refuse(kInvalid);
  return {};
}

}  // namespace tavro::shell::verify
