// A .deb's origin signature (debsigs "_gpgorigin"): a detached OpenPGP
// signature over debian-binary, control.tar* and data.tar*, in that order.
// The archive is read twice from one read-only mapping: once for its member
// list and the signature, once to stream the signed members into gpgv.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <tavro/handle.hpp>

#include "pieces.hpp"

namespace tavro::shell::verify {
namespace {

// Checks a .deb in two passes over the same bytes, each with its own libarchive reader. The first
// walks the headers in the fixed order and returns the signature; the second hands the raw data of
// the signed members to gpgv block by block. Both passes go through next_member, so they apply the
// same rules on names and order.
constexpr std::size_t kMaxSignature = 64 * 1024;
// Also the index of the signature member: 0 to 2 are signed, 3 is _gpgorigin.
constexpr std::size_t kSignedMembers = 3;

using ArchivePtr = UniquePtr<archive_read_free>;

// Gives null when the reader cannot be set up. Only the ar format is enabled, so the tar members
// come out as stored, still compressed. The reader keeps pointing into the bytes, which must
// outlive it.
ArchivePtr open_ar(std::span<const std::uint8_t> bytes) {
  ArchivePtr a(archive_read_new());
  if (!a) return a;
  archive_read_support_format_ar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) a.reset();
  return a;
}

// What follows the stem must be a listed suffix in full: "control.tar.gz" leaves ".gz" and
// matches, "control.tar" leaves "" and matches, "control.tar.gz.old" does not.
bool has_tar_name(std::string_view name, std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kCompressions = {"",     ".gz",  ".xz",
                                                                    ".zst", ".bz2", ".lzma"};
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  return std::find(kCompressions.begin(), kCompressions.end(), name) != kCompressions.end();
}

bool is_member(std::size_t index, std::string_view name) {
  switch (index) {
    case 0:
      return name == "debian-binary";
    case 1:
      return has_tar_name(name, "control.tar");
    case 2:
      return has_tar_name(name, "data.tar");
    case 3:
      return name == "_gpgorigin";
    default:
      return false;
  }
}

// The next member header; an error when it is not the expected member.
enum class Next { Member, End, Wrong };
Next next_member(archive* a, std::size_t index) {
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(a, &entry);
  if (status == ARCHIVE_EOF) return Next::End;
  // Even a libarchive warning counts as wrong here.
  if (status != ARCHIVE_OK) return Next::Wrong;
  const char* name = archive_entry_pathname(entry);
  // GNU ar (as debsigs writes it) leaves the file type unset; BSD/System V ar gives a regular file.
  auto type = archive_entry_filetype(entry);
  if (name == nullptr || (type != 0 && type != AE_IFREG) || !is_member(index, name)) return Next::Wrong;
  return Next::Member;
}

// Streams the data of the first three members, one libarchive block a call.
class SignedMembers {
 public:
  explicit SignedMembers(std::span<const std::uint8_t> bytes) : m_archive(open_ar(bytes)) {}
  // An empty span means the end of the input. Once the third member is done m_member stays at 3,
  // so further calls keep giving the end. A returned block belongs to libarchive and holds only
  // until the next call.
  std::expected<std::span<const char>, std::string> next() {
    if (!m_archive) return refuse(kDamaged);
    while (true) {
      if (!m_in_member) {
        if (m_member == kSignedMembers) return std::span<const char>();
        if (next_member(m_archive.get(), m_member) != Next::Member) return refuse(kDamaged);
        m_in_member = true;
      }
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int status = archive_read_data_block(m_archive.get(), &block, &size, &offset);
      // This is the end of the member's data, not of the archive; the loop goes on to the next
      // header.
      if (status == ARCHIVE_EOF) {
        m_in_member = false;
        ++m_member;
        continue;
      }
      if (status != ARCHIVE_OK) return refuse(kDamaged);
      // An empty block is skipped, since returning it would end the input early and leave signed
      // bytes out.
      if (size > 0) return std::span<const char>(static_cast<const char*>(block), size);
    }
  }

 private:
  ArchivePtr m_archive;
  std::size_t m_member = 0;
  bool m_in_member = false;
};

}  // namespace

std::expected<std::string, std::string> read_deb_origin_signature(
    std::span<const std::uint8_t> archive_bytes) {
  ArchivePtr a = open_ar(archive_bytes);
  if (!a) return refuse(kDamaged);
  for (std::size_t index = 0; index < kSignedMembers; ++index) {
    // An archive that ends before its third member is damaged, not unsigned.
    if (next_member(a.get(), index) != Next::Member) return refuse(kDamaged);
    if (archive_read_data_skip(a.get()) != ARCHIVE_OK) return refuse(kDamaged);
  }
  switch (next_member(a.get(), kSignedMembers)) {
    case Next::End:
      return refuse(kNotSigned);
    case Next::Wrong:
      return refuse(kDamaged);
    case Next::Member:
      break;
  }
  std::string signature;
  std::array<char, 8192> buffer;
  while (true) {
    la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
    if (n < 0) return refuse(kDamaged);
    if (n == 0) break;
    signature.append(buffer.data(), static_cast<std::size_t>(n));
    // Tested after each append, so exactly 65536 bytes pass and the string never grows past 65536
    // + 8192.
    if (signature.size() > kMaxSignature) return refuse(kDamaged);
  }
  if (signature.empty()) return refuse(kNotSigned);
  archive_entry* entry = nullptr;
  // Nothing may follow the signature, because a further member would not be covered by it.
  if (archive_read_next_header(a.get(), &entry) != ARCHIVE_EOF) return refuse(kDamaged);
  return signature;
}

InputSource deb_signed_data(std::span<const std::uint8_t> archive_bytes) {
  // Copies of the source share one reader and its position; a second pass needs a new source.
  auto members = std::make_shared<SignedMembers>(archive_bytes);
  return [members] { return members->next(); };
}

std::expected<void, std::string> verify_deb(int fd, const config::PublisherIdentity& publisher) {
  auto file = MappedFile::map(fd);
  if (!file) return std::unexpected(file.error());
  auto signature = read_deb_origin_signature(file->bytes());
  if (!signature) return std::unexpected(signature.error());
  // The source reads the mapping while gpgv runs, so file must live until this call returns.
  return gpgv_verify(publisher, *signature, deb_signed_data(file->bytes()));
}

}  // namespace tavro::shell::verify
