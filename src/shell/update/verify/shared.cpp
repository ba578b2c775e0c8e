// What the per-kind checks share: the installer mapped into memory and the
// hex in which digests and pins are written.
#include <sys/mman.h>
#include <sys/stat.h>

#include "pieces.hpp"

namespace tavro::shell::verify {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xf]);
  }
  return hex;
}

std::expected<MappedFile, std::string> MappedFile::map(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return refuse(kDamaged);
  MappedFile file;
  file.m_size = static_cast<std::size_t>(info.st_size);
  if (file.m_size == 0) return file;
  void* base = ::mmap(nullptr, file.m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (base == MAP_FAILED) return refuse(kDamaged);
  file.m_base = static_cast<std::uint8_t*>(base);
  return file;
}

MappedFile::~MappedFile() {
  if (m_base) ::munmap(m_base, m_size);
}

}  // namespace tavro::shell::verify
